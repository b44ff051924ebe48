#include "client_options.h"

#include <stdlib.h>
#include <string.h>

#include <algorithm>

#include "client_platform.h"
#include "name_fault.h"
#include "exit_status.h"

namespace {

// Only a build that has the forwarder offers it.
std::string forwardingUsage() {
    if (!forwarderBuiltIn()) return "";
    return "Forwarding:\n"
           "  --listen [ADDRESS:]LPORT accept plain TCP connections on ADDRESS (127.0.0.1\n"
           "                           when left out) and port LPORT, and forward each one\n"
           "                           through its own TLS connection to HOST:PORT, made as\n"
           "                           the options above say; runs until stopped.  Each\n"
           "                           failure closes its own connection alone and is\n"
           "                           logged on standard error.  Credentials come only\n"
           "                           from --proxy-password-file: nothing is asked\n"
           "  --max-connections N      forward at most N connections at once (default\n"
           "                           1000); a connection beyond them is closed at once\n"
           "                           and logged\n"
           "\n";
}

// The exit status lines come from exit_status.cpp, which the man page
// repeats.
std::string usageText() {
    return std::string(
        "usage: brenvale-connect [options] HOST PORT\n"
        "       brenvale-connect [options] HOST:PORT\n") +
        (forwarderBuiltIn() ? "       brenvale-connect --listen [ADDRESS:]LPORT [options] HOST PORT\n"
                            : "") +
        std::string(
        "\n"
        "Opens a TLS connection to HOST on PORT through brenvale, copies standard\n"
        "input to it and what arrives to standard output.  At the end of standard\n"
        "input it goes on receiving until the server ends the stream.  HOST is a\n"
        "name or a dotted IPv4 address: IPv6 is not supported.\n"
        "\n"
        "How the connection runs (one of):\n"
        "  --direct                 straight to HOST on PORT, a plain TLS handshake\n"
        "                           (the default without https_proxy)\n"
        "  --via GATEWAY[:GPORT]    through the relay gateway GATEWAY on GPORT (443 when\n"
        "                           left out); the gateway is asked for HOST:PORT inside\n"
        "                           the TLS channel and resolves HOST itself (localhost\n"
        "                           and this machine's name included: those two go in\n"
        "                           capitals, the same DNS name).  The certificate\n"
        "                           checked is the gateway's\n"
        "  --star-port GPORT        to HOST's own address on GPORT, where the same kind\n"
        "                           of gateway runs; it is asked for HOST:PORT\n"
        "  Without any of them, https_proxy=https://GATEWAY[:GPORT] (or HTTPS_PROXY)\n"
        "  in the environment acts as --via, unless no_proxy (or NO_PROXY) names\n"
        "  HOST: a comma list of names, each matching itself and every name below it\n"
        "  (\"example.com\" and \".example.com\" match www.example.com), or \"*\" for\n"
        "  every host.  A gateway there must be named with https://\n"
        "\n"
        "Certificate checks (the chain is always verified):\n"
        "  --ca-file FILE           trust the CA certificates of this PEM bundle instead\n"
        "                           of the system's\n"
        "  --ca-path DIR            trust a directory of hashed CA certificates\n"
        "  --servername NAME        the name the server's certificate must carry; by\n"
        "                           default HOST (the gateway's name with --via).  A\n"
        "                           plain DNS name: labels of letters, digits, hyphens\n"
        "                           and underscores, 1 to 63 characters each, at most\n"
        "                           253 characters, one trailing dot allowed.  An IP\n"
        "                           address cannot serve as a name: give one here\n"
        "  --insecure-skip-name-check\n"
        "                           accept a certificate for any name.  Removes only the\n"
        "                           name check, never the chain check; anyone holding a\n"
        "                           certificate from a trusted CA can then pose as HOST\n"
        "\n"
        "Security settings:\n"
        "  --ciphers COM|GOV|ALL    cipher-suite group: COM common forward-secret AEAD\n"
        "                           suites (default), GOV only FIPS-approved algorithms,\n"
        "                           ALL every strong suite\n"
        "  --protocol ssl|tls|detect|tls1.3\n"
        "                           ssl, tls and detect (the default) offer TLS 1.2 and\n"
        "                           1.3 and use the highest both sides have; tls1.3\n"
        "                           offers TLS 1.3 alone.  Nothing older than TLS 1.2 is\n"
        "                           ever offered\n"
        "\n"
        "Time limits (milliseconds):\n"
        "  --connect-timeout MS     how long the TCP connection to the peer (the gateway,\n"
        "                           or HOST) may take to be accepted (default 30000)\n"
        "  --timeout MS             how long the server may keep us waiting at two\n"
        "                           moments (at least 5000, the default): during the TLS\n"
        "                           handshake and the gateway's answer, each wait for\n"
        "                           the server's bytes counts, once up to its first\n"
        "                           reply and again for the rest, and never more than\n"
        "                           30000 whatever MS is; once connected, the wait for\n"
        "                           the first byte after the first data we send.  Later\n"
        "                           waits have no limit but --idle-timeout\n"
        "  --idle-timeout MS        once connected, close the connection when no byte has\n"
        "                           moved either way for MS milliseconds, and fail (by\n"
        "                           default an idle connection is kept as long as the\n"
        "                           server likes)\n"
        "\n"
        "Gateway credentials (when the gateway asks for them):\n"
        "  --proxy-user NAME        user name for the gateway's authentication (Basic\n"
        "                           or Digest)\n"
        "  --proxy-password-file FILE\n"
        "                           read the password from the first line of FILE;\n"
        "                           without it the password is asked on the terminal\n"
        "\n"
        "Names:\n"
        "  --resolve NAME:ADDRESS   connect to the dotted IPv4 ADDRESS whenever NAME is\n"
        "                           looked up here (gateway names, HOST in --direct and\n"
        "                           --star-port modes); may be repeated\n"
        "\n") +
        forwardingUsage() +
        std::string(
        "Other:\n"
        "  --close-on-eof           close the connection at the end of standard input\n"
        "                           instead of waiting for the server to end it\n"
        "  --allow-missing-close-alert\n"
        "                           exit 0 when the server ends the TCP connection\n"
        "                           without its close alert (the warning stays), for a\n"
        "                           server known to omit the alert\n"
        "  --no-progress            no progress line on standard error (there is\n"
        "                           one only when standard error is a terminal and\n"
        "                           standard output is not that same terminal)\n"
        "  -v, --verbose            report each step of the connection as it is taken\n"
        "                           (also when it fails), then the mode, the peer, the\n"
        "                           negotiated protocol and cipher, the session strength,\n"
        "                           the per-record overhead and the bytes moved, on\n"
        "                           standard error\n"
        "  -h, --help               this text\n"
        "  -V, --version            the client's version and the file of the TLS\n"
        "                           toolkit it loaded\n"
        "\n"
        "A failure names the step that failed, the host and port (and the gateway),\n"
        "the library's code with its meaning, and the TLS engine's reason when it\n"
        "gives one.  A server that ends the TCP connection without its close alert\n"
        "ends the stream too, with a warning that what arrived may have been cut\n"
        "short, and the exit status is 1 (0 with --allow-missing-close-alert): the\n"
        "alert is what tells a whole answer from one an attacker or a failure cut.\n"
        "\n"
        "Exit status:\n") +
        exitStatusText();
}

}  // namespace

bool parsePortNumber(const std::string &text, uint16_t *port) {
    if (text.empty() || text.size() > 5 || strspn(text.c_str(), "0123456789") != text.size())
        return false;
    long value = strtol(text.c_str(), nullptr, 10);
    if (value < 1 || value > 65535) return false;
    *port = (uint16_t)value;
    return true;
}

namespace {

bool parseMilliseconds(const std::string &text, uint32_t *value) {
    if (text.empty() || text.size() > 9 || strspn(text.c_str(), "0123456789") != text.size())
        return false;
    *value = (uint32_t)strtoul(text.c_str(), nullptr, 10);
    return true;
}

// "name:port", or "name" alone (port 0) unless portRequired.  An IPv6
// address, bracketed or not, splits into a host that unusableHostFault refuses.
bool splitHostPort(const std::string &text, std::string *host, uint16_t *port, bool portRequired) {
    bool bracketed = !text.empty() && text[0] == '[';
    if (bracketed || std::count(text.begin(), text.end(), ':') > 1) {
        *host = bracketed && text.find(']') != std::string::npos ? text.substr(0, text.find(']') + 1)
                                                                : text;
        *port = 0;
        return true;
    }
    size_t colon = text.rfind(':');
    if (colon == std::string::npos) {
        if (portRequired || text.empty()) return false;
        *host = text;
        *port = 0;
        return true;
    }
    *host = text.substr(0, colon);
    return !host->empty() && parsePortNumber(text.substr(colon + 1), port);
}

bool oneOf(const std::string &text, std::initializer_list<const char *> names) {
    for (const char *name : names)
        if (text == name) return true;
    return false;
}

struct Parser {
    int argc;
    char **argv;
    int next = 1;
    ClientOptions *options;
    std::string *error;
    std::vector<std::string> positional;
    int modesGiven = 0;

    bool fail(const std::string &why) {
        *error = why;
        return false;
    }

    // The value of an option that takes one: "--name value" or "--name=value".
    bool value(const std::string &name, const std::string &inlineValue, bool hasInline,
               std::string *out) {
        if (hasInline) {
            *out = inlineValue;
            return true;
        }
        if (next >= argc) return fail(name + " needs a value");
        *out = argv[next++];
        return true;
    }

    bool option(const std::string &argument, ParseOutcome *outcome);
    bool finish();
};

bool Parser::option(const std::string &argument, ParseOutcome *outcome) {
    std::string name = argument;
    std::string inlineValue;
    size_t equals = argument.find('=');
    bool hasInline = argument.compare(0, 2, "--") == 0 && equals != std::string::npos;
    if (hasInline) {
        name = argument.substr(0, equals);
        inlineValue = argument.substr(equals + 1);
    }
    std::string text;
    if (name == "-h" || name == "--help") {
        *outcome = ParseOutcome::Help;
        return true;
    }
    if (name == "-V" || name == "--version") {
        *outcome = ParseOutcome::Version;
        return true;
    }
    if (name == "-v" || name == "--verbose") return (options->verbose = true);
    if (name == "--close-on-eof") return (options->closeOnEof = true);
    if (name == "--allow-missing-close-alert") return (options->allowMissingCloseAlert = true);
    if (name == "--no-progress") return !(options->progress = false);
    if (name == "--insecure-skip-name-check") return (options->skipNameCheck = true);
    if (name == "--direct") {
        ++modesGiven;
        options->modeGiven = true;
        options->mode = GatewayMode::Direct;
        return true;
    }
    if (name == "--via") {
        if (!value(name, inlineValue, hasInline, &text)) return false;
        ++modesGiven;
        options->modeGiven = true;
        options->mode = GatewayMode::Relay;
        options->modeFrom = "--via";
        if (!splitHostPort(text, &options->relayHost, &options->gatewayPort, false))
            return fail("--via wants GATEWAY or GATEWAY:PORT, not '" + text + "'");
        std::string fault = unusableHostFault(options->relayHost);
        return fault.empty() ? true : fail("--via " + text + ": " + fault);
    }
    if (name == "--star-port") {
        if (!value(name, inlineValue, hasInline, &text)) return false;
        ++modesGiven;
        options->modeGiven = true;
        options->mode = GatewayMode::Star;
        if (!parsePortNumber(text, &options->gatewayPort)) return fail("bad --star-port '" + text + "'");
        return true;
    }
    if (name == "--ca-file") return value(name, inlineValue, hasInline, &options->caFile);
    if (name == "--ca-path") return value(name, inlineValue, hasInline, &options->caDirectory);
    if (name == "--servername") {
        if (!value(name, inlineValue, hasInline, &options->serverName)) return false;
        if (options->serverName.empty()) return fail("--servername needs a name");
        std::string fault = plainDnsNameFault(options->serverName);
        if (!fault.empty())
            return fail("--servername '" + printable(options->serverName) +
                        "' is not a plain DNS name: " + fault);
        return true;
    }
    if (name == "--ciphers") {
        if (!value(name, inlineValue, hasInline, &options->cipherGroup)) return false;
        if (!oneOf(options->cipherGroup, {"COM", "GOV", "ALL", "com", "gov", "all"}))
            return fail("--ciphers wants COM, GOV or ALL, not '" + options->cipherGroup + "'");
        return true;
    }
    if (name == "--protocol") {
        if (!value(name, inlineValue, hasInline, &options->protocol)) return false;
        if (!oneOf(options->protocol,
                   {"ssl", "tls", "detect", "tls1.3", "SSL", "TLS", "DETECT", "TLS1.3"}))
            return fail("--protocol wants ssl, tls, detect or tls1.3, not '" + options->protocol +
                        "'");
        return true;
    }
    if (name == "--timeout") {
        if (!value(name, inlineValue, hasInline, &text)) return false;
        if (!parseMilliseconds(text, &options->timeoutMs)) return fail("bad --timeout '" + text + "'");
        return true;
    }
    if (name == "--connect-timeout") {
        if (!value(name, inlineValue, hasInline, &text)) return false;
        if (!parseMilliseconds(text, &options->connectTimeoutMs) || options->connectTimeoutMs == 0)
            return fail("bad --connect-timeout '" + text + "' (milliseconds, at least 1)");
        return true;
    }
    if (name == "--idle-timeout") {
        if (!value(name, inlineValue, hasInline, &text)) return false;
        if (!parseMilliseconds(text, &options->idleTimeoutMs) || options->idleTimeoutMs == 0)
            return fail("bad --idle-timeout '" + text + "' (milliseconds, at least 1)");
        return true;
    }
    if (name == "--proxy-user") {
        if (!value(name, inlineValue, hasInline, &options->proxyUser)) return false;
        return options->proxyUser.empty() ? fail("--proxy-user needs a name") : true;
    }
    if (name == "--proxy-password-file")
        return value(name, inlineValue, hasInline, &options->proxyPasswordFile);
    if (name == "--listen") {
        if (!value(name, inlineValue, hasInline, &text)) return false;
        options->listen = true;
        if (text.find(':') == std::string::npos ? !parsePortNumber(text, &options->listenPort)
                                                : !splitHostPort(text, &options->listenAddress,
                                                                 &options->listenPort, true))
            return fail("--listen wants [ADDRESS:]PORT, not '" + text + "'");
        std::string fault = unusableHostFault(options->listenAddress);
        return fault.empty() ? true : fail("--listen " + text + ": " + fault);
    }
    if (name == "--max-connections") {
        if (!value(name, inlineValue, hasInline, &text)) return false;
        if (!parseMilliseconds(text, &options->maxConnections) || options->maxConnections == 0)
            return fail("bad --max-connections '" + text + "' (at least 1)");
        return true;
    }
    if (name == "--resolve") {
        if (!value(name, inlineValue, hasInline, &text)) return false;
        size_t colon = text.find(':');
        if (colon == std::string::npos || colon == 0 || colon + 1 == text.size())
            return fail("--resolve wants NAME:ADDRESS, not '" + text + "'");
        options->resolve.emplace_back(text.substr(0, colon), text.substr(colon + 1));
        return true;
    }
    return fail("unknown option '" + argument + "'");
}

bool Parser::finish() {
    if (modesGiven > 1) return fail("give only one of --direct, --via and --star-port");
    if (positional.size() == 1) {
        if (!splitHostPort(positional[0], &options->host, &options->port, true))
            return fail("the destination wants HOST PORT or HOST:PORT");
    } else if (positional.size() == 2) {
        options->host = positional[0];
        if (options->host.empty() || !parsePortNumber(positional[1], &options->port))
            return fail("bad destination '" + positional[0] + " " + positional[1] + "'");
    } else {
        return fail(positional.empty() ? "no destination given" : "too many arguments");
    }
    std::string fault = unusableHostFault(options->host);
    if (!fault.empty()) return fail("the destination " + options->host + ": " + fault);
    if (options->listen && options->idleTimeoutMs != 0)
        return fail("--idle-timeout is not used with --listen");
    if (options->listen && !options->proxyUser.empty() && options->proxyPasswordFile.empty())
        return fail("--listen asks for no password: give --proxy-password-file with --proxy-user");
    if (options->skipNameCheck && !options->serverName.empty())
        return fail("--servername and --insecure-skip-name-check exclude each other");
    return true;
}

}  // namespace

ParseOutcome parseClientOptions(int argc, char **argv, ClientOptions *options, std::string *error) {
    Parser parser{argc, argv, 1, options, error, {}, 0};
    bool onlyPositional = false;
    while (parser.next < argc) {
        std::string argument = argv[parser.next++];
        if (!onlyPositional && argument == "--") {
            onlyPositional = true;
            continue;
        }
        if (onlyPositional || argument.empty() || argument[0] != '-') {
            parser.positional.push_back(argument);
            continue;
        }
        ParseOutcome outcome = ParseOutcome::Run;
        if (!parser.option(argument, &outcome)) return ParseOutcome::Invalid;
        if (outcome != ParseOutcome::Run) return outcome;
    }
    return parser.finish() ? ParseOutcome::Run : ParseOutcome::Invalid;
}

const char *clientUsage() {
    static const std::string text = usageText();
    return text.c_str();
}

// A colon cannot be part of a name, and brackets only enclose IPv6 addresses.
std::string unusableHostFault(const std::string &host) {
    if (host.find(':') != std::string::npos || (!host.empty() && host[0] == '['))
        return "IPv6 is not supported (give a name or a dotted IPv4 address)";
    return "";
}

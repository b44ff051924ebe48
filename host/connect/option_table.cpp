/*
 * Holds the client's options as one table, each row tying a name and its help text to the handler
 * that checks the value and stores it. A caller finds the row with findOption and runs its
 * handler, which writes into the options behind the shared OptionState and returns true, or leaves
 * the reason in the state's error text and returns false. Handlers see one option at a time and
 * compare nothing across options; chooseMode only counts the modes, so that a conflict can be told
 * afterwards. Many store the value before checking it, so after a refusal the options are not fit
 * for use.
 */
#include "option_table.h"

#include "name_fault.h"
#include "option_values.h"
#include "peer_check_values.h"
#include "proxy_environment.h"

namespace {

// Returns false in every case, so that a handler can set the message and fail in one return
// statement. state.error must point to a string; a message already there is replaced.
bool refuse(OptionState &state, const std::string &why) {
    *state.error = why;
    return false;
}

// The fault of a host name as the refusal of option: "--via gw: ...".
bool usableHost(OptionState &state, const std::string &host, const std::string &option) {
    std::string fault = unusableHostFault(host);
    return fault.empty() ? true : refuse(state, option + ": " + fault);
}

void chooseMode(OptionState &state, GatewayMode mode) {
    // Counts each use of a mode option, the same one given twice included, while mode itself keeps
    // just the last. The count is thus the one trace of a mode that a later option replaced.
    ++state.modesGiven;
    state.options->modeGiven = true;
    state.options->mode = mode;
}

// Sets the outcome and prints nothing: main writes the usage text once parsing has returned. The
// true result means that the option was accepted, not that the client should go on to connect.
bool showHelp(OptionState &state, const std::string &) {
    state.outcome = ParseOutcome::Help;
    return true;
}

bool showVersion(OptionState &state, const std::string &) {
    state.outcome = ParseOutcome::Version;
    return true;
}

// The assignment's own value is true, so it both sets the flag and reports success. The other
// switches written this way work alike; one that stores false cannot, as its return would then
// read as a refusal.
bool beVerbose(OptionState &state, const std::string &) { return (state.options->verbose = true); }

bool closeOnEof(OptionState &state, const std::string &) { return (state.options->closeOnEof = true); }

bool allowMissingCloseAlert(OptionState &state, const std::string &) {
    return (state.options->allowMissingCloseAlert = true);
}

// Progress is on unless this option turns it off, so the stored value is false and success has to
// be returned separately.
bool noProgress(OptionState &state, const std::string &) {
    state.options->progress = false;
    return true;
}

bool skipNameCheck(OptionState &state, const std::string &) {
    return (state.options->skipNameCheck = true);
}

bool direct(OptionState &state, const std::string &) {
    chooseMode(state, GatewayMode::Direct);
    return true;
}

// The mode and its source are recorded before the list is checked, but the gateways go into the
// options only when every one of them is usable. modeFrom matters to main's verbose report, which
// stays quiet about a mode whose source is "--via" and names any other source.
bool via(OptionState &state, const std::string &text) {
    chooseMode(state, GatewayMode::Relay);
    state.options->modeFrom = "--via";
    std::vector<HostPort> gateways;
    if (!splitHostPortList(text, false, &gateways))
        return refuse(state, "--via wants GATEWAY[:PORT][,GATEWAY[:PORT]...], not '" + text + "'");
    // One bad host refuses the whole list, even when the first gateway is good: a fallback would
    // otherwise show its fault only on the day it was needed. The message quotes the full list as
    // it was typed.
    for (const HostPort &gateway : gateways)
        if (!usableHost(state, gateway.host, "--via " + text)) return false;
    // The first gateway becomes the primary one and the rest keep their order as fallbacks. For
    // "gw1:8443,gw2:9443", relayHost is gw1, gatewayPort is 8443 and otherGateways holds gw2 with
    // 9443. Taking element 0 relies on a successful split giving at least one entry.
    state.options->relayHost = gateways[0].host;
    state.options->gatewayPort = gateways[0].port;
    // assign replaces the old content, so a second --via does not inherit the fallbacks of the
    // first. With a single gateway the range is empty and so is the list.
    state.options->otherGateways.assign(gateways.begin() + 1, gateways.end());
    return true;
}

// Stores a port and no host, because in this mode the gateway is at HOST's own address. The port
// goes into the same gatewayPort field that --via fills, so the two options overwrite each other
// there.
bool starPort(OptionState &state, const std::string &text) {
    chooseMode(state, GatewayMode::Star);
    if (!parsePortNumber(text, &state.options->gatewayPort))
        return refuse(state, "bad --star-port '" + text + "'");
    return true;
}

bool caFile(OptionState &state, const std::string &text) {
    state.options->caFile = text;
    return true;
}

bool caPath(OptionState &state, const std::string &text) {
    state.options->caDirectory = text;
    return true;
}

// The empty name is refused first, to give a plainer message than the general fault would. Other
// names go through plainDnsNameFault, which names the first part at fault: for "bad name" it
// reports character 4, the space, and for "a..b" the empty label. The name is shown through
// printable, so that control bytes in it reach the terminal as \xNN escapes.
bool serverName(OptionState &state, const std::string &text) {
    state.options->serverName = text;
    if (text.empty()) return refuse(state, "--servername needs a name");
    std::string fault = plainDnsNameFault(text);
    if (!fault.empty())
        return refuse(state, "--servername '" + printable(text) + "' is not a plain DNS name: " + fault);
    return true;
}

// The client certificate and the peer's key: --cert, --key,
// --cert-password-file, --pinned-key, --cert-status.
bool certificate(OptionState &state, const std::string &text) {
    if (text.empty()) return refuse(state, "--cert needs a FILE");
    // The call tells three cases apart. It fails for text that names a certificate store in the
    // wrong form; otherwise certificateStore comes back filled for a store certificate, or empty
    // when the text is to be taken as a file path.
    if (!certificateStoreThumbprint(text, &state.options->certificateStore))
        return refuse(state, "--cert '" + printable(text) +
                                 "' names a certificate store: the form is CurrentUser\\MY\\ and "
                                 "the certificate's SHA-1 thumbprint in 40 hex digits");
    // After success exactly one of certificateStore and certificateFile is filled. Clearing the
    // file name matters when --cert is repeated: a store certificate given second must not leave
    // the earlier file beside it.
    state.options->certificateFile = state.options->certificateStore.empty() ? text : "";
    return true;
}

bool key(OptionState &state, const std::string &text) {
    state.options->keyFile = text;
    return text.empty() ? refuse(state, "--key needs a FILE") : true;
}

bool certificatePasswordFile(OptionState &state, const std::string &text) {
    state.options->certificatePasswordFile = text;
    return text.empty() ? refuse(state, "--cert-password-file needs a FILE") : true;
}

// The whole pin list is checked before it is stored, so a refused list leaves pinnedKeys as it
// was. What is stored is the text itself and not decoded hashes, so code that uses the pins has to
// split and decode it again.
bool pinnedKey(OptionState &state, const std::string &text) {
    std::string fault = pinListFault(text);
    if (!fault.empty())
        return refuse(state, "--pinned-key wants sha256//BASE64[;sha256//BASE64...]: " + printable(fault));
    state.options->pinnedKeys = text;
    return true;
}

bool certificateStatus(OptionState &state, const std::string &) {
    return (state.options->certificateStatus = true);
}

bool ciphers(OptionState &state, const std::string &text) {
    state.options->cipherGroup = text;
    // Both the upper-case and the lower-case spellings are listed, and a mixed one such as "Com"
    // is in neither. The text is stored as typed, so code that reads cipherGroup has to accept
    // both cases. --protocol follows the same pattern with its own words.
    if (!oneOf(text, {"COM", "GOV", "ALL", "com", "gov", "all"}))
        return refuse(state, "--ciphers wants COM, GOV or ALL, not '" + text + "'");
    return true;
}

bool protocol(OptionState &state, const std::string &text) {
    state.options->protocol = text;
    if (!oneOf(text, {"ssl", "tls", "detect", "tls1.3", "SSL", "TLS", "DETECT", "TLS1.3"}))
        return refuse(state, "--protocol wants ssl, tls, detect or tls1.3, not '" + text + "'");
    return true;
}

// Adds no lower bound of its own, unlike the two limits that go through positiveMilliseconds, so a
// value that parses is stored unchanged.
bool timeout(OptionState &state, const std::string &text) {
    if (!parseMilliseconds(text, &state.options->timeoutMs))
        return refuse(state, "bad --timeout '" + text + "'");
    return true;
}

// A time limit of 0 would end every wait at once.
bool positiveMilliseconds(OptionState &state, const std::string &text, const char *option,
                          uint32_t *value) {
    // The order of the tests counts: *value is looked at only after the text has parsed. Text that
    // is no number and a plain 0 therefore end in the same message, which states the minimum.
    if (!parseMilliseconds(text, value) || *value == 0)
        return refuse(state, std::string("bad ") + option + " '" + text + "' (milliseconds, at least 1)");
    return true;
}

bool connectTimeout(OptionState &state, const std::string &text) {
    return positiveMilliseconds(state, text, "--connect-timeout", &state.options->connectTimeoutMs);
}

// Zero has a meaning of its own further on: armIdleTimeout takes it as no watch at all. Refusing
// it here keeps an explicit --idle-timeout from silently turning the check off.
bool idleTimeout(OptionState &state, const std::string &text) {
    return positiveMilliseconds(state, text, "--idle-timeout", &state.options->idleTimeoutMs);
}

bool proxyUser(OptionState &state, const std::string &text) {
    state.options->proxyUser = text;
    return text.empty() ? refuse(state, "--proxy-user needs a name") : true;
}

bool proxyPasswordFile(OptionState &state, const std::string &text) {
    state.options->proxyPasswordFile = text;
    return true;
}

// --proxy's URL; a password belongs in --proxy-url-password-file, never on
// the command line, where other users see it.
bool proxyUrl(OptionState &state, const std::string &text) {
    // The URL is parsed into a local route, so one that is refused leaves the proxy settings in
    // the options untouched.
    ProxyRoute route;
    std::string fault;
    if (!parseProxyUrl(text, &route, &fault))
        return refuse(state, "--proxy " + text + " " + fault);
    if (!route.password.empty())
        return refuse(state, "--proxy " + text + " holds a password, which the command line "
                             "shows to every user: give --proxy-url-password-file");
    route.from = "--proxy";
    // The assignment below replaces the whole proxy entry, so a password file already named has to
    // be carried over. Without this line "--proxy-url-password-file F --proxy URL" would lose F,
    // while the opposite order would work. With it the two options can come in either order.
    route.passwordFile = state.options->proxy.passwordFile;
    state.options->proxy = route;
    return true;
}

// Changes one field of the proxy entry and leaves the rest, so it may run before --proxy has
// filled in the route or after it.
bool proxyUrlPasswordFile(OptionState &state, const std::string &text) {
    state.options->proxy.passwordFile = text;
    return text.empty() ? refuse(state, "--proxy-url-password-file needs a FILE") : true;
}

bool resolve(OptionState &state, const std::string &text) {
    size_t colon = text.find(':');
    if (colon == std::string::npos || colon == 0 || colon + 1 == text.size())
        return refuse(state, "--resolve wants NAME:ADDRESS, not '" + text + "'");
    // Appends instead of replacing, which is what makes the option repeatable. The same NAME given
    // twice leaves two entries, in the order given.
    state.options->resolve.emplace_back(text.substr(0, colon), text.substr(colon + 1));
    return true;
}

bool listen(OptionState &state, const std::string &text) {
    ClientOptions *options = state.options;
    options->listen = true;
    // The ternary picks the parser and each branch is true on failure. Text without a colon, such
    // as "8080", is a port alone and leaves listenAddress at the value it had; "[::1]:8080" has
    // colons and is split into address and port.
    if (text.find(':') == std::string::npos
            ? !parsePortNumber(text, &options->listenPort)
            : !splitHostPort(text, &options->listenAddress, &options->listenPort, true))
        return refuse(state, "--listen wants [ADDRESS:]PORT, not '" + text + "'");
    // Runs for a bare port too, where it checks the address that was already in the options.
    return usableHost(state, options->listenAddress, "--listen " + text);
}

bool maxConnections(OptionState &state, const std::string &text) {
    if (!parseCount(text, &state.options->maxConnections))
        return refuse(state, "bad --max-connections '" + text + "' (at least 1)");
    return true;
}

bool config(OptionState &state, const std::string &text) {
    state.options->configFile = text;
    return text.empty() ? refuse(state, "--config needs a FILE") : true;
}

// Only records the wish to check. The file to be checked comes from --config, and this handler
// does not look whether that was given.
bool check(OptionState &state, const std::string &) { return (state.options->checkOnly = true); }

bool installService(OptionState &state, const std::string &text) {
    state.options->installService = text;
    return text.empty() ? refuse(state, "--install-service needs a NAME") : true;
}

bool uninstallService(OptionState &state, const std::string &text) {
    state.options->uninstallService = text;
    return text.empty() ? refuse(state, "--uninstall-service needs a NAME") : true;
}

bool stunnelImport(OptionState &state, const std::string &text) {
    state.options->importStunnelFile = text;
    return text.empty() ? refuse(state, "--import-stunnel needs a FILE") : true;
}

// Rows refer to their section by its address, so the sections must be defined ahead of the table.
// The first string is the heading and the second a longer note, null where the section needs none.
// The notes are help text alone: a change in how the environment or a service file is read has to
// be repeated here by hand.
const OptionSection MODES = {
    "How the connection runs (one of):",
    "Without any of them, https_proxy=https://GATEWAY[:GPORT] (or HTTPS_PROXY)\n"
    "in the environment acts as --via, unless no_proxy (or NO_PROXY) names\n"
    "HOST: a comma list of names, each matching itself and every name below it\n"
    "(\"example.com\" and \".example.com\" match www.example.com), or \"*\" for\n"
    "every host.  An http:// or socks5 URL there is an ordinary proxy (below)"};
const OptionSection CERTIFICATES = {"Certificate checks (the chain is always verified):", nullptr};
const OptionSection SECURITY = {"Security settings:", nullptr};
const OptionSection TIME_LIMITS = {"Time limits (milliseconds):", nullptr};
const OptionSection CREDENTIALS = {"Gateway credentials (when the gateway asks for them):", nullptr};
const OptionSection PROXIES = {
    "Ordinary proxies (TLS runs end to end through them):",
    "Without --proxy and a mode, https_proxy=http://... (or all_proxy, their\n"
    "upper-case names, socks5:// and socks5h:// URLs) acts as --proxy, with\n"
    "the user and password the URL holds (other processes of the user can\n"
    "read the environment: a warning says so).  no_proxy applies to both"};
const OptionSection NAMES = {"Names:", nullptr};
const OptionSection FORWARDING = {"Forwarding:", nullptr};
const OptionSection SERVICE = {
    "Running as a service (each takes no other option and no destination):",
    "A service file is INI: global keys first, then one [NAME] section per\n"
    "tunnel with listen = [ADDRESS:]PORT and connect = HOST:PORT.  Every long\n"
    "option above is a key of the same name (yes or no for one without\n"
    "argument); a global one is the default of every section.  The service's\n"
    "own keys: log = stderr|syslog|FILE, metrics = ADDRESS:PORT,\n"
    "metrics-allow-remote = yes|no, workers = N|auto, drain-timeout = MS,\n"
    "pid-file = FILE.  Paths are absolute"};
const OptionSection OTHER = {"Other:", nullptr};

// A short name for the commonest case, which keeps the rows readable. The rows that name another
// value are those for forwarding, for service files and for the service manager.
constexpr OptionWhere EVERYWHERE = OptionWhere::Everywhere;

// Each row gives the section, long name, short name or null, argument form or null, help text,
// handler and the places where the option exists. A null argument form goes with a handler that
// ignores its text, and the two must be changed together. Rows of one section stand next to each
// other, in the order in which the sections are defined. A new option needs a handler and a row
// here; lookup and count follow from the array. The help text also tells users that long names
// serve as service file keys, so renaming one affects such files too.
const OptionRow ROWS[] = {
    {&MODES, "--direct", nullptr, nullptr,
     "straight to HOST on PORT, a plain TLS handshake\n"
     "(the default without https_proxy)",
     direct, EVERYWHERE},
    {&MODES, "--via", nullptr, "GATEWAY[:GPORT]",
     "through the relay gateway GATEWAY on GPORT (443 when\n"
     "left out); the gateway is asked for HOST:PORT inside\n"
     "the TLS channel and resolves HOST itself (localhost\n"
     "and this machine's name included: those two go in\n"
     "capitals, the same DNS name).  The certificate\n"
     "checked is the gateway's.  Several, separated by\n"
     "commas, are tried in order while a name or TCP\n"
     "connect fails (never after a TLS failure)",
     via, EVERYWHERE},
    {&MODES, "--star-port", nullptr, "GPORT",
     "to HOST's own address on GPORT, where the same kind\n"
     "of gateway runs; it is asked for HOST:PORT",
     starPort, EVERYWHERE},

    {&CERTIFICATES, "--ca-file", nullptr, "FILE",
     "trust the CA certificates of this PEM bundle instead\n"
     "of the system's",
     caFile, EVERYWHERE},
    {&CERTIFICATES, "--ca-path", nullptr, "DIR", "trust a directory of hashed CA certificates", caPath,
     EVERYWHERE},
    {&CERTIFICATES, "--servername", nullptr, "NAME",
     "the name the server's certificate must carry; by\n"
     "default HOST (the gateway's name with --via).  A\n"
     "plain DNS name: labels of letters, digits, hyphens\n"
     "and underscores, 1 to 63 characters each, at most\n"
     "253 characters, one trailing dot allowed.  An IP\n"
     "address cannot serve as a name: give one here",
     serverName, EVERYWHERE},
    {&CERTIFICATES, "--insecure-skip-name-check", nullptr, nullptr,
     "accept a certificate for any name.  Removes only the\n"
     "name check, never the chain check; anyone holding a\n"
     "certificate from a trusted CA can then pose as HOST",
     skipNameCheck, EVERYWHERE},
    {&CERTIFICATES, "--cert", nullptr, "FILE",
     "a client certificate for the TLS peer that asks for\n"
     "one (HOST, or the gateway with --via): a PEM file\n"
     "with its chain, and its key unless --key gives it; a\n"
     "PKCS#12 file (.p12 or .pfx) holding all of them; or\n"
     "CurrentUser\\MY\\THUMBPRINT, a certificate of the\n"
     "user's Windows store (the SChannel toolkit's)",
     certificate, EVERYWHERE},
    {&CERTIFICATES, "--key", nullptr, "FILE", "the PEM private key of --cert (with a toolkit that\n"
     "takes PEM files: the SChannel one takes PKCS#12 only)", key, EVERYWHERE},
    {&CERTIFICATES, "--cert-password-file", nullptr, "FILE",
     "read the password of the --cert PKCS#12 file or of\n"
     "the encrypted --key from the first line of FILE",
     certificatePasswordFile, EVERYWHERE},
    {&CERTIFICATES, "--pinned-key", nullptr, "sha256//BASE64[;...]",
     "the peer's public key (HOST's, or the gateway's with\n"
     "--via) must also match one of these pins: the base64\n"
     "SHA-256 of its DER SubjectPublicKeyInfo.  Checked\n"
     "besides the chain and the name, never instead",
     pinnedKey, EVERYWHERE},
    {&CERTIFICATES, "--cert-status", nullptr, nullptr,
     "refuse a peer whose revocation status cannot be had\n"
     "(with the OpenSSL toolkit: one that staples no OCSP\n"
     "response, or a bad one).  A certificate known to be\n"
     "revoked is refused with or without it",
     certificateStatus, EVERYWHERE},

    {&SECURITY, "--ciphers", nullptr, "COM|GOV|ALL",
     "cipher-suite group: COM common forward-secret AEAD\n"
     "suites (default), GOV only FIPS-approved algorithms,\n"
     "ALL every strong suite",
     ciphers, EVERYWHERE},
    {&SECURITY, "--protocol", nullptr, "ssl|tls|detect|tls1.3",
     "ssl, tls and detect (the default) offer TLS 1.2 and\n"
     "1.3 and use the highest both sides have; tls1.3\n"
     "offers TLS 1.3 alone.  Nothing older than TLS 1.2 is\n"
     "ever offered",
     protocol, EVERYWHERE},

    {&TIME_LIMITS, "--connect-timeout", nullptr, "MS",
     "how long the TCP connection to the peer (the gateway,\n"
     "or HOST) may take to be accepted (default 30000)",
     connectTimeout, EVERYWHERE},
    {&TIME_LIMITS, "--timeout", nullptr, "MS",
     "how long the server may keep us waiting at two\n"
     "moments (at least 5000, the default): during the TLS\n"
     "handshake and the gateway's answer, each wait for\n"
     "the server's bytes counts, once up to its first\n"
     "reply and again for the rest, and never more than\n"
     "30000 whatever MS is; once connected, the wait for\n"
     "the first byte after the first data we send.  Later\n"
     "waits have no limit but --idle-timeout",
     timeout, EVERYWHERE},
    {&TIME_LIMITS, "--idle-timeout", nullptr, "MS",
     "once connected, close the connection when no byte has\n"
     "moved either way for MS milliseconds, and fail (by\n"
     "default an idle connection is kept as long as the\n"
     "server likes)",
     idleTimeout, EVERYWHERE},

    {&CREDENTIALS, "--proxy-user", nullptr, "NAME",
     "user name for the gateway's authentication (Basic\n"
     "or Digest)",
     proxyUser, EVERYWHERE},
    {&CREDENTIALS, "--proxy-password-file", nullptr, "FILE",
     "read the password from the first line of FILE;\n"
     "without it the password is asked on the terminal",
     proxyPasswordFile, EVERYWHERE},

    {&PROXIES, "--proxy", nullptr, "URL",
     "reach the TLS peer (HOST, or the gateway with --via)\n"
     "through an ordinary proxy: http://[USER@]PROXY[:PPORT]\n"
     "asks it with CONNECT (Basic or Digest), which\n"
     "resolves the peer's name; socks5h:// is a SOCKS5\n"
     "proxy that resolves it, socks5:// one sent the\n"
     "address resolved here.  PPORT is 1080 when left out",
     proxyUrl, EVERYWHERE},
    {&PROXIES, "--proxy-url-password-file", nullptr, "FILE",
     "the password of --proxy's USER, from the first line of\n"
     "FILE (the gateway's is --proxy-password-file)",
     proxyUrlPasswordFile, EVERYWHERE},

    {&NAMES, "--resolve", nullptr, "NAME:ADDRESS",
     "connect to ADDRESS (dotted IPv4, or IPv6 bare or in\n"
     "brackets: NAME:::1, NAME:[::1]) whenever NAME is\n"
     "looked up here (gateway names, HOST in --direct and\n"
     "--star-port modes); may be repeated",
     resolve, EVERYWHERE},

    {&FORWARDING, "--listen", nullptr, "[ADDRESS:]LPORT",
     "accept plain TCP connections on ADDRESS (127.0.0.1\n"
     "when left out; IPv6 in brackets, [::1]:LPORT, which\n"
     "takes IPv6 alone) and port LPORT, and forward each one\n"
     "through its own TLS connection to HOST:PORT, made as\n"
     "the options above say; runs until stopped.  Each\n"
     "failure closes its own connection alone and is\n"
     "logged on standard error.  Credentials come only\n"
     "from --proxy-password-file: nothing is asked",
     listen, OptionWhere::WithForwarder},
    {&FORWARDING, "--max-connections", nullptr, "N",
     "forward at most N connections at once (default\n"
     "1000); a connection beyond them is closed at once\n"
     "and logged",
     maxConnections, OptionWhere::WithForwarder},

    {&SERVICE, "--config", nullptr, "FILE",
     "run every tunnel the service file FILE describes until\n"
     "stopped; a file in error is refused (exit 2) before\n"
     "anything listens",
     config, OptionWhere::WithService},
    {&SERVICE, "--check", nullptr, nullptr,
     "with --config: check FILE, print what it would run and\n"
     "exit (0 when FILE is sound)",
     check, OptionWhere::WithService},
    {&SERVICE, "--import-stunnel", nullptr, "FILE",
     "print the service file equivalent to the stunnel\n"
     "configuration FILE's client sections, with a comment\n"
     "on each line it cannot express and why",
     stunnelImport, OptionWhere::WithService},
    {&SERVICE, "--install-service", nullptr, "NAME",
     "with --config: install the service NAME in the\n"
     "service manager, started at boot, running FILE (log =\n"
     "FILE wanted: a service has no standard error)",
     installService, OptionWhere::WithServiceManager},
    {&SERVICE, "--uninstall-service", nullptr, "NAME",
     "stop the service NAME and remove it from the service\n"
     "manager",
     uninstallService, OptionWhere::WithServiceManager},

    {&OTHER, "--close-on-eof", nullptr, nullptr,
     "close the connection at the end of standard input\n"
     "instead of waiting for the server to end it",
     closeOnEof, EVERYWHERE},
    {&OTHER, "--allow-missing-close-alert", nullptr, nullptr,
     "exit 0 when the server ends the TCP connection\n"
     "without its close alert (the warning stays), for a\n"
     "server known to omit the alert",
     allowMissingCloseAlert, EVERYWHERE},
    {&OTHER, "--no-progress", nullptr, nullptr,
     "no progress line on standard error (there is\n"
     "one only when standard error is a terminal and\n"
     "standard output is not that same terminal)",
     noProgress, EVERYWHERE},
    {&OTHER, "--verbose", "-v", nullptr,
     "report each step of the connection as it is taken\n"
     "(also when it fails), then the mode, the peer, the\n"
     "negotiated protocol and cipher, the session strength,\n"
     "the per-record overhead and the bytes moved, on\n"
     "standard error",
     beVerbose, EVERYWHERE},
    {&OTHER, "--help", "-h", nullptr, "this text", showHelp, EVERYWHERE},
    {&OTHER, "--version", "-V", nullptr,
     "the client's version, and the file of the TLS\n"
     "toolkit it loaded with what it says it is",
     showVersion, EVERYWHERE},
};

}  // namespace

// The array decays to a pointer when handed out, so its length goes along with it, worked out from
// the array and right after any row is added. The table is static and constant, so the pointer
// stays good for the life of the process.
OptionRows clientOptionRows() { return {ROWS, sizeof ROWS / sizeof ROWS[0]}; }

// Takes exact names only: "--verb" or "--via=gw" finds nothing and gives null, which the caller
// must test for before using the row. A row found lies in the static table and is not to be freed.
const OptionRow *findOption(const std::string &name) {
    // The loop variable must stay a reference: its address is returned, and that of a copy would
    // dangle. The null test comes before the comparison because most rows have no short name and a
    // string cannot be compared with a null pointer.
    for (const OptionRow &row : ROWS)
        if (name == row.name || (row.shortName != nullptr && name == row.shortName)) return &row;
    return nullptr;
}

std::string optionHeading(const OptionRow &row) {
    // Builds the left-hand side of an option's help, such as "-v, --verbose" or "--via
    // GATEWAY[:GPORT]". The short name is made a std::string first, since two plain character
    // pointers cannot be added.
    std::string heading = row.shortName != nullptr ? std::string(row.shortName) + ", " : "";
    heading += row.name;
    if (row.argument != nullptr) heading += std::string(" ") + row.argument;
    return heading;
}

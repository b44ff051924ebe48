// The client's command line where it refuses what it cannot use: a
// --servername that is no plain DNS name, and option values out of range;
// and its table of options against --help and the manual page.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "client_options.h"
#include "option_table.h"
#include "usage_text.h"

namespace {

// Feeds argument lists to the command-line parser and checks the outcome, the error text and the
// options that come back. Every case goes through parse, which builds an argv as a main function
// would receive it and returns all three results together. Most cases sit in tables: a row is
// either expected to run or expected to be refused as Invalid with a given piece of text somewhere
// in the message. Each call fills a fresh Parsed, so no case depends on the one before it.
struct Parsed {
    ParseOutcome outcome;
    std::string error;
    ClientOptions options;
};

Parsed parse(std::vector<std::string> arguments) {
    // Index 0 of an argv is the program's name, so the caller's list starts at index 1: {"h.test",
    // "1"} is passed on with a count of 3.
    arguments.insert(arguments.begin(), "brenvale-connect");
    std::vector<char *> argv;
    // These pointers lead into the strings of arguments, so the insert above has to come first: a
    // later one could move the strings and leave argv dangling.
    for (std::string &argument : arguments) argv.push_back(argument.data());
    Parsed parsed{};
    parsed.outcome = parseClientOptions((int)argv.size(), argv.data(), &parsed.options, &parsed.error);
    return parsed;
}

std::string label(size_t length) { return std::string(length, 'a'); }

// A name of exactly length characters: labels of 63 joined by dots.
std::string nameOf(size_t length) {
    std::string name;
    while (name.size() < length) {
        if (!name.empty()) name += '.';
        // The last label takes what remains. For 253 the name grows to 63, 127 and 191 characters,
        // then a dot and 61 more end it. A length of 64, 128 or 192 would end in a dot with an
        // empty label after it, so use other lengths.
        name += label(std::min<size_t>(63, length - name.size()));
    }
    return name;
}

TEST(ServerName, OnlyPlainDnsNamesAreTaken) {
    const struct {
        std::string name;
        const char *fault;  // nullptr: taken
    } cases[] = {
        {"www.example.test", nullptr},
        {"WWW.Example-1.test", nullptr},
        {"www.example.test.", nullptr},
        // Underscores are taken, as the toolkits take them.
        {"my_host.corp.test", nullptr},
        {"_service.example.test", nullptr},
        {label(63) + ".test", nullptr},
        {nameOf(253), nullptr},
        {nameOf(253) + ".", nullptr},
        {"www.example.test evil.test", "character 17 is ' '"},
        {"www.example.test\tx", "character 17 is '\\x09'"},
        {"www.\x1b[31m.test", "character 5 is '\\x1b'"},
        {"www.example.test:443", "character 17 is ':'"},
        {"*.example.test", "character 1 is '*'"},
        {"caf\xc3\xa9.test", "character 4 is '\\xc3'"},
        {label(64) + ".test", "the label 'aaaaaaaaaaaaaaaa...' has 64 characters"},
        {nameOf(254), "it has 254 characters"},
        {".example.test", "empty label"},
        {"www..example.test", "empty label"},
        {"www.example.test..", "empty label"},
        {".", "empty label"},
    };
    for (const auto &c : cases) {
        Parsed parsed = parse({"--servername", c.name, "host.test", "443"});
        if (c.fault == nullptr) {
            EXPECT_EQ(parsed.outcome, ParseOutcome::Run) << c.name << ": " << parsed.error;
            EXPECT_EQ(parsed.options.serverName, c.name);
        } else {
            EXPECT_EQ(parsed.outcome, ParseOutcome::Invalid) << c.name;
            EXPECT_NE(parsed.error.find("is not a plain DNS name"), std::string::npos) << parsed.error;
            EXPECT_NE(parsed.error.find(c.fault), std::string::npos) << parsed.error;
            // The message shows no raw control byte.
            for (char byte : parsed.error) EXPECT_TRUE(byte >= 0x20 && byte < 0x7f) << parsed.error;
        }
    }
}

TEST(Options, IdleTimeoutAndProtocolValues) {
    // Both spellings of an option are covered, the value as the next argument and the value after
    // an equals sign. Numbers must be whole and above zero, so "1e3" and "2s" are refused outright
    // and not read as far as their first digits.
    const struct {
        std::vector<std::string> arguments;
        const char *error;  // nullptr: taken
    } cases[] = {
        {{"--idle-timeout", "1500"}, nullptr},
        {{"--idle-timeout=20"}, nullptr},
        {{"--idle-timeout", "0"}, "bad --idle-timeout '0'"},
        {{"--idle-timeout", "-5"}, "bad --idle-timeout '-5'"},
        {{"--idle-timeout", "1e3"}, "bad --idle-timeout '1e3'"},
        {{"--idle-timeout"}, "--idle-timeout needs a value"},
        {{"--protocol", "tls1.3"}, nullptr},
        {{"--protocol", "TLS1.3"}, nullptr},
        {{"--protocol", "tls1.2"}, "ssl, tls, detect or tls1.3"},
        {{"--connect-timeout", "250"}, nullptr},
        {{"--connect-timeout", "0"}, "bad --connect-timeout '0'"},
        {{"--connect-timeout", "2s"}, "bad --connect-timeout '2s'"},
    };
    for (const auto &c : cases) {
        std::vector<std::string> arguments = c.arguments;
        // An option without its value has to stand last. With the destination after it,
        // "host.test" would be read as the value and the case would no longer be about a missing
        // one.
        if (c.error != nullptr && std::string(c.error).find("needs a value") != std::string::npos) {
            arguments.insert(arguments.begin(), {"host.test", "443"});
        } else {
            arguments.insert(arguments.end(), {"host.test", "443"});
        }
        Parsed parsed = parse(arguments);
        if (c.error == nullptr) {
            EXPECT_EQ(parsed.outcome, ParseOutcome::Run) << c.arguments[0] << ": " << parsed.error;
        } else {
            EXPECT_EQ(parsed.outcome, ParseOutcome::Invalid) << c.arguments[0];
            EXPECT_NE(parsed.error.find(c.error), std::string::npos) << parsed.error;
        }
    }
    EXPECT_EQ(parse({"--idle-timeout", "1500", "h.test", "1"}).options.idleTimeoutMs, 1500u);
    // Zero means no time-out here, yet typing 0 is refused above, so the default can only be had
    // by leaving the option out.
    EXPECT_EQ(parse({"h.test", "1"}).options.idleTimeoutMs, 0u) << "no idle time-out by default";
    EXPECT_EQ(parse({"--connect-timeout=250", "h.test", "1"}).options.connectTimeoutMs, 250u);
    EXPECT_EQ(parse({"h.test", "1"}).options.connectTimeoutMs, 30000u);
}

// --cert takes a file or the Windows store form, and --pinned-key only lists
// of SHA-256 pins; what is taken lands in its own field.
TEST(Options, PeerCheckValues) {
    const std::string thumbprint = "00112233445566778899AABBCCDDEEFF00112233";
    const std::string pin = "sha256//" + std::string(43, 'A') + "=";
    const struct {
        std::vector<std::string> arguments;
        const char *error;  // nullptr: taken
        std::string ClientOptions::*field;
        std::string value;
    } cases[] = {
        {{"--cert", "/etc/client.pem"}, nullptr, &ClientOptions::certificateFile, "/etc/client.pem"},
        {{"--cert", "client.p12"}, nullptr, &ClientOptions::certificateFile, "client.p12"},
        {{"--cert", "CurrentUser\\MY\\" + thumbprint}, nullptr, &ClientOptions::certificateStore, thumbprint},
        {{"--cert", "currentuser\\my\\" + thumbprint}, nullptr, &ClientOptions::certificateStore, thumbprint},
        {{"--cert", "CurrentUser\\MY\\" + thumbprint}, nullptr, &ClientOptions::certificateFile, ""},
        {{"--cert", "CurrentUser\\MY\\0011"}, "names a certificate store", nullptr, ""},
        {{"--cert", "CurrentUser\\Root\\" + thumbprint}, "names a certificate store", nullptr, ""},
        {{"--cert", "LocalMachine\\MY\\" + thumbprint}, "names a certificate store", nullptr, ""},
        {{"--key", "/etc/client.key"}, nullptr, &ClientOptions::keyFile, "/etc/client.key"},
        {{"--cert-password-file", "/etc/pw"}, nullptr, &ClientOptions::certificatePasswordFile, "/etc/pw"},
        {{"--pinned-key", pin}, nullptr, &ClientOptions::pinnedKeys, pin},
        {{"--pinned-key", pin + ";" + pin}, nullptr, &ClientOptions::pinnedKeys, pin + ";" + pin},
        {{"--pinned-key", "sha256//short="}, "not 44 characters of base64", nullptr, ""},
        {{"--pinned-key", "sha1//" + std::string(27, 'A') + "="}, "does not begin with sha256//", nullptr, ""},
        {{"--pinned-key", pin + ";"}, "'' does not begin with sha256//", nullptr, ""},
        {{"--pinned-key", pin + " "}, "not 44 characters", nullptr, ""},
        {{"--pinned-key", "sha256//" + std::string(42, 'A') + "*="}, "not 44 characters of base64", nullptr, ""},
    };
    for (const auto &c : cases) {
        std::vector<std::string> arguments = c.arguments;
        arguments.insert(arguments.end(), {"host.test", "443"});
        Parsed parsed = parse(arguments);
        if (c.error == nullptr) {
            EXPECT_EQ(parsed.outcome, ParseOutcome::Run) << c.arguments[1] << ": " << parsed.error;
            EXPECT_EQ(parsed.options.*(c.field), c.value) << c.arguments[1];
        } else {
            EXPECT_EQ(parsed.outcome, ParseOutcome::Invalid) << c.arguments[1];
            EXPECT_NE(parsed.error.find(c.error), std::string::npos) << parsed.error;
        }
    }
    EXPECT_TRUE(parse({"--cert-status", "h.test", "1"}).options.certificateStatus);
    EXPECT_FALSE(parse({"h.test", "1"}).options.certificateStatus);
}

// An IPv6 destination, gateway or listening address is taken bare or in
// brackets, the port joined only to the bracketed form; what is neither a
// name nor an IPv6 address is refused for what it is.
TEST(Options, IPv6AddressesInTheirForms) {
    const struct {
        std::vector<std::string> arguments;
        const char *host;  // the destination, gateway or listening address; null: refused
        uint16_t port;
    } cases[] = {
        {{"::1", "443"}, "::1", 443},
        {{"[::1]:443"}, "::1", 443},
        {{"2001:db8::5", "443"}, "2001:db8::5", 443},
        {{"--via", "[::1]:8443", "h.test", "1"}, "::1", 8443},
        {{"--via", "::1", "h.test", "1"}, "::1", 0},
        {{"--via", "[2001:db8::5]", "h.test", "1"}, "2001:db8::5", 0},
        {{"--listen", "[::1]:8080", "h.test", "1"}, "::1", 8080},
        {{"--listen", "[::]:8080", "h.test", "1"}, "::", 8080},
        {{"::1:443"}, nullptr, 0},
        {{"[::1]", "443"}, nullptr, 0},
        {{"[::1]:"}, nullptr, 0},
        {{"[::1"}, nullptr, 0},
        {{"[h.test]:443"}, nullptr, 0},
        {{"1::2::3", "443"}, nullptr, 0},
        {{"--via", "[::1]x", "h.test", "1"}, nullptr, 0},
        {{"--listen", "::1", "h.test", "1"}, nullptr, 0},
    };
    for (const auto &c : cases) {
        Parsed parsed = parse(c.arguments);
        std::string shown = c.arguments[0] + " " + c.arguments[1 % c.arguments.size()];
        if (c.host == nullptr) {
            EXPECT_EQ(parsed.outcome, ParseOutcome::Invalid) << shown;
            continue;
        }
        ASSERT_EQ(parsed.outcome, ParseOutcome::Run) << shown << ": " << parsed.error;
        const ClientOptions &o = parsed.options;
        bool via = c.arguments[0] == "--via", listen = c.arguments[0] == "--listen";
        EXPECT_EQ(via ? o.relayHost : listen ? o.listenAddress : o.host, c.host) << shown;
        EXPECT_EQ(via ? o.gatewayPort : listen ? o.listenPort : o.port, c.port) << shown;
    }
    EXPECT_NE(parse({"[h.test]:443"}).error.find("neither a host name nor an IPv6 address"),
              std::string::npos);
    Parsed taken = parse({"--via", "gw.test:8443", "10.0.0.1:443"});
    EXPECT_EQ(taken.outcome, ParseOutcome::Run) << taken.error;
    EXPECT_EQ(taken.options.host, "10.0.0.1");
    EXPECT_EQ(taken.options.gatewayPort, 8443);
    EXPECT_EQ(parse({"-V"}).outcome, ParseOutcome::Version);
}

// --listen's address defaults to loopback, never to every interface; a
// forwarder asks for no password, so a user name needs its password file.
TEST(Options, ListenAndItsLimits) {
    const struct {
        std::vector<std::string> arguments;
        const char *address;  // null: refused with error
        uint16_t port;
        const char *error;
    } cases[] = {
        {{"--listen", "8080"}, "127.0.0.1", 8080, nullptr},
        {{"--listen=0.0.0.0:9000"}, "0.0.0.0", 9000, nullptr},
        {{"--listen", "0"}, nullptr, 0, "--listen wants [ADDRESS:]PORT"},
        {{"--listen", "host:"}, nullptr, 0, "--listen wants [ADDRESS:]PORT"},
        {{"--listen", ":80"}, nullptr, 0, "--listen wants [ADDRESS:]PORT"},
        {{"--listen", "8080", "--max-connections", "0"}, nullptr, 0, "bad --max-connections '0'"},
        {{"--listen", "8080", "--max-connections", "-3"}, nullptr, 0, "bad --max-connections '-3'"},
        {{"--listen", "8080", "--max-connections", "1e3"}, nullptr, 0, "bad --max-connections '1e3'"},
        {{"--listen", "8080", "--max-connections", "1234567890"}, nullptr, 0,
         "bad --max-connections '1234567890'"},
        {{"--listen", "8080", "--proxy-user", "u"}, nullptr, 0, "give --proxy-password-file"},
        {{"--listen", "8080", "--idle-timeout", "5"}, "127.0.0.1", 8080, nullptr},
    };
    for (const auto &c : cases) {
        std::vector<std::string> arguments = c.arguments;
        arguments.insert(arguments.end(), {"host.test", "443"});
        Parsed parsed = parse(arguments);
        if (c.address != nullptr) {
            EXPECT_EQ(parsed.outcome, ParseOutcome::Run) << c.arguments[1] << ": " << parsed.error;
            EXPECT_TRUE(parsed.options.listen);
            EXPECT_EQ(parsed.options.listenAddress, c.address);
            EXPECT_EQ(parsed.options.listenPort, c.port);
            EXPECT_EQ(parsed.options.maxConnections, 1000u) << "the default limit";
        } else {
            EXPECT_EQ(parsed.outcome, ParseOutcome::Invalid) << c.arguments[0];
            EXPECT_NE(parsed.error.find(c.error), std::string::npos) << parsed.error;
        }
    }
    EXPECT_EQ(parse({"--listen", "1", "--max-connections", "3", "h.test", "1"}).options.maxConnections,
              3u);
    EXPECT_FALSE(parse({"--proxy-user", "u", "h.test", "1"}).options.listen);
}

// One troff line as it shows: font changes gone, "\-" a hyphen, and the
// arguments of an alternating-font macro (.BI, .BR, ...) run together.
std::string shownHeading(const std::string &line) {
    std::vector<std::string> words;
    std::string macro;
    size_t at = 0;
    if (line.size() > 1 && line[0] == '.') {
        at = line.find(' ');
        macro = line.substr(1, at == std::string::npos ? std::string::npos : at - 1);
        at = at == std::string::npos ? line.size() : at + 1;
    }
    std::string text;
    if (macro.empty()) {
        text = line;
    } else {
        while (at < line.size()) {
            if (line[at] == ' ') {
                ++at;
                continue;
            }
            bool quoted = line[at] == '"';
            size_t end = quoted ? line.find('"', at + 1) : line.find(' ', at);
            if (end == std::string::npos) end = line.size();
            words.push_back(line.substr(at + quoted, end - at - quoted));
            at = end + quoted;
        }
        for (const std::string &word : words) text += (macro == "B" && !text.empty() ? " " : "") + word;
    }
    std::string shown;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text.compare(i, 2, "\\f") == 0 && i + 2 < text.size()) {
            i += 2;
        } else if (text.compare(i, 2, "\\-") == 0) {
            shown += '-';
            ++i;
        } else {
            shown += (char)tolower((unsigned char)text[i]);
        }
    }
    return shown;
}

// The manual page's option headings (the line after each .TP), as troff
// shows them: "--via gateway[:gport]", "-v, --verbose".
std::vector<std::string> manualHeadings(const std::string &path) {
    std::ifstream page(path);
    std::vector<std::string> headings;
    std::string line;
    bool afterItem = false;
    while (std::getline(page, line)) {
        if (afterItem) headings.push_back(shownHeading(line));
        afterItem = line == ".TP";
    }
    return headings;
}

std::string lowered(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return (char)tolower(c); });
    return text;
}

// Every option of the table is in the manual page with its argument (the
// page writes arguments in lower case), and the page has no option the table
// lacks: help and manual are read from the same rows.
TEST(OptionTable, TheManualPageHeadsEachOptionWithItsArgument) {
    std::vector<std::string> manual = manualHeadings(BRENVALE_MAN_PAGE);
    ASSERT_FALSE(manual.empty()) << BRENVALE_MAN_PAGE;
    std::set<std::string> table;
    for (const OptionRow &row : clientOptionRows()) {
        table.insert(lowered(optionHeading(row)));
        EXPECT_NE(std::find(manual.begin(), manual.end(), lowered(optionHeading(row))), manual.end())
            << optionHeading(row) << " is not a heading of the manual page";
    }
    for (const std::string &heading : manual) {
        if (heading[0] != '-') continue;
        EXPECT_EQ(table.count(heading), 1u) << heading << " is no option of the table";
    }
    for (const char *variable : {"https_proxy, https_proxy", "no_proxy, no_proxy"})
        EXPECT_NE(std::find(manual.begin(), manual.end(), variable), manual.end()) << variable;
}

// --help heads each option the build offers in its column, and a build
// without the forwarder leaves out its options, its section and its usage line.
TEST(OptionTable, HelpOffersTheForwarderOnlyWhereItIsBuilt) {
    for (bool withForwarder : {true, false}) {
        std::string help = usageText(withForwarder);
        for (const OptionRow &row : clientOptionRows()) {
            bool offered = withForwarder || row.where == OptionWhere::Everywhere;
            EXPECT_EQ(help.find("\n  " + optionHeading(row) + " ") != std::string::npos ||
                          help.find("\n  " + optionHeading(row) + "\n") != std::string::npos,
                      offered)
                << optionHeading(row) << (withForwarder ? " with" : " without") << " the forwarder";
        }
        EXPECT_EQ(help.find("Forwarding:") != std::string::npos, withForwarder);
        EXPECT_EQ(help.find("--listen") != std::string::npos, withForwarder);
        EXPECT_NE(help.find("https_proxy"), std::string::npos);
        EXPECT_NE(help.find("no_proxy"), std::string::npos);
    }
}

// Each row that says it takes an argument asks for one, and each that says
// it takes none parses with nothing after it.
TEST(OptionTable, EachRowTakesAnArgumentExactlyWhenItSaysSo) {
    for (const OptionRow &row : clientOptionRows()) {
        Parsed parsed = parse({"h.test", "1", row.name});
        if (row.argument != nullptr) {
            EXPECT_EQ(parsed.outcome, ParseOutcome::Invalid) << row.name;
            EXPECT_EQ(parsed.error, std::string(row.name) + " needs a value");
        } else {
            EXPECT_NE(parsed.outcome, ParseOutcome::Invalid) << row.name << ": " << parsed.error;
        }
    }
}

}  // namespace

// --via takes a list of gateways for failover, the first as the gateway and
// the others in order; an empty or bad item refuses the whole list.
TEST(Options, ViaTakesAListOfGateways) {
    Parsed parsed = parse({"--via", "g1.test, [::1]:8443,g3.test:444", "h.test", "1"});
    ASSERT_EQ(parsed.outcome, ParseOutcome::Run) << parsed.error;
    EXPECT_EQ(parsed.options.relayHost, "g1.test");
    EXPECT_EQ(parsed.options.gatewayPort, 0);
    ASSERT_EQ(parsed.options.otherGateways.size(), 2u);
    EXPECT_EQ(parsed.options.otherGateways[0].host, "::1");
    EXPECT_EQ(parsed.options.otherGateways[0].port, 8443);
    EXPECT_EQ(parsed.options.otherGateways[1].host, "g3.test");
    EXPECT_EQ(parsed.options.otherGateways[1].port, 444);
    EXPECT_TRUE(parse({"--via", "g1.test", "h.test", "1"}).options.otherGateways.empty());
    for (const char *bad : {"g1.test,", ",g1.test", "g1.test,,g2.test", "g1.test, g2.test:0"})
        EXPECT_EQ(parse({"--via", bad, "h.test", "1"}).outcome, ParseOutcome::Invalid) << bad;
}

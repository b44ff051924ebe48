// The client's command line where it refuses what it cannot use: a
// --servername that is no plain DNS name, and option values out of range.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "client_options.h"

namespace {

struct Parsed {
    ParseOutcome outcome;
    std::string error;
    ClientOptions options;
};

Parsed parse(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), "brenvale-connect");
    std::vector<char *> argv;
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
    EXPECT_EQ(parse({"h.test", "1"}).options.idleTimeoutMs, 0u) << "no idle time-out by default";
    EXPECT_EQ(parse({"--connect-timeout=250", "h.test", "1"}).options.connectTimeoutMs, 250u);
    EXPECT_EQ(parse({"h.test", "1"}).options.connectTimeoutMs, 30000u);
}

// An IPv6 destination or gateway, in any of the ways one is written, is
// refused for what it is, not as a name that was not found.
TEST(Options, IPv6IsRefusedAsSuch) {
    const std::vector<std::string> refused[] = {
        {"::1", "443"},         {"[::1]:443"},      {"[::1]", "443"},
        {"::1:443"},            {"2001:db8::5", "443"},
        {"--via", "[::1]:443", "h.test", "1"},     {"--via", "::1", "h.test", "1"},
        {"--via", "2001:db8::5", "h.test", "1"},
    };
    for (const auto &arguments : refused) {
        Parsed parsed = parse(arguments);
        EXPECT_EQ(parsed.outcome, ParseOutcome::Invalid) << arguments[0];
        EXPECT_NE(parsed.error.find("IPv6 is not supported"), std::string::npos)
            << arguments[0] << ": " << parsed.error;
    }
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
        {{"--listen", "8080", "--proxy-user", "u"}, nullptr, 0, "give --proxy-password-file"},
        {{"--listen", "8080", "--idle-timeout", "5"}, nullptr, 0, "not used with --listen"},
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

}  // namespace

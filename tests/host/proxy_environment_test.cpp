// The relay gateway from https_proxy and the destinations no_proxy exempts.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "proxy_environment.h"

namespace {

TEST(NoProxy, CurlsMatchingRules) {
    const struct {
        const char *list;
        const char *host;
        bool matches;
    } cases[] = {
        {"*", "anything.test", true},
        {"example.com", "example.com", true},
        {"example.com", "www.example.com", true},
        {".example.com", "www.example.com", true},
        {".example.com", "example.com", true},
        {"example.com", "notexample.com", false},
        {"example.com", "example.com.evil.test", false},
        {"ample.com", "www.example.com", false},
        {"EXAMPLE.com", "Www.Example.COM.", true},
        {"example.com.", "www.example.com", true},
        {"a.test, example.com ,b.test", "x.example.com", true},
        {"a.test,,b.test", "c.test", false},
        {"a.test,*", "c.test", true},
        {"127.0.0.1", "127.0.0.1", true},
        {"0.0.1", "127.0.0.1", false},
        {"localhost", "127.0.0.1", false},
        {"", "example.com", false},
        {"*.example.com", "www.example.com", false},  // no wildcard but a lone "*"
    };
    for (const auto &c : cases)
        EXPECT_EQ(noProxyMatches(c.list, c.host), c.matches) << "'" << c.list << "' / " << c.host;
}

std::map<std::string, std::string> environment;

char *lookup(const char *name) {
    auto found = environment.find(name);
    return found == environment.end() ? nullptr : found->second.data();
}

struct Applied {
    bool ok;
    std::string error;
    ClientOptions options;
};

Applied apply(std::map<std::string, std::string> variables, bool modeGiven = false) {
    environment = std::move(variables);
    Applied applied{};
    applied.options.host = "www.example.test";
    applied.options.port = 443;
    applied.options.modeGiven = modeGiven;
    applied.ok = applyProxyEnvironment(&applied.options, lookup, &applied.error);
    return applied;
}

TEST(HttpsProxy, NamesTheRelayGateway) {
    Applied applied = apply({{"https_proxy", "https://gw.example.test:8443/"}});
    ASSERT_TRUE(applied.ok) << applied.error;
    EXPECT_EQ(applied.options.mode, GatewayMode::Relay);
    EXPECT_EQ(applied.options.relayHost, "gw.example.test");
    EXPECT_EQ(applied.options.gatewayPort, 8443);
    EXPECT_EQ(applied.options.modeFrom, "https_proxy");

    applied = apply({{"HTTPS_PROXY", "HTTPS://gw.example.test"}});
    ASSERT_TRUE(applied.ok) << applied.error;
    EXPECT_EQ(applied.options.relayHost, "gw.example.test");
    EXPECT_EQ(applied.options.gatewayPort, 0) << "the library's 443";
    EXPECT_EQ(applied.options.modeFrom, "HTTPS_PROXY");

    // The lower-case spelling wins; an empty value counts as unset.
    applied = apply({{"https_proxy", "https://low.test"}, {"HTTPS_PROXY", "https://up.test"}});
    EXPECT_EQ(applied.options.relayHost, "low.test");
    applied = apply({{"https_proxy", ""}, {"HTTPS_PROXY", "https://up.test"}});
    EXPECT_EQ(applied.options.relayHost, "up.test");
}

TEST(HttpsProxy, CommandLineModeAndNoProxyWin) {
    Applied applied = apply({{"https_proxy", "https://gw.test"}}, true);
    EXPECT_TRUE(applied.ok);
    EXPECT_EQ(applied.options.mode, GatewayMode::Direct);

    applied = apply({{"https_proxy", "https://gw.test"}, {"no_proxy", "other.test,example.test"}});
    EXPECT_TRUE(applied.ok);
    EXPECT_EQ(applied.options.mode, GatewayMode::Direct);
    EXPECT_EQ(applied.options.modeFrom, "no_proxy names www.example.test");

    applied = apply({{"https_proxy", "https://gw.test"}, {"NO_PROXY", "other.test"}});
    EXPECT_EQ(applied.options.mode, GatewayMode::Relay);

    // A gateway that could not be used is no reason to refuse a destination
    // that would not go through it.
    applied = apply({{"https_proxy", "http://plain.test:3128"}, {"no_proxy", "*"}});
    EXPECT_TRUE(applied.ok) << applied.error;
    EXPECT_EQ(applied.options.mode, GatewayMode::Direct);
}

TEST(HttpsProxy, RefusesWhatCannotServeAsAGateway) {
    const struct {
        const char *url;
        const char *fault;
    } cases[] = {
        {"http://proxy.test:3128", "is not an https:// gateway"},
        {"socks5://proxy.test:1080", "is not an https:// gateway"},
        {"proxy.test:3128", "has no scheme"},
        {"https://user:secret@proxy.test", "holds credentials"},
        {"https://proxy.test/path", "has a path"},
        {"https://proxy.test:0", "has a bad port '0'"},
        {"https://proxy.test:99999", "has a bad port '99999'"},
        {"https://[::1]:443", "is neither a host name nor an IPv6 address"},
        {"https://", "names no gateway"},
    };
    for (const auto &c : cases) {
        Applied applied = apply({{"https_proxy", c.url}});
        EXPECT_FALSE(applied.ok) << c.url;
        EXPECT_NE(applied.error.find(std::string("https_proxy=") + c.url + " " + c.fault),
                  std::string::npos)
            << applied.error;
        EXPECT_NE(applied.error.find("--direct"), std::string::npos) << applied.error;
        EXPECT_EQ(applied.options.mode, GatewayMode::Direct) << c.url;
    }
}

}  // namespace

// The proxies of the environment (the relay gateway of an https:// URL, an
// ordinary proxy of the others), the proxy URL's form, and the destinations
// no_proxy exempts.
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
    std::string warning;
    ClientOptions options;
};

Applied apply(std::map<std::string, std::string> variables, bool modeGiven = false,
              const ProxyRoute &commandLine = ProxyRoute{}) {
    environment = std::move(variables);
    Applied applied{};
    applied.options.host = "www.example.test";
    applied.options.port = 443;
    applied.options.modeGiven = modeGiven;
    applied.options.proxy = commandLine;
    applied.ok = applyProxyEnvironment(&applied.options, lookup, &applied.error, &applied.warning);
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
        {"ftp://proxy.test:21", "has a scheme other than http://, socks5:// and socks5h://"},
        {"socks4://proxy.test:1080", "has a scheme other than"},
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

TEST(ProxyUrl, TakesCurlsForms) {
    const struct {
        const char *url;
        ProxyScheme scheme;
        const char *host;
        uint16_t port;
        const char *user;
        const char *password;
    } cases[] = {
        {"http://proxy.test:3128", ProxyScheme::Http, "proxy.test", 3128, "", ""},
        {"HTTP://proxy.test:3128/", ProxyScheme::Http, "proxy.test", 3128, "", ""},
        {"http://proxy.test", ProxyScheme::Http, "proxy.test", 1080, "", ""},
        {"socks5://10.0.0.1:1080", ProxyScheme::Socks5, "10.0.0.1", 1080, "", ""},
        {"socks5h://socks.test:9050", ProxyScheme::Socks5Named, "socks.test", 9050, "", ""},
        {"http://ann@proxy.test:3128", ProxyScheme::Http, "proxy.test", 3128, "ann", ""},
        {"http://ann:s%40cr%3At@proxy.test:8080", ProxyScheme::Http, "proxy.test", 8080, "ann",
         "s@cr:t"},
        {"socks5h://a%20b:p@w@socks.test", ProxyScheme::Socks5Named, "socks.test", 1080, "a b",
         "p@w"},
        {"socks5://[::1]:1081", ProxyScheme::Socks5, "::1", 1081, "", ""},
        {"http://[2001:db8::5]", ProxyScheme::Http, "2001:db8::5", 1080, "", ""},
    };
    for (const auto &c : cases) {
        ProxyRoute route;
        std::string fault;
        ASSERT_TRUE(parseProxyUrl(c.url, &route, &fault)) << c.url << ": " << fault;
        EXPECT_EQ(route.scheme, c.scheme) << c.url;
        EXPECT_EQ(route.host, c.host) << c.url;
        EXPECT_EQ(route.port, c.port) << c.url;
        EXPECT_EQ(route.user, c.user) << c.url;
        EXPECT_EQ(route.password, c.password) << c.url;
    }
}

TEST(ProxyUrl, RefusesWhatIsNoProxy) {
    const struct {
        const char *url;
        const char *fault;
    } cases[] = {
        {"proxy.test:3128", "has no scheme"},
        {"https://gw.test", "has a scheme other than"},
        {"http://proxy.test:3128/path", "has a path"},
        {"http://proxy.test:0", "has a bad port '0'"},
        {"http://proxy.test:", "has a bad port ''"},
        {"http://@proxy.test", "names no user"},
        {"http://ann:%4@proxy.test", "broken %-escape"},
        {"http://", "names no proxy"},
        {"socks5://[::1", "bad IPv6 address or port"},
        {"socks5://[::1]:0", "bad IPv6 address or port"},
    };
    for (const auto &c : cases) {
        ProxyRoute route;
        std::string fault;
        EXPECT_FALSE(parseProxyUrl(c.url, &route, &fault)) << c.url;
        EXPECT_NE(fault.find(c.fault), std::string::npos) << c.url << ": " << fault;
    }
}

TEST(OrdinaryProxy, FromTheEnvironmentAsCurlReadsIt) {
    const struct {
        std::map<std::string, std::string> variables;
        ProxyScheme scheme;  // None: straight to the destination
        const char *from;
        bool warned;         // credentials taken from the environment
    } cases[] = {
        {{{"https_proxy", "http://proxy.test:3128"}}, ProxyScheme::Http, "https_proxy", false},
        {{{"HTTPS_PROXY", "socks5://s.test"}}, ProxyScheme::Socks5, "HTTPS_PROXY", false},
        {{{"all_proxy", "socks5h://s.test:1080"}}, ProxyScheme::Socks5Named, "all_proxy", false},
        {{{"ALL_PROXY", "http://p.test"}}, ProxyScheme::Http, "ALL_PROXY", false},
        // https_proxy comes before all_proxy, as in curl.
        {{{"https_proxy", "http://p.test"}, {"all_proxy", "socks5h://s.test"}}, ProxyScheme::Http,
         "https_proxy", false},
        {{{"https_proxy", "http://ann:pw@p.test:3128"}}, ProxyScheme::Http, "https_proxy", true},
        {{{"all_proxy", "socks5h://s.test"}, {"no_proxy", "example.test"}}, ProxyScheme::None,
         "", false},
    };
    for (const auto &c : cases) {
        Applied applied = apply(c.variables);
        const std::string first = c.variables.begin()->first;
        ASSERT_TRUE(applied.ok) << first << ": " << applied.error;
        EXPECT_EQ(applied.options.mode, GatewayMode::Direct) << first;
        EXPECT_EQ(applied.options.proxy.scheme, c.scheme) << first;
        if (c.scheme != ProxyScheme::None) {
            EXPECT_EQ(applied.options.proxy.from, c.from);
        }
        EXPECT_EQ(applied.warning.find("other processes") != std::string::npos, c.warned) << first;
    }
    // The URL's credentials are taken as they stand.
    Applied applied = apply({{"https_proxy", "http://ann:pw@p.test:3128"}});
    EXPECT_EQ(applied.options.proxy.user, "ann");
    EXPECT_EQ(applied.options.proxy.password, "pw");
}

TEST(OrdinaryProxy, CommandLineProxyWinsAndNoProxyAppliesToIt) {
    ProxyRoute given;
    given.scheme = ProxyScheme::Socks5Named;
    given.from = "--proxy";
    given.host = "s.test";
    given.port = 1080;
    Applied applied = apply({{"https_proxy", "http://p.test"}}, false, given);
    ASSERT_TRUE(applied.ok);
    EXPECT_EQ(applied.options.proxy.host, "s.test");
    EXPECT_EQ(applied.options.proxy.scheme, ProxyScheme::Socks5Named);

    applied = apply({{"no_proxy", ".example.test"}}, false, given);
    EXPECT_EQ(applied.options.proxy.scheme, ProxyScheme::None);
    EXPECT_EQ(applied.options.proxy.from, "no_proxy names www.example.test");

    // A mode on the command line keeps the environment's proxies out.
    applied = apply({{"https_proxy", "http://p.test"}}, true);
    EXPECT_EQ(applied.options.proxy.scheme, ProxyScheme::None);
}

}  // namespace

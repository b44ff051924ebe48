// The service file: what it refuses (file, line and key named), what it
// reads into each tunnel (the global part as defaults, a section's own keys
// over them), --check from the real binary, and --import-stunnel on the
// stunnel package's sample and on a hand-written configuration.
#include <stdlib.h>
#include <sys/wait.h>

#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "service_file.h"
#include "temp_directory.h"

namespace {

const char TUNNEL[] = "[a]\nlisten = 8080\nconnect = www.example.com:443\n";

struct BadFile {
    const char *contents;
    const char *where;    // ":LINE: KEY" after the file's path
    const char *reason;   // a part of what follows
};

const BadFile BAD_FILES[] = {
    {"[a]\nlisten = 1\nconnect = h:1\nbogus = 1\n", ":4: bogus", "unknown key"},
    {"help = yes\n[a]\nlisten = 1\nconnect = h:1\n", ":1: help", "unknown key"},
    {"--via = gw\n[a]\nlisten = 1\nconnect = h:1\n", ":1: --via", "unknown key"},
    {"[a]\nconnect = h:443\n", ":1: listen", "[a] has no listen"},
    {"[a]\nlisten = 8080\n", ":1: connect", "[a] has no connect"},
    {"[a]\nlisten = 8080\nconnect = h:1\n[b]\n", ":4: listen", "[b] has no listen"},
    {"[a]\nlisten = 8080\nconnect = h:1\n\n[b]\nlisten = 0.0.0.0:8080\nconnect = h:2\n", ":6: listen",
     "0.0.0.0:8080 is taken by [a] (line 2)"},
    {"[a]\nlisten = 127.0.0.1:8080\nconnect = h:1\n[b]\nlisten = 8080\nconnect = h:2\n", ":5: listen",
     "127.0.0.1:8080 is taken by [a]"},
    {"metrics = 127.0.0.1:8080\n[a]\nlisten = 8080\nconnect = h:1\n", ":1: metrics", "taken by [a]"},
    {"[a]\nlisten = [::]:8080\nconnect = h:1\n[b]\nlisten = [::1]:8080\nconnect = h:2\n", ":5: listen",
     "[::1]:8080 is taken by [a]"},
    {"[a]\nlisten = [::1]\nconnect = h:1\n", ":2: listen", "listen wants [ADDRESS:]PORT"},
    {"[a]\nlisten = 1\nconnect = a.test:1, \n", ":3: connect", "wants HOST:PORT, not"},
    {"[a]\nlisten = 1\nconnect = a.test:1, b.test\n", ":3: connect", "wants HOST:PORT, not"},
    {"[a]\nlisten = 1\nconnect = a.test:1, b.test:2\ndirect = yes\n", ":3: connect",
     "b.test:2 would be checked as b.test and a.test:1 as a.test"},
    {"[a]\nlisten = 1\nconnect = a.test:1\nvia = g1.test, g2.test:8443\n", ":4: via",
     "g2.test:8443 would be checked as g2.test"},
    {"[a]\nlisten = 1\nconnect = a.test:1, b.test:2\nvia = gw.test\n", ":3: connect",
     "a list of gateways to via"},
    {"ca-file = ca.pem\n[a]\nlisten = 1\nconnect = h:1\n", ":1: ca-file", "absolute path, not 'ca.pem'"},
    {"[a]\nlisten = 1\nconnect = h:1\nca-path = certs\n", ":4: ca-path", "absolute path"},
    {"[a]\nlisten = 1\nconnect = h:1\nproxy-user = u\nproxy-password-file = pw\n", ":5: proxy-password-file",
     "absolute path"},
    {"log = brenvale.log\n[a]\nlisten = 1\nconnect = h:1\n", ":1: log", "absolute FILE"},
    {"pid-file = run/b.pid\n[a]\nlisten = 1\nconnect = h:1\n", ":1: pid-file", "absolute path"},
    {"metrics = 10.0.0.1:9100\n[a]\nlisten = 1\nconnect = h:1\n", ":1: metrics", "metrics-allow-remote = yes"},
    {"metrics = localhost:9100\n[a]\nlisten = 1\nconnect = h:1\n", ":1: metrics", "dotted IPv4 ADDRESS:PORT"},
    {"metrics-allow-remote = maybe\n[a]\nlisten = 1\nconnect = h:1\n", ":1: metrics-allow-remote", "yes or no"},
    {"workers = 0\n[a]\nlisten = 1\nconnect = h:1\n", ":1: workers", "auto or a number from 1 to 1024"},
    {"workers = 5000\n[a]\nlisten = 1\nconnect = h:1\n", ":1: workers", "from 1 to 1024"},
    {"drain-timeout = 5s\n[a]\nlisten = 1\nconnect = h:1\n", ":1: drain-timeout", "milliseconds"},
    {"[a]\nlisten = 1\nconnect = h:1\nworkers = 2\n", ":4: workers", "before the first section"},
    {"listen = 1\n[a]\nconnect = h:1\n", ":1: listen", "in its [NAME] section"},
    {"idle-timeout = 0\n[a]\nlisten = 1\nconnect = h:1\n", ":1: idle-timeout", "bad idle-timeout '0'"},
    {"[a]\nlisten = 1\nconnect = h:1\nidle-timeout = 1\nidle-timeout = 2\n", ":5: idle-timeout",
     "given twice (first at line 4)"},
    {"[a]\nlisten = 1\nconnect = h:1\ndirect = maybe\n", ":4: direct", "takes yes or no"},
    {"[a]\nlisten = 1\nconnect = h:1\ndirect = yes\nvia = gw\n", ":5: via", "a second mode after direct"},
    {"[a]\nlisten = 1\nconnect = h\n", ":3: connect", "wants HOST:PORT, not 'h'"},
    {"[a]\nlisten = 99999\nconnect = h:1\n", ":2: listen", "listen wants [ADDRESS:]PORT"},
    {"[a]\nlisten = 1\nconnect = h:1\nproxy-user = u\n", ":4: proxy-user", "give proxy-password-file"},
    {"[a]\nlisten = 1\nconnect = h:1\nproxy = ftp://p.test:21\n", ":4: proxy", "scheme other than"},
    {"[a]\nlisten = 1\nconnect = h:1\nproxy = http://u:secret@p.test\n", ":4: proxy", "holds a password"},
    {"[a]\nlisten = 1\nconnect = h:1\nproxy-url-password-file = pw\n", ":4: proxy-url-password-file",
     "absolute path"},
    {"[a]\nlisten = 1\nconnect = h:1\nservername = n\ninsecure-skip-name-check = yes\n", ":4: servername",
     "exclude each other"},
    {"[a]\nlisten = 1\nconnect = h:1\n[a]\nlisten = 2\nconnect = h:2\n", ":4: [a]", "first at line 1"},
    {"[a b]\nlisten = 1\nconnect = h:1\n", ":1: [a b]", "letters, digits"},
    {"via = gw\n", "", ": no [NAME] section"},
    {"[a]\nlisten = 1\ngarbage\n", ":3", ": neither KEY = VALUE"},
};

TEST(ServiceFile, RefusesABadFileNamingTheLineAndTheKey) {
    TempDirectory directory;
    for (const BadFile &bad : BAD_FILES) {
        std::string path = directory.write("bad.conf", bad.contents);
        ServiceSettings settings;
        std::string error;
        EXPECT_FALSE(loadServiceFile(path, &settings, &error)) << bad.contents;
        EXPECT_EQ(error.compare(0, path.size() + strlen(bad.where), path + bad.where), 0)
            << bad.contents << "\n -> " << error;
        EXPECT_NE(error.find(bad.reason), std::string::npos) << bad.contents << "\n -> " << error;
    }
}

// The parser's buffer ends lines; one longer is refused, not cut into keys.
TEST(ServiceFile, RefusesALineTooLongAndAFileThatCannotBeRead) {
    TempDirectory directory;
    std::string path = directory.write("long.conf", std::string(TUNNEL) + "ca-file = /" +
                                                        std::string(400, 'x') + "\n");
    ServiceSettings settings;
    std::string error;
    EXPECT_FALSE(loadServiceFile(path, &settings, &error));
    EXPECT_NE(error.find(path + ":4: a line longer than"), std::string::npos) << error;
    EXPECT_FALSE(loadServiceFile(directory.path + "/absent.conf", &settings, &error));
    EXPECT_NE(error.find("absent.conf: cannot be read"), std::string::npos) << error;
}

const char GOOD_FILE[] =
    "\xEF\xBB\xBF; the global part: the service, and every tunnel's defaults\r\n"
    "log = syslog\r\n"
    "metrics = 127.0.0.2:9100\n"
    "workers = auto\n"
    "drain-timeout = 0\n"
    "pid-file = /run/brenvale.pid\n"
    "via = gw.example.net:8443\n"
    "ca-file = /etc/brenvale/ca.pem\n"
    "idle-timeout = 60000\n"
    "verbose = yes\n"
    "resolve = a.example:10.0.0.1\n"
    "\n"
    "[web]\n"
    "listen = 8080\n"
    "connect = www.example.com:443   ; inline comment\n"
    "\n"
    "[db]\n"
    "listen = 0.0.0.0:5433\n"
    "connect = db.example.com:5432\n"
    "direct = yes\n"
    "idle-timeout = 1000\n"
    "verbose = no\n"
    "resolve = b.example:10.0.0.2\n"
    "resolve = c.example:10.0.0.3\n";

TEST(ServiceFile, ReadsTheGlobalPartAsEachSectionsDefaults) {
    TempDirectory directory;
    std::string path = directory.write("good.conf", GOOD_FILE);
    ServiceSettings settings;
    std::string error;
    ASSERT_TRUE(loadServiceFile(path, &settings, &error)) << error;
    EXPECT_EQ(settings.file, path);
    EXPECT_EQ(settings.log, LogTarget::Syslog);
    EXPECT_EQ(settings.metricsAddress, "127.0.0.2");
    EXPECT_EQ(settings.metricsPort, 9100);
    EXPECT_TRUE(settings.workersAuto);
    EXPECT_EQ(settings.drainTimeoutMs, 0u);
    EXPECT_EQ(settings.pidFile, "/run/brenvale.pid");
    ASSERT_EQ(settings.sections.size(), 2u);

    const ServiceSection &web = settings.sections[0];
    EXPECT_EQ(web.name, "web");
    EXPECT_EQ(web.line, 13);
    EXPECT_EQ(web.options.listenAddress, "127.0.0.1");
    EXPECT_EQ(web.options.listenPort, 8080);
    EXPECT_EQ(web.options.host, "www.example.com");
    EXPECT_EQ(web.options.port, 443);
    EXPECT_EQ(web.options.mode, GatewayMode::Relay);
    EXPECT_EQ(web.options.relayHost, "gw.example.net");
    EXPECT_EQ(web.options.gatewayPort, 8443);
    EXPECT_EQ(web.options.caFile, "/etc/brenvale/ca.pem");
    EXPECT_EQ(web.options.idleTimeoutMs, 60000u);
    EXPECT_TRUE(web.options.verbose);
    ASSERT_EQ(web.options.resolve.size(), 1u);
    EXPECT_EQ(web.options.resolve[0].first, "a.example");

    // Its own mode, time limit, flag and names replace the global part's.
    const ServiceSection &db = settings.sections[1];
    EXPECT_EQ(db.options.listenAddress, "0.0.0.0");
    EXPECT_EQ(db.options.listenPort, 5433);
    EXPECT_EQ(db.options.mode, GatewayMode::Direct);
    EXPECT_EQ(db.options.caFile, "/etc/brenvale/ca.pem");
    EXPECT_EQ(db.options.idleTimeoutMs, 1000u);
    EXPECT_FALSE(db.options.verbose);
    ASSERT_EQ(db.options.resolve.size(), 2u);
    EXPECT_EQ(db.options.resolve[0].first, "b.example");
    EXPECT_EQ(db.options.resolve[1].first, "c.example");
}

struct ClientRun {
    int status;
    std::string out;
    std::string err;
};

std::string contents(const std::string &path) {
    std::ifstream stream(path);
    std::stringstream text;
    text << stream.rdbuf();
    return text.str();
}

ClientRun runClient(const TempDirectory &directory, const std::string &arguments) {
    std::string out = directory.path + "/out", err = directory.path + "/err";
    std::string command = std::string("'") + BRENVALE_CONNECT_PROGRAM + "' " + arguments + " >'" + out +
                          "' 2>'" + err + "' </dev/null";
    int status = system(command.c_str());
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, contents(out), contents(err)};
}

// IPv6 listeners (each family's every-address apart) and failover lists,
// as --check tells them.
TEST(ServiceFile, TakesIPv6ListenersAndFailoverLists) {
    TempDirectory directory;
    std::string path = directory.write("six.conf",
                                       "[six]\nlisten = [::]:8080\nconnect = [::1]:443, h.test:8443\n"
                                       "direct = yes\nservername = h.test\n"
                                       "[four]\nlisten = 0.0.0.0:8080\nconnect = x.test:1\n"
                                       "via = g1.test, [2001:db8::1]:8443\nservername = g.test\n");
    ServiceSettings settings;
    std::string error;
    ASSERT_TRUE(loadServiceFile(path, &settings, &error)) << error;
    ASSERT_EQ(settings.sections.size(), 2u);
    const ClientOptions &six = settings.sections[0].options;
    EXPECT_EQ(six.listenAddress, "::");
    EXPECT_EQ(six.host, "::1");
    ASSERT_EQ(six.otherDestinations.size(), 1u);
    EXPECT_EQ(six.otherDestinations[0].host, "h.test");
    EXPECT_EQ(six.otherDestinations[0].port, 8443);
    std::string described = describeService(settings);
    EXPECT_NE(described.find("[six] [::]:8080 -> [::1]:443, then h.test:8443 direct"), std::string::npos)
        << described;
    EXPECT_NE(described.find("[four] 0.0.0.0:8080 -> x.test:1 via g1.test:443, then [2001:db8::1]:8443,"),
              std::string::npos)
        << described;
}

TEST(ServiceFile, CheckSaysWhatItWouldRunOrRefusesWithStatus2) {
    TempDirectory directory;
    std::string good = directory.write("good.conf", GOOD_FILE);
    ClientRun checked = runClient(directory, "--config '" + good + "' --check");
    EXPECT_EQ(checked.status, 0) << checked.err;
    EXPECT_EQ(checked.out,
              "service " + good + ": 2 tunnels, log syslog, workers auto, drain-timeout 0 ms, "
              "metrics http://127.0.0.2:9100/metrics, pid-file /run/brenvale.pid\n"
              "[web] 127.0.0.1:8080 -> www.example.com:443 via gw.example.net:8443, ca-file "
              "/etc/brenvale/ca.pem, resolve a.example:10.0.0.1, connect-timeout 30000, idle-timeout 60000, "
              "max-connections 1000\n"
              "[db] 0.0.0.0:5433 -> db.example.com:5432 direct, ca-file /etc/brenvale/ca.pem, resolve "
              "b.example:10.0.0.2, resolve c.example:10.0.0.3, connect-timeout 30000, idle-timeout 1000, "
              "max-connections 1000\n");

    std::string bad = directory.write("bad.conf", std::string(TUNNEL) + "bogus = 1\n");
    struct Refused {
        std::string arguments;
        std::string says;
    } refusals[] = {
        {"--config '" + bad + "' --check", bad + ":4: bogus: unknown key"},
        {"--config '" + bad + "'", bad + ":4: bogus: unknown key"},
        {"--check www.example.com 443", "--check goes with --config FILE"},
        {"--config '" + good + "' --verbose", "--verbose is not taken beside --config"},
        {"--config '" + good + "' www.example.com 443", "take no destination"},
        {"--config '" + good + "' --import-stunnel '" + good + "'", "only one of --config and --import-stunnel"},
        {"--import-stunnel '" + directory.path + "/absent'", "absent: cannot be read"},
    };
    for (const Refused &refused : refusals) {
        ClientRun run = runClient(directory, refused.arguments);
        EXPECT_EQ(run.status, 2) << refused.arguments;
        EXPECT_EQ(run.out, "") << refused.arguments;
        EXPECT_NE(run.err.find(refused.says), std::string::npos) << refused.arguments << ": " << run.err;
    }
}

std::string imported(const std::string &path) {
    std::string text, error;
    EXPECT_TRUE(importStunnel(path, &text, &error)) << error;
    return text;
}

// What the import prints is itself a service file brenvale-connect accepts.
void expectLoads(const TempDirectory &directory, const std::string &text, size_t sections) {
    ServiceSettings settings;
    std::string error;
    EXPECT_TRUE(loadServiceFile(directory.write("imported.conf", text), &settings, &error)) << error << "\n"
                                                                                         << text;
    EXPECT_EQ(settings.sections.size(), sections) << text;
}

const char STUNNEL_SAMPLE[] = "/usr/share/doc/stunnel4/examples/stunnel.conf-sample";

TEST(StunnelImport, TakesTheClientSectionsOfTheStunnelPackagesSample) {
    if (!std::ifstream(STUNNEL_SAMPLE)) GTEST_SKIP() << STUNNEL_SAMPLE << " is not installed";
    TempDirectory directory;
    std::string text = imported(STUNNEL_SAMPLE);
    for (const char *line : {"\n[gmail-pop3]\n", "listen = 127.0.0.1:110\n", "connect = pop.gmail.com:995\n",
                             "ca-path = /etc/ssl/certs\n", "servername = pop.gmail.com\n",
                             ": verifyChain = yes: brenvale always verifies the chain\n",
                             ": OCSPaia = yes: brenvale-connect asks no OCSP responder: it judges the "
                             "response the server staples (cert-status = yes requires one)\n",
                             "\n[gmail-smtp]\n", "servername = smtp.gmail.com\n"})
        EXPECT_NE(text.find(line), std::string::npos) << line << " is not in\n" << text;
    expectLoads(directory, text, 3);

    // The sample's every example switched on: its server sections and the
    // token client's certificate become comments.
    std::string all;
    std::ifstream sample(STUNNEL_SAMPLE);
    for (std::string line; std::getline(sample, line);)
        all += (line.size() > 1 && line[0] == ';' && line[1] != ' ' && line[1] != '*' ? line.substr(1) : line) + "\n";
    text = imported(directory.write("all.conf", all));
    for (const char *line : {"[pop3s]: a server-mode section (brenvale-connect is a client): not imported\n",
                             "[shell]: a server-mode section", "[mysql]: a server-mode section",
                             ": setuid = stunnel4: run it as the user its systemd unit names\n",
                             "pid-file = /var/run/stunnel.pid\n",
                             "log = /var/log/stunnel.log\n", ": include = /etc/stunnel/conf.d: an included file",
                             "\n[example-pkcs11]\n", "listen = 127.0.0.1:8080\n",
                             ": cert = pkcs11:token=MyToken;object=MyCert: brenvale-connect takes a "
                             "client certificate from a PEM or PKCS#12 file, not from a token\n",
                             ": engineId = pkcs11: no equivalent in brenvale-connect\n"})
        EXPECT_NE(text.find(line), std::string::npos) << line << " is not in\n" << text;
    expectLoads(directory, text, 4);
}

const char HAND_WRITTEN[] =
    "client = yes\n"
    "CAfile = /etc/ssl/ours.pem\n"
    "[gateway]\n"
    "accept = 8080\n"
    "connect = proxy.example.net:3128\n"
    "protocol = connect\n"
    "protocolHost = www.example.com:443\n"
    "verifyChain = no\n"
    "sni = sni.example.com\n"
    "checkHost = www.example.com\n"
    "TIMEOUTidle = 60\n"
    "TIMEOUTconnect = 5\n"
    "[unix]\n"
    "accept = 127.0.0.1:9000\n"
    "connect = /run/app.sock\n"
    "[plain]\n"
    "client = no\n"
    "accept = 443\n"
    "connect = 80\n"
    "[named]\n"
    "accept = 127.0.0.1:9001\n"
    "connect = 9443\n"
    "connect = backup.example.com:9443\n"
    "CApath = certs\n"
    "sni = only.example.com\n"
    "ciphers = HIGH\n"
    "cert = /etc/ssl/client.pem\n"
    "key = client.key\n";

TEST(StunnelImport, SaysOfEachLineItCannotExpressWhy) {
    TempDirectory directory;
    std::string path = directory.write("stunnel.conf", HAND_WRITTEN);
    std::string text = imported(path);
    EXPECT_EQ(text,
              "# The service file of the stunnel configuration " + path +
                  ", by brenvale-connect --import-stunnel.\n"
                  "# A \"# stunnel line N\" comment is a line it could not express, and why.\n"
                  "# stunnel line 1: client = yes: every tunnel of brenvale-connect is a client\n"
                  "ca-file = /etc/ssl/ours.pem\n"
                  "\n"
                  "[gateway]\n"
                  "# stunnel line 4: accept = 8080: a bare port is every address, as stunnel reads it\n"
                  "listen = 0.0.0.0:8080\n"
                  "connect = proxy.example.net:3128\n"
                  "# stunnel line 6: protocol = connect: brenvale reaches a gateway with via (or star-port) "
                  "and proxy-user, proxy-password-file, not by stunnel's protocol option\n"
                  "# stunnel line 7: protocolHost = www.example.com:443: brenvale reaches a gateway with via "
                  "(or star-port) and proxy-user, proxy-password-file, not by stunnel's protocol option\n"
                  "# stunnel line 8: verifyChain = no: brenvale always verifies the chain, and will here\n"
                  "# stunnel line 9: sni = sni.example.com: the name sent is the one checked, checkHost's\n"
                  "servername = www.example.com\n"
                  "idle-timeout = 60000\n"
                  "connect-timeout = 5000\n"
                  "\n"
                  "# stunnel line 13: [unix]: no connect brenvale-connect can reach: not imported\n"
                  "#   accept = 127.0.0.1:9000\n"
                  "#   connect = /run/app.sock\n"
                  "\n"
                  "# stunnel line 16: [plain]: a server-mode section (brenvale-connect is a client): not "
                  "imported\n"
                  "#   client = no\n"
                  "#   accept = 443\n"
                  "#   connect = 80\n"
                  "\n"
                  "[named]\n"
                  "listen = 127.0.0.1:9001\n"
                  "# stunnel line 22: connect = 9443: a bare port is this machine, as stunnel reads it\n"
                  "connect = localhost:9443\n"
                  "# stunnel line 23: connect = backup.example.com:9443: brenvale-connect takes one "
                  "destination per section, no failover\n"
                  "# stunnel line 24: CApath = certs: a relative path: brenvale-connect wants it absolute\n"
                  "servername = only.example.com\n"
                  "# stunnel line 26: ciphers = HIGH: brenvale chooses its suites by group: ciphers = COM, "
                  "GOV or ALL\n"
                  "cert = /etc/ssl/client.pem\n"
                  "# stunnel line 28: key = client.key: a relative path: brenvale-connect wants it absolute\n");
    expectLoads(directory, text, 2);
}

}  // namespace

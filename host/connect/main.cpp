// brenvale-connect: a TLS client over brenvale, in the manner of the usual
// command-line TLS clients.  See --help.
#include <signal.h>
#include <stdio.h>
#include <time.h>
#include <unistd.h>

#include <string>

#include "brenvale_toolkit.h"
#include "varnex_b.h"
#include "client_options.h"
#include "connection.h"
#include "error_meaning.h"
#include "idle_timeout.h"
#include "peer_certificate.h"
#include "session_report.h"
#include "stream_pump.h"
#include "watched_lower.h"

namespace {

constexpr int EXIT_FAILED = 1;
constexpr int EXIT_USAGE = 2;

double secondsNow() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (double)now.tv_sec + (double)now.tv_nsec / 1e9;
}

int failWithCode(const char *stage, int32_t code) {
    fprintf(stderr, "brenvale-connect: %s failed: %d: %s\n", stage, (int)code, errorMeaning(code));
    const char *reason = varnexLastFailureReason();  // the toolkit's words, when it has any
    if (reason[0] != 0) fprintf(stderr, "brenvale-connect: %s\n", reason);
    return EXIT_FAILED;
}

// A close that could not send the close alert: the lower socket's own error
// says more than the toolkit's transport failure.
int32_t closeFailure() {
    int32_t lower = lowerTraffic().failure;
    return lower != 0 ? lower : SSLGetLastError();
}

// How the transfer ended, once the connection is closed.
int transferOutcome(const ClientOptions &options, const PumpResult &pumped, int32_t closeCode) {
    if (closedForIdleness()) {
        fprintf(stderr, "brenvale-connect: no data for %u ms: connection closed (--idle-timeout)\n",
                (unsigned)options.idleTimeoutMs);
        return EXIT_FAILED;
    }
    if (!pumped.localError.empty()) {
        fprintf(stderr, "brenvale-connect: %s\n", pumped.localError.c_str());
        return EXIT_FAILED;
    }
    if (pumped.code != 0) return failWithCode("transfer", pumped.code);
    // Our close alert ends what we sent; when the server ended the stream it
    // has all it wants and a failing alert loses nothing.
    if (pumped.clientEnded && closeCode != 0) return failWithCode("close", closeCode);
    if (pumped.endWithoutAlert)
        fprintf(stderr, "brenvale-connect: warning: the server ended the connection without a "
                        "close alert; what arrived may have been cut short\n");
    return 0;
}

}  // namespace

int main(int argc, char **argv) {
    // A reader of standard output that goes away must end the run quietly.
    signal(SIGPIPE, SIG_IGN);

    ClientOptions options;
    std::string error;
    switch (parseClientOptions(argc, argv, &options, &error)) {
        case ParseOutcome::Help:
            fputs(clientUsage(), stdout);
            return 0;
        case ParseOutcome::Invalid:
            fprintf(stderr, "brenvale-connect: %s (see --help)\n", error.c_str());
            return EXIT_USAGE;
        case ParseOutcome::Run:
            break;
    }

    bool usageError = false;
    if (!configureLibrary(options, &error, &usageError)) {
        fprintf(stderr, "brenvale-connect: %s\n", error.c_str());
        return usageError ? EXIT_USAGE : EXIT_FAILED;
    }

    Connection connection;
    double started = secondsNow();
    int32_t code = openConnection(options, &connection);
    if (code != 0) {
        failWithCode("connect", code);
        if (options.verbose) reportPeerCertificate();  // what was presented, when one was
        // A prompt that cannot be shown gives no credentials.
        if (code == ERR_TOOLKIT_BASE + VARNEX_RELAY_NO_CREDENTIALS && !isatty(STDIN_FILENO) &&
            options.mode != GatewayMode::Direct)
            fprintf(stderr, "brenvale-connect: if the gateway asked for credentials, there was no "
                            "terminal to ask on: give --proxy-user and --proxy-password-file\n");
        return EXIT_FAILED;
    }
    if (options.verbose) reportSession(options, connection, secondsNow() - started);
    if (options.verbose) reportPeerCertificate();

    armIdleTimeout(options.idleTimeoutMs, connection);
    PumpResult pumped = pumpStreams(options, connection);
    disarmIdleTimeout();
    int32_t closeCode = 0;
    if (!closedForIdleness() && connection.tls.close(connection.handle) != 0) closeCode = closeFailure();
    if (options.verbose) reportTransfer(pumped.sent, pumped.received, secondsNow() - started);
    return transferOutcome(options, pumped, closeCode);
}

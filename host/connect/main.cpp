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
#include "session_report.h"
#include "stream_pump.h"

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
        // A prompt that cannot be shown gives no credentials.
        if (code == ERR_TOOLKIT_BASE + VARNEX_RELAY_NO_CREDENTIALS && !isatty(STDIN_FILENO) &&
            options.mode != GatewayMode::Direct)
            fprintf(stderr, "brenvale-connect: if the gateway asked for credentials, there was no "
                            "terminal to ask on: give --proxy-user and --proxy-password-file\n");
        return EXIT_FAILED;
    }
    if (options.verbose) reportSession(options, connection, secondsNow() - started);

    PumpResult pumped = pumpStreams(options, connection);
    connection.tls.close(connection.handle);
    if (options.verbose) reportTransfer(pumped.sent, pumped.received, secondsNow() - started);
    if (pumped.code != 0) return failWithCode("transfer", pumped.code);
    return 0;
}

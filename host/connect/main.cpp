// brenvale-connect: a TLS client over brenvale, in the manner of the usual
// command-line TLS clients.  See --help.
#include <stdlib.h>
#include <stdio.h>
#include <unistd.h>

#include <string>

#include "brenvale_toolkit.h"
#include "varnex.h"
#include "client_options.h"
#include "client_platform.h"
#include "connect_steps.h"
#include "connection.h"
#include "error_meaning.h"
#include "exit_status.h"
#include "failure_report.h"
#include "forwarder.h"
#include "idle_timeout.h"
#include "monotonic_clock.h"
#include "proxy_environment.h"
#include "service_command.h"
#include "peer_certificate.h"
#include "session_report.h"
#include "shown_text.h"
#include "stream_pump.h"
#include "watched_lower.h"

namespace {

double secondsSince(int64_t startedMs) {
    return (double)(monotonicMilliseconds() - startedMs) / 1000.0;
}

// Under -v, a mode that came from the environment says so before the steps.
void tellModeSource(const ClientOptions &options) {
    if (!options.verbose || options.modeFrom.empty() || options.modeFrom == "--via") return;
    if (options.mode == GatewayMode::Relay)
        fprintf(stderr, "brenvale-connect: relay gateway %s from %s\n", options.relayHost.c_str(),
                options.modeFrom.c_str());
    else
        fprintf(stderr, "brenvale-connect: %s: straight to it\n", options.modeFrom.c_str());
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
        fprintf(stderr,
                "brenvale-connect: no data for %u ms from %s: connection closed (--idle-timeout)\n",
                (unsigned)options.idleTimeoutMs, connectionName(options).c_str());
        return EXIT_TRANSFER;
    }
    if (!pumped.localError.empty()) {
        fprintf(stderr, "brenvale-connect: %s\n", pumped.localError.c_str());
        return EXIT_TRANSFER;
    }
    if (pumped.code != 0) {
        reportTransferFailure(options, pumped.failedWhile, pumped.code,
                              pumped.reason.empty() ? nullptr : pumped.reason.c_str());
        return EXIT_TRANSFER;
    }
    // Our close alert ends what we sent; when the server ended the stream it
    // has all it wants and a failing alert loses nothing.
    if (pumped.clientEnded && closeCode != 0) {
        reportTransferFailure(options, "closing the connection to", closeCode);
        return EXIT_TRANSFER;
    }
    // Only the close alert tells a whole answer from a cut one: a plain TCP
    // end can be forged or come from a failure on the way.
    if (pumped.endWithoutAlert) {
        fprintf(stderr, "brenvale-connect: warning: the server ended the connection without a "
                        "close alert; what arrived may have been cut short%s\n",
                options.allowMissingCloseAlert ? "" : " (--allow-missing-close-alert accepts it)");
        return options.allowMissingCloseAlert ? 0 : EXIT_TRANSFER;
    }
    return 0;
}

// The toolkit named by the file it was loaded from and by its own word.
void printVersion() {
    printf("brenvale-connect %s (brenvale %s)\n", BRENVALE_VERSION, BRENVALE_VERSION);
    std::string toolkit = loadedToolkitFile();
    std::string description = loadedToolkitDescription();
    printf("toolkit: %s (%s)\n",
           toolkit.empty() ? "its file could not be told" : shownText(toolkit).c_str(),
           description.empty() ? "it does not say what it is" : shownText(description).c_str());
}

}  // namespace

int main(int argc, char **argv) {
    ClientOptions options;
    std::string error;
    if (!prepareClientProcess(&error)) {
        fprintf(stderr, "brenvale-connect: %s\n", error.c_str());
        return EXIT_TRANSFER;
    }
    switch (parseClientOptions(argc, argv, &options, &error)) {
        case ParseOutcome::Help:
            fputs(clientUsage(), stdout);
            return 0;
        case ParseOutcome::Version:
            printVersion();
            return 0;
        case ParseOutcome::Invalid:
            fprintf(stderr, "brenvale-connect: %s (see --help)\n", error.c_str());
            return EXIT_USAGE;
        case ParseOutcome::Run:
            break;
    }
    // A service file says everything: the environment's gateway is not read.
    if (serviceCommandGiven(options)) return runServiceCommand(options);
    std::string warning;
    if (!applyProxyEnvironment(&options, getenv, &error, &warning)) {
        fprintf(stderr, "brenvale-connect: %s\n", error.c_str());
        return EXIT_USAGE;
    }
    if (!warning.empty()) fprintf(stderr, "brenvale-connect: warning: %s\n", warning.c_str());

#ifdef _WIN32
    if (options.listen) return runForwarder(options);
#else
    if (options.listen) return runListenCommand(options);
#endif

    ExitStatus failure = EXIT_TRANSFER;
    if (!configureLibrary(options, &error, &failure)) {
        fprintf(stderr, "brenvale-connect: %s\n", error.c_str());
        return failure;
    }

    Connection connection;
    int64_t startedMs = monotonicMilliseconds();
    tellModeSource(options);
    beginConnectSteps(options);
    ClientOptions chosen = options;  // the failover choice the connection went to
    int32_t code = openConnection(options, &connection, &chosen);
    if (code != 0) return reportConnectFailure(chosen, code);
    if (options.verbose) {
        reportSession(chosen, connection, secondsSince(startedMs));
        reportPeerCertificate();
    }

    armIdleTimeout(options.idleTimeoutMs, connection);
    PumpResult pumped = pumpStreams(options, connection);
    disarmIdleTimeout();
    int32_t closeCode = 0;
    if (pumped.peerSilent)
        closeOnSilentPeer(connection);
    else if (!closedForIdleness() && connection.tls.close(connection.handle) != 0)
        closeCode = closeFailure();
    if (options.verbose) reportTransfer(pumped.sent, pumped.received, secondsSince(startedMs));
    return transferOutcome(options, pumped, closeCode);
}

/*
 * Carries out the commands that act on a service file and turns each into an exit status. The file
 * is loaded whole before it is described, installed or run, so an error in it ends in a message on
 * standard error and EXIT_USAGE. The --listen path loads no file: it builds its single section by
 * hand and joins the others at runService.
 */
#include "service_command.h"

#include <stdio.h>

#include "exit_status.h"
#include "service.h"
#include "service_file.h"
#include "service_manager.h"

namespace {

int printImport(const std::string &path) {
    std::string text;
    std::string error;
    if (!importStunnel(path, &text, &error)) {
        fprintf(stderr, "brenvale-connect: %s\n", error.c_str());
        return EXIT_USAGE;
    }
    fputs(text.c_str(), stdout);
    return EXIT_OK;
}

}  // namespace

// --listen: one tunnel, named "listen", with the command line's options and
// the service's defaults (one worker, log on standard error, drain-timeout).
int runListenCommand(const ClientOptions &options) {
    ServiceSettings settings;
    ServiceSection section;
    section.name = "listen";
    section.file = "the command line";
    section.options = options;
    settings.sections.push_back(section);
    return runService(settings);
}

bool serviceCommandGiven(const ClientOptions &options) {
    return !options.configFile.empty() || !options.importStunnelFile.empty() || options.checkOnly ||
           !options.installService.empty() || !options.uninstallService.empty();
}

int runServiceCommand(const ClientOptions &options) {
    // Tested before the other commands, so --check without --config is refused even beside
    // --import-stunnel.
    if (options.checkOnly && options.configFile.empty()) {
        fprintf(stderr, "brenvale-connect: --check goes with --config FILE (see --help)\n");
        return EXIT_USAGE;
    }
    // Import and uninstall return before the load below, as neither uses the settings; import wins
    // when both are given.
    if (!options.importStunnelFile.empty()) return printImport(options.importStunnelFile);
    if (!options.uninstallService.empty()) return uninstallService(options.uninstallService);
    ServiceSettings settings;
    std::string error;
    if (!loadServiceFile(options.configFile, &settings, &error)) {
        fprintf(stderr, "brenvale-connect: %s\n", error.c_str());
        return EXIT_USAGE;
    }
    if (!options.installService.empty()) return installService(options.installService, settings);
    if (!options.checkOnly) return runService(settings);
    fputs(describeService(settings).c_str(), stdout);
    return EXIT_OK;
}

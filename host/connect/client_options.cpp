/*
 * Turns argv into a filled ClientOptions, an outcome and, on failure, a one-line reason.
 * parseClientOptions walks the arguments once, sorting them into positional words and options;
 * each option is looked up in the table, and its row's apply writes through the shared
 * OptionState. Once the arguments run out, finish judges the combination as a whole and branches
 * to finishServiceCommand when a service option was set. The first failure ends the parse, so
 * options may then be partly filled.
 */
#include "client_options.h"

#include "option_table.h"
#include "option_values.h"

namespace {

// The options are rows of option_table.cpp; this reads the command line
// into them, then checks what no single option can.
struct Parser {
    int argc;
    char **argv;
    // Index of the first argument not yet consumed. Both the main loop and value() advance it, so
    // a word taken as an option's value is never examined as an option itself.
    int next;
    OptionState state;
    std::vector<std::string> positional;
    std::vector<std::string> given;  // the options' long names, in order

    // Returns false so that a caller can record the reason and give up in one statement.
    bool fail(const std::string &why) {
        *state.error = why;
        return false;
    }

    // The value of an option that takes one: "--name value" or "--name=value".
    bool value(const std::string &name, const std::string &inlineValue, bool hasInline,
               std::string *out) {
        if (hasInline) {
            *out = inlineValue;
            return true;
        }
        // The following word is taken whatever it looks like, even one starting with a dash or a
        // bare "--".
        if (next >= argc) return fail(name + " needs a value");
        *out = argv[next++];
        return true;
    }

    bool option(const std::string &argument);
    bool finish();
    bool finishServiceCommand();
};

// An option without argument ignores an "=value" given with it.
bool Parser::option(const std::string &argument) {
    std::string name = argument;
    std::string inlineValue;
    // The first equals sign splits, so "--name=a=b" gives the name "--name" and the value "a=b".
    // Without the double dash nothing is split, and the whole argument is looked up as a name.
    size_t equals = argument.find('=');
    bool hasInline = argument.compare(0, 2, "--") == 0 && equals != std::string::npos;
    if (hasInline) {
        name = argument.substr(0, equals);
        inlineValue = argument.substr(equals + 1);
    }
    const OptionRow *row = findOption(name);
    if (row == nullptr) return fail("unknown option '" + argument + "'");
    std::string text;
    if (row->argument != nullptr && !value(name, inlineValue, hasInline, &text)) return false;
    // Stores the table's name, not the spelling typed, because finishServiceCommand compares
    // against these names and cuts off their two leading dashes.
    given.push_back(row->name);
    return row->apply(state, text);
}

// --config and --import-stunnel take everything from their file: another
// option beside them would be silently dropped.  --install-service goes with
// --config, --uninstall-service alone.
bool Parser::finishServiceCommand() {
    ClientOptions *options = state.options;
    if (!options->configFile.empty() && !options->importStunnelFile.empty())
        return fail("give only one of --config and --import-stunnel");
    if (!positional.empty()) return fail("--config and --import-stunnel take no destination");
    // This also refuses --install-service beside --import-stunnel, since configFile is then empty.
    if (!options->installService.empty() && options->configFile.empty())
        return fail("--install-service NAME goes with --config FILE");
    // given has an entry for each occurrence, so repeating --uninstall-service is refused too.
    if (!options->uninstallService.empty() && given.size() > 1)
        return fail("--uninstall-service NAME takes no other option");
    // For example, --listen beside --config is refused with the hint "listen = ...".
    for (const std::string &name : given)
        if (name != "--config" && name != "--check" && name != "--import-stunnel" &&
            name != "--install-service" && name != "--uninstall-service")
            return fail(name + " is not taken beside --config: write it in the file as " +
                        name.substr(2) + " = ...");
    return true;
}

bool Parser::finish() {
    ClientOptions *options = state.options;
    // Service commands leave here, before the checks below that insist on a destination.
    if (!options->configFile.empty() || !options->importStunnelFile.empty() ||
        !options->installService.empty() || !options->uninstallService.empty())
        return finishServiceCommand();
    if (state.modesGiven > 1) return fail("give only one of --direct, --via and --star-port");
    if (positional.size() == 1) {
        if (!splitHostPort(positional[0], &options->host, &options->port, true))
            return fail("the destination wants HOST PORT or HOST:PORT");
    } else if (positional.size() == 2) {
        options->host = positional[0];
        if (options->host.empty() || !parsePortNumber(positional[1], &options->port))
            return fail("bad destination '" + positional[0] + " " + positional[1] + "'");
    } else {
        return fail(positional.empty() ? "no destination given" : "too many arguments");
    }
    // Runs after both destination forms, so a host given as its own word is checked like one split
    // from HOST:PORT.
    std::string fault = unusableHostFault(options->host);
    if (!fault.empty()) return fail("the destination " + options->host + ": " + fault);
    if (options->listen && !options->proxyUser.empty() && options->proxyPasswordFile.empty())
        return fail("--listen asks for no password: give --proxy-password-file with --proxy-user");
    if (options->skipNameCheck && !options->serverName.empty())
        return fail("--servername and --insecure-skip-name-check exclude each other");
    return true;
}

}  // namespace

ParseOutcome parseClientOptions(int argc, char **argv, ClientOptions *options, std::string *error) {
    // Parsing starts at index 1, past the program name.
    Parser parser{argc, argv, 1, {options, error, 0, ParseOutcome::Run}, {}, {}};
    bool onlyPositional = false;
    while (parser.next < argc) {
        std::string argument = argv[parser.next++];
        if (!onlyPositional && argument == "--") {
            onlyPositional = true;
            continue;
        }
        // The empty test must precede argument[0]; an empty word counts as positional.
        if (onlyPositional || argument.empty() || argument[0] != '-') {
            parser.positional.push_back(argument);
            continue;
        }
        if (!parser.option(argument)) return ParseOutcome::Invalid;
        // An outcome other than Run skips the remaining arguments and finish(), so no destination
        // is required for it.
        if (parser.state.outcome != ParseOutcome::Run) return parser.state.outcome;
    }
    return parser.finish() ? ParseOutcome::Run : ParseOutcome::Invalid;
}

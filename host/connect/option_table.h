// The client's options as data: one row per option, with its name, its
// argument, its lines of --help and the handler that applies its value.
// --help is generated from these rows (usage_text.cpp) and the manual page
// is checked against them, so help, manual and parser say the same options.
#pragma once

#include <stddef.h>

#include <string>

#include "client_options.h"

// What the handlers write to while a command line is parsed.
struct OptionState {
    ClientOptions *options;
    std::string *error;       // the reason, when a handler refuses
    int modesGiven;           // --direct, --via and --star-port seen
    ParseOutcome outcome;     // Run, or Help and Version to stop there
};

// Applies the option's value ("" for an option without argument); false,
// with state.error set, refuses the command line.
typedef bool (*OptionHandler)(OptionState &state, const std::string &value);

// Where an option exists.  A build without the forwarder, without the
// service (--config), or without a service manager to install it in (only
// Windows has one the program speaks to), leaves their options out of
// --help; its parser still takes them, so that running says why it cannot
// do it.
enum class OptionWhere { Everywhere, WithForwarder, WithService, WithServiceManager };

// A heading of --help and the lines under its options (may be null).
struct OptionSection {
    const char *title;
    const char *note;
};

struct OptionRow {
    const OptionSection *section;
    const char *name;       // "--via"
    const char *shortName;  // "-v", or null
    const char *argument;   // "GATEWAY[:GPORT]", or null for an option without value
    const char *help;       // its lines of --help, '\n' between them
    OptionHandler apply;
    OptionWhere where;
};

struct OptionRows {
    const OptionRow *rows;
    size_t count;
    const OptionRow *begin() const { return rows; }
    const OptionRow *end() const { return rows + count; }
};

// Every option, in the order of --help.
OptionRows clientOptionRows();

// The row whose long or short name is name, or null.
const OptionRow *findOption(const std::string &name);

// The option as --help and the manual page head it: "-v, --verbose",
// "--via GATEWAY[:GPORT]".
std::string optionHeading(const OptionRow &row);

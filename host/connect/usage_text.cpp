#include "usage_text.h"

#include "client_platform.h"
#include "exit_status.h"
#include "option_table.h"

namespace {

// An option's help starts in this column, beside its heading when the
// heading leaves room, else on the next line.
constexpr size_t HELP_COLUMN = 27;
constexpr const char *OPTION_INDENT = "  ";
constexpr const char *NOTE_INDENT = "  ";

const char HEAD[] =
    "usage: brenvale-connect [options] HOST PORT\n"
    "       brenvale-connect [options] HOST:PORT\n";
const char FORWARDER_USAGE[] =
    "       brenvale-connect --listen [ADDRESS:]LPORT [options] HOST PORT\n";
const char DESCRIPTION[] =
    "\n"
    "Opens a TLS connection to HOST on PORT through brenvale, copies standard\n"
    "input to it and what arrives to standard output.  At the end of standard\n"
    "input it goes on receiving until the server ends the stream.  HOST is a\n"
    "name, a dotted IPv4 address or an IPv6 address ([ADDRESS]:PORT when the\n"
    "port is joined to it).  A name with IPv6 and IPv4 addresses is connected\n"
    "by happy eyeballs: IPv6 first, IPv4 250 ms later or as soon as IPv6\n"
    "fails, the first connection made used and the others closed (the\n"
    "Windows build connects over IPv4 alone).\n"
    "\n";
// The exit status lines that follow come from exit_status.cpp, which the
// man page repeats.
const char TAIL[] =
    "A failure names the step that failed, the host and port (and the gateway),\n"
    "the library's code with its meaning, and the TLS engine's reason when it\n"
    "gives one.  A server that ends the TCP connection without its close alert\n"
    "ends the stream too, with a warning that what arrived may have been cut\n"
    "short, and the exit status is 1 (0 with --allow-missing-close-alert): the\n"
    "alert is what tells a whole answer from one an attacker or a failure cut.\n"
    "\n"
    "Exit status:\n";

// Each line of text after the first starts with indent; the first is
// taken as already indented.
std::string indentLines(const char *text, const std::string &indent) {
    std::string out;
    for (const char *c = text; *c != 0; ++c) {
        out += *c;
        if (*c == '\n') out += indent;
    }
    return out + "\n";
}

std::string optionUsage(const OptionRow &row) {
    std::string heading = OPTION_INDENT + optionHeading(row);
    std::string column(HELP_COLUMN, ' ');
    heading += heading.size() < HELP_COLUMN ? std::string(HELP_COLUMN - heading.size(), ' ')
                                            : "\n" + column;
    return heading + indentLines(row.help, column);
}

// What a build has beside the one connection.
struct BuiltIn {
    bool forwarder;
    bool service;
    bool serviceManager;
};

bool offered(const OptionRow &row, const BuiltIn &built) {
    switch (row.where) {
        case OptionWhere::WithForwarder: return built.forwarder;
        case OptionWhere::WithService: return built.service;
        case OptionWhere::WithServiceManager: return built.serviceManager;
        case OptionWhere::Everywhere: break;
    }
    return true;
}

// A section's note and the blank line that ends it.
std::string sectionEnd(const OptionSection &section) {
    if (section.note == nullptr) return "\n";
    return NOTE_INDENT + indentLines(section.note, NOTE_INDENT) + "\n";
}

// The sections in the rows' order, each its title, its options and its end;
// a section none of whose options this build offers is left out.
std::string optionsUsage(const BuiltIn &built) {
    std::string text;
    const OptionSection *section = nullptr;
    for (const OptionRow &row : clientOptionRows()) {
        if (!offered(row, built)) continue;
        if (row.section != section) {
            if (section != nullptr) text += sectionEnd(*section);
            section = row.section;
            text += std::string(section->title) + "\n";
        }
        text += optionUsage(row);
    }
    return section == nullptr ? text : text + sectionEnd(*section);
}

}  // namespace

std::string usageText(bool withForwarder, bool withService, bool withServiceManager) {
    BuiltIn built{withForwarder, withService, withServiceManager};
    return std::string(HEAD) + (withForwarder ? FORWARDER_USAGE : "") + DESCRIPTION +
           optionsUsage(built) + TAIL + exitStatusText();
}

std::string usageText(bool withForwarder) {
    return usageText(withForwarder, withForwarder, withForwarder);
}

const char *clientUsage() {
    static const std::string text =
        usageText(forwarderBuiltIn(), serviceBuiltIn(), serviceManagerBuiltIn());
    return text.c_str();
}

#include "service_file.h"

#include <ctype.h>

#include <map>

#include "failover.h"
#include "ini_lines.h"
#include "option_table.h"
#include "option_values.h"
#include "service_keys.h"

namespace {

// One key = value of the global part or of a section.
struct Setting {
    std::string key;
    std::string value;
    int line;
};

// Options that act on the command line itself, not on a tunnel.
bool commandLineOnly(const std::string &key) {
    return oneOf(key, {"help", "version", "config", "check", "import-stunnel"});
}

// The three ways a connection runs are one setting: a section's choice
// replaces the global part's, whichever of the three each names.
bool modeKey(const std::string &key) { return oneOf(key, {"direct", "via", "star-port"}); }

// The one option that may be given more than once (each NAME:ADDRESS adds).
bool repeatableKey(const std::string &key) { return key == "resolve"; }

// An option whose argument names a file or a directory.
bool pathOption(const OptionRow &row) {
    return row.argument != nullptr &&
           (std::string(row.argument) == "FILE" || std::string(row.argument) == "DIR");
}

// A handler's reason names its option as the command line writes it
// ("--idle-timeout"); in a file it is the key.
std::string asKeys(std::string text) {
    for (size_t at = text.find("--"); at != std::string::npos; at = text.find("--", at)) text.erase(at, 2);
    return text;
}

struct Loader {
    std::string path;
    ServiceSettings *settings;
    std::string *error;

    bool fail(int line, const std::string &key, const std::string &why) {
        *error = path + ":" + std::to_string(line) + ": " + key + ": " + why;
        return false;
    }

    bool checkKey(const Setting &setting, bool global);
    bool checkPart(const std::vector<Setting> &part, bool global);
    bool applyOption(const Setting &setting, OptionState &state);
    bool applyConnect(const Setting &setting, ClientOptions *options);
    bool loadSection(const IniHeading &heading, const std::vector<Setting> &own,
                     const std::vector<Setting> &defaults);
    bool checkSection(const IniHeading &heading, const std::vector<Setting> &settings,
                      const ClientOptions &options);
    bool checkAddresses(const std::map<std::string, int> &globalLines);
    bool load(const IniFile &file);

    std::vector<int> listenLines;  // each loaded section's listen key
};

// What no handler can see: where the key stands and what its value names.
bool Loader::checkKey(const Setting &setting, bool global) {
    const std::string &key = setting.key;
    if (isServiceKey(key))
        return global ? true : fail(setting.line, key, "a key of the whole service: put it before the first section");
    if (key == "connect" || key == "listen")
        return global ? fail(setting.line, key, "a key of one tunnel: put it in its [NAME] section") : true;
    const OptionRow *row = key.compare(0, 1, "-") == 0 ? nullptr : findOption("--" + key);
    if (row == nullptr || commandLineOnly(key)) return fail(setting.line, key, "unknown key");
    if (row->argument == nullptr && setting.value != "yes" && setting.value != "no")
        return fail(setting.line, key, "takes yes or no, not '" + setting.value + "'");
    if (pathOption(*row) && !absolutePath(setting.value))
        return fail(setting.line, key, "wants an absolute path, not '" + setting.value + "'");
    return true;
}

// A part (the global one or a section) gives each key once and one mode.
bool Loader::checkPart(const std::vector<Setting> &part, bool global) {
    std::map<std::string, int> seen;
    const Setting *mode = nullptr;
    for (const Setting &setting : part) {
        if (!checkKey(setting, global)) return false;
        if (!repeatableKey(setting.key) && seen.count(setting.key) != 0)
            return fail(setting.line, setting.key,
                        "given twice (first at line " + std::to_string(seen[setting.key]) + ")");
        seen.emplace(setting.key, setting.line);
        if (!modeKey(setting.key) || setting.value == "no") continue;
        if (mode != nullptr)
            return fail(setting.line, setting.key,
                        "a second mode after " + mode->key + " at line " + std::to_string(mode->line) +
                            ": give one of direct, via and star-port");
        mode = &setting;
    }
    return true;
}

// "no" leaves an option without argument as if it were not given.
bool Loader::applyOption(const Setting &setting, OptionState &state) {
    const OptionRow *row = findOption("--" + setting.key);
    if (row->argument == nullptr && setting.value == "no") return true;
    if (row->apply(state, row->argument == nullptr ? "" : setting.value)) return true;
    return fail(setting.line, setting.key, asKeys(*state.error));
}

// HOST:PORT, or several separated by commas: the later ones are tried in
// order when the TCP connect to the one before fails (failover.h).
bool Loader::applyConnect(const Setting &setting, ClientOptions *options) {
    std::vector<HostPort> destinations;
    if (!splitHostPortList(setting.value, true, &destinations))
        return fail(setting.line, "connect",
                    "wants HOST:PORT, not '" + setting.value + "' (several go separated by commas)");
    for (const HostPort &destination : destinations) {
        std::string fault = unusableHostFault(destination.host);
        if (!fault.empty()) return fail(setting.line, "connect", destination.host + ": " + fault);
    }
    options->host = destinations[0].host;
    options->port = destinations[0].port;
    options->otherDestinations.assign(destinations.begin() + 1, destinations.end());
    return true;
}

const Setting *findSetting(const std::vector<Setting> &settings, const std::string &key) {
    for (const Setting &setting : settings)
        if (setting.key == key) return &setting;
    return nullptr;
}

// What the command line's parser checks across options, said in keys.
bool Loader::checkSection(const IniHeading &heading, const std::vector<Setting> &settings,
                          const ClientOptions &options) {
    std::string section = "[" + heading.name + "]";
    if (findSetting(settings, "listen") == nullptr)
        return fail(heading.line, "listen", section + " has no listen = [ADDRESS:]PORT");
    if (findSetting(settings, "connect") == nullptr)
        return fail(heading.line, "connect", section + " has no connect = HOST:PORT");
    if (!options.proxyUser.empty() && options.proxyPasswordFile.empty())
        return fail(findSetting(settings, "proxy-user")->line, "proxy-user",
                    "a service asks for no password: give proxy-password-file with it");
    if (options.skipNameCheck && !options.serverName.empty())
        return fail(findSetting(settings, "servername")->line, "servername",
                    "servername and insecure-skip-name-check exclude each other");
    if (options.mode == GatewayMode::Relay && !options.otherDestinations.empty())
        return fail(findSetting(settings, "connect")->line, "connect",
                    "through a relay gateway the gateway reaches the destination: give one "
                    "destination, and a list of gateways to via");
    std::string fault = failoverNameFault(options);
    const char *listKey = options.mode == GatewayMode::Relay ? "via" : "connect";
    const Setting *list = findSetting(settings, listKey);
    if (!fault.empty()) return fail(list != nullptr ? list->line : heading.line, listKey, fault);
    return true;
}

// A section starts from the global part's keys, less those it gives itself.
bool Loader::loadSection(const IniHeading &heading, const std::vector<Setting> &own,
                         const std::vector<Setting> &defaults) {
    if (!checkPart(own, false)) return false;
    bool ownMode = false;
    for (const Setting &setting : own) ownMode = ownMode || (modeKey(setting.key) && setting.value != "no");
    std::vector<Setting> effective;
    for (const Setting &setting : defaults)
        if (findSetting(own, setting.key) == nullptr && !(ownMode && modeKey(setting.key)))
            effective.push_back(setting);
    effective.insert(effective.end(), own.begin(), own.end());

    ServiceSection section;
    section.name = heading.name;
    section.file = path;
    section.line = heading.line;
    std::string why;
    OptionState state{&section.options, &why, 0, ParseOutcome::Run};
    for (const Setting &setting : effective) {
        if (setting.key == "connect" ? !applyConnect(setting, &section.options)
                                     : !applyOption(setting, state))
            return false;
    }
    if (!checkSection(heading, effective, section.options)) return false;
    settings->sections.push_back(section);
    listenLines.push_back(findSetting(effective, "listen")->line);
    return true;
}

bool isIPv6(const std::string &address) { return address.find(':') != std::string::npos; }

bool isEveryAddress(const std::string &address) { return address == "0.0.0.0" || address == "::"; }

// Two listeners on one port collide when their addresses are the same or
// either is every address of their family: an IPv6 listener takes IPv6
// alone, so [::] and 0.0.0.0 on one port are two.
bool sameListener(const std::string &address, uint16_t port, const std::string &otherAddress,
                  uint16_t otherPort) {
    return port == otherPort && isIPv6(address) == isIPv6(otherAddress) &&
           (address == otherAddress || isEveryAddress(address) || isEveryAddress(otherAddress));
}

std::string endpoint(const std::string &address, uint16_t port) { return hostPortText(address, port); }

bool Loader::checkAddresses(const std::map<std::string, int> &globalLines) {
    const std::vector<ServiceSection> &sections = settings->sections;
    for (size_t i = 0; i < sections.size(); ++i) {
        const ClientOptions &options = sections[i].options;
        for (size_t j = 0; j < i; ++j) {
            const ClientOptions &earlier = sections[j].options;
            if (sameListener(options.listenAddress, options.listenPort, earlier.listenAddress,
                             earlier.listenPort))
                return fail(listenLines[i], "listen",
                            endpoint(options.listenAddress, options.listenPort) + " is taken by [" +
                                sections[j].name + "] (line " + std::to_string(listenLines[j]) + ")");
        }
        if (!settings->metricsAddress.empty() &&
            sameListener(options.listenAddress, options.listenPort, settings->metricsAddress,
                         settings->metricsPort))
            return fail(globalLines.at("metrics"), "metrics",
                        endpoint(settings->metricsAddress, settings->metricsPort) + " is taken by [" +
                            sections[i].name + "] (line " + std::to_string(listenLines[i]) + ")");
    }
    std::string fault = metricsAddressFault(*settings);
    return fault.empty() ? true : fail(globalLines.at("metrics"), "metrics", fault);
}

// Names go into log lines as service=NAME and match socket names under
// socket activation: plain ones only.
bool plainSectionName(const std::string &name) {
    if (name.empty()) return false;
    for (char c : name)
        if (!isalnum((unsigned char)c) && c != '-' && c != '_' && c != '.') return false;
    return true;
}

bool Loader::load(const IniFile &file) {
    std::map<std::string, int> headingLines;
    for (const IniHeading &heading : file.headings) {
        if (!plainSectionName(heading.name))
            return fail(heading.line, "[" + heading.name + "]",
                        "a section's name is letters, digits, '-', '_' and '.'");
        if (headingLines.count(heading.name) != 0)
            return fail(heading.line, "[" + heading.name + "]",
                        "a second section of this name (first at line " +
                            std::to_string(headingLines[heading.name]) + ")");
        headingLines.emplace(heading.name, heading.line);
    }
    std::vector<Setting> global;
    std::map<std::string, std::vector<Setting>> own;
    for (const IniEntry &entry : file.entries)
        (entry.section.empty() ? global : own[entry.section]).push_back({entry.key, entry.value, entry.line});
    if (!checkPart(global, true)) return false;

    std::vector<Setting> defaults;
    std::map<std::string, int> globalLines;
    std::string why;
    for (const Setting &setting : global) {
        globalLines.emplace(setting.key, setting.line);
        if (!isServiceKey(setting.key))
            defaults.push_back(setting);
        else if (!applyServiceKey(settings, setting.key, setting.value, &why))
            return fail(setting.line, setting.key, why);
    }
    // The global part's options are checked even where no section uses them.
    ClientOptions alone;
    OptionState state{&alone, &why, 0, ParseOutcome::Run};
    for (const Setting &setting : defaults)
        if (!applyOption(setting, state)) return false;

    if (file.headings.empty()) {
        *error = path + ": no [NAME] section: no tunnel to run";
        return false;
    }
    for (const IniHeading &heading : file.headings)
        if (!loadSection(heading, own[heading.name], defaults)) return false;
    return checkAddresses(globalLines);
}

}  // namespace

bool loadServiceFile(const std::string &path, ServiceSettings *settings, std::string *error) {
    IniFile file;
    if (!readIniFile(path, &file, error)) return false;
    ServiceSettings loaded;
    loaded.file = path;
    Loader loader{path, &loaded, error, {}};
    if (!loader.load(file)) return false;
    *settings = loaded;
    return true;
}

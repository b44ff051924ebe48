// --import-stunnel: a stunnel configuration's client sections as a service
// file.  Each stunnel line becomes a key, or a comment saying why it cannot.
#include "service_file.h"

#include <ctype.h>

#include <algorithm>
#include <map>

#include "ini_lines.h"

namespace {

// The lambda takes an unsigned char because tolower is undefined for negative values, which a
// plain char above 127 may have.
std::string lowered(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return (char)tolower(c); });
    return text;
}

// Empty text is not a number here, which lets seconds call std::stoul on what passes without it
// throwing for want of digits.
bool allDigits(const std::string &text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), [](unsigned char c) { return isdigit(c) != 0; });
}


std::string comment(const IniEntry &entry, const std::string &why) {
    return "# stunnel line " + std::to_string(entry.line) + ": " + entry.key + " = " + entry.value + ": " +
           why + "\n";
}

const char GATEWAY_WAY[] =
    "brenvale reaches a gateway with via (or star-port) and proxy-user, proxy-password-file, not by "
    "stunnel's protocol option";

const char STAPLED_ONLY[] =
    "brenvale-connect asks no OCSP responder: it judges the response the server staples "
    "(cert-status = yes requires one)";

// Why keys of these names cannot be expressed (lower case, as stunnel
// takes its keys in any case).
const std::map<std::string, std::string> &reasons() {
    // Built once, at the first call. translate looks here only after its own tests, so an entry
    // for a key it handles itself, such as cert, would never be reached.
    static const std::map<std::string, std::string> table = {
        {"protocolhost", GATEWAY_WAY},
        {"protocolusername", GATEWAY_WAY},
        {"protocolpassword", GATEWAY_WAY},
        {"protocolauthentication", GATEWAY_WAY},
        {"ciphers", "brenvale chooses its suites by group: ciphers = COM, GOV or ALL"},
        {"ciphersuites", "brenvale chooses its suites by group: ciphers = COM, GOV or ALL"},
        {"curves", "brenvale chooses its groups itself"},
        {"options", "the TLS engine's options are not exposed"},
        {"sslversion", "brenvale offers TLS 1.2 and 1.3 only (protocol = tls1.3 for 1.3 alone)"},
        {"sslversionmin", "brenvale offers TLS 1.2 and 1.3 only (protocol = tls1.3 for 1.3 alone)"},
        {"sslversionmax", "brenvale offers TLS 1.2 and 1.3 only (protocol = tls1.3 for 1.3 alone)"},
        {"verifypeer", "brenvale pins public keys (pinned-key = sha256//...), not whole certificates"},
        {"ocspaia", STAPLED_ONLY},
        {"ocsp", STAPLED_ONLY},
        {"crlfile", "brenvale-connect reads no CRLs: it judges the OCSP response the server staples"},
        {"crlpath", "brenvale-connect reads no CRLs: it judges the OCSP response the server staples"},
        {"setuid", "run it as the user its systemd unit names"},
        {"setgid", "run it as the group its systemd unit names"},
        {"foreground", "brenvale-connect --config always runs in the foreground, as systemd wants"},
        {"debug", "brenvale-connect logs each connection; verbose = yes adds its start"},
        {"syslog", "say log = syslog"},
        {"include", "an included file is not read: import it on its own"},
        {"chroot", "brenvale-connect does not change its root"},
    };
    return table;
}

// An IPv6 address (stunnel's "::", "[::1]:443", ...): brenvale-connect is IPv4.
bool ipv6(const std::string &text) {
    return text.find('[') != std::string::npos || std::count(text.begin(), text.end(), ':') > 1;
}

// How one stunnel section (or the global part) turns into keys.
struct Part {
    std::string name;  // "" for the global part
    int line = 0;
    std::vector<IniEntry> entries;

    // Set by importStunnel before sectionText runs, which translates only sections where it is
    // true.
    bool client = false;
    std::string lines;  // the output for its entries
    // Stays false when an accept line could only be noted. sectionText then knows the section has
    // nothing to listen on and comments it out whole.
    bool hasListen = false;
    bool hasConnect = false;
    // Set by sectionText before any entry is translated, so sni gives way to checkHost even when
    // it stands above it.
    bool hasCheckHost = false;
    // True once a servername line was written; a checkHost after that becomes a note.
    bool nameChecked = false;

    void key(const std::string &name, const std::string &value) { lines += name + " = " + value + "\n"; }
    void note(const IniEntry &entry, const std::string &why) { lines += comment(entry, why); }

    void accept(const IniEntry &entry);
    void connect(const IniEntry &entry);
    void path(const IniEntry &entry, const std::string &name);
    void certificateFile(const IniEntry &entry, const std::string &name);
    void seconds(const IniEntry &entry, const std::string &name);
    void translate(const IniEntry &entry);
};

// Only an address that was accepted sets hasListen, so an IPv6 accept followed by an IPv4 one
// still gives the section its listen key. After that, further IPv4 addresses become notes. The
// empty name marks the global part, where a listener has no section to belong to.
void Part::accept(const IniEntry &entry) {
    if (name.empty()) return note(entry, "a key of one tunnel");
    if (ipv6(entry.value)) return note(entry, "brenvale-connect listens on IPv4 only");
    if (hasListen) return note(entry, "brenvale-connect listens on one address per section");
    hasListen = true;
    // stunnel takes a bare port as every address.
    if (allDigits(entry.value)) {
        note(entry, "a bare port is every address, as stunnel reads it");
        return key("listen", "0.0.0.0:" + entry.value);
    }
    key("listen", entry.value);
}

// Works as accept does: the first destination that passes the tests becomes the key and later ones
// become notes. A refused one leaves hasConnect false, so a usable line further down can still
// fill it.
void Part::connect(const IniEntry &entry) {
    if (name.empty()) return note(entry, "a key of one tunnel");
    if (!entry.value.empty() && entry.value[0] == '/')
        return note(entry, "brenvale-connect connects over TCP, not to a local socket");
    if (ipv6(entry.value)) return note(entry, "brenvale-connect connects over IPv4 only");
    if (hasConnect) return note(entry, "brenvale-connect takes one destination per section, no failover");
    hasConnect = true;
    // connect = 25 becomes connect = localhost:25, with the note above it.
    if (allDigits(entry.value)) {
        note(entry, "a bare port is this machine, as stunnel reads it");
        return key("connect", "localhost:" + entry.value);
    }
    key("connect", entry.value);
}

// The name parameter is the key to write and hides the member of the same name, the section's.
// Here and in certificateFile and seconds it says nothing about which part is being translated.
void Part::path(const IniEntry &entry, const std::string &name) {
    if (entry.value.empty() || entry.value[0] != '/')
        return note(entry, "a relative path: brenvale-connect wants it absolute");
    key(name, entry.value);
}

// stunnel's cert and key may name a token's object (pkcs11:...) instead of a file.
void Part::certificateFile(const IniEntry &entry, const std::string &name) {
    // A colon alone does not make a token: /etc/tls/a:b.pem starts with a slash and goes on to
    // path, while pkcs11:object=x is noted.
    if (entry.value.find(':') != std::string::npos && entry.value[0] != '/')
        return note(entry, "brenvale-connect takes a client certificate from a PEM or PKCS#12 file, "
                           "not from a token");
    path(entry, name);
}

void Part::seconds(const IniEntry &entry, const std::string &name) {
    // The order of the tests matters: std::stoul throws on text without digits and on numbers too
    // large for it, so it runs only on one to six digits. Leading zeros count towards the six, and
    // 000 is refused as zero.
    if (!allDigits(entry.value) || entry.value.size() > 6 || std::stoul(entry.value) == 0)
        return note(entry, "not a number of seconds from 1 to 999999");
    // stunnel's seconds become milliseconds: 30 gives 30000. The largest, 999999, gives 999999000,
    // which still fits 32 bits.
    key(name, std::to_string(std::stoul(entry.value) * 1000));
}

// Turns one entry into a key or a note in lines, and returns at the first name that matches. Keys
// are compared in lower case, while paths, hosts and names are passed on from entry.value as
// written, since lowering could change what they mean.
void Part::translate(const IniEntry &entry) {
    // This local hides the member function key, which is why the calls below are written
    // Part::key.
    std::string key = lowered(entry.key);
    std::string value = lowered(entry.value);
    if (key == "client") return note(entry, "every tunnel of brenvale-connect is a client");
    if (key == "accept") return accept(entry);
    if (key == "connect") return connect(entry);
    if (key == "cafile") return path(entry, "ca-file");
    if (key == "capath") return path(entry, "ca-path");
    if (key == "cert" || key == "key") return certificateFile(entry, key);
    // An empty name means the global part, the only place where pid and output are carried over.
    if (key == "pid") return name.empty() ? path(entry, "pid-file") : note(entry, "a key of the whole service");
    if (key == "output") return name.empty() ? path(entry, "log") : note(entry, "a key of the whole service");
    if (key == "timeoutidle") return seconds(entry, "idle-timeout");
    if (key == "timeoutconnect") return seconds(entry, "connect-timeout");
    if (key == "verifychain")
        return note(entry, value == "no" ? "brenvale always verifies the chain, and will here"
                                         : "brenvale always verifies the chain");
    if (key == "checkhost") {
        if (nameChecked) return note(entry, "brenvale checks one name per section");
        nameChecked = true;
        // stunnel's checkHost and sni both end up as servername, because the name checked and the
        // name sent are the same one here.
        return Part::key("servername", entry.value);
    }
    if (key == "sni") {
        if (hasCheckHost) return note(entry, "the name sent is the one checked, checkHost's");
        if (entry.value.empty()) return note(entry, "brenvale always sends the name it checks");
        nameChecked = true;
        return Part::key("servername", entry.value);
    }
    if (key == "protocol")
        return note(entry, value == "connect" ? GATEWAY_WAY
                                              : "brenvale-connect speaks no application protocol before TLS");
    // Whatever is left gets the table's reason or a general one, so an unknown key shows up in the
    // output instead of vanishing.
    auto reason = reasons().find(key);
    note(entry, reason != reasons().end() ? reason->second : "no equivalent in brenvale-connect");
}

// Only yes, in any case, makes a client; an empty or other value counts as server mode.
bool clientValue(const std::string &value) { return lowered(value) == "yes"; }

// A section brenvale-connect cannot run, kept as comments.
std::string commentedSection(const Part &part, const std::string &why) {
    // Prints the entries as they were read, not part.lines, so the whole section can be seen in
    // its stunnel form.
    std::string text = "\n# stunnel line " + std::to_string(part.line) + ": [" + part.name + "]: " + why + "\n";
    for (const IniEntry &entry : part.entries) text += "#   " + entry.key + " = " + entry.value + "\n";
    return text;
}

// Needs part.client and part.entries already filled in. The result is either a complete section or
// a block of comments, never a heading that lacks its listen or connect key.
std::string sectionText(Part &part) {
    if (!part.client)
        return commentedSection(part, "a server-mode section (brenvale-connect is a client): not imported");
    // A pass of its own ahead of the translation, because sni must know of a checkHost that comes
    // later.
    for (const IniEntry &entry : part.entries) {
        if (lowered(entry.key) == "checkhost") part.hasCheckHost = true;
    }
    for (const IniEntry &entry : part.entries) part.translate(entry);
    // Known only once all entries are translated; what translate put in part.lines is then left
    // out of the output.
    if (!part.hasListen) return commentedSection(part, "no accept brenvale-connect can listen on: not imported");
    if (!part.hasConnect) return commentedSection(part, "no connect brenvale-connect can reach: not imported");
    return "\n[" + part.name + "]\n" + part.lines;
}

}  // namespace

// Fails only when the file cannot be read, and then leaves serviceFile untouched. Lines that
// cannot be expressed do not make it fail: they come out as comments.
bool importStunnel(const std::string &path, std::string *serviceFile, std::string *error) {
    IniFile file;
    if (!readIniFile(path, &file, error)) return false;
    Part global;
    std::vector<Part> sections;
    // Parts are made from the headings first, so a section without entries still appears, as a
    // comment, and the output keeps the order of the headings.
    for (const IniHeading &heading : file.headings) {
        Part part;
        part.name = heading.name;
        part.line = heading.line;
        sections.push_back(part);
    }
    for (const IniEntry &entry : file.entries) {
        if (entry.section.empty()) {
            global.entries.push_back(entry);
            continue;
        }
        for (Part &part : sections)
            if (part.name == entry.section) part.entries.push_back(entry);
    }
    // The global part is read to its end before any section is written, so its client line counts
    // wherever it stands there, and the last one wins. Without one, sections count as servers.
    bool clientDefault = false;
    for (const IniEntry &entry : global.entries) {
        if (lowered(entry.key) == "client") clientDefault = clientValue(entry.value);
        global.translate(entry);
    }
    std::string text = "# The service file of the stunnel configuration " + path +
                       ", by brenvale-connect --import-stunnel.\n"
                       "# A \"# stunnel line N\" comment is a line it could not express, and why.\n";
    // Has to come before the first [NAME] line, or these keys would be read as part of that
    // section.
    text += global.lines;
    for (Part &part : sections) {
        // A section starts from the global default and its own client line overrides it: with
        // client = yes above and client = no in the section, that section is commented out as a
        // server.
        part.client = clientDefault;
        for (const IniEntry &entry : part.entries)
            if (lowered(entry.key) == "client") part.client = clientValue(entry.value);
        text += sectionText(part);
    }
    *serviceFile = text;
    return true;
}

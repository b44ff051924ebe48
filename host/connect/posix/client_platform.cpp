#include "client_platform.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "socket_headers.h"
#include "varnex.h"

bool prepareClientProcess(std::string * /*error*/) {
    signal(SIGPIPE, SIG_IGN);
    return true;
}

uint32_t toolkitSupports() { return varnexSupports(); }

const char *toolkitFailureReason() { return varnexLastFailureReason(); }

const VarnexPeerFacts *toolkitPeerFacts() { return varnexLastPeerFacts(); }

int32_t toolkitHandshakeResumed() { return varnexLastHandshakeResumed() != 0 ? 1 : 0; }

// The library's prompt asks on the terminal.
const char *unshownPromptReason() {
    return isatty(STDIN_FILENO) ? nullptr : "there was no terminal to ask on";
}

int openPasswordFile(const std::string &path) {
    // O_NOCTTY keeps a path that names a terminal from becoming the process's controlling one.
    return open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
}

bool passwordFileExposure(int descriptor, const std::string &path, std::string *warning) {
    struct stat status {};
    if (fstat(descriptor, &status) != 0) return false;
    warning->clear();
    // Mode 0640 has the group bit and earns a warning, 0600 does not; a pipe or device is not
    // judged. False is kept for a failed fstat.
    if (!S_ISREG(status.st_mode) || (status.st_mode & (S_IRGRP | S_IROTH)) == 0) return true;
    char mode[8];
    snprintf(mode, sizeof mode, "%04o", (unsigned)(status.st_mode & 07777));
    *warning = "the password file " + path + " is readable by group or others (mode " + mode +
               "); chmod 600 it";
    return true;
}

// Two descriptors on one terminal share its device; a terminal and its
// device file opened again share the inode as well.
bool progressMeterFits() {
    if (isatty(STDERR_FILENO) == 0) return false;
    if (isatty(STDOUT_FILENO) == 0) return true;
    struct stat output {}, error {};
    if (fstat(STDOUT_FILENO, &output) != 0 || fstat(STDERR_FILENO, &error) != 0) return false;
    return output.st_rdev != error.st_rdev || output.st_ino != error.st_ino;
}

// A slot's address names the module that really holds the slots, even
// when the table function itself were only a forwarder to it.
namespace {

// An address inside the toolkit whose slots the library calls.
void *addressInToolkit() {
    ToolkitFunctionTable table{};
    void *inToolkit = (void *)&initialiseBufferedVARNEXFunctionTable;
    if (initialiseBufferedVARNEXFunctionTable(&table, sizeof table) == 0 && table.handshake != nullptr)
        inToolkit = (void *)table.handshake;
    return inToolkit;
}

}  // namespace

std::string loadedToolkitFile() {
    Dl_info found{};
    if (dladdr(addressInToolkit(), &found) == 0 || found.dli_fname == nullptr) return "";
    return found.dli_fname;
}

// Looked up in that very file, not by linking: the file is what ran.
std::string loadedToolkitDescription() {
    std::string file = loadedToolkitFile();
    if (file.empty()) return "";
    void *toolkit = dlopen(file.c_str(), RTLD_LAZY | RTLD_NOLOAD);
    if (toolkit == nullptr) return "";
    auto describe = reinterpret_cast<VarnexDescriptionFn>(dlsym(toolkit, "varnexDescription"));
    std::string description = describe != nullptr && describe() != nullptr ? describe() : "";
    dlclose(toolkit);
    return description;
}

void *toolkitExport(const char *name) {
    std::string file = loadedToolkitFile();
    if (file.empty()) return nullptr;
    void *toolkit = dlopen(file.c_str(), RTLD_LAZY | RTLD_NOLOAD);
    if (toolkit == nullptr) return nullptr;
    void *found = dlsym(toolkit, name);
    dlclose(toolkit);  // the library's own reference keeps the file loaded
    return found;
}

bool forwarderBuiltIn() { return true; }
bool serviceBuiltIn() { return true; }
// systemd runs it from the unit the package ships.
bool serviceManagerBuiltIn() { return false; }

std::string localHostName() {
    char name[260] = {};
    return gethostname(name, sizeof name - 1) == 0 ? name : "";
}

// Unlike memset, explicit_bzero is not optimised away when the buffer is never read again.
void wipeSecret(void *bytes, size_t length) { explicit_bzero(bytes, length); }

void shutSocketBothWays(SocketHandle handle) { shutdown(handle, SHUT_RDWR); }

// The lower socket may be IPv6 behind its handle (a name raced over both
// families), written [address]:port.
std::string peerAddressText(SocketHandle handle) {
    sockaddr_storage peer{};
    socklen_t size = sizeof peer;
    if (getpeername(handle, (sockaddr *)&peer, &size) != 0) return "unknown";
    char address[INET6_ADDRSTRLEN] = {};
    if (peer.ss_family == AF_INET6) {
        const sockaddr_in6 &six = (const sockaddr_in6 &)peer;
        inet_ntop(AF_INET6, &six.sin6_addr, address, sizeof address);
        return "[" + std::string(address) + "]:" + std::to_string(ntohs(six.sin6_port));
    }
    const sockaddr_in &four = (const sockaddr_in &)peer;
    inet_ntop(AF_INET, &four.sin_addr, address, sizeof address);
    return std::string(address) + ":" + std::to_string(ntohs(four.sin_port));
}

#include "client_platform.h"

#include "socket_headers.h"  // before windows.h, which winsock2.h includes

#include <windows.h>

#include <fcntl.h>
#include <io.h>

namespace {

// An export of the VARNEX_B.dll beside the library besides its table
// function, or null: a toolkit need export nothing else.
template <typename Function>
Function lookUpToolkitExport(const char *name) {
    HMODULE toolkit = GetModuleHandleW(L"VARNEX_B.dll");
    if (toolkit == nullptr) return nullptr;
    FARPROC found = GetProcAddress(toolkit, name);
    return reinterpret_cast<Function>(reinterpret_cast<void *>(found));
}

}  // namespace

bool prepareClientProcess(std::string *error) {
    // The library makes no socket of its own and never starts Winsock: the
    // host does, before its first socket.
    WSADATA started;
    int result = WSAStartup(MAKEWORD(2, 2), &started);
    if (result != 0) {
        *error = "Winsock did not start (" + std::to_string(result) + ")";
        return false;
    }
    // The streams carry bytes, not text: no line ends are changed either way.
    _setmode(0, _O_BINARY);
    _setmode(1, _O_BINARY);
    return true;
}

uint32_t toolkitSupports() {
    static const auto supports = lookUpToolkitExport<VarnexSupportsFn>("varnexSupports");
    return supports != nullptr ? supports() : 0;
}

const char *toolkitFailureReason() {
    static const auto reason =
        lookUpToolkitExport<VarnexLastFailureReasonFn>("varnexLastFailureReason");
    const char *text = reason != nullptr ? reason() : nullptr;
    return text != nullptr ? text : "";
}

void *toolkitExport(const char *name) { return lookUpToolkitExport<void *>(name); }

const VarnexPeerFacts *toolkitPeerFacts() {
    static const auto facts = lookUpToolkitExport<VarnexLastPeerFactsFn>("varnexLastPeerFacts");
    return facts != nullptr ? facts() : nullptr;
}

int32_t toolkitHandshakeResumed() {
    static const auto resumed =
        lookUpToolkitExport<VarnexLastHandshakeResumedFn>("varnexLastHandshakeResumed");
    if (resumed == nullptr) return -1;
    return resumed() != 0 ? 1 : 0;
}

// The library's prompt is a dialog: without a desktop it cannot be shown, and
// whether it was shown and cancelled cannot be told from here.
const char *unshownPromptReason() {
    return "the credential dialog was cancelled or could not be shown";
}

int openPasswordFile(const std::string &path) {
    return _open(path.c_str(), _O_RDONLY | _O_BINARY | _O_NOINHERIT);
}

// Who may read a file is in its access control list here, not in a mode;
// the file is used without a check (and Wine keeps no such list for the
// files of the Unix side).
bool passwordFileExposure(int /*descriptor*/, const std::string & /*path*/, std::string *warning) {
    warning->clear();
    return true;
}

// A process has one console: when standard output is a console too, it is
// the one standard error writes to.
bool progressMeterFits() {
    DWORD mode = 0;
    bool errorOnConsole = GetConsoleMode(GetStdHandle(STD_ERROR_HANDLE), &mode) != 0;
    bool outputOnConsole = GetConsoleMode(GetStdHandle(STD_OUTPUT_HANDLE), &mode) != 0;
    return errorOnConsole && !outputOnConsole;
}

// A slot's address names the module that really holds the slots; without
// a table, the module loaded by the toolkit's name.
std::string loadedToolkitFile() {
    ToolkitFunctionTable table{};
    HMODULE toolkit = nullptr;
    if (initialiseBufferedVARNEXFunctionTable(&table, sizeof table) == 0 && table.handshake != nullptr)
        GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                               GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                           reinterpret_cast<LPCWSTR>(reinterpret_cast<void *>(table.handshake)),
                           &toolkit);
    if (toolkit == nullptr) toolkit = GetModuleHandleW(L"VARNEX_B.dll");
    wchar_t path[MAX_PATH + 1] = {};
    DWORD length = toolkit != nullptr ? GetModuleFileNameW(toolkit, path, MAX_PATH) : 0;
    if (length == 0) return "";
    char text[4 * MAX_PATH + 4] = {};
    int bytes = WideCharToMultiByte(CP_UTF8, 0, path, (int)length, text, sizeof text - 1, nullptr, nullptr);
    return std::string(text, bytes > 0 ? (size_t)bytes : 0);
}

std::string loadedToolkitDescription() {
    static const auto describe = lookUpToolkitExport<VarnexDescriptionFn>("varnexDescription");
    const char *text = describe != nullptr ? describe() : nullptr;
    return text != nullptr ? text : "";
}

bool forwarderBuiltIn() { return true; }

// A process per section (host/service/win32).
bool serviceBuiltIn() { return true; }
bool serviceManagerBuiltIn() { return true; }

std::string localHostName() {
    char name[260] = {};
    return gethostname(name, sizeof name - 1) == 0 ? name : "";
}

void wipeSecret(void *bytes, size_t length) { SecureZeroMemory(bytes, length); }

void shutSocketBothWays(SocketHandle handle) { shutdown((SOCKET)(uint32_t)handle, SD_BOTH); }

std::string peerAddressText(SocketHandle handle) {
    sockaddr_in peer{};
    int size = sizeof peer;
    if (getpeername((SOCKET)(uint32_t)handle, (sockaddr *)&peer, &size) != 0) return "unknown";
    char address[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &peer.sin_addr, address, sizeof address);
    return std::string(address) + ":" + std::to_string(ntohs(peer.sin_port));
}

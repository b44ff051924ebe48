// Standard input through a loopback socket: WSAPoll, the one wait that
// watches several handles the way poll does, takes only sockets, and
// standard input may be a console, a pipe or a file.  A thread copies
// standard input into one end of a loopback connection; the pump waits on
// and reads the other end beside the connection.  The end of standard input
// is the end of that stream.
#include "input_wait.h"

#include <winsock2.h>  // before windows.h, which it includes
#include <windows.h>

#include <errno.h>

namespace {

constexpr unsigned CHUNK = 64 * 1024;

struct InputRelay {
    SOCKET reading = INVALID_SOCKET;  // the pump's end
    SOCKET writing = INVALID_SOCKET;  // the thread's end
    volatile LONG readError = 0;      // errno of a failed read of standard input
};

InputRelay relay;

bool sameEnd(const sockaddr_in &left, const sockaddr_in &right) {
    return left.sin_addr.s_addr == right.sin_addr.s_addr && left.sin_port == right.sin_port;
}

// A connected pair of loopback sockets.  The accepted peer must be our own
// connecting socket: any local process could connect to the listener first.
bool loopbackPair(SOCKET listener, SOCKET *reading, SOCKET *writing) {
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int size = sizeof at;
    if (bind(listener, (const sockaddr *)&at, sizeof at) != 0 || listen(listener, 1) != 0 ||
        getsockname(listener, (sockaddr *)&at, &size) != 0)
        return false;
    *writing = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (*writing == INVALID_SOCKET || connect(*writing, (const sockaddr *)&at, sizeof at) != 0)
        return false;
    sockaddr_in local{};
    sockaddr_in peer{};
    int localSize = sizeof local;
    int peerSize = sizeof peer;
    if (getsockname(*writing, (sockaddr *)&local, &localSize) != 0) return false;
    *reading = accept(listener, (sockaddr *)&peer, &peerSize);
    return *reading != INVALID_SOCKET && sameEnd(local, peer);
}

bool sendAll(SOCKET socket, const char *data, int length) {
    while (length > 0) {
        int sent = send(socket, data, length, 0);
        if (sent == SOCKET_ERROR) return false;
        data += sent;
        length -= sent;
    }
    return true;
}

// The system's ReadFile rather than the C runtime's read: the process may end
// while this thread waits, and a runtime lock held by it then could hold up
// the runtime's own shutdown.  A pipe whose writer has gone reads as its end.
DWORD WINAPI copyStandardInput(void *) {
    static char chunk[CHUNK];
    HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
    for (;;) {
        DWORD got = 0;
        if (!ReadFile(input, chunk, CHUNK, &got, nullptr)) {
            if (GetLastError() != ERROR_BROKEN_PIPE) InterlockedExchange(&relay.readError, EIO);
            break;
        }
        if (got == 0 || !sendAll(relay.writing, chunk, (int)got)) break;
    }
    shutdown(relay.writing, SD_SEND);
    return 0;
}

int32_t startRelay() {
    SOCKET listener = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    bool paired = listener != INVALID_SOCKET && loopbackPair(listener, &relay.reading, &relay.writing);
    if (listener != INVALID_SOCKET) closesocket(listener);
    HANDLE thread = paired ? CreateThread(nullptr, 0, copyStandardInput, nullptr, 0, nullptr) : nullptr;
    if (thread == nullptr) return -1;
    CloseHandle(thread);  // it runs until standard input ends, or the process does
    return (int32_t)(uint32_t)relay.reading;
}

}  // namespace

int32_t standardInputWaitHandle() {
    static const int32_t handle = startRelay();
    return handle;
}

WaitEntry readableEntry(int32_t handle) {
    WaitEntry entry{};
    entry.fd = (SOCKET)(uint32_t)handle;
    entry.events = POLLIN;
    return entry;
}

long readStandardInput(char *buffer, size_t capacity) {
    int got = recv(relay.reading, buffer, (int)(capacity < CHUNK ? capacity : CHUNK), 0);
    if (got > 0) return got;
    LONG error = InterlockedCompareExchange(&relay.readError, 0, 0);
    if (got == 0 && error == 0) return 0;
    errno = got == 0 ? (int)error : EIO;
    return -1;
}

int waitForReady(WaitEntry *entries, size_t count, int milliseconds) {
    int ready = WSAPoll(entries, (ULONG)count, milliseconds);
    if (ready != SOCKET_ERROR) return ready;
    errno = WSAGetLastError() == WSAENOTSOCK ? EBADF : EIO;
    return -1;
}

// Calls in progress on a secure socket, and a call that comes from inside
// one of them: from the host's idle routine, a window message that connect
// pumps, or the credential dialog, all of which run inside the library's
// call.  As on Winsock, such a close takes effect at once (the lower socket
// is closed and the handle is no longer known) and the call in progress fails
// with 10004; the record, which that call is still using, is released when
// the last call on it returns.  A connect, send or receive from there is
// refused at once with 10036, as Winsock refuses a call while a blocking one
// is in progress: the toolkit's session is in the middle of the outer call,
// and a second Read or Write on it would corrupt the TLS stream.
#pragma once

#include <stdint.h>

#include "brenvale.h"
#include "socket/secure_socket.h"

void enterCall(SecureSocket *record);

// enterCall for a connect, send or receive; false, with 10036 the thread's
// last error, when another call is in progress on the socket.  The socket's
// pending error is left to the call in progress.
bool enterOnlyCall(SecureSocket *record);

// Ends a call begun with enterCall.  True when the socket was closed during
// it: 10004 is then the thread's last error, the record may be gone, and the
// caller returns -1 without touching it.
bool leaveCall(SecureSocket *record);

// leaveCall for a call whose result is ready: result, or -1 after a close.
int32_t finishCall(SecureSocket *record, int32_t result);

// The close of a socket that has calls in progress, registered under key:
// the lower socket closed, the record out of the registry but not released.
// The lower close's result.
int32_t closeDuringCall(SecureSocket *record, SocketHandle key);

inline bool closedDuringCall(const SecureSocket *record) { return record->closedDuringCall != 0; }
inline bool callInProgress(const SecureSocket *record) { return record->callsInProgress != 0; }

// What the client needs from the system beyond the sockets, one version per
// platform (posix/, win32/; the build picks the folder).
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>

#include "brenvale.h"
#include "varnex.h"

// Before anything else: a reader of standard output that goes away must end
// the run quietly (POSIX ignores SIGPIPE); Windows starts Winsock and makes
// standard input and output binary.  False with a reason when it cannot.
bool prepareClientProcess(std::string *error);

// What the toolkit does beyond the common table (VARNEX_SUPPORTS_* bits; 0
// when it does not say).
uint32_t toolkitSupports();

// The toolkit's words for the thread's last failure, or "" (never null).
const char *toolkitFailureReason();

// The toolkit's record of the thread's last handshake: the peer's
// certificate and what was negotiated; null when the toolkit keeps none.
const VarnexPeerFacts *toolkitPeerFacts();

// An optional export of the toolkit whose slots the library calls, looked up
// in that very file, or null when it has none by that name.
void *toolkitExport(const char *name);

// 1 when the thread's last handshake resumed a session, 0 when it did not,
// -1 when the toolkit does not say.
int32_t toolkitHandshakeResumed();

// Why the library's credential prompt may have had no place to ask, for a
// hint after a gateway got no credentials; null when it had one.
const char *unshownPromptReason();

// Opens the password file for reading; -1 with errno when it cannot.
int openPasswordFile(const std::string &path);

// A warning when others than the owner may read the open password file, else
// "".  False (errno set) when the file cannot be examined.
bool passwordFileExposure(int descriptor, const std::string &path, std::string *warning);

// Whether a progress meter on standard error would be seen and stay apart
// from the data: standard error is a terminal and standard output is not that
// same terminal, where the meter would be written into what arrives.
bool progressMeterFits();

// The file of the toolkit whose slots the library calls, found from the
// address of one of them, or "" when it cannot be told.
std::string loadedToolkitFile();
// What that toolkit says it is (its varnexDescription), or "" when it says
// nothing.
std::string loadedToolkitDescription();

// Whether this build has the forwarder (--listen), and the service
// (--config, --check, --import-stunnel).
bool forwarderBuiltIn();
bool serviceBuiltIn();
// Whether it installs itself in the system's service manager
// (--install-service, --uninstall-service).
bool serviceManagerBuiltIn();

// The machine's own name (gethostname), or "" when it cannot be read.
std::string localHostName();

// Overwrites a secret in a way the compiler cannot drop.
void wipeSecret(void *bytes, size_t length);

// Shuts the lower socket both ways: nothing more is sent or read.
void shutSocketBothWays(SocketHandle handle);

// The lower socket's far end as "address:port", or "unknown".
std::string peerAddressText(SocketHandle handle);

// Compile-time checks of the layouts that the host and the toolkit share.
#include <stddef.h>

#include "brenvale.h"
#include "brenvale_platform.h"
#include "brenvale_toolkit.h"

#define SLOT_AT(field, slot)                                                    \
    static_assert(offsetof(ToolkitFunctionTable, field) == (slot) * sizeof(void *), \
                  #field " sits in slot " #slot)

SLOT_AT(init, 0);
SLOT_AT(sessionCreate, 2);
SLOT_AT(sessionFree, 3);
SLOT_AT(handshake, 5);
SLOT_AT(handshakeToDestination, 7);
SLOT_AT(write, 11);
SLOT_AT(read, 12);
SLOT_AT(close, 13);
SLOT_AT(sessionAttach, 15);
SLOT_AT(setPeerAddress, 16);
SLOT_AT(seedStatus, 19);
SLOT_AT(seed, 22);
SLOT_AT(contextCreate, 23);
SLOT_AT(contextFree, 24);
SLOT_AT(setCipherSuites, 26);
SLOT_AT(setCAs, 27);
SLOT_AT(setNameCheck, 28);
SLOT_AT(startOption, 29);
SLOT_AT(setPromptCallback, 30);
SLOT_AT(setLookupCallback, 31);
SLOT_AT(getStrengthRange, 32);
SLOT_AT(getSessionStrength, 33);
SLOT_AT(getSessionPacketOverhead, 34);
SLOT_AT(setProtocolVersion, 35);
SLOT_AT(reserved48, 48);

static_assert(offsetof(SocketInterface, afterConnect) == 10 * sizeof(void *), "slot 10");
static_assert(offsetof(SocketAddressIn, port) == 2 && offsetof(SocketAddressIn, address) == 4,
              "sockaddr_in layout");
static_assert(offsetof(HostEntry, addressType) == 2 * sizeof(void *) &&
                  offsetof(HostEntry, addressLength) == 2 * sizeof(void *) + 2 &&
                  offsetof(HostEntry, addressList) == (sizeof(void *) == 4 ? 12 : 24),
              "host entry in the sockets layout: 16-bit type and length");
static_assert(sizeof(SocketSet) == 4 + 64 * 4, "Winsock descriptor set");

#if defined(__i386__)
// The x86 target itself.
static_assert(sizeof(ToolkitFunctionTable) == 196, "the toolkit table is 196 bytes");
static_assert(sizeof(CredentialItem) == 12, "a credential item is 12 bytes");
static_assert(sizeof(HostEntry) == 16, "a host entry is 16 bytes");
static_assert(sizeof(ToolkitContext) == 4 && sizeof(ToolkitSession) == 4, "32-bit handles");
#endif

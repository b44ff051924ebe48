// Compile-time checks of the layouts that the host and the toolkit share.
#include <stddef.h>

#include "brenvale.h"
#include "brenvale_platform.h"
#include "brenvale_toolkit.h"

// Every row of the slot table sits at its slot: a row out of order or
// missing moves the fields behind it.
#define SLOT_AT(slot, field, Name, presence)                                            \
    static_assert(offsetof(ToolkitFunctionTable, field) == (slot) * sizeof(void *), \
                  #field " sits in slot " #slot);
BV_TOOLKIT_SLOTS(SLOT_AT)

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

// Upper slots 8 and 9: names the host resolves are recorded rather than looked
// up, and each stands for the pseudo address 0.0.0.n of its table entry, which
// connect turns back into the name.
#include "names/name_table.h"

#include "control/library_state.h"
#include "platform/platform.h"
#include "socket/error_report.h"
#include "support/text.h"

namespace {

constexpr uint32_t LOCAL_NAME_SIZE = 260;
constexpr int32_t LOCAL_NAME_LIMIT = 257;
constexpr uint32_t HOST_ENTRY_NAME_MAX = 257;
constexpr int32_t FIRST_ENTRY = 1;
constexpr int32_t LAST_ENTRY = (int32_t)NAME_TABLE_SIZE - 1;
constexpr const char *LOCALHOST = "localhost";

// The local host is resolved for real: the host may bind or connect to it.
bool isLocalHost(const char *name, const char *localName) {
    return sameText(name, localName) || sameText(name, LOCALHOST);
}

HostEntry *lowerHostByName(const char *name) {
    HostByNameFn lookup = state.lowerInterface.hostByName;
    return lookup != nullptr ? lookup(name) : nullptr;
}

void initialiseTable() {
    for (char *&entry : state.nameTable) entry = nullptr;
    state.nameCount = FIRST_ENTRY;
}

// No room for the name, as a socket layer says it: the host can tell a full
// table from a name that does not exist.
int32_t noRoom() {
    ReportError(SOCKET_NONE, WSA_E_NOBUFS, REPORT_LAST_ERROR);
    return -1;
}

// Records a new name in the next free entry; its index, or -1 with 10055 when
// the table is full or the copy cannot be made (the index is then used up and
// stays empty).
int32_t recordName(const char *name) {
    // A full table refuses: an index past 127 would be no pseudo address.
    if (state.nameCount > LAST_ENTRY) return noRoom();
    int32_t index = state.nameCount;
    state.nameCount = index + 1;
    uint32_t size = textLength(name) + 1;
    char *copy = (char *)platform.allocate(size);
    if (copy == nullptr) return noRoom();
    platform.moveMemory(copy, name, size);
    state.nameTable[index] = copy;
    return index;
}

void copyHostEntryName(const char *name) {
    uint32_t k = 0;
    for (; k < HOST_ENTRY_NAME_MAX && name[k] != 0; ++k) state.hostEntryName[k] = name[k];
    state.hostEntryName[k] = 0;
}

HostEntry *pseudoHostEntry(const char *name, int32_t index) {
    copyHostEntryName(name);
    state.hostEntryAddress = platform.htonl((uint32_t)index);
    state.hostEntryAddressList[0] = (char *)&state.hostEntryAddress;
    state.hostEntryAddressList[1] = nullptr;
    state.emptyAliasList[0] = nullptr;
    state.hostEntry.name = state.hostEntryName;
    state.hostEntry.aliases = state.emptyAliasList;
    state.hostEntry.addressType = ADDRESS_FAMILY_INET;
    state.hostEntry.addressLength = 4;
    state.hostEntry.addressList = state.hostEntryAddressList;
    return &state.hostEntry;
}

}  // namespace

int32_t findName(const char *name) {
    if (name == nullptr) return -1;
    int32_t end = state.nameCount <= LAST_ENTRY ? state.nameCount : LAST_ENTRY + 1;
    for (int32_t index = FIRST_ENTRY; index < end; ++index) {
        const char *entry = state.nameTable[index];
        if (entry != nullptr && sameText(entry, name)) return index;
    }
    return -1;
}

HostEntry *BV_CALL deferredHostByName(const char *name) {
    if (name == nullptr) return nullptr;
    char localName[LOCAL_NAME_SIZE] = {};
    if (platform.getHostName(localName, LOCAL_NAME_LIMIT) != 0) return nullptr;
    if (isLocalHost(name, localName)) return lowerHostByName(name);
    if (state.nameCount == 0) initialiseTable();
    int32_t index = findName(name);
    if (index == -1) index = recordName(name);
    if (index == -1) return nullptr;
    return pseudoHostEntry(name, index);
}

const char *pseudoAddressName(const uint8_t *address) {
    if (address == nullptr) return nullptr;
    uint32_t network = 0;
    platform.moveMemory(&network, address, sizeof network);
    uint32_t index = platform.ntohl(network);
    if (index < (uint32_t)FIRST_ENTRY || index > (uint32_t)LAST_ENTRY) return nullptr;
    return state.nameTable[index];
}

char *BV_CALL deferredNameOfAddress(const uint8_t *address) {
    const char *name = pseudoAddressName(address);
    if (name != nullptr) return (char *)name;
    NameOfAddressFn lookup = state.lowerInterface.nameOfAddress;
    return lookup != nullptr ? lookup(address) : nullptr;
}

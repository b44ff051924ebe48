// The library's one global record.  Every field holds its load value until the
// host's calls change it; nothing is set up at load and nothing torn down at
// unload.  The library takes no locks: whichever thread calls uses it.
#pragma once

#include <stdint.h>

#include "brenvale.h"
#include "brenvale_toolkit.h"

struct SocketRegistry;

constexpr uint32_t TEXT_FIELD_SIZE = 512;       // gateway and server names: 511 + terminator
constexpr uint32_t CREDENTIAL_MAX = 260;        // characters of a stored credential
constexpr uint32_t CREDENTIAL_FIELD_SIZE = 264; // CREDENTIAL_MAX + terminator, rounded up
constexpr uint32_t NAME_TABLE_SIZE = 128;       // entry 0 unused, names in 1 to 127
constexpr uint32_t HOST_ENTRY_NAME_SIZE = 260;  // holds at most 257 characters
constexpr uint32_t DEFAULT_TIMEOUT_MS = 5000;
constexpr uint16_t DEFAULT_GATEWAY_PORT = 443;
constexpr uint32_t POOL_OUTPUT_LIMIT = 500;
constexpr uint32_t SHA1_DIGEST_SIZE = 20;
constexpr const char *MODULE_NAME = "brenvale";

struct Rc4State {
    uint8_t permutation[256];
    uint8_t i;
    uint8_t j;
};

struct LibraryState {
    ToolkitFunctionTable *toolkitTable;  // null: not started
    ToolkitContext toolkitContext;
    uint32_t timeoutMs;
    IdleCallback idleCallback;
    SocketInterface lowerInterface;
    int32_t lastErrorCell;  // the last code given to SSLSetLastError; nothing reads it

    char gatewayName[TEXT_FIELD_SIZE];
    uint16_t gatewayPort;
    int32_t gatewayLocked;
    char commonName[TEXT_FIELD_SIZE];  // the toolkit holds this field's address
    int32_t nameCheckRemoved;          // SetNameCheck was last called with two nulls

    int32_t protocolVersion;
    uint16_t cachedStrength;
    int32_t strengthRange;
    uint16_t cachedOverhead;

    char userName[CREDENTIAL_FIELD_SIZE];
    char scrambledPassword[CREDENTIAL_FIELD_SIZE];

    SocketRegistry *registry;

    char *nameTable[NAME_TABLE_SIZE];
    int32_t nameCount;  // 0: table not initialised yet; else the next free index
    HostEntry hostEntry;
    char hostEntryName[HOST_ENTRY_NAME_SIZE];
    uint32_t hostEntryAddress;  // network order
    char *hostEntryAddressList[2];
    char *emptyAliasList[1];

    int32_t promptItemCount;
    CredentialItem *promptItems;
    AnswerAllocatorFn promptAllocator;
    int32_t promptPasswordIndex;
    int32_t promptUserIndex;

    uint8_t poolDigest[SHA1_DIGEST_SIZE];
    Rc4State rc4State;
    uint32_t poolOutputCount;
};

extern LibraryState state;

// Tests only: puts every field back to its load value.  Blocks the state
// points to (table, registry, names) are not released.
void libraryStateReset();

// Tests only: releases what the state points to (the registry and its
// records, the recorded names, the toolkit table), then resets it.
void libraryStateRelease();

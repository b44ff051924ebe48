// A scriptable toolkit for the tests.  It fills every slot of the table, lets
// a test make any optional slot absent, set each slot's result, and run code
// inside the data-moving slots (to drive the transport callbacks), and it
// records every call with its arguments.
//
//   FakeToolkit &tk = fakeToolkit();   // the one instance; fakeReset() clears it
//   tk.absent(SLOT_SEED);              // initialise leaves slot 22 null
//   tk.result[SLOT_SESSION_ATTACH] = 73;
//   tk.onRead = [](FakeIo &io) { io.sink("hello"); return 0; };
//   tk.count(SLOT_HANDSHAKE)            // calls made to slot 5
#pragma once

#include <stdint.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "brenvale_toolkit.h"

enum FakeSlot : int {
    SLOT_INIT = 0,
    SLOT_SESSION_CREATE = 2,
    SLOT_SESSION_FREE = 3,
    SLOT_HANDSHAKE = 5,
    SLOT_HANDSHAKE_TO_DESTINATION = 7,
    SLOT_WRITE = 11,
    SLOT_READ = 12,
    SLOT_CLOSE = 13,
    SLOT_SESSION_ATTACH = 15,
    SLOT_SET_PEER_ADDRESS = 16,
    SLOT_SEED_STATUS = 19,
    SLOT_SEED = 22,
    SLOT_CONTEXT_CREATE = 23,
    SLOT_CONTEXT_FREE = 24,
    SLOT_SET_CIPHER_SUITES = 26,
    SLOT_SET_CAS = 27,
    SLOT_SET_NAME_CHECK = 28,
    SLOT_START_OPTION = 29,
    SLOT_SET_PROMPT_CALLBACK = 30,
    SLOT_SET_LOOKUP_CALLBACK = 31,
    SLOT_GET_STRENGTH_RANGE = 32,
    SLOT_GET_SESSION_STRENGTH = 33,
    SLOT_GET_SESSION_PACKET_OVERHEAD = 34,
    SLOT_SET_PROTOCOL_VERSION = 35,
    SLOT_INITIALISE = 49,  // the export itself, for the call log
};

// One recorded call: its slot, its arguments as raw values in order, and a
// copy of its text argument where it has one (group, destination host,
// expected-name field as it read at the call).
struct FakeCall {
    int slot;
    std::vector<uintptr_t> args;
    std::string text;
    std::vector<uint8_t> bytes;  // Seed: the 16 bytes
};

// What a data-moving slot was handed, with helpers to drive the callbacks.
struct FakeIo {
    int slot = 0;
    ToolkitSession session = 0;
    NetReadFn netRead = nullptr;
    NetWriteFn netWrite = nullptr;
    PlainSourceFn plainSource = nullptr;
    PlainSinkFn plainSink = nullptr;
    SecureSocket *record = nullptr;
    std::string host;  // HandshakeToDestination
    uint32_t port = 0;

    // netRead once into a buffer of length bytes; the status, and the bytes received.
    int32_t read(uint32_t length, std::string *received = nullptr);
    // Calls netRead until bytes arrive or it fails; the status.
    int32_t readUntilData(std::string *received = nullptr);
    int32_t write(const std::string &bytes);
    // Writes a record: type, version 3.3, length, then the payload.
    int32_t writeRecord(uint8_t type, const std::string &payload);
    // Draws up to length bytes of the send through plainSource.
    std::string draw(uint32_t length);
    // Draws everything that is left of the send.
    std::string drawAll(uint32_t chunk = 16384);
    int32_t sink(const std::string &plaintext);
};

struct FakeToolkit {
    int32_t initialiseResult = 0;
    uint32_t initialiseSize = 0;  // the size the library handed to initialise
    int32_t result[TOOLKIT_TABLE_SLOTS] = {};  // result of each slot unless a hook decides
    ToolkitContext contextValue = 0xC0DE;       // what ContextCreate returns (0 = failure)
    std::set<int> absentSlots;
    bool clearsTable = true;  // false: initialise writes only the slots it has

    // Hooks for the data-moving slots; without one the slot returns result[slot]
    // (Write draws and writes everything first, Close writes a close alert).
    std::function<int32_t(FakeIo &)> onHandshake;
    std::function<int32_t(FakeIo &)> onWrite;
    std::function<int32_t(FakeIo &)> onRead;
    std::function<int32_t(FakeIo &)> onClose;
    // Runs inside any slot, before its result is taken (for instance to
    // call the registered prompt from within a handshake).
    std::function<void(const FakeCall &)> onCall;

    // What the library registered.
    NameCompareFn nameCompare = nullptr;
    const char *expectedName = nullptr;
    CredentialPromptFn prompt = nullptr;
    AddressLookupFn lookup = nullptr;

    std::vector<FakeCall> calls;
    std::set<ToolkitSession> liveSessions;
    std::set<ToolkitContext> liveContexts;
    ToolkitSession nextSession = 0x5000;

    void absent(int slot) { absentSlots.insert(slot); }
    size_t count(int slot) const;
    // The last call to a slot; fails the test when there is none.
    const FakeCall &last(int slot) const;
    std::vector<FakeCall> callsTo(int slot) const;
};

FakeToolkit &fakeToolkit();
void fakeReset();

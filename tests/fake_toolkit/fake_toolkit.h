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
//
// It does no encryption and checks no certificate, so it fills no table
// unless the environment says a test is running (BRENVALE_ALLOW_FAKE_TOOLKIT=1,
// set by the test harness): a copy that strays beside a real program fails
// loudly instead of carrying traffic in clear text.
#pragma once

#include <stdint.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "brenvale_toolkit.h"

#define FAKE_TOOLKIT_PERMISSION "BRENVALE_ALLOW_FAKE_TOOLKIT"
// What initialise answers without that permission; no real toolkit status.
#define FAKE_TOOLKIT_NOT_PERMITTED 90

// Slot numbers by name, taken from the table's fields.
enum FakeSlot : int {
    SLOT_INIT = BV_TOOLKIT_SLOT_OF(init),
    SLOT_SESSION_CREATE = BV_TOOLKIT_SLOT_OF(sessionCreate),
    SLOT_SESSION_FREE = BV_TOOLKIT_SLOT_OF(sessionFree),
    SLOT_HANDSHAKE = BV_TOOLKIT_SLOT_OF(handshake),
    SLOT_HANDSHAKE_TO_DESTINATION = BV_TOOLKIT_SLOT_OF(handshakeToDestination),
    SLOT_WRITE = BV_TOOLKIT_SLOT_OF(write),
    SLOT_READ = BV_TOOLKIT_SLOT_OF(read),
    SLOT_CLOSE = BV_TOOLKIT_SLOT_OF(close),
    SLOT_SESSION_ATTACH = BV_TOOLKIT_SLOT_OF(sessionAttach),
    SLOT_SET_PEER_ADDRESS = BV_TOOLKIT_SLOT_OF(setPeerAddress),
    SLOT_SEED_STATUS = BV_TOOLKIT_SLOT_OF(seedStatus),
    SLOT_SEED = BV_TOOLKIT_SLOT_OF(seed),
    SLOT_CONTEXT_CREATE = BV_TOOLKIT_SLOT_OF(contextCreate),
    SLOT_CONTEXT_FREE = BV_TOOLKIT_SLOT_OF(contextFree),
    SLOT_SET_CIPHER_SUITES = BV_TOOLKIT_SLOT_OF(setCipherSuites),
    SLOT_SET_CAS = BV_TOOLKIT_SLOT_OF(setCAs),
    SLOT_SET_NAME_CHECK = BV_TOOLKIT_SLOT_OF(setNameCheck),
    SLOT_START_OPTION = BV_TOOLKIT_SLOT_OF(startOption),
    SLOT_SET_PROMPT_CALLBACK = BV_TOOLKIT_SLOT_OF(setPromptCallback),
    SLOT_SET_LOOKUP_CALLBACK = BV_TOOLKIT_SLOT_OF(setLookupCallback),
    SLOT_GET_STRENGTH_RANGE = BV_TOOLKIT_SLOT_OF(getStrengthRange),
    SLOT_GET_SESSION_STRENGTH = BV_TOOLKIT_SLOT_OF(getSessionStrength),
    SLOT_GET_SESSION_PACKET_OVERHEAD = BV_TOOLKIT_SLOT_OF(getSessionPacketOverhead),
    SLOT_SET_PROTOCOL_VERSION = BV_TOOLKIT_SLOT_OF(setProtocolVersion),
    SLOT_INITIALISE = TOOLKIT_TABLE_SLOTS,  // the export itself, for the call log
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

    // Only an optional slot can be absent: the library calls the others
    // untested, so asking for one stops the test program.
    void absent(int slot);
    // Any slot, a required one included: a broken toolkit that fills less
    // than it must, which start-up has to refuse.
    void leaveOut(int slot);
    size_t count(int slot) const;
    // The last call to a slot; fails the test when there is none.
    const FakeCall &last(int slot) const;
    std::vector<FakeCall> callsTo(int slot) const;
};

FakeToolkit &fakeToolkit();
void fakeReset();

/*
 * Stands in for the toolkit: the exported initialiser fills the host's function table with fake
 * functions that encrypt nothing and log their arguments instead. All of them share one
 * FakeToolkit object, where a test sets results and hooks beforehand and reads the calls and live
 * handles afterwards. The handshake, read, write and close fakes also bundle the host's callbacks
 * into a FakeIo, through which a hook moves bytes as a toolkit would. The environment permission
 * and the choice of absent slots must be in place before the host initialises the table, because
 * they are consulted at that point.
 */
#include "fake_toolkit.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

namespace {

FakeToolkit instance;

uintptr_t raw(const void *pointer) { return (uintptr_t)pointer; }

// Turns a function pointer into an integer, so a test can compare a logged argument with the
// callback it expects.
template <typename Fn>
uintptr_t rawFn(Fn fn) {
    return (uintptr_t)(void *)fn;
}

// Logs a call, runs the test's onCall hook, and gives the slot's result.
int32_t record(FakeCall call) {
    instance.calls.push_back(call);
    // The hook sees the stored entry, and it runs before the result is looked up, so it can still
    // change what this very call returns. A slot number past the end of the table has no result
    // entry and gives 0.
    if (instance.onCall) instance.onCall(instance.calls.back());
    return call.slot < TOOLKIT_TABLE_SLOTS ? instance.result[call.slot] : 0;
}

// The call is logged before the hook runs, and the hook's return value replaces the slot's set
// result. The io object lives on the caller's stack, so a hook must not keep a reference to it.
int32_t runIo(const std::function<int32_t(FakeIo &)> &hook, FakeIo &io, FakeCall call) {
    int32_t fallback = record(std::move(call));
    return hook ? hook(io) : fallback;
}

int32_t BV_CALL fakeInit() { return record({SLOT_INIT, {}, {}, {}}); }

int32_t BV_CALL fakeSessionCreate(ToolkitSession *session) {
    int32_t status = record({SLOT_SESSION_CREATE, {raw(session)}, {}, {}});
    *session = instance.nextSession++;
    // The handle is given out and counted as live whatever the status is, so a test that sets a
    // failing result still finds the session here until it is freed.
    instance.liveSessions.insert(*session);
    return status;
}

int32_t BV_CALL fakeSessionFree(ToolkitSession *session) {
    // Both the address of the handle and its value are logged, which has to happen before the
    // value is zeroed below.
    int32_t status = record({SLOT_SESSION_FREE, {raw(session), *session}, {}, {}});
    instance.liveSessions.erase(*session);
    *session = 0;
    return status;
}

int32_t BV_CALL fakeHandshake(ToolkitSession session, NetReadFn netRead, NetWriteFn netWrite,
                              SecureSocket *socket) {
    FakeIo io;
    io.slot = SLOT_HANDSHAKE;
    io.session = session;
    io.netRead = netRead;
    io.netWrite = netWrite;
    io.record = socket;
    return runIo(instance.onHandshake, io,
                 {SLOT_HANDSHAKE, {session, rawFn(netRead), rawFn(netWrite), raw(socket)}, {}, {}});
}

int32_t BV_CALL fakeHandshakeToDestination(ToolkitSession session, NetReadFn netRead,
                                           NetWriteFn netWrite, SecureSocket *socket,
                                           const char *host, uint32_t port) {
    FakeIo io;
    io.slot = SLOT_HANDSHAKE_TO_DESTINATION;
    io.session = session;
    io.netRead = netRead;
    io.netWrite = netWrite;
    io.record = socket;
    // A null host becomes empty text here; the raw pointer in the logged arguments still tells
    // null from empty.
    io.host = host ? host : "";
    io.port = port;
    // Both handshake slots run the same onHandshake hook, which can tell them apart by io.slot.
    return runIo(instance.onHandshake, io,
                 {SLOT_HANDSHAKE_TO_DESTINATION,
                  {session, rawFn(netRead), rawFn(netWrite), raw(socket), raw(host), port},
                  io.host,
                  {}});
}

int32_t BV_CALL fakeWrite(ToolkitSession session, PlainSourceFn plainSource, NetWriteFn netWrite,
                          SecureSocket *socket) {
    FakeIo io;
    io.slot = SLOT_WRITE;
    io.session = session;
    io.plainSource = plainSource;
    io.netWrite = netWrite;
    io.record = socket;
    int32_t fallback = record(
        {SLOT_WRITE, {session, rawFn(plainSource), rawFn(netWrite), raw(socket)}, {}, {}});
    // Unlike runIo, there is a default action here. Without a hook, a nonzero set result returns
    // before any plaintext is drawn; otherwise all of it goes out as one record, and an empty
    // source writes nothing.
    if (instance.onWrite) return instance.onWrite(io);
    if (fallback != 0) return fallback;
    std::string plaintext = io.drawAll();
    return plaintext.empty() ? 0 : io.writeRecord(23, plaintext);
}

int32_t BV_CALL fakeRead(ToolkitSession session, NetReadFn netRead, PlainSinkFn plainSink,
                         SecureSocket *socket) {
    FakeIo io;
    io.slot = SLOT_READ;
    io.session = session;
    io.netRead = netRead;
    io.plainSink = plainSink;
    io.record = socket;
    return runIo(instance.onRead, io,
                 {SLOT_READ, {session, rawFn(netRead), rawFn(plainSink), raw(socket)}, {}, {}});
}

int32_t BV_CALL fakeClose(ToolkitSession session, NetWriteFn netWrite, SecureSocket *socket) {
    FakeIo io;
    io.slot = SLOT_CLOSE;
    io.session = session;
    io.netWrite = netWrite;
    io.record = socket;
    int32_t fallback =
        record({SLOT_CLOSE, {session, rawFn(netWrite), raw(socket)}, {}, {}});
    if (instance.onClose) return instance.onClose(io);
    if (fallback != 0) return fallback;
    // A TLS close_notify alert: level 1, description 0. The explicit length 2 keeps the zero byte,
    // which would otherwise end the string. On the wire it is 15 03 03 00 02 01 00.
    return io.writeRecord(21, std::string("\x01\x00", 2));
}

int32_t BV_CALL fakeSessionAttach(ToolkitSession session, ToolkitContext context) {
    return record({SLOT_SESSION_ATTACH, {session, context}, {}, {}});
}

int32_t BV_CALL fakeSetPeerAddress(ToolkitSession session, uint32_t address, uint32_t port) {
    return record({SLOT_SET_PEER_ADDRESS, {session, address, port}, {}, {}});
}

int32_t BV_CALL fakeSeedStatus(int32_t *cell) {
    return record({SLOT_SEED_STATUS, {raw(cell)}, {}, {}});
}

int32_t BV_CALL fakeSeed(ToolkitSession session, const uint8_t *bytes, uint32_t length) {
    // The seed bytes are copied into the log during the call, so a test can check them after the
    // host has reused or wiped its buffer.
    return record({SLOT_SEED, {session, raw(bytes), length}, {}, {bytes, bytes + length}});
}

ToolkitContext BV_CALL fakeContextCreate() {
    record({SLOT_CONTEXT_CREATE, {}, {}, {}});
    // A contextValue of 0 plays a failed creation: it is returned but not counted as live. The
    // slot's entry in result has no effect here.
    if (instance.contextValue != 0) instance.liveContexts.insert(instance.contextValue);
    return instance.contextValue;
}

void BV_CALL fakeContextFree(ToolkitContext context) {
    record({SLOT_CONTEXT_FREE, {context}, {}, {}});
    instance.liveContexts.erase(context);
}

int32_t BV_CALL fakeSetCipherSuites(ToolkitContext context, const char *group) {
    return record({SLOT_SET_CIPHER_SUITES, {context, raw(group)}, group ? group : "", {}});
}

int32_t BV_CALL fakeSetCAs(ToolkitContext context, ToolkitValue second, ToolkitValue first) {
    return record({SLOT_SET_CAS, {context, second, first}, {}, {}});
}

int32_t BV_CALL fakeSetNameCheck(ToolkitContext context, NameCompareFn compare,
                                 const char *expectedName) {
    // Stored before the call is logged, so an onCall hook already sees the new values, and stored
    // even when the set result is a failure.
    instance.nameCompare = compare;
    instance.expectedName = expectedName;
    return record({SLOT_SET_NAME_CHECK,
                   {context, rawFn(compare), raw(expectedName)},
                   expectedName ? expectedName : "",
                   {}});
}

int32_t BV_CALL fakeStartOption(int32_t option) {
    // The step through uint32_t stops sign extension: -1 is logged as 0xFFFFFFFF where uintptr_t
    // has 64 bits too.
    return record({SLOT_START_OPTION, {(uintptr_t)(uint32_t)option}, {}, {}});
}

int32_t BV_CALL fakeSetPromptCallback(CredentialPromptFn prompt) {
    instance.prompt = prompt;
    return record({SLOT_SET_PROMPT_CALLBACK, {rawFn(prompt)}, {}, {}});
}

int32_t BV_CALL fakeSetLookupCallback(AddressLookupFn lookup) {
    instance.lookup = lookup;
    return record({SLOT_SET_LOOKUP_CALLBACK, {rawFn(lookup)}, {}, {}});
}

int32_t BV_CALL fakeGetStrengthRange() { return record({SLOT_GET_STRENGTH_RANGE, {}, {}, {}}); }

int32_t BV_CALL fakeGetSessionStrength(ToolkitSession session) {
    return record({SLOT_GET_SESSION_STRENGTH, {session}, {}, {}});
}

int32_t BV_CALL fakeGetSessionPacketOverhead(ToolkitSession session) {
    return record({SLOT_GET_SESSION_PACKET_OVERHEAD, {session}, {}, {}});
}

int32_t BV_CALL fakeSetProtocolVersion(ToolkitContext context, int32_t version, int32_t zero) {
    return record({SLOT_SET_PROTOCOL_VERSION,
                   {context, (uintptr_t)(uint32_t)version, (uintptr_t)(uint32_t)zero},
                   {},
                   {}});
}

bool present(int slot) { return instance.absentSlots.count(slot) == 0; }

// An absent slot stays as the table was: null after the clearing, or
// whatever the memory held when the toolkit does not clear.
template <typename Fn>
void fill(Fn &field, int slot, Fn fn) {
    // Fn is deduced from both the field and the function, so a fake whose signature differs from
    // the table's field does not compile.
    if (present(slot)) field = fn;
}

bool permitted() {
    // The value must be exactly "1"; an unset variable or any other text refuses.
    const char *permission = getenv(FAKE_TOOLKIT_PERMISSION);
    if (permission != nullptr && strcmp(permission, "1") == 0) return true;
    fprintf(stderr,
            "fake toolkit: REFUSING TO START. This VARNEX_B is the test suite's fake: it does no\n"
            "encryption and checks no certificate, and belongs in the tests' own folder only.\n"
            "Install the real toolkit beside the program; a test that means to use the fake\n"
            "sets " FAKE_TOOLKIT_PERMISSION "=1.\n");
    return false;
}

}  // namespace

extern "C" int32_t BV_CALL initialiseBufferedVARNEXFunctionTable(ToolkitFunctionTable *table,
                                                                 uint32_t size) {
    if (!permitted()) return FAKE_TOOLKIT_NOT_PERMITTED;
    instance.initialiseSize = size;
    // Logged directly rather than through record, so onCall does not run and the result comes from
    // initialiseResult. A nonzero one leaves the table untouched.
    instance.calls.push_back({SLOT_INITIALISE, {raw(table), size}, {}, {}});
    if (instance.initialiseResult != 0) return instance.initialiseResult;
    // Clearing has to come before the filling, or it would wipe the entries again.
    if (instance.clearsTable) memset(table, 0, sizeof *table);
// The presence word pasted onto FAKE_FILL_ picks the macro: required and optional slots are filled
// with the function named fake plus Name, while reserved ones expand to nothing and keep what the
// table held.
#define FAKE_FILL_REQUIRED(slot, field, Name) fill(table->field, slot, fake##Name);
#define FAKE_FILL_OPTIONAL FAKE_FILL_REQUIRED
#define FAKE_FILL_RESERVED(slot, field, Name)
#define FAKE_FILL(slot, field, Name, presence) FAKE_FILL_##presence(slot, field, Name)
    BV_TOOLKIT_SLOTS(FAKE_FILL)
    return 0;
}

// What a host's -V shows, should a copy of the fake ever run outside a test.
extern "C" const char *BV_CALL varnexDescription(void) {
    return "the test suite's fake toolkit: no encryption, no certificate check";
}

FakeToolkit &fakeToolkit() { return instance; }

// Assigns over the same object, so a reference from fakeToolkit() stays valid, while hooks,
// results, logged calls and live handles return to their defaults.
void fakeReset() { instance = FakeToolkit{}; }

#define FAKE_IS_OPTIONAL_OPTIONAL true
#define FAKE_IS_OPTIONAL_REQUIRED false
#define FAKE_IS_OPTIONAL_RESERVED false
#define FAKE_OPTIONAL_CASE(number, field, Name, presence) \
    case number: return FAKE_IS_OPTIONAL_##presence;

// The switch is generated from the slot list; a number that is not in the list counts as not
// optional.
static bool isOptional(int slot) {
    switch (slot) {
        BV_TOOLKIT_SLOTS(FAKE_OPTIONAL_CASE)
        default: return false;
    }
}

// Aborts on a slot that is not optional, so a mistaken test stops at once. It takes effect at the
// next initialisation, since fill alone consults absentSlots.
void FakeToolkit::absent(int slot) {
    if (!isOptional(slot)) {
        fprintf(stderr, "fake toolkit: slot %d is not optional and cannot be absent\n", slot);
        abort();
    }
    absentSlots.insert(slot);
}

// The unchecked form of absent, for tables that lack even a required entry.
void FakeToolkit::leaveOut(int slot) { absentSlots.insert(slot); }

size_t FakeToolkit::count(int slot) const {
    size_t n = 0;
    for (const FakeCall &call : calls) n += call.slot == slot;
    return n;
}

const FakeCall &FakeToolkit::last(int slot) const {
    // A static placeholder makes the returned reference valid when nothing matches; slot -1 marks
    // that case.
    static const FakeCall none{-1, {}, {}, {}};
    for (auto at = calls.rbegin(); at != calls.rend(); ++at)
        if (at->slot == slot) return *at;
    return none;
}

std::vector<FakeCall> FakeToolkit::callsTo(int slot) const {
    std::vector<FakeCall> found;
    for (const FakeCall &call : calls)
        if (call.slot == slot) found.push_back(call);
    return found;
}

int32_t FakeIo::read(uint32_t length, std::string *received) {
    std::string buffer(length, '\0');
    uint32_t count = 0xFFFFFFFFu;  // left alone by a failing netRead
    int32_t status = netRead((uint8_t *)buffer.data(), length, &count, record);
    // Bytes are handed over only on success with a plausible count. If netRead returned 0 without
    // setting count, 0xFFFFFFFF would exceed a length of 16384 and the result would be empty.
    if (received != nullptr) *received = status == 0 && count <= length ? buffer.substr(0, count) : "";
    return status;
}

// A successful read of no bytes is tried again, so this returns only with data or with a nonzero
// status.
int32_t FakeIo::readUntilData(std::string *received) {
    for (;;) {
        std::string got;
        int32_t status = read(16384, &got);
        if (status != 0 || !got.empty()) {
            if (received != nullptr) *received = got;
            return status;
        }
    }
}

int32_t FakeIo::write(const std::string &bytes) {
    return netWrite((const uint8_t *)bytes.data(), (uint32_t)bytes.size(), record);
}

// Puts a five-byte TLS record header before the payload: type, version 3.3, then the length with
// its high byte first. A payload of 300 bytes gives 01 2C. The length field has two bytes, so the
// payload must not exceed 65535.
int32_t FakeIo::writeRecord(uint8_t type, const std::string &payload) {
    std::string bytes;
    bytes += (char)type;
    bytes += (char)3;
    bytes += (char)3;
    bytes += (char)(payload.size() >> 8);
    bytes += (char)(payload.size() & 0xFF);
    bytes += payload;
    return write(bytes);
}

std::string FakeIo::draw(uint32_t length) {
    std::string buffer(length, '\0');
    uint32_t count = 0;
    plainSource((uint8_t *)buffer.data(), length, &count, record);
    // The count alone decides how much is kept; a source that leaves it at 0 yields an empty
    // string, which drawAll takes as the end.
    buffer.resize(count);
    return buffer;
}

// With 10 bytes waiting, a chunk of 4 and a source that fills each request, the pieces are 4, 4
// and 2, and a fourth, empty draw ends the loop.
std::string FakeIo::drawAll(uint32_t chunk) {
    std::string all;
    for (;;) {
        std::string piece = draw(chunk);
        if (piece.empty()) return all;
        all += piece;
    }
}

int32_t FakeIo::sink(const std::string &plaintext) {
    return plainSink((const uint8_t *)plaintext.data(), (uint32_t)plaintext.size(), record);
}

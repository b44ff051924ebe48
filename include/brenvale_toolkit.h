/*
 * The contract between brenvale and a TLS toolkit.
 *
 * A toolkit library exports one function, initialiseBufferedVARNEXFunctionTable,
 * which fills a ToolkitFunctionTable of 49 entry points.  brenvale reaches the
 * toolkit only through that table; BV_TOOLKIT_SLOTS below says which slots
 * must be filled, which may be null (and what their absence gives) and which
 * are reserved.
 *
 * The toolkit never touches a socket.  Each call that moves data is handed two
 * of the four transport callbacks and the SecureSocket record, and calls them
 * back before it returns:
 *   netRead / netWrite       ciphertext through the socket's lower interface
 *   plainSource / plainSink  plaintext of a send / into the receive buffer
 */
#ifndef BRENVALE_TOOLKIT_H
#define BRENVALE_TOOLKIT_H

#include <stddef.h>
#include <stdint.h>

#include "brenvale.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Opaque handles, pointer-sized (32 bits on the x86 target). */
typedef uintptr_t ToolkitContext;
typedef uintptr_t ToolkitSession;
/* The two values of SSLSetCAs, passed on unchanged; their meaning is the toolkit's. */
typedef uintptr_t ToolkitValue;

/* Opaque to the toolkit: handed back to the callbacks unchanged. */
typedef struct SecureSocket SecureSocket;

/* 16-bit text character of prompts and answers. */
typedef uint16_t WideChar;

/* Toolkit status values that brenvale produces or interprets. */
#define TK_OK 0
#define TK_TRANSPORT_FAILED 4   /* lower send/receive failed, peer closed or wait ran out */
#define TK_OUT_OF_MEMORY 9
#define TK_START_ACCEPTED 19    /* StartOption: accepted like 0 */
#define TK_READ_ACCEPTED 20     /* Read: accepted like 0 */
#define TK_CLOSE_ALERT 43       /* Read: the peer's close alert has arrived */
#define TK_NAME_MISMATCH 59     /* nameCompare: the certificate name does not match */
#define TK_ATTACH_ACCEPTED 73   /* SessionAttach and SetCAs: accepted like 0 */
#define TK_REFUSED_ARGUMENT 3   /* exports refusing an argument */

/*
 * Transport callbacks.  Results are toolkit statuses: 0, 4 or 9.
 *
 * netRead: exactly one lower receive per call.  A would-block gives status 0
 *   with *received = 0 (the toolkit retries; each retry is counted against the
 *   wait allowance and calls the host's idle routine), or status 4 once the
 *   allowance is used up.  The peer's close gives 4 without writing *received.
 * netWrite: writes all bytes, retrying a would-block send itself; 0 or 4.
 *   A toolkit hands it whole TLS records only, one or more per call, so every
 *   call starts with a record header.  The library relies on that: it knows
 *   the first handshake record and the first application-data record after
 *   it by a call's first two bytes (22 or 23, then 3) and bounds the wait
 *   for the first reply to each.  A TLS 1.3 toolkit keeps the middlebox
 *   compatibility mode on: without it the client's Finished is an
 *   application-data record of its own, taken for the host's first send, so
 *   the first reply the library waits for is whatever follows the Finished,
 *   not the answer to the host's data.
 * plainSource: hands out up to length bytes of the send in progress; always 0.
 *   Once the send is drawn completely it hands out nothing.
 * plainSink: appends decrypted bytes to the receive buffer; 0, or 9 when the
 *   buffer cannot grow (nothing is lost then: the old bytes stay).
 */
typedef int32_t(BV_CALL *NetReadFn)(uint8_t *buffer, uint32_t length, uint32_t *received,
                                    SecureSocket *record);
typedef int32_t(BV_CALL *NetWriteFn)(const uint8_t *data, uint32_t length, SecureSocket *record);
typedef int32_t(BV_CALL *PlainSourceFn)(uint8_t *destination, uint32_t length, uint32_t *count,
                                        SecureSocket *record);
typedef int32_t(BV_CALL *PlainSinkFn)(const uint8_t *data, uint32_t length, SecureSocket *record);

/* Server-name check: 0 when the two names match, 59 when not; either order. */
typedef int32_t(BV_CALL *NameCompareFn)(const char *first, const char *second);

/* Host-address lookup: null-terminated list of 4-byte IPv4 addresses in
 * network order (owned by the host's lower interface), or null. */
typedef char **(BV_CALL *AddressLookupFn)(const char *name);

/* One item of a credential request; 12 bytes on the x86 target. */
typedef struct CredentialItem {
    int32_t kind;             /* CRED_* below */
    const WideChar *prompt;   /* label beside the edit box; the toolkit's */
    WideChar *answer;         /* null until answered; block from the request's allocator */
} CredentialItem;

#define CRED_USER_NAME 0       /* may be answered from the store */
#define CRED_PASSWORD 1        /* may be answered from the store; masked */
#define CRED_USER_NAME_ASK 4   /* always asked; typed text stored */
#define CRED_PASSWORD_ASK 5    /* always asked; masked; typed text stored */
#define CRED_KIND_LIMIT 6      /* kinds from 6 up are never answered by brenvale */

/* Returns room for that many 16-bit characters (terminator included), or null.
 * brenvale never releases these blocks. */
typedef WideChar *(BV_CALL *AnswerAllocatorFn)(uint32_t characters);

/*
 * Credential prompt.  Only the low 8 bits of itemCount are used.  Result: the
 * item count when a dialog was confirmed or nothing had to be asked, the number
 * of answers set when answered from the store, 0 when cancelled, -1 when memory
 * ran short, or the platform's failure value when no dialog can be shown.
 */
typedef int32_t(BV_CALL *CredentialPromptFn)(const WideChar *message, uint32_t itemCount,
                                             CredentialItem *items, AnswerAllocatorFn allocator);

/* Slot types, by slot number. */
typedef int32_t(BV_CALL *TkInitFn)(void);                                          /* 0 */
typedef int32_t(BV_CALL *TkSessionCreateFn)(ToolkitSession *session);              /* 2 */
typedef int32_t(BV_CALL *TkSessionFreeFn)(ToolkitSession *session);                /* 3 */
typedef int32_t(BV_CALL *TkHandshakeFn)(ToolkitSession session, NetReadFn netRead,
                                        NetWriteFn netWrite, SecureSocket *record);  /* 5 */
/* port in host order; host is a name or a dotted IPv4 address */
typedef int32_t(BV_CALL *TkHandshakeToDestinationFn)(ToolkitSession session, NetReadFn netRead,
                                                     NetWriteFn netWrite, SecureSocket *record,
                                                     const char *host, uint32_t port); /* 7 */
typedef int32_t(BV_CALL *TkWriteFn)(ToolkitSession session, PlainSourceFn plainSource,
                                    NetWriteFn netWrite, SecureSocket *record);     /* 11 */
typedef int32_t(BV_CALL *TkReadFn)(ToolkitSession session, NetReadFn netRead,
                                   PlainSinkFn plainSink, SecureSocket *record);    /* 12 */
typedef int32_t(BV_CALL *TkCloseFn)(ToolkitSession session, NetWriteFn netWrite,
                                    SecureSocket *record);                          /* 13 */
typedef int32_t(BV_CALL *TkSessionAttachFn)(ToolkitSession session, ToolkitContext context); /* 15 */
/* address and port in host order */
typedef int32_t(BV_CALL *TkSetPeerAddressFn)(ToolkitSession session, uint32_t address,
                                             uint32_t port);                        /* 16 */
typedef int32_t(BV_CALL *TkSeedStatusFn)(int32_t *cell);                            /* 19 */
typedef int32_t(BV_CALL *TkSeedFn)(ToolkitSession session, const uint8_t *bytes,
                                   uint32_t length);                                /* 22 */
typedef ToolkitContext(BV_CALL *TkContextCreateFn)(void);                           /* 23 */
typedef void(BV_CALL *TkContextFreeFn)(ToolkitContext context);                     /* 24 */
/* group "COM", "GOV" or "ALL" */
typedef int32_t(BV_CALL *TkSetCipherSuitesFn)(ToolkitContext context, const char *group); /* 26 */
/* the second argument of SSLSetCAs, then the first */
typedef int32_t(BV_CALL *TkSetCAsFn)(ToolkitContext context, ToolkitValue second,
                                     ToolkitValue first);                           /* 27 */
/* compare and expectedName both null remove the name check, never the chain check */
typedef int32_t(BV_CALL *TkSetNameCheckFn)(ToolkitContext context, NameCompareFn compare,
                                           const char *expectedName);               /* 28 */
typedef int32_t(BV_CALL *TkStartOptionFn)(int32_t option);                          /* 29 */
typedef int32_t(BV_CALL *TkSetPromptCallbackFn)(CredentialPromptFn prompt);         /* 30 */
typedef int32_t(BV_CALL *TkSetLookupCallbackFn)(AddressLookupFn lookup);            /* 31 */
typedef int32_t(BV_CALL *TkGetStrengthRangeFn)(void);                               /* 32 */
typedef int32_t(BV_CALL *TkGetSessionStrengthFn)(ToolkitSession session);           /* 33 */
typedef int32_t(BV_CALL *TkGetSessionPacketOverheadFn)(ToolkitSession session);     /* 34 */
/* version 0, 1 or 3, then 0 */
typedef int32_t(BV_CALL *TkSetProtocolVersionFn)(ToolkitContext context, int32_t version,
                                                 int32_t zero);                     /* 35 */
typedef void(BV_CALL *TkReservedFn)(void);

/*
 * The 49 slots as data, one row per slot in slot order: X(slot, field, Name,
 * presence), where the slot's type is TkNameFn and presence says how the
 * library calls it:
 *   REQUIRED  the toolkit must fill it: start-up refuses a table that lacks
 *             it (ERR_TOOLKIT_INCOMPLETE), and calls it untested afterwards.
 *   OPTIONAL  may be null; tested before every call, and its absence has the
 *             fixed outcome written beside the row.
 *   RESERVED  never called; a toolkit leaves it null.
 * The table below, the offsets check and the test toolkit are made from it.
 */
#define BV_TOOLKIT_SLOTS(X)                                                                       \
    X(0, init, Init, REQUIRED)                                          /* nonzero: no start */   \
    X(1, reserved1, Reserved, RESERVED)                                                           \
    X(2, sessionCreate, SessionCreate, REQUIRED)                        /* 0 = written */         \
    X(3, sessionFree, SessionFree, REQUIRED)                                                      \
    X(4, reserved4, Reserved, RESERVED)                                                           \
    X(5, handshake, Handshake, REQUIRED)                                /* the "!" mode */        \
    X(6, reserved6, Reserved, RESERVED)                                                           \
    X(7, handshakeToDestination, HandshakeToDestination, REQUIRED)      /* relay and "*" modes */ \
    X(8, reserved8, Reserved, RESERVED)                                                           \
    X(9, reserved9, Reserved, RESERVED)                                                           \
    X(10, reserved10, Reserved, RESERVED)                                                         \
    X(11, write, Write, REQUIRED)                                                                 \
    X(12, read, Read, REQUIRED)                                                                   \
    X(13, close, Close, REQUIRED)                                                                 \
    X(14, reserved14, Reserved, RESERVED)                                                         \
    X(15, sessionAttach, SessionAttach, REQUIRED)                       /* 0 or 73 ok */          \
    X(16, setPeerAddress, SetPeerAddress, OPTIONAL)                     /* absent: skipped */     \
    X(17, reserved17, Reserved, RESERVED)                                                         \
    X(18, reserved18, Reserved, RESERVED)                                                         \
    X(19, seedStatus, SeedStatus, REQUIRED)                             /* only with Seed */      \
    X(20, reserved20, Reserved, RESERVED)                                                         \
    X(21, reserved21, Reserved, RESERVED)                                                         \
    X(22, seed, Seed, OPTIONAL)                                         /* absent: not seeded */  \
    X(23, contextCreate, ContextCreate, REQUIRED)                       /* 0 = failure */         \
    X(24, contextFree, ContextFree, REQUIRED)                                                     \
    X(25, reserved25, Reserved, RESERVED)                                                         \
    X(26, setCipherSuites, SetCipherSuites, OPTIONAL)                   /* absent: 0 */           \
    X(27, setCAs, SetCAs, OPTIONAL)                                     /* absent: 0 */           \
    X(28, setNameCheck, SetNameCheck, REQUIRED)                         /* result ignored */      \
    X(29, startOption, StartOption, OPTIONAL)                           /* absent: skipped */     \
    X(30, setPromptCallback, SetPromptCallback, OPTIONAL)               /* absent: skipped */     \
    X(31, setLookupCallback, SetLookupCallback, OPTIONAL)               /* absent: skipped */     \
    X(32, getStrengthRange, GetStrengthRange, OPTIONAL)                 /* absent: 0 */           \
    X(33, getSessionStrength, GetSessionStrength, OPTIONAL)             /* absent: 0 */           \
    X(34, getSessionPacketOverhead, GetSessionPacketOverhead, OPTIONAL) /* absent: 21 */          \
    X(35, setProtocolVersion, SetProtocolVersion, OPTIONAL)             /* absent: skipped */     \
    X(36, reserved36, Reserved, RESERVED)                                                         \
    X(37, reserved37, Reserved, RESERVED)                                                         \
    X(38, reserved38, Reserved, RESERVED)                                                         \
    X(39, reserved39, Reserved, RESERVED)                                                         \
    X(40, reserved40, Reserved, RESERVED)                                                         \
    X(41, reserved41, Reserved, RESERVED)                                                         \
    X(42, reserved42, Reserved, RESERVED)                                                         \
    X(43, reserved43, Reserved, RESERVED)                                                         \
    X(44, reserved44, Reserved, RESERVED)                                                         \
    X(45, reserved45, Reserved, RESERVED)                                                         \
    X(46, reserved46, Reserved, RESERVED)                                                         \
    X(47, reserved47, Reserved, RESERVED)                                                         \
    X(48, reserved48, Reserved, RESERVED)

#define BV_TOOLKIT_SLOT_FIELD(slot, field, Name, presence) Tk##Name##Fn field;

/* The 49 entry points, in slot order.  Fill by field name. */
typedef struct ToolkitFunctionTable {
    BV_TOOLKIT_SLOTS(BV_TOOLKIT_SLOT_FIELD)
} ToolkitFunctionTable;

/* The slot number of a field. */
#define BV_TOOLKIT_SLOT_OF(field) (offsetof(ToolkitFunctionTable, field) / sizeof(void *))

#define TOOLKIT_TABLE_SLOTS 49

/* The toolkit library's one export: fills the table; 0 = filled, else a
 * failure code.  size is the table's byte size (196 on the x86 target). */
int32_t BV_CALL initialiseBufferedVARNEXFunctionTable(ToolkitFunctionTable *table, uint32_t size);

#ifdef __cplusplus
}

static_assert(sizeof(ToolkitFunctionTable) == TOOLKIT_TABLE_SLOTS * sizeof(void *),
              "the toolkit table holds exactly 49 entry points");
static_assert(sizeof(SocketInterface) == SOCKET_INTERFACE_SLOTS * sizeof(void *),
              "a socket interface holds exactly 11 entry points");
static_assert(sizeof(SocketAddressIn) == 16, "the IPv4 socket address is 16 bytes");
static_assert(sizeof(CredentialItem) == (sizeof(void *) == 4 ? 12 : 24),
              "a credential item is a kind and two pointers");
#endif

#endif

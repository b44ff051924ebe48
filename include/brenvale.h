/*
 * brenvale: secure (TLS) stream sockets in the shape of the host's own
 * socket interface.
 *
 * A host, in this order:
 *   1. SSLSetLowerInterface: its lower interface (plain sockets, or another
 *      layer), before it creates sockets.
 *   2. SSLEnsureStarted: starts the toolkit.  It empties the credential
 *      store, and the toolkit exports do nothing before it, so:
 *   3. SSLSetGateway, then SSLSetCommonName (the gateway call sets or empties
 *      the expected name), SSLSetCAs, SSLSetProtocolVersion,
 *      SSLSetCipherSuites, SSLSetCredentials.
 *   4. SSLGetInterface: the upper interface, whose slots it calls as it calls
 *      plain sockets: hostByName, socket, connect, send, recv, close.
 *
 * Results.  The upper interface keeps socket conventions: -1 on failure with
 * the code in the calling thread's last error (SSLGetLastError) and, for a
 * socket that exists, in its pending error (SO_ERROR).  The settings exports
 * return 0 on success, 3 for a refused argument, or a toolkit status.  Every
 * code and its meaning is in the error tables below; brenvaleErrorText in the
 * host library (brenvale_host.h) gives the words.
 *
 * Threads.  The library starts no threads and takes no locks: one thread at
 * a time calls it; only the last error is per thread.  Waits run on the
 * calling thread and call the host back: the idle routine during every
 * would-block, the thread's window messages while connect waits for the
 * lower connection, and the credential dialog when the toolkit asks for
 * credentials the store does not hold.
 */
#ifndef BRENVALE_H
#define BRENVALE_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/*
 * Calling convention of every export, table slot and callback, chosen once.
 * On Windows it is __cdecl, written out so that a host compiled with another
 * default (/Gz makes stdcall the default) still calls the library the same
 * way.  cdecl keeps the exports' plain names with or without a
 * module-definition file, so GetProcAddress by name and import libraries
 * made by dlltool or `lib /def` all agree; x64 has only this one convention.
 * Empty on POSIX, where there is only one.
 */
#if defined(_WIN32)
#define BV_CALL __cdecl
#else
#define BV_CALL
#endif

/*
 * Marks the library's exports; everything else in it is hidden.  On Windows
 * brenvale.dll exports exactly the names of its module-definition file, and
 * a host links its import library (libbrenvale.a, or brenvale.lib made with
 * `lib /def:brenvale.def`).  Winsock is the host's: the library makes no
 * socket of its own and never calls WSAStartup, so the host calls it before
 * it creates sockets through the upper interface.
 */
#if defined(_WIN32)
#if defined(BRENVALE_BUILDING)
#define BV_EXPORT __declspec(dllexport)
#else
#define BV_EXPORT __declspec(dllimport)
#endif
#else
#define BV_EXPORT __attribute__((visibility("default")))
#endif

/* A socket handle: 32 bits, -1 meaning none.  Winsock's SOCKET is
 * pointer-sized, which is 32 bits on the x86 target, so its values pass
 * through unchanged (INVALID_SOCKET is -1 here). */
typedef int32_t SocketHandle;
#define SOCKET_NONE ((SocketHandle)-1)

/* IPv4 socket address in the sockets layout (sockaddr_in), 16 bytes. */
typedef struct SocketAddressIn {
    uint16_t family;     /* 2 for IPv4 */
    uint16_t port;       /* network byte order */
    uint32_t address;    /* network byte order */
    uint8_t zero[8];
} SocketAddressIn;

#define ADDRESS_FAMILY_INET 2
#define SOCKET_TYPE_STREAM 1

/*
 * Host entry in the sockets layout (the Winsock hostent): name, alias list,
 * 16-bit address type, 16-bit address length, null-terminated list of
 * pointers to addresses in network order.  Owned by whoever returned it.
 */
typedef struct HostEntry {
    char *name;
    char **aliases;
    int16_t addressType;
    int16_t addressLength;
    char **addressList;
} HostEntry;

/* The 11 slots shared by the upper and the lower interface. */
typedef SocketHandle(BV_CALL *SocketOpenFn)(int32_t family, int32_t type, int32_t protocol);
typedef int32_t(BV_CALL *SocketConnectFn)(SocketHandle handle, const SocketAddressIn *address,
                                          int32_t length);
typedef void(BV_CALL *SocketReservedFn)(void);
typedef int32_t(BV_CALL *SocketSendFn)(SocketHandle handle, const char *data, int32_t length,
                                       int32_t flags);
typedef int32_t(BV_CALL *SocketRecvFn)(SocketHandle handle, char *buffer, int32_t length,
                                       int32_t flags);
typedef int32_t(BV_CALL *SocketCloseFn)(SocketHandle handle);
typedef HostEntry *(BV_CALL *HostByNameFn)(const char *name);
/* address: 4 bytes of IPv4 address in network order. */
typedef char *(BV_CALL *NameOfAddressFn)(const uint8_t *address);
typedef SocketHandle(BV_CALL *AfterConnectFn)(SocketHandle handle);

/*
 * The lower interface, as the library calls it: slots 0, 1, 3, 5, 7 and 10
 * are required (called untested), slot 8 whenever connect must resolve a
 * name, slot 9 is optional; 2, 4 and 6 are never called.  Failures return -1
 * with a Winsock number in the thread's last error; would-block is 10035
 * (a connect in progress included).  The library switches a connected lower
 * socket to non-blocking mode.
 *
 * The upper interface (SSLGetInterface):
 *   socket   the lower socket's handle, so a host may wait on it; type 1
 *            (stream) only, else 10044; 10093 before SSLEnsureStarted has
 *            succeeded; 10055 out of memory; a failing lower socket call
 *            leaves its own error.
 *   connect  reads the port and the IPv4 address of the destination (network
 *            order; a pseudo address from hostByName included) and returns
 *            when the handshake has ended: 0, or -1 with the code.  The peer
 *            follows the gateway mode (SSLSetGateway).  The wait for the
 *            lower connection has no limit of its own (the lower interface's
 *            connect may bound it).  A failed connect leaves the socket open:
 *            close it.
 *   send     runs until the lower interface has taken every byte; the number
 *            of bytes taken, or -1.
 *   recv     bytes already decrypted are returned at once, without reading
 *            the lower socket, so bytes can wait here that a poll of the
 *            lower socket does not see: a host drains recv before it waits on
 *            the socket.  A recv that returns fewer bytes than asked has left
 *            nothing waiting.  With nothing waiting, recv asks the toolkit,
 *            which may wait inside the call for the next record (the idle
 *            routine runs meanwhile; the OpenSSL toolkit waits for the first
 *            plaintext unless the start option VARNEX_START_READ_RETURNS,
 *            varnex.h, tells it not to), and gives -1 with 10035 when it
 *            delivered nothing
 *            (also when the wait for the first reply to the first data sent
 *            ran out of time).
 *            0 is the end of the stream: the peer's close alert, or the peer
 *            closed the connection.  On that 0 the thread's last error says
 *            which: 0 after the close alert; 10054 (WSA_E_CONNRESET) when
 *            the connection ended without it, so the stream may have been
 *            cut short (by the server, or by anyone on the path).
 *   close    sends the close alert when the connection is up, then reads
 *            what the server still sends, up to its own close alert (bounded
 *            by the time-out and a MiB), so the lower socket holds no unread
 *            bytes when it is closed: unread bytes (TLS 1.3 session tickets)
 *            would turn the close into a reset that throws away the tail of
 *            what was sent.  Then the lower close; its result, or -1 with
 *            1000000 + status when the alert failed (the socket is closed and
 *            released all the same).
 *   hostByName  "localhost" and the machine's own name (gethostname) are
 *            resolved at once through the lower slot 8.  Any other name is
 *            not looked up: it is recorded and answered with the pseudo
 *            address 0.0.0.n (n from 1 to 127), which connect turns back into
 *            the name, so a relay gateway resolves it.  The entry is valid
 *            until the next call; null with 10055 once 127 names are
 *            recorded.
 *   nameOfAddress  the name behind a pseudo address, else the lower slot 9.
 * Slots 4 and 6 behave as 3 and 5; slots 2 and 10 are null.  Every call on
 * one socket must come from one thread at a time.
 */
typedef struct SocketInterface {
    SocketOpenFn socket;            /* 0 */
    SocketConnectFn connect;        /* 1: -1 with 10035 means in progress (lower) */
    SocketReservedFn reserved;      /* 2: never called, null in the upper table */
    SocketSendFn send;              /* 3 */
    SocketSendFn sendAgain;         /* 4: second send entry */
    SocketRecvFn recv;              /* 5: 0 when the peer closed */
    SocketRecvFn recvAgain;         /* 6: second recv entry */
    SocketCloseFn close;            /* 7 */
    HostByNameFn hostByName;        /* 8 */
    NameOfAddressFn nameOfAddress;  /* 9 */
    AfterConnectFn afterConnect;    /* 10: handle to use after connect; null upper */
} SocketInterface;

#define SOCKET_INTERFACE_SLOTS 11

/*
 * The host's idle routine: called with 10 (milliseconds) on every
 * would-block of the lower socket, on the thread that called the library;
 * its result is ignored.  It should wait until the socket is ready (at most
 * that long) rather than return at once.  Each call counts as 10 ms against
 * the time-out, however long it takes.  It may close the socket to cancel
 * the call in progress (see SSLGetInterface).
 */
typedef int32_t(BV_CALL *IdleCallback)(int32_t milliseconds);

/*
 * Error tables.  Each row is X(name, number, meaning); the tables make the
 * constants here and the texts of brenvaleErrorText (brenvale_host.h), so a
 * number and its meaning are written once.  The constants are enumerators of
 * a signed 32-bit type, as the codes of SSLGetLastError are.
 */
#define BV_ERROR_CONSTANT(name, number, meaning) name = number,
#ifdef __cplusplus
#define BV_ERROR_ENUM(type, table) enum type : int32_t { table(BV_ERROR_CONSTANT) }
#else
#define BV_ERROR_ENUM(type, table) enum type { table(BV_ERROR_CONSTANT) }
#endif

/* Winsock numbers, used where a socket would give them: by the library, by a
 * lower interface (the POSIX one maps errno onto these) and by a resolver. */
#define BV_WINSOCK_ERRORS(X)                                                               \
    X(WSA_E_INTR, 10004, "the call was cancelled: the socket was closed while it ran")     \
    X(WSA_E_ACCES, 10013, "permission denied")                                             \
    X(WSA_E_FAULT, 10014, "a bad address or buffer was given")                             \
    X(WSA_E_INVAL, 10022, "an invalid argument")                                           \
    X(WSA_E_MFILE, 10024, "too many open sockets")                                         \
    X(WSA_E_WOULDBLOCK, 10035, "the operation would block; try again when ready")          \
    X(WSA_E_INPROGRESS, 10036, "another call on this socket is in progress")                \
    X(WSA_E_ALREADY, 10037, "an operation is already in progress")                         \
    X(WSA_E_NOTSOCK, 10038, "not a socket")                                                \
    X(WSA_E_DESTADDRREQ, 10039, "a destination address is required")                       \
    X(WSA_E_MSGSIZE, 10040, "the message is too long")                                     \
    X(WSA_E_PROTOTYPE, 10041, "the protocol does not fit the socket type")                 \
    X(WSA_E_NOPROTOOPT, 10042, "the socket option is not supported")                       \
    X(WSA_E_PROTONOSUPPORT, 10043, "protocol not supported")                               \
    X(WSA_E_SOCKTNOSUPPORT, 10044, "socket type not supported (only streams are)")         \
    X(WSA_E_OPNOTSUPP, 10045, "the operation is not supported")                            \
    X(WSA_E_PFNOSUPPORT, 10046, "protocol family not supported")                           \
    X(WSA_E_AFNOSUPPORT, 10047, "address family not supported")                            \
    X(WSA_E_ADDRINUSE, 10048, "address already in use")                                    \
    X(WSA_E_ADDRNOTAVAIL, 10049, "the address is not available")                           \
    X(WSA_E_NETDOWN, 10050, "the network is down (or the system failed)")                  \
    X(WSA_E_NETUNREACH, 10051, "the network is unreachable")                               \
    X(WSA_E_NETRESET, 10052, "the network dropped the connection")                         \
    X(WSA_E_CONNABORTED, 10053, "the connection was aborted")                              \
    X(WSA_E_CONNRESET, 10054, "the connection was reset by the peer")                      \
    X(WSA_E_NOBUFS, 10055, "no buffer space (out of memory)")                              \
    X(WSA_E_ISCONN, 10056, "the socket is already connected")                              \
    X(WSA_E_NOTCONN, 10057, "the socket is not connected")                                 \
    X(WSA_E_SHUTDOWN, 10058, "the connection has been shut down")                          \
    X(WSA_E_TOOMANYREFS, 10059, "too many references")                                     \
    X(WSA_E_TIMEDOUT, 10060, "the connection timed out")                                   \
    X(WSA_E_CONNREFUSED, 10061, "the connection was refused")                              \
    X(WSA_E_LOOP, 10062, "too many levels of symbolic links")                              \
    X(WSA_E_NAMETOOLONG, 10063, "the name is too long")                                    \
    X(WSA_E_HOSTDOWN, 10064, "the host is down")                                           \
    X(WSA_E_HOSTUNREACH, 10065, "no route to the host")                                    \
    X(WSA_NOTINITIALISED, 10093, "the sockets layer is not started")                       \
    X(WSA_HOST_NOT_FOUND, 11001, "the host is not known")                                  \
    X(WSA_TRY_AGAIN, 11002, "the name server did not answer; try again")                   \
    X(WSA_NO_RECOVERY, 11003, "the name server failed")                                    \
    X(WSA_NO_DATA, 11004, "the name has no IPv4 address")

/* The library's own codes, above the Winsock range.  Connect maps its lower
 * errors 10061, 10051 and 10060 onto 1100000, 1100001 and 1100002.
 * ERR_TOOLKIT_INCOMPLETE is a result of SSLEnsureStarted, not a last error;
 * it lies outside every toolkit's status range, so it cannot be taken for a
 * status the toolkit gave. */
#define BV_LIBRARY_ERRORS(X)                                                               \
    X(ERR_GATEWAY_LOOKUP, 1000040, "no address was found for the name")                    \
    X(ERR_CONNECTION_FAILED, 1100000,                                                      \
      "the connection was refused, or closed by the peer during the handshake")            \
    X(ERR_NETWORK_UNREACHABLE, 1100001, "the peer's network cannot be reached")            \
    X(ERR_CONNECT_TIMED_OUT, 1100002, "the connection attempt timed out")                  \
    X(ERR_TOOLKIT_INCOMPLETE, 1100003,                                                     \
      "the TLS toolkit left an entry point the library needs empty: it was not started")

BV_ERROR_ENUM(BrenvaleWinsockError, BV_WINSOCK_ERRORS);
BV_ERROR_ENUM(BrenvaleLibraryError, BV_LIBRARY_ERRORS);

/*
 * ERR_TOOLKIT_BASE + status: a toolkit call failed with that status; connect
 * reports the handshake's, send Write's, recv Read's, close Close's.  The
 * statuses are the toolkit's (brenvale_toolkit.h for those the library gives
 * a meaning, varnex.h for those of this tree's toolkits).  Those a host acts on:
 *   1000004  the transport failed: the peer went away, or a wait ran out of
 *            time during the handshake.
 *   1000059  the server's certificate is for another name.
 *   1000062  the relay gateway wants credentials and closed the connection:
 *            connect again (a new socket), and the credentials are sent with
 *            the first request.
 * A send or recv whose lower call failed returns -1 and leaves the lower
 * interface's own error in place.
 */
#define ERR_TOOLKIT_BASE 1000000
#define CLIENT_ERROR_OFFSET 1200        /* SSLtoclienterror adds it */

/*
 * SSLEnsureStarted: starts the library once; 0 when it is started (now or
 * earlier), and then the thread's last error is set to *errorCell (a null
 * cell reads as 0).
 *   - Every call stores the time-out, raised to at least 5000 ms, and the
 *     idle routine (null allowed).  The time-out bounds the handshake's waits
 *     (and they never exceed 30000 ms), the wait for the first reply after
 *     the handshake and the wait for the first reply after the first data
 *     sent; it counts 10 ms per would-block, however long the idle routine
 *     takes.  Later waits are unbounded: close the socket to cancel one.
 *   - A call made while the library is not started empties the credential
 *     store, whether it then succeeds or fails: set credentials, CAs and
 *     options after it.  The first success builds the toolkit table,
 *     initialises the toolkit, creates its context, hands startOption to the
 *     toolkit's StartOption slot, and registers the name check, the
 *     credential prompt and the address lookup.
 *   - Failure: 9 (out of memory, no context, or the start option refused),
 *     1100003 (ERR_TOOLKIT_INCOMPLETE: the toolkit's table lacks an entry
 *     point that brenvale_toolkit.h marks REQUIRED; checked right after the
 *     table is filled, before any of it is called), or the toolkit's status
 *     unchanged.  The library stays not started; the next call tries
 *     again.  There is no stop: once started, the library stays started,
 *     and later calls change only the time-out and the idle routine.
 */
BV_EXPORT int32_t BV_CALL SSLEnsureStarted(const int32_t *errorCell, int32_t startOption,
                                           uint32_t timeoutMs, IdleCallback idle);

/* SSLSetLowerInterface copies the host's 11 slots (null is ignored).  Each
 * socket takes its own copy when it is created, so a later call reaches only
 * sockets created after it.  SSLGetLowerInterface returns the stored copy
 * itself. */
BV_EXPORT void BV_CALL SSLSetLowerInterface(const SocketInterface *lower);
BV_EXPORT SocketInterface *BV_CALL SSLGetLowerInterface(void);

/* The calling thread's last error, shared with the lower interface.
 * SSLSetLastError also keeps the code in a cell of the library's state; no
 * export returns that cell (SSLGetLastError reads the thread's value). */
BV_EXPORT void BV_CALL SSLSetLastError(int32_t code);
BV_EXPORT int32_t BV_CALL SSLGetLastError(void);

/* Releases a block made by the library's allocator. */
BV_EXPORT void BV_CALL SSLfree(void *block);

/* code + 1200 (CLIENT_ERROR_OFFSET), the host's own error numbering. */
BV_EXPORT int32_t BV_CALL SSLtoclienterror(int32_t code);

/*
 * SSLSetGateway chooses how connections run:
 *   a host name  to that relay gateway on the port; the gateway is asked for
 *                the destination during the handshake, and resolves it
 *   "*"          straight to the destination's address on the port, where
 *                the same gateway runs
 *   "!"          straight to the destination on its own port; a plain TLS
 *                handshake, and the port is not used
 * A null or empty name is "*"; port 0 is 443 (only the low 16 bits count).
 * Results:
 *   0   stored.  Any gateway but "*" also becomes the expected server name
 *       (SSLSetCommonName): through a relay gateway the TLS session is the
 *       gateway's.  "*" leaves that name as it was.
 *   3   stored, but the name cannot serve as a server name ("!", a dotted
 *       IPv4 address, a name without a dot): the expected name is emptied,
 *       so set it after this call.
 *   -1 or 1  refused, nothing changed: the gateway was locked (lock nonzero)
 *       by an earlier call and this one does not lock; the sign compares the
 *       stored name with "*" ("!" gives -1).  A locking call is always taken;
 *       a locked "*" takes any call.  -1 also for a name of 512 characters or
 *       more.
 */
BV_EXPORT int32_t BV_CALL SSLSetGateway(const char *name, int32_t port, int32_t lock);
/* Writes the gateway name (null while never set) and the port (443 by
 * default) through the pointers that are not null. */
BV_EXPORT void BV_CALL SSLGetGateway(const char **name, uint16_t *port);
/* 0 when the gateway is "*", else the sign of its comparison with "*" (-1
 * for "!").  A gateway never set becomes "*" here. */
BV_EXPORT int32_t BV_CALL SSLIsDistinctGateway(void);

/*
 * SSLSetCommonName: the name the server's certificate must carry, for every
 * later handshake (letter case of A to Z aside, the whole name; the OpenSSL
 * toolkit also takes a wildcard certificate for one left-most label).
 *   0   stored.
 *   3   refused: no dot in it ("localhost"), a dotted IPv4 address, or 512
 *       characters or more.  The name is emptied, and no certificate matches
 *       until a usable one is set.
 * Null removes the name check once the library is started (the chain is
 * still verified) and returns 0.
 * SSLGetCommonName: the stored name, or null while it is empty.
 */
BV_EXPORT int32_t BV_CALL SSLSetCommonName(const char *name);
BV_EXPORT const char *BV_CALL SSLGetCommonName(void);

/*
 * Security options.  Before a successful SSLEnsureStarted, and with a
 * toolkit that lacks the slot, the three setters return 0 and do nothing.
 *   SSLSetProtocolVersion  1 ("ssl"), 2 ("tls"), 3 ("detect"); 2 and 3 give
 *       the toolkit 3, 1 gives 1, anything else 0.  Handed to the toolkit
 *       again before every connect.  The OpenSSL toolkit: 1 and 3 offer
 *       TLS 1.2 and 1.3, 0 TLS 1.3 alone.
 *   SSLSetCipherSuites  0 "COM", 1 "GOV", 2 "ALL"; any other number 3.
 *   SSLSetCAs  two values handed to the toolkit, the second first; their
 *       meaning is the toolkit's.  The OpenSSL toolkit: first the path of a
 *       PEM bundle, second the path of a hashed CA folder (c_rehash); either
 *       may be 0; both 0 restore the system trust store.
 *   The toolkit's status otherwise (SetCAs's 73 counts as 0).
 */
BV_EXPORT int32_t BV_CALL SSLSetProtocolVersion(int32_t protocol);
BV_EXPORT int32_t BV_CALL SSLSetCipherSuites(int32_t group);
BV_EXPORT int32_t BV_CALL SSLSetCAs(uintptr_t first, uintptr_t second);

/*
 * Session queries.  Strength: the negotiated cipher's strength in bits;
 * packet overhead: the bytes one record adds to its plaintext (21 when the
 * toolkit cannot say).  Both 0 for a handle without a secure socket, or
 * before the handshake.  Each query keeps its answer, which the cached
 * exports return without asking the toolkit.  The strength range is the
 * toolkit's (the OpenSSL toolkit: weakest bits in the low 16 bits,
 * strongest in the high 16), asked again while it is 0.
 */
BV_EXPORT uint16_t BV_CALL SSLGetSessionStrength(SocketHandle handle);
BV_EXPORT uint16_t BV_CALL SSLGetCachedSessionStrength(void);
BV_EXPORT int32_t BV_CALL SSLGetStrengthRange(void);
BV_EXPORT uint16_t BV_CALL SSLGetSessionPacketOverhead(SocketHandle handle);
BV_EXPORT uint16_t BV_CALL SSLGetCachedSessionPacketOverhead(void);

/* Names of the option numbers and back, ASCII letter case ignored; an
 * unknown text or number gives the last entry ("ALL", 2; "detect", 3).  The
 * texts are constants: never release them. */
BV_EXPORT int32_t BV_CALL SSLcipherstonum(const char *text);
BV_EXPORT const char *BV_CALL SSLcipherstoname(int32_t group);
BV_EXPORT int32_t BV_CALL SSLprotocolstonum(const char *text);
BV_EXPORT const char *BV_CALL SSLprotocolstoname(int32_t protocol);

/*
 * Stored credentials, for a relay gateway that asks.  The password travels in
 * scrambled form only (the host library's password_scrambler.h makes and
 * reads it).  SSLSetCredentials stores at most 260 characters of each (null
 * empties it).  SSLGetCredentials copies each into its buffer (at most
 * length - 1 characters and a terminator; only the low 16 bits of a length
 * count; nothing into a null buffer or one of length 0) and then empties the
 * store: a get is a take.  It returns 0.
 */
BV_EXPORT void BV_CALL SSLSetCredentials(const char *userName, const char *scrambledPassword);
BV_EXPORT int32_t BV_CALL SSLGetCredentials(char *userName, uint32_t userNameLength,
                                            char *scrambledPassword, uint32_t passwordLength);

/*
 * SSLGetInterface fills the host's table with the upper interface and returns
 * it; it needs no start-up.
 * A host cancels a connection by closing its socket (slot 7) from the idle
 * routine, from a window message handled while connect waits, or from the
 * credential dialog: the close takes effect at once, and the connect, send,
 * receive or close in progress on that socket returns -1 with 10004
 * (WSA_E_INTR) in the thread's last error.
 * From the same places, a connect, send or receive on the socket whose call
 * is in progress is refused at once: -1 with 10036 (WSA_E_INPROGRESS) in the
 * thread's last error, as Winsock refuses a call while a blocking one runs.
 * It changes nothing, the call in progress goes on unharmed, and the host
 * tries again once that call has returned.  Calls on other sockets work.
 */
BV_EXPORT SocketInterface *BV_CALL SSLGetInterface(SocketInterface *table);

#ifdef __cplusplus
}
#endif

#endif

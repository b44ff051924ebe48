/*
 * brenvale: secure (TLS) stream sockets in the shape of the host's own
 * socket interface.
 *
 * A host stores its lower interface (plain sockets, or another layer) with
 * SSLSetLowerInterface, starts the library with SSLEnsureStarted and fetches
 * the upper interface with SSLGetInterface.  The upper interface has the same
 * 11 slots as the lower one; its connect, send, receive and close run a TLS
 * session over the lower socket.
 *
 * Failures of the upper interface follow socket conventions: -1, with the
 * reason in the calling thread's last error (SSLGetLastError) and, for a socket
 * that exists, in its pending error.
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

typedef struct SocketInterface {
    SocketOpenFn socket;            /* 0 */
    SocketConnectFn connect;        /* 1: -1 with 10035 means in progress */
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

/* Called with 10 (milliseconds) on every would-block wait; result ignored. */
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
 * errors 10051, 10060 and 10061 onto the last three. */
#define BV_LIBRARY_ERRORS(X)                                                               \
    X(ERR_GATEWAY_LOOKUP, 1000040, "no address was found for the name")                    \
    X(ERR_CONNECTION_FAILED, 1100000,                                                      \
      "the connection was refused, or closed by the peer during the handshake")            \
    X(ERR_NETWORK_UNREACHABLE, 1100001, "the peer's network cannot be reached")            \
    X(ERR_CONNECT_TIMED_OUT, 1100002, "the connection attempt timed out")

BV_ERROR_ENUM(BrenvaleWinsockError, BV_WINSOCK_ERRORS);
BV_ERROR_ENUM(BrenvaleLibraryError, BV_LIBRARY_ERRORS);

#define ERR_TOOLKIT_BASE 1000000        /* plus a toolkit status */
#define CLIENT_ERROR_OFFSET 1200        /* SSLtoclienterror adds it */

/* Start-up, interfaces and errors. */
BV_EXPORT int32_t BV_CALL SSLEnsureStarted(const int32_t *errorCell, int32_t startOption,
                                           uint32_t timeoutMs, IdleCallback idle);
BV_EXPORT void BV_CALL SSLSetLowerInterface(const SocketInterface *lower);
BV_EXPORT SocketInterface *BV_CALL SSLGetLowerInterface(void);
BV_EXPORT void BV_CALL SSLSetLastError(int32_t code);
BV_EXPORT int32_t BV_CALL SSLGetLastError(void);
BV_EXPORT void BV_CALL SSLfree(void *block);
BV_EXPORT int32_t BV_CALL SSLtoclienterror(int32_t code);

/* Gateway ("*", "!" or a relay host name) and expected server name. */
BV_EXPORT int32_t BV_CALL SSLSetGateway(const char *name, int32_t port, int32_t lock);
BV_EXPORT void BV_CALL SSLGetGateway(const char **name, uint16_t *port);
BV_EXPORT int32_t BV_CALL SSLIsDistinctGateway(void);
BV_EXPORT int32_t BV_CALL SSLSetCommonName(const char *name);
BV_EXPORT const char *BV_CALL SSLGetCommonName(void);

/* Security options and session queries. */
BV_EXPORT int32_t BV_CALL SSLSetProtocolVersion(int32_t protocol);
BV_EXPORT int32_t BV_CALL SSLSetCipherSuites(int32_t group);
BV_EXPORT int32_t BV_CALL SSLSetCAs(uintptr_t first, uintptr_t second);
BV_EXPORT uint16_t BV_CALL SSLGetSessionStrength(SocketHandle handle);
BV_EXPORT uint16_t BV_CALL SSLGetCachedSessionStrength(void);
BV_EXPORT int32_t BV_CALL SSLGetStrengthRange(void);
BV_EXPORT uint16_t BV_CALL SSLGetSessionPacketOverhead(SocketHandle handle);
BV_EXPORT uint16_t BV_CALL SSLGetCachedSessionPacketOverhead(void);
BV_EXPORT int32_t BV_CALL SSLcipherstonum(const char *text);
BV_EXPORT const char *BV_CALL SSLcipherstoname(int32_t group);
BV_EXPORT int32_t BV_CALL SSLprotocolstonum(const char *text);
BV_EXPORT const char *BV_CALL SSLprotocolstoname(int32_t protocol);

/* Stored credentials; the password travels in scrambled form only.
 * Only the low 16 bits of each buffer length are used. */
BV_EXPORT void BV_CALL SSLSetCredentials(const char *userName, const char *scrambledPassword);
BV_EXPORT int32_t BV_CALL SSLGetCredentials(char *userName, uint32_t userNameLength,
                                            char *scrambledPassword, uint32_t passwordLength);

/* Fills the host's table with the upper interface and returns it.
 * A host cancels a connection by closing its socket (slot 7) from the idle
 * routine, from a window message handled while connect waits, or from the
 * credential dialog: the close takes effect at once, and the connect, send,
 * receive or close in progress on that socket returns -1 with 10004
 * (WSA_E_INTR) in the thread's last error. */
BV_EXPORT SocketInterface *BV_CALL SSLGetInterface(SocketInterface *table);

#ifdef __cplusplus
}
#endif

#endif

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

/* Calling convention of every table slot and export; empty on POSIX. */
#ifndef BV_CALL
#define BV_CALL
#endif

/* Marks the library's exports; everything else in it is hidden. */
#if defined(_WIN32)
#if defined(BRENVALE_BUILDING)
#define BV_EXPORT __declspec(dllexport)
#else
#define BV_EXPORT __declspec(dllimport)
#endif
#else
#define BV_EXPORT __attribute__((visibility("default")))
#endif

/* A socket handle: 32 bits, -1 meaning none. */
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

/* Error codes seen by the host. */
#define ERR_TOOLKIT_BASE 1000000        /* plus a toolkit status */
#define ERR_GATEWAY_LOOKUP 1000040      /* no address for a name */
#define ERR_CONNECTION_FAILED 1100000   /* refused, or peer closed during connect */
#define ERR_NETWORK_UNREACHABLE 1100001
#define ERR_CONNECT_TIMED_OUT 1100002
#define CLIENT_ERROR_OFFSET 1200

/* Winsock numbers used where a socket would give them. */
#define WSA_E_INTR 10004
#define WSA_E_WOULDBLOCK 10035
#define WSA_E_NOTSOCK 10038
#define WSA_E_SOCKTNOSUPPORT 10044
#define WSA_E_NETUNREACH 10051
#define WSA_E_NOBUFS 10055
#define WSA_E_TIMEDOUT 10060
#define WSA_E_CONNREFUSED 10061
#define WSA_NOTINITIALISED 10093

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

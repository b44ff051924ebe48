/*
 * brenvale_host: what a host needs on this platform without writing socket
 * glue (libbrenvale_host.so on POSIX; on Windows brenvale_host.dll, over
 * Winsock, which a C or MSVC host links through its import library).
 *
 * hostLowerInterface() is a lower interface over plain sockets (POSIX
 * descriptors, IPv6 as well as IPv4; or Winsock sockets, IPv4), to hand to
 * SSLSetLowerInterface.  Its
 * slots behave as the library calls them: -1 on failure with a Winsock number
 * in the thread's last error (through posixSetLastError on POSIX, Winsock's
 * own on Windows, so SSLGetLastError sees it): 10035 for would-block and for
 * a connect in progress, 10061 refused, 10051 unreachable, 10060 timed out,
 * 10054 reset, and the rest mapped one to one.  Host entries come in the
 * sockets layout (HostEntry), valid until the calling thread's next lookup.
 * Its close shuts the sending side and reads what the peer still sends until
 * the peer ends its side (for 2 s at most) before it closes, so unread bytes
 * cannot turn the close into a reset that throws away our last bytes.
 *
 * hostIdle is the idle routine to hand to SSLEnsureStarted: it waits until the
 * socket whose last send or receive on this thread would have blocked is
 * ready, for at most the given milliseconds, so a wait never spins the CPU and
 * ends as soon as there is something to do.
 *
 * On Windows the host starts Winsock (WSAStartup) before the first call.  A
 * connect there always waits for the connection, for 30 s at most, and leaves
 * the socket blocking: Winsock cannot tell whether a host made a socket
 * non-blocking, so a socket the host switched gets no 10035 from connect.
 */
#ifndef BRENVALE_HOST_H
#define BRENVALE_HOST_H

#include <stdint.h>

#include "brenvale.h"

#ifdef __cplusplus
extern "C" {
#endif

#if defined(_WIN32)
#define BV_HOST_API /* Windows: the DLL exports these through its .def */
#else
#define BV_HOST_API __attribute__((visibility("default")))
#endif

/* The plain-sockets lower interface: a constant table of the 11 slots. */
BV_HOST_API const SocketInterface *BV_CALL hostLowerInterface(void);

/*
 * Names the lower lookup (slot 8) answers from this map before it asks the
 * system resolver, as curl's --resolve does.  Adding a name again replaces its
 * address; names compare without regard to ASCII letter case.  Returns 0, or
 * The address is dotted IPv4, or IPv6 bare or in brackets ("::1", "[::1]").
 * -1 with 10022 in the thread's last error for a null, empty or overlong name
 * or an address of neither form, and with 10055 when the map is full.
 */
BV_HOST_API int32_t BV_CALL hostResolveAdd(const char *name, const char *addressText);
BV_HOST_API void BV_CALL hostResolveClear(void);

/*
 * The bound of the lower connect on a blocking socket, in milliseconds, for
 * every thread (30000 until set; 0 counts as 1).  A connection not made in
 * that time fails with 10060, which the library reports as 1100002.
 */
BV_HOST_API void BV_CALL hostSetConnectTimeout(uint32_t milliseconds);

#if !defined(_WIN32)
/*
 * A name with IPv6 addresses is answered by the lookup (slot 8) with an
 * address in 240.0.0.0/4 that stands for it, and the connect to that address
 * races the name's IPv6 and IPv4 addresses (happy eyeballs, RFC 8305) within
 * the connect's bound; the socket connected first is put behind the handle,
 * which stays the same.  A name with IPv4 addresses alone is answered as
 * before.  While it races, the connect waits with the routines set here,
 * process-wide; by default it polls on the calling thread.  wait: until one
 * of the count descriptors (at most 2) is writable or failed, or the
 * monotonic clock (CLOCK_MONOTONIC, milliseconds) reaches deadlineMs; sets
 * ready[k] nonzero for each one that is.  forget: before a descriptor it
 * waited on is closed.  Null routines give back the default.
 */
typedef void (*HostRaceWait)(const int32_t *fds, int16_t *ready, int32_t count, int64_t deadlineMs);
typedef void (*HostRaceForget)(int32_t fd);
BV_HOST_API void hostSetRaceWaiter(HostRaceWait wait, HostRaceForget forget);
#endif

/* The idle routine; always returns 0. */
BV_HOST_API int32_t BV_CALL hostIdle(int32_t milliseconds);

/*
 * The meaning in words of a code read with SSLGetLastError: a Winsock number,
 * one of the library's ERR_* codes, or 1000000 + a toolkit status (those the
 * library itself gives and those of this tree's toolkits, varnex.h).  A
 * constant text, never null; "unexpected failure" for a code it does not know.
 */
BV_HOST_API const char *BV_CALL brenvaleErrorText(int32_t code);

#ifdef __cplusplus
}
#endif

#endif

// The listening sockets' addresses, IPv4 or IPv6, and how addresses are
// written in log lines: "127.0.0.1:8080", "[::1]:8080".  Shared by the
// client's --listen and the service's listen key.
#pragma once

#include <stdint.h>

#if defined(_WIN32)
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include <string>

#include "option_values.h"

// address (dotted IPv4, or IPv6 without brackets) and port as a socket
// address; false when address is neither.
inline bool listenSocketAddress(const std::string &address, uint16_t port, sockaddr_storage *at,
                                socklen_t *length) {
    *at = sockaddr_storage{};
    sockaddr_in *four = (sockaddr_in *)at;
    if (inet_pton(AF_INET, address.c_str(), &four->sin_addr) == 1) {
        four->sin_family = AF_INET;
        four->sin_port = htons(port);
        *length = sizeof *four;
        return true;
    }
    sockaddr_in6 *six = (sockaddr_in6 *)at;
    if (inet_pton(AF_INET6, address.c_str(), &six->sin6_addr) != 1) return false;
    six->sin6_family = AF_INET6;
    six->sin6_port = htons(port);
    *length = sizeof *six;
    return true;
}

#if !defined(_WIN32)
// A listening socket, non-blocking, bound and listening; -1 with errno.  An
// IPv6 one takes IPv6 alone (as nginx's listen does by default): "[::]" and
// "0.0.0.0" on one port are two listeners, the same on every system whatever
// its own default.
inline int openListeningSocket(const sockaddr_storage &at, socklen_t length, int backlog) {
    int listener = socket(at.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (listener < 0) return -1;
    int on = 1;
    setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    if (at.ss_family == AF_INET6) setsockopt(listener, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on);
    if (bind(listener, (const sockaddr *)&at, length) == 0 && listen(listener, backlog) == 0)
        return listener;
    int error = errno;
    close(listener);
    errno = error;
    return -1;
}
#endif

// A peer's socket address as hostPortText writes one: "[::1]:50312".
inline std::string endpointText(const sockaddr_storage &from) {
    char text[INET6_ADDRSTRLEN] = "?";
    if (from.ss_family == AF_INET6) {
        const sockaddr_in6 &six = (const sockaddr_in6 &)from;
        inet_ntop(AF_INET6, &six.sin6_addr, text, sizeof text);
        return hostPortText(text, ntohs(six.sin6_port));
    }
    const sockaddr_in &four = (const sockaddr_in &)from;
    inet_ntop(AF_INET, &four.sin_addr, text, sizeof text);
    return hostPortText(text, ntohs(four.sin_port));
}

// Started by a program that passes sockets the way systemd does: prints what
// systemdActivatedSockets takes ("name@descriptor:port" each, the port the
// socket listens on) and whether the variables are gone after it.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/socket.h>

#include "systemd.h"

int main() {
    for (const auto &[name, fd] : systemdActivatedSockets()) {
        sockaddr_in address {};
        socklen_t length = sizeof(address);
        getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length);
        printf("%s@%d:%u ", name.c_str(), fd, ntohs(address.sin_port));
    }
    bool gone = !getenv("LISTEN_PID") && !getenv("LISTEN_FDS") && !getenv("LISTEN_FDNAMES");
    printf("%s\n", gone ? "unset" : "still set");
    return 0;
}

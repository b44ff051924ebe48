/* Preloaded into brenvale-connect by forwarder_test.sh: a system resolver
 * that takes 1.5 s to answer for any name ending in ".slow.test", which it
 * answers with 127.0.0.1; every other name goes to the real resolver at
 * once. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <netdb.h>
#include <string.h>
#include <time.h>

static const char SLOW_SUFFIX[] = ".slow.test";

static int isSlow(const char *name) {
    size_t length = name != NULL ? strlen(name) : 0;
    size_t suffix = sizeof SLOW_SUFFIX - 1;
    return length > suffix && strcmp(name + length - suffix, SLOW_SUFFIX) == 0;
}

int getaddrinfo(const char *node, const char *service, const struct addrinfo *hints,
                struct addrinfo **found) {
    typedef int (*Lookup)(const char *, const char *, const struct addrinfo *, struct addrinfo **);
    Lookup real = (Lookup)dlsym(RTLD_NEXT, "getaddrinfo");
    if (isSlow(node)) {
        struct timespec pause = {1, 500000000};
        while (nanosleep(&pause, &pause) != 0) {
        }
        node = "127.0.0.1";
    }
    return real(node, service, hints, found);
}

/* Preloaded into brenvale-connect by ipv6_test.sh: a system resolver that
 * answers any name ending in ".dual.test" with ::1 and 127.0.0.1 (as many
 * names have an AAAA and an A record), and "localhost" so too (as Debian's
 * hosts file has it), in the family the caller asks for;
 * every other name goes to the real resolver.  The lists of the two real
 * lookups are joined: glibc frees an answer entry by entry. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <netdb.h>
#include <string.h>
#include <sys/socket.h>

static const char DUAL_SUFFIX[] = ".dual.test";

typedef int (*Lookup)(const char *, const char *, const struct addrinfo *, struct addrinfo **);

static int isDual(const char *name) {
    size_t length = name != NULL ? strlen(name) : 0;
    size_t suffix = sizeof DUAL_SUFFIX - 1;
    if (name != NULL && strcasecmp(name, "localhost") == 0) return 1;
    return length > suffix && strcasecmp(name + length - suffix, DUAL_SUFFIX) == 0;
}

static struct addrinfo *lastOf(struct addrinfo *list) {
    while (list->ai_next != NULL) list = list->ai_next;
    return list;
}

int getaddrinfo(const char *node, const char *service, const struct addrinfo *hints,
                struct addrinfo **found) {
    Lookup real = (Lookup)dlsym(RTLD_NEXT, "getaddrinfo");
    if (!isDual(node)) return real(node, service, hints, found);
    int family = hints != NULL ? hints->ai_family : AF_UNSPEC;
    struct addrinfo asked = hints != NULL ? *hints : (struct addrinfo){0};
    struct addrinfo *six = NULL, *four = NULL;
    if (family == AF_UNSPEC || family == AF_INET6) {
        asked.ai_family = AF_INET6;
        if (real("::1", service, &asked, &six) != 0) six = NULL;
    }
    if (family == AF_UNSPEC || family == AF_INET) {
        asked.ai_family = AF_INET;
        if (real("127.0.0.1", service, &asked, &four) != 0) four = NULL;
    }
    if (six == NULL && four == NULL) return EAI_NONAME;
    if (six != NULL) lastOf(six)->ai_next = four;
    *found = six != NULL ? six : four;
    return 0;
}

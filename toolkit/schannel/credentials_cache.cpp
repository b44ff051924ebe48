// The process's credentials, one per choice of versions, suites and client
// certificate, kept until the process ends: the platform resumes a session
// only with the credentials that made it (and the same target name), so a
// handle made afresh for each connection would never resume.  Sessions
// borrow them; a handle is never freed while a session may use it.
#include <string.h>

#include "records.h"

constexpr int KEPT_MAX = 8;

struct Kept {
    CredentialsKey key;
    CredHandle credentials;
};

static SRWLOCK keptGuard = SRWLOCK_INIT;
static Kept kept[KEPT_MAX];
static int keptCount;

static bool sameKey(const CredentialsKey *a, const CredentialsKey *b) {
    return a->suites == b->suites && a->protocolVersion == b->protocolVersion &&
           a->clientCertificateGeneration == b->clientCertificateGeneration;
}

static int find(const CredentialsKey *key) {
    for (int i = 0; i < keptCount; i++)
        if (sameKey(&kept[i].key, key)) return i;
    return -1;
}

bool cachedCredentials(const CredentialsKey *key, CredHandle *credentials) {
    AcquireSRWLockShared(&keptGuard);
    int at = find(key);
    if (at >= 0) *credentials = kept[at].credentials;
    ReleaseSRWLockShared(&keptGuard);
    return at >= 0;
}

bool keepCredentials(const CredentialsKey *key, const CredHandle *credentials) {
    AcquireSRWLockExclusive(&keptGuard);
    // Another thread's may have come first: this one stays the caller's.
    bool taken = find(key) < 0 && keptCount < KEPT_MAX;
    if (taken) kept[keptCount++] = Kept{*key, *credentials};
    ReleaseSRWLockExclusive(&keptGuard);
    return taken;
}

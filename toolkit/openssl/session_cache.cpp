// The context's kept sessions: a fixed table under a lock, the least
// recently used entry making room for a new peer.
#include "session_cache.h"

#include <openssl/crypto.h>
#include <string.h>
#include <time.h>

// 64 peers.  A kept session holds the server's certificate chain besides its
// ticket, a few KiB and up to a few tens of KiB each, so the bound keeps the
// cache near a MiB at worst.  A client meets few servers within a ticket's
// lifetime (one gateway in relay mode, whatever the destination), and the
// search over a fixed table this small costs far less than the handshake it
// saves.
constexpr int SESSION_CACHE_SLOTS = 64;

struct KeptSession {
    SessionKey key;
    SSL_SESSION *session;  // null: a free slot
    int64_t notAfter;      // the last second it may be offered in
    uint64_t lastUsed;
};

struct SessionCache {
    // Sessions of one context are used, and their tickets arrive, on every
    // thread that drives a connection of that context.
    CRYPTO_RWLOCK *lock;
    uint32_t generation;
    uint64_t clock;
    KeptSession slot[SESSION_CACHE_SLOTS];
};

static void releaseSessions(SessionCache *cache) {
    for (KeptSession &kept : cache->slot) {
        SSL_SESSION_free(kept.session);
        kept.session = nullptr;
    }
}

static void freeCache(void *, void *pointer, CRYPTO_EX_DATA *, int, long, void *) {
    SessionCache *cache = (SessionCache *)pointer;
    if (cache == nullptr) return;
    releaseSessions(cache);
    CRYPTO_THREAD_lock_free(cache->lock);
    OPENSSL_free(cache);
}

static CRYPTO_ONCE indexOnce = CRYPTO_ONCE_STATIC_INIT;
static int cacheIndex = -1;

static void makeIndex() { cacheIndex = SSL_CTX_get_ex_new_index(0, nullptr, nullptr, nullptr, freeCache); }

static SessionCache *cacheOf(SSL_CTX *engine) {
    return cacheIndex < 0 ? nullptr : (SessionCache *)SSL_CTX_get_ex_data(engine, cacheIndex);
}

bool sessionCacheAttach(SSL_CTX *engine) {
    if (!CRYPTO_THREAD_run_once(&indexOnce, makeIndex) || cacheIndex < 0) return false;
    SessionCache *cache = (SessionCache *)OPENSSL_zalloc(sizeof(SessionCache));
    if (cache == nullptr) return false;
    cache->lock = CRYPTO_THREAD_lock_new();
    if (cache->lock == nullptr || SSL_CTX_set_ex_data(engine, cacheIndex, cache) != 1) {
        CRYPTO_THREAD_lock_free(cache->lock);
        OPENSSL_free(cache);
        return false;
    }
    return true;
}

static bool sameKey(const SessionKey *a, const SessionKey *b) {
    return a->protocolVersion == b->protocolVersion && a->suites == b->suites &&
           a->peerChecks == b->peerChecks &&
           sameGateway(&a->peer, &b->peer);
}

static KeptSession *slotFor(SessionCache *cache, const SessionKey *key) {
    for (KeptSession &kept : cache->slot)
        if (kept.session != nullptr && sameKey(&kept.key, key)) return &kept;
    return nullptr;
}

static SessionCacheClock clockInUse = nullptr;

void sessionCacheUseClock(SessionCacheClock now) { clockInUse = now; }

static int64_t now() { return clockInUse != nullptr ? clockInUse() : time(nullptr); }

static bool expired(const KeptSession *kept) {
    int64_t second = now();
    int64_t lifetimeEnd =
        (int64_t)SSL_SESSION_get_time(kept->session) + SSL_SESSION_get_timeout(kept->session);
    return lifetimeEnd <= second || kept->notAfter < second;
}

void sessionCacheClear(SSL_CTX *engine) {
    SessionCache *cache = cacheOf(engine);
    if (cache == nullptr || !CRYPTO_THREAD_write_lock(cache->lock)) return;
    releaseSessions(cache);
    cache->generation++;
    CRYPTO_THREAD_unlock(cache->lock);
}

uint32_t sessionCacheGeneration(SSL_CTX *engine) {
    SessionCache *cache = cacheOf(engine);
    if (cache == nullptr || !CRYPTO_THREAD_read_lock(cache->lock)) return 0;
    uint32_t generation = cache->generation;
    CRYPTO_THREAD_unlock(cache->lock);
    return generation;
}

SSL_SESSION *sessionCacheFind(SSL_CTX *engine, const SessionKey *key, int64_t *notAfter) {
    SessionCache *cache = cacheOf(engine);
    if (cache == nullptr || !CRYPTO_THREAD_write_lock(cache->lock)) return nullptr;
    SSL_SESSION *found = nullptr;
    KeptSession *kept = slotFor(cache, key);
    if (kept != nullptr && expired(kept)) {
        SSL_SESSION_free(kept->session);
        kept->session = nullptr;
    } else if (kept != nullptr && SSL_SESSION_up_ref(kept->session) == 1) {
        found = kept->session;
        *notAfter = kept->notAfter;
        kept->lastUsed = ++cache->clock;
    }
    CRYPTO_THREAD_unlock(cache->lock);
    return found;
}

// The peer's slot, else a free one, else the least recently used.
static KeptSession *slotToFill(SessionCache *cache, const SessionKey *key) {
    KeptSession *chosen = slotFor(cache, key);
    for (int i = 0; chosen == nullptr && i < SESSION_CACHE_SLOTS; i++)
        if (cache->slot[i].session == nullptr) chosen = &cache->slot[i];
    if (chosen != nullptr) return chosen;
    chosen = &cache->slot[0];
    for (KeptSession &kept : cache->slot)
        if (kept.lastUsed < chosen->lastUsed) chosen = &kept;
    return chosen;
}

bool sessionCacheStore(SSL_CTX *engine, const SessionKey *key, uint32_t generation,
                       SSL_SESSION *session, int64_t notAfter) {
    SessionCache *cache = cacheOf(engine);
    if (cache == nullptr || !CRYPTO_THREAD_write_lock(cache->lock)) return false;
    bool stored = generation == cache->generation;
    if (stored) {
        KeptSession *kept = slotToFill(cache, key);
        SSL_SESSION_free(kept->session);
        kept->key = *key;
        kept->session = session;
        kept->notAfter = notAfter;
        kept->lastUsed = ++cache->clock;
    }
    CRYPTO_THREAD_unlock(cache->lock);
    return stored;
}

void sessionCacheDrop(SSL_CTX *engine, const SessionKey *key) {
    SessionCache *cache = cacheOf(engine);
    if (cache == nullptr || !CRYPTO_THREAD_write_lock(cache->lock)) return;
    KeptSession *kept = slotFor(cache, key);
    if (kept != nullptr) {
        SSL_SESSION_free(kept->session);
        kept->session = nullptr;
    }
    CRYPTO_THREAD_unlock(cache->lock);
}

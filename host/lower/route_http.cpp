// The CONNECT dialogue with an HTTP proxy in clear: the relay gateway's own
// dialogue (relay_dialogue.h), over the route's stream instead of a TLS
// channel, answered with the route's credentials by the same rules: they
// belong to this proxy alone, and once refused they are not sent again.
#include <string.h>

#include <mutex>

#include "failure_reason.h"
#include "plain_digest_engine.h"
#include "relay_dialogue.h"
#include "route_record.h"
#include "varnex.h"

namespace {

// The route whose dialogue runs on this thread, for the prompt.
thread_local const Route *asking = nullptr;

// The routes are a table the host may use from several threads at once, so
// two connects through one route can run together.  What a route learned of
// its proxy's credentials (the challenge remembered, a refusal) is copied out
// under this lock, the dialogue runs on the copy (the lock is never held
// across the network), and what it learned is put back under the lock.
std::mutex credentialLock;

struct CredentialState {
    GatewayMemory wantingCredentials;
    CredentialOwner owner;
};

CredentialState takeCredentialState(const Route *route) {
    std::lock_guard<std::mutex> held(credentialLock);
    return CredentialState{route->wantingCredentials, route->owner};
}

// A refusal another connect learned while this one ran stands: the route's
// credentials never change, so once refused they stay refused.
void keepCredentialState(Route *route, const CredentialState &taken,
                         const CredentialState &learned) {
    std::lock_guard<std::mutex> held(credentialLock);
    bool refusedMeanwhile = route->owner.refused && !taken.owner.refused;
    route->wantingCredentials = learned.wantingCredentials;
    route->owner = learned.owner;
    if (refusedMeanwhile) route->owner.refused = true;
}

int32_t BV_CALL writeAll(void *state, const uint8_t *bytes, size_t length) {
    return routeWriteAll((RouteStream *)state, bytes, length) == 0 ? TK_OK : TK_TRANSPORT_FAILED;
}

// The stream's own failures are kept in the reason; the dialogue sees a
// channel that closed or failed.
int32_t BV_CALL readSome(void *state, uint8_t *bytes, size_t capacity, size_t *moved) {
    int32_t status = routeReadSome((RouteStream *)state, bytes, capacity, moved);
    if (status == 0) return TK_OK;
    return status == ROUTE_PROXY_BAD_ANSWER ? TK_CLOSE_ALERT : TK_TRANSPORT_FAILED;
}

// The client speaks first inside the tunnel (the TLS hello): bytes behind
// the proxy's 2xx answer are not the destination's.
int32_t BV_CALL keepEarly(void *, const uint8_t *, size_t) {
    routeFailureSet("the proxy sent bytes behind its answer to CONNECT");
    return VARNEX_RELAY_BAD_ANSWER;
}

WideChar *wideCopy(const char *text, AnswerAllocatorFn allocator) {
    size_t length = strlen(text);
    WideChar *copy = allocator((uint32_t)length + 1);
    if (copy == nullptr) return nullptr;
    // Bytes as code units: UTF-8 beyond ASCII is taken as Latin-1, as Basic's
    // user-pass has long been read by proxies.
    for (size_t k = 0; k <= length; ++k) copy[k] = (uint8_t)text[k];
    return copy;
}

// The prompt of the dialogue: the route's credentials, when the rules let
// the store answer (kinds 0 and 1); nothing is ever asked (kind 5).
int32_t BV_CALL answerFromRoute(const WideChar *, uint32_t count, CredentialItem *items,
                                AnswerAllocatorFn allocator) {
    if (asking == nullptr || asking->user[0] == 0) return 0;
    for (uint32_t k = 0; k < (count & 0xFF); ++k) {
        if (items[k].kind != CRED_USER_NAME && items[k].kind != CRED_PASSWORD) return 0;
        const char *text = items[k].kind == CRED_USER_NAME ? asking->user : asking->password;
        items[k].answer = wideCopy(text, allocator);
        if (items[k].answer == nullptr) return -1;
    }
    return 1;
}

// The dialogue's reason, where it names the peer "the gateway", names the
// proxy.
void keepReason(const Route *route) {
    const char *text = failureReasonText();
    const char *gateway = strstr(text, "the gateway");
    if (gateway == nullptr) {
        routeFailureSet("%s", text);
        return;
    }
    routeFailureSet("%.*sthe proxy %s:%u%s", (int)(gateway - text), text, route->proxyHost,
                    (unsigned)route->proxyPort, gateway + strlen("the gateway"));
}

// Why the dialogue ended without the tunnel, in the route's words.
void explain(const Route *route, const CredentialOwner &owner, int32_t status) {
    const char *proxy = route->proxyHost;
    unsigned port = route->proxyPort;
    if (status == VARNEX_RELAY_CREDENTIALS_NEXT)
        routeFailureSet("the proxy %s:%u closed the connection with its demand for credentials",
                        proxy, port);
    else if (status == VARNEX_RELAY_NO_CREDENTIALS && route->user[0] == 0)
        routeFailureSet("the proxy %s:%u wants credentials: give USER@ in the proxy URL", proxy,
                        port);
    else if (status == VARNEX_RELAY_NO_CREDENTIALS && owner.refused)
        routeFailureSet("the proxy %s:%u refused these credentials before: they are not sent "
                        "again", proxy, port);
    else if (status == VARNEX_RELAY_CREDENTIALS_REFUSED)
        routeFailureSet("the proxy %s:%u refused the credentials that were sent", proxy, port);
    else if (failureReasonPresent())
        keepReason(route);
}

int32_t routeError(int32_t status) {
    switch (status) {
        case TK_OK: return 0;
        case VARNEX_RELAY_REFUSED: return ROUTE_PROXY_REFUSED;
        case VARNEX_RELAY_NO_CREDENTIALS: return ROUTE_PROXY_NO_CREDENTIALS;
        case VARNEX_RELAY_CREDENTIALS_NEXT: return ROUTE_PROXY_CREDENTIALS_NEXT;
        case VARNEX_RELAY_CREDENTIALS_REFUSED: return ROUTE_PROXY_CREDENTIALS_REFUSED;
        case VARNEX_REFUSED_ARGUMENT: return ROUTE_PROXY_REFUSED;
        case TK_TRANSPORT_FAILED:
        case VARNEX_RELAY_NO_ANSWER: return WSA_E_TIMEDOUT;
        default: return ROUTE_PROXY_BAD_ANSWER;
    }
}

}  // namespace

int32_t routeAskHttpProxy(Route *route, RouteStream *stream, const char *host, uint16_t port) {
    if (!validDestination(host, port)) {
        routeFailureSet("'%s' cannot be asked of a proxy", host);
        return ROUTE_PROXY_REFUSED;
    }
    RelayChannel channel{stream, writeAll, readSome, keepEarly};
    const CredentialState taken = takeCredentialState(route);
    CredentialState state = taken;
    // Basic goes with the first request when the route holds credentials:
    // they were given for this proxy.  A proxy that wants Digest answers it
    // with its challenge, answered on the same connection.
    RelayCredentials credentials{&state.wantingCredentials, &state.owner, answerFromRoute,
                                 &PLAIN_DIGEST_ENGINE, route->user[0] != 0};
    // Without credentials a proxy is asked afresh each time: one that wanted
    // them for another destination may not for this one.
    if (route->user[0] == 0) state.wantingCredentials = GatewayMemory{};
    failureReasonClear();
    asking = route;
    int32_t status = relayAskForDestination(&channel, &credentials, &route->identity, host, port);
    asking = nullptr;
    keepCredentialState(route, taken, state);
    if (status == TK_OK) return 0;
    if (hostRouteFailureReason()[0] == 0) explain(route, state.owner, status);
    return routeError(status);
}

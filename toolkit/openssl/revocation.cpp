// Stapled revocation: every handshake asks for the server's OCSP response
// (status_request), and the response is believed only once it verifies: signed
// by the certificate's issuer or by a responder the issuer delegated to,
// about this very certificate, and current.  A response that does not verify
// proves nothing either way: it never refuses a certificate as revoked (anyone
// on the path could staple a forged "revoked"), and never counts as a
// check made.  Best effort lets an unchecked server pass and says why; the
// required check refuses it.
#include <openssl/ocsp.h>
#include <openssl/ssl.h>
#include <stdio.h>

#include <atomic>

#include "failure_reason.h"
#include "peer_checks.h"
#include "records.h"

namespace {

std::atomic<int32_t> policy{VARNEX_REVOCATION_BEST_EFFORT};

// How far a stapled response may stray from our clock, in seconds.
constexpr long CLOCK_LEEWAY = 300;

enum class Finding { Good, Revoked, Unchecked };

struct Judgement {
    Finding finding;
    char words[96];  // the peer facts' revocation text
};

Finding unchecked(Judgement *judgement, const char *why) {
    snprintf(judgement->words, sizeof judgement->words, "not checked: %s", why);
    return judgement->finding = Finding::Unchecked;
}

// The issuer of the server's certificate in the chain the engine verified.
X509 *verifiedIssuer(SSL *engine) {
    STACK_OF(X509) *chain = SSL_get0_verified_chain(engine);
    return sk_X509_num(chain) > 1 ? sk_X509_value(chain, 1) : nullptr;
}

Finding judgeBasic(SSL *engine, OCSP_BASICRESP *basic, Judgement *judgement) {
    X509 *certificate = SSL_get0_peer_certificate(engine);
    X509 *issuer = verifiedIssuer(engine);
    if (certificate == nullptr || issuer == nullptr)
        return unchecked(judgement, "bad stapled response (no verified issuer to judge it by)");
    X509_STORE *store = SSL_CTX_get_cert_store(SSL_get_SSL_CTX(engine));
    if (OCSP_basic_verify(basic, SSL_get0_verified_chain(engine), store, 0) <= 0)
        return unchecked(judgement, "bad stapled response (its signature does not verify)");
    OCSP_CERTID *id = OCSP_cert_to_id(nullptr, certificate, issuer);
    int status = -1, reason = -1;
    ASN1_GENERALIZEDTIME *revokedAt = nullptr, *thisUpdate = nullptr, *nextUpdate = nullptr;
    bool found = id != nullptr && OCSP_resp_find_status(basic, id, &status, &reason, &revokedAt,
                                                        &thisUpdate, &nextUpdate) == 1;
    OCSP_CERTID_free(id);
    if (!found) return unchecked(judgement, "bad stapled response (not about this certificate)");
    if (OCSP_check_validity(thisUpdate, nextUpdate, CLOCK_LEEWAY, -1) != 1)
        return unchecked(judgement, "bad stapled response (out of date)");
    if (status == V_OCSP_CERTSTATUS_GOOD) {
        snprintf(judgement->words, sizeof judgement->words, "good (stapled)");
        return judgement->finding = Finding::Good;
    }
    if (status != V_OCSP_CERTSTATUS_REVOKED)
        return unchecked(judgement, "the responder does not know the certificate");
    snprintf(judgement->words, sizeof judgement->words, "revoked");
    failureReasonSet("the server's stapled OCSP response, signed by its issuer, says the "
                     "certificate is revoked (reason: %s)",
                     reason >= 0 ? OCSP_crl_reason_str(reason) : "not given");
    return judgement->finding = Finding::Revoked;
}

Finding judge(SSL *engine, Judgement *judgement) {
    if (SSL_session_reused(engine)) return unchecked(judgement, "resumed session");
    const unsigned char *der = nullptr;
    long length = SSL_get_tlsext_status_ocsp_resp(engine, &der);
    if (der == nullptr || length <= 0) return unchecked(judgement, "nothing stapled");
    OCSP_RESPONSE *response = d2i_OCSP_RESPONSE(nullptr, &der, length);
    if (response == nullptr) return unchecked(judgement, "bad stapled response (unreadable)");
    int answer = OCSP_response_status(response);
    OCSP_BASICRESP *basic = answer == OCSP_RESPONSE_STATUS_SUCCESSFUL ? OCSP_response_get1_basic(response)
                                                                      : nullptr;
    Finding finding;
    if (basic != nullptr) {
        finding = judgeBasic(engine, basic, judgement);
    } else {
        char why[80];
        snprintf(why, sizeof why, "bad stapled response (%s)",
                 answer == OCSP_RESPONSE_STATUS_SUCCESSFUL ? "no basic response"
                                                           : OCSP_response_status_str(answer));
        finding = unchecked(judgement, why);
    }
    OCSP_BASICRESP_free(basic);
    OCSP_RESPONSE_free(response);
    return finding;
}

// The engine's status callback, run once the chain has verified: 1 goes on,
// 0 ends the handshake.
int stapledStatusArrived(SSL *engine, void *) {
    VarnexSession *session = (VarnexSession *)SSL_get_app_data(engine);
    if (session == nullptr) return 0;
    Judgement judgement{};
    Finding finding = judge(engine, &judgement);
    peerFactsNoteRevocation(judgement.words);
    if (finding == Finding::Revoked) {
        session->peerCheckFailure = VARNEX_CERTIFICATE_REVOKED;
        return 0;
    }
    if (finding == Finding::Unchecked && policy.load() == VARNEX_REVOCATION_REQUIRED) {
        failureReasonSet("the server's revocation status is required and was %s", judgement.words);
        session->peerCheckFailure = VARNEX_REVOCATION_UNKNOWN;
        return 0;
    }
    return 1;
}

}  // namespace

bool askForStapledStatus(SSL *engine) {
    return SSL_set_tlsext_status_type(engine, TLSEXT_STATUSTYPE_ocsp) == 1;
}

bool resumptionAllowedByRevocation() { return policy.load() != VARNEX_REVOCATION_REQUIRED; }

void judgeStapledStatus(SSL_CTX *engine) {
    SSL_CTX_set_tlsext_status_cb(engine, stapledStatusArrived);
}

extern "C" __attribute__((visibility("default"))) int32_t BV_CALL
varnexSetRevocationCheck(int32_t wanted) {
    if (wanted != VARNEX_REVOCATION_BEST_EFFORT && wanted != VARNEX_REVOCATION_REQUIRED)
        return VARNEX_REFUSED_ARGUMENT;
    policy.store(wanted);
    peerChecksChanged();
    return TK_OK;
}

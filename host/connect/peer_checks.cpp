#include "peer_checks.h"

#include <stdio.h>

#include "client_platform.h"
#include "proxy_credentials.h"
#include "varnex.h"

namespace {


bool fail(std::string *error, const std::string &why) {
    *error = why;
    return false;
}

// The feature's export in the loaded toolkit, or null with the reason.
void *exportFor(const char *name, const char *feature, std::string *error) {
    void *found = toolkitExport(name);
    if (found == nullptr) {
        std::string file = loadedToolkitFile();
        *error = "the toolkit " + (file.empty() ? std::string("in use") : file) +
                 " does not support " + feature + " (it has no " + name + ")";
    }
    return found;
}

bool applyClientCertificate(const ClientOptions &options, std::string *error) {
    if (options.certificateFile.empty() && options.certificateStore.empty()) {
        if (!options.keyFile.empty()) return fail(error, "--key needs --cert");
        if (!options.certificatePasswordFile.empty())
            return fail(error, "--cert-password-file needs --cert");
        return true;
    }
    if (!options.certificateStore.empty() && !options.keyFile.empty())
        return fail(error, "--key goes with a certificate file, not with a store's certificate");
    auto set = reinterpret_cast<VarnexSetClientCertificateFn>(
        exportFor("varnexSetClientCertificate", "client certificates", error));
    if (set == nullptr) return false;
    SecretLine password;
    if (!options.certificatePasswordFile.empty()) {
        std::string warning;
        if (!readPasswordFile(options.certificatePasswordFile, &password, &warning, error)) return false;
        if (!warning.empty()) fprintf(stderr, "brenvale-connect: warning: %s\n", warning.c_str());
    }
    password.bytes[password.length] = 0;
    VarnexClientCertificate given{};
    if (!options.certificateStore.empty()) given.storeThumbprint = options.certificateStore.c_str();
    else given.certificateFile = options.certificateFile.c_str();
    if (!options.keyFile.empty()) given.keyFile = options.keyFile.c_str();
    if (!options.certificatePasswordFile.empty()) given.password = password.bytes;
    if (set(&given) == 0) return true;
    return fail(error, std::string("the client certificate cannot be used: ") + toolkitFailureReason());
}

bool applyPins(const ClientOptions &options, std::string *error) {
    if (options.pinnedKeys.empty()) return true;
    auto set = reinterpret_cast<VarnexSetPinnedKeysFn>(
        exportFor("varnexSetPinnedKeys", "public-key pinning", error));
    if (set == nullptr) return false;
    if (set(options.pinnedKeys.c_str()) == 0) return true;
    return fail(error, "the toolkit refused the --pinned-key list");
}

bool applyRevocation(const ClientOptions &options, std::string *error) {
    if (!options.certificateStatus) return true;
    auto set = reinterpret_cast<VarnexSetRevocationCheckFn>(
        exportFor("varnexSetRevocationCheck", "a required revocation check (--cert-status)", error));
    if (set == nullptr) return false;
    if (set(VARNEX_REVOCATION_REQUIRED) == 0) return true;
    return fail(error, "the toolkit refused the required revocation check");
}

}  // namespace

bool applyPeerChecks(const ClientOptions &options, std::string *error) {
    return applyClientCertificate(options, error) && applyPins(options, error) &&
           applyRevocation(options, error);
}

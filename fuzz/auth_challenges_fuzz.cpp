// The toolkit's reading of Proxy-Authenticate challenges.  Whatever the bytes,
// the parse stays within them, lists each scheme once as a token that occurs
// in the input, finds Basic only where the input holds the word, and reads
// two headers the same as their values joined by a comma.  A Digest challenge
// is kept only where the input names the scheme, with values that fit and
// carry no control character.
#include <string.h>
#include <strings.h>

#include <string>

#include "auth_challenges.h"
#include "fuzz_support.h"

namespace {

bool isTokenCharacter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           (c != 0 && strchr("!#$%&'*+-.^_`|~", c) != nullptr);
}

OfferedSchemes parse(const std::string &value) {
    OfferedSchemes offered;
    offeredSchemesClear(&offered);
    parseChallenges(value.data(), value.size(), &offered);
    return offered;
}

bool containsNoCase(const std::string &text, const char *word) {
    size_t length = strlen(word);
    for (size_t i = 0; i + length <= text.size(); i++)
        if (strncasecmp(text.data() + i, word, length) == 0) return true;
    return false;
}

// Names separated by ", ", each a token found in the input.
void checkNames(const OfferedSchemes &offered, const std::string &input) {
    FUZZ_CHECK(offered.length <= OFFERED_SCHEMES_TEXT_MAX);
    FUZZ_CHECK(strlen(offered.names) == offered.length);
    std::string names(offered.names, offered.length);
    size_t start = 0;
    while (start < names.size()) {
        size_t end = names.find(", ", start);
        if (end == std::string::npos) end = names.size();
        std::string name = names.substr(start, end - start);
        FUZZ_CHECK(!name.empty());
        for (char c : name) FUZZ_CHECK(isTokenCharacter(c));
        FUZZ_CHECK(input.find(name) != std::string::npos);
        start = end + 2;
    }
}

bool cleanValue(const char *value) {
    size_t length = strnlen(value, DIGEST_VALUE_MAX + 1);
    if (length > DIGEST_VALUE_MAX) return false;
    for (size_t i = 0; i < length; i++)
        if ((unsigned char)value[i] < 0x20 || value[i] == 0x7f) return false;
    return true;
}

void checkDigest(const OfferedSchemes &offered, const std::string &input) {
    const DigestChallenge &digest = offered.digest;
    if (digest.algorithm == DIGEST_NONE) return;
    FUZZ_CHECK(digest.algorithm == DIGEST_MD5 || digest.algorithm == DIGEST_SHA256);
    FUZZ_CHECK(containsNoCase(input, "digest"));
    FUZZ_CHECK(cleanValue(digest.realm) && cleanValue(digest.nonce));
    FUZZ_CHECK(!digest.hasOpaque || cleanValue(digest.opaque));
}

bool sameResult(const OfferedSchemes &a, const OfferedSchemes &b) {
    return a.basic == b.basic && a.cut == b.cut && a.length == b.length &&
           memcmp(a.names, b.names, a.length) == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    FuzzInput input{data, size};
    std::string first = input.text(512);
    std::string second = input.rest();

    OfferedSchemes one = parse(first);
    checkNames(one, first);
    checkDigest(one, first);
    if (one.basic) FUZZ_CHECK(containsNoCase(first, "basic"));
    FUZZ_CHECK(sameResult(one, parse(first)));

    // Two headers are one list: parsed one after the other, or joined with a
    // comma, they offer the same.  An open quote in the first would swallow
    // the comma, so only then may they differ.
    OfferedSchemes both;
    offeredSchemesClear(&both);
    parseChallenges(first.data(), first.size(), &both);
    parseChallenges(second.data(), second.size(), &both);
    std::string joined = first + "," + second;
    checkNames(both, joined);
    checkDigest(both, joined);
    if (first.find('"') == std::string::npos) FUZZ_CHECK(sameResult(both, parse(joined)));
    return 0;
}

/*
 * Turns a ';'-separated text of key pins into raw digests and tests a server key's digest against
 * them. pinListParse cuts the text into entries, has parsePin check and decode each, and hands the
 * list over only when all of them passed. pinListAccepts then compares bytes, so base64 is needed
 * again only to word a refusal. Parsing faults go to the caller's buffer, a refused key to the
 * thread's failure reason.
 */
#include "pin_list.h"

#include <stdio.h>
#include <string.h>

#include "base64.h"
#include "failure_reason.h"

namespace {

constexpr char PIN_PREFIX[] = "sha256//";
constexpr size_t PIN_PREFIX_LENGTH = sizeof PIN_PREFIX - 1;
constexpr size_t PIN_TEXT_LENGTH = 44;  // base64 of 32 bytes, its one '=' included
constexpr int QUOTED_MAX = 60;          // of an entry, in a fault

// what, after the entry quoted (cut when long): "'' ..." for an empty one.
void faultSet(char *fault, size_t size, const char *what, const char *entry, size_t length) {
    if (fault == nullptr || size == 0) return;
    // The precision of %.*s must be an int. It also bounds the read, since an entry inside a list
    // runs on into the ';' and the next entry.
    int shown = length > (size_t)QUOTED_MAX ? QUOTED_MAX : (int)length;
    snprintf(fault, size, "'%.*s%s' %s", shown, entry, shown < (int)length ? "..." : "", what);
}

// One entry of length characters, which need not end in a zero.
bool parsePin(const char *entry, size_t length, uint8_t *digest, char *fault, size_t faultSize) {
    if (length < PIN_PREFIX_LENGTH || memcmp(entry, PIN_PREFIX, PIN_PREFIX_LENGTH) != 0) {
        faultSet(fault, faultSize, "does not begin with sha256//", entry, length);
        return false;
    }
    const char *encoded = entry + PIN_PREFIX_LENGTH;
    size_t decoded = 0;
    // One '=' and no second: exactly 32 bytes, nothing shorter padded out.
    bool shaped = length == PIN_PREFIX_LENGTH + PIN_TEXT_LENGTH && encoded[PIN_TEXT_LENGTH - 1] == '=' &&
                  encoded[PIN_TEXT_LENGTH - 2] != '=';
    // A good entry has 8 + 44 = 52 characters. The shape is tested first, so base64Decode is given
    // 44 characters that do lie within the entry.
    if (!shaped || !base64Decode(encoded, PIN_TEXT_LENGTH, digest, PIN_DIGEST_SIZE, &decoded) ||
        decoded != PIN_DIGEST_SIZE) {
        faultSet(fault, faultSize, "is not 44 characters of base64 (32 bytes) after sha256//", entry, length);
        return false;
    }
    return true;
}

}  // namespace

bool pinListParse(const char *text, PinList *list, char *fault, size_t faultSize) {
    if (fault != nullptr && faultSize > 0) fault[0] = 0;
    PinList parsed;
    parsed.count = 0;
    if (text == nullptr || text[0] == 0) {
        *list = parsed;
        return true;
    }
    for (const char *at = text;;) {
        const char *end = strchr(at, ';');
        size_t length = end != nullptr ? (size_t)(end - at) : strlen(at);
        // Tested before parsePin writes to digests[count], so a 33rd entry cannot land past the
        // array.
        if (parsed.count == PIN_LIST_MAX) {
            if (fault != nullptr) snprintf(fault, faultSize, "more than %u pins", (unsigned)PIN_LIST_MAX);
            return false;
        }
        if (!parsePin(at, length, parsed.digests[parsed.count], fault, faultSize)) return false;
        parsed.count++;
        if (end == nullptr) break;
        // After a trailing ';' this points at the terminator, and the next pass refuses the empty
        // entry.
        at = end + 1;
    }
    *list = parsed;
    return true;
}

bool pinListAccepts(const PinList *list, const uint8_t *digest, const char *subject) {
    // Comes before the null test, so an unreadable key matters only when there are pins.
    if (list->count == 0) return true;
    if (digest == nullptr) {
        failureReasonSet("the server's public key could not be read to compare it with the pins");
        return false;
    }
    for (uint32_t i = 0; i < list->count; i++)
        if (memcmp(list->digests[i], digest, PIN_DIGEST_SIZE) == 0) return true;
    char own[PIN_TEXT_LENGTH + 1];
    base64Encode(digest, PIN_DIGEST_SIZE, own);
    const char *whose = subject != nullptr && subject[0] != 0 ? subject : "the server's certificate";
    if (list->count == 1)
        failureReasonSet("the public key of %s is sha256//%s, not the pinned key", whose, own);
    else
        failureReasonSet("the public key of %s is sha256//%s, none of the %u pinned keys", whose, own,
                         (unsigned)list->count);
    return false;
}

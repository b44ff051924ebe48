// The stored user name and password.  The password is only ever kept and
// exchanged in its scrambled text form (capital letters A to P); hosts make
// and read that form with a scrambler of their own, so the form and the mask
// are an interface and must not change.
#include "credentials/credential_store.h"

#include "brenvale.h"
#include "control/library_state.h"
#include "support/text.h"

namespace {

// A build setting, shared with the host's scrambler.
constexpr uint8_t SCRAMBLE_MASK = (uint8_t)(SCRAMBLE_MASK_VALUE);
static_assert((SCRAMBLE_MASK_VALUE) >= 0 && (SCRAMBLE_MASK_VALUE) <= 255,
              "the scramble mask is one byte");

// What a get leaves behind in each store: CREDENTIAL_MAX letters and the terminator.
constexpr uint32_t STORE_CLEARED_BYTES = CREDENTIAL_MAX + 1;

constexpr char LETTER_BASE = 'A';

// Copies at most CREDENTIAL_MAX characters and clears the rest of the field,
// so no tail of an earlier, longer value stays behind the terminator.
// A null text empties the store.
void storeText(char *store, const char *text) {
    uint32_t length = 0;
    if (text != nullptr)
        while (length < CREDENTIAL_MAX && text[length] != 0) {
            store[length] = text[length];
            ++length;
        }
    wipeSecret(store + length, CREDENTIAL_FIELD_SIZE - length);
}

// Copies at most capacity - 1 characters and terminates.  Nothing is written
// into a null buffer or one without room for the terminator.
void handOut(char *buffer, uint16_t capacity, const char *store) {
    if (buffer == nullptr || capacity == 0) return;
    uint32_t length = 0;
    while (length + 1 < capacity && store[length] != 0) {
        buffer[length] = store[length];
        ++length;
    }
    buffer[length] = 0;
}

}  // namespace

char *userNameStore() { return state.userName; }

char *passwordStore() { return state.scrambledPassword; }

void BV_CALL SSLSetCredentials(const char *userName, const char *scrambledPassword) {
    storeText(state.userName, userName);
    // Stored unchanged: an odd length or letters outside A to P are the host's affair.
    storeText(state.scrambledPassword, scrambledPassword);
}

int32_t BV_CALL SSLGetCredentials(char *userName, uint32_t userNameLength,
                                  char *scrambledPassword, uint32_t passwordLength) {
    handOut(userName, (uint16_t)userNameLength, state.userName);
    handOut(scrambledPassword, (uint16_t)passwordLength, state.scrambledPassword);
    // A get is a take: the library forgets both until they are set or typed again.
    wipeSecret(state.scrambledPassword, STORE_CLEARED_BYTES);
    wipeSecret(state.userName, STORE_CLEARED_BYTES);
    return 0;
}

// Works in the output area alone: each password byte is parked in the second
// slot of its pair, chained there, then spread into its two letters.
uint32_t scramblePassword(const uint8_t *password, uint16_t count, char *output) {
    uint32_t n = count;
    if (n == 0) return 0;
    uint8_t *pairs = (uint8_t *)output;
    for (uint32_t i = 0; i < n; ++i) pairs[2 * i + 1] = password[i];
    pairs[1] ^= SCRAMBLE_MASK;
    for (uint32_t i = 1; i < n; ++i)
        pairs[2 * i + 1] = (uint8_t)(pairs[2 * i - 1] ^ pairs[2 * i + 1] ^ SCRAMBLE_MASK);
    for (uint32_t i = 0; i < n; ++i) {
        uint8_t chained = pairs[2 * i + 1];
        output[2 * i] = (char)(LETTER_BASE + (chained >> 4));
        output[2 * i + 1] = (char)(LETTER_BASE + (chained & 15));
    }
    output[2 * n] = 0;
    return 2 * n;
}

// Letters outside A to P are not refused: the arithmetic simply runs modulo
// 256.  An odd last letter is ignored.
uint32_t unscramblePassword(const char *scrambled, uint16_t count, uint8_t *output) {
    if (count == 0) return 0;
    uint32_t n = count / 2u;
    for (uint32_t i = 0; i < n; ++i) {
        uint32_t high = (uint32_t)(uint8_t)scrambled[2 * i] - (uint32_t)LETTER_BASE;
        uint32_t low = (uint32_t)(uint8_t)scrambled[2 * i + 1] - (uint32_t)LETTER_BASE;
        output[i] = (uint8_t)(16u * high + low);
    }
    // From the end, so each step still sees the scrambled byte before it.
    for (uint32_t k = n; k-- > 1;) output[k] = (uint8_t)(output[k] ^ output[k - 1] ^ SCRAMBLE_MASK);
    if (n > 0) output[0] ^= SCRAMBLE_MASK;
    output[n] = 0;
    return n;
}

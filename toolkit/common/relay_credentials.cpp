// Proxy authentication: the library's credential prompt answers (from its
// store when it can), the answers become one Digest or Basic authorization
// line.
#include "relay_credentials.h"

#include <stdlib.h>
#include <string.h>

#include "base64.h"
#include "varnex.h"
#include "wipe.h"

constexpr uint32_t ANSWER_CHARACTERS_MAX = 4096;
constexpr size_t CREDENTIAL_TEXT_MAX = 2048;

static const char MESSAGE_TAIL[] = " asks for a user name and password";
constexpr size_t MESSAGE_MAX = 320;
static const char16_t USER_PROMPT[] = u"User name";
static const char16_t PASSWORD_PROMPT[] = u"Password";

// Answer blocks carry their size in front, so they can be wiped on release.
static WideChar *BV_CALL answerBlock(uint32_t characters) {
    if (characters == 0 || characters > ANSWER_CHARACTERS_MAX) return nullptr;
    size_t size = sizeof(size_t) + (size_t)characters * sizeof(WideChar);
    size_t *block = (size_t *)calloc(1, size);
    if (block == nullptr) return nullptr;
    block[0] = size;
    return (WideChar *)(block + 1);
}

static void releaseAnswer(WideChar *answer) {
    if (answer == nullptr) return;
    size_t *block = (size_t *)answer - 1;
    size_t size = block[0];
    wipe(block, size);
    free(block);
}

bool wideToUtf8(const uint16_t *text, char *out, size_t capacity, size_t *length) {
    size_t used = 0;
    for (size_t i = 0; text[i] != 0; i++) {
        uint32_t code = text[i];
        if (code >= 0xD800 && code <= 0xDBFF) {
            uint32_t low = text[i + 1];
            if (low < 0xDC00 || low > 0xDFFF) return false;
            code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
            i++;
        } else if (code >= 0xDC00 && code <= 0xDFFF) {
            return false;
        }
        uint8_t bytes[4];
        size_t count;
        if (code < 0x80) {
            bytes[0] = (uint8_t)code, count = 1;
        } else if (code < 0x800) {
            bytes[0] = (uint8_t)(0xC0 | (code >> 6)), bytes[1] = (uint8_t)(0x80 | (code & 0x3F));
            count = 2;
        } else if (code < 0x10000) {
            bytes[0] = (uint8_t)(0xE0 | (code >> 12));
            bytes[1] = (uint8_t)(0x80 | ((code >> 6) & 0x3F));
            bytes[2] = (uint8_t)(0x80 | (code & 0x3F));
            count = 3;
        } else {
            bytes[0] = (uint8_t)(0xF0 | (code >> 18));
            bytes[1] = (uint8_t)(0x80 | ((code >> 12) & 0x3F));
            bytes[2] = (uint8_t)(0x80 | ((code >> 6) & 0x3F));
            bytes[3] = (uint8_t)(0x80 | (code & 0x3F));
            count = 4;
        }
        if (used + count >= capacity) return false;
        memcpy(out + used, bytes, count);
        used += count;
    }
    out[used] = 0;
    *length = used;
    return true;
}

// "user:password" from the two answers, the user name's end at *userLength;
// false when unusable.
static bool joinCredentials(const CredentialItem *items, char *plain, size_t *length,
                            size_t *userLength) {
    if (items[0].answer == nullptr || items[1].answer == nullptr) return false;
    size_t passwordLength = 0;
    if (!wideToUtf8(items[0].answer, plain, CREDENTIAL_TEXT_MAX / 2, userLength)) return false;
    if (*userLength == 0 || memchr(plain, ':', *userLength) != nullptr) return false;
    plain[*userLength] = ':';
    if (!wideToUtf8(items[1].answer, plain + *userLength + 1, CREDENTIAL_TEXT_MAX / 2,
                    &passwordLength))
        return false;
    *length = *userLength + 1 + passwordLength;
    return true;
}

// "<peer> asks for a user name and password" as 16-bit text; the peer's
// description is ASCII (a DNS name or a dotted address, and a port).
static size_t appendAscii(char16_t *message, size_t used, const char *text) {
    for (const char *c = text; *c != 0 && used < MESSAGE_MAX; c++) message[used++] = (uint8_t)*c;
    return used;
}

static void promptMessage(const char *peer, char16_t *message) {
    size_t used = appendAscii(message, 0, peer);
    used = appendAscii(message, used, MESSAGE_TAIL);
    message[used] = 0;
}

static int32_t basicHeader(const char *plain, size_t plainLength, char *header,
                           size_t capacity, size_t *length) {
    static const char PREFIX[] = "Proxy-Authorization: Basic ";
    size_t total = sizeof PREFIX - 1 + base64Length(plainLength) + 2;
    if (total + 1 > capacity) return VARNEX_RELAY_NO_CREDENTIALS;
    memcpy(header, PREFIX, sizeof PREFIX - 1);
    base64Encode((const unsigned char *)plain, plainLength, header + sizeof PREFIX - 1);
    memcpy(header + total - 2, "\r\n", 3);
    *length = total;
    return TK_OK;
}

// Digest keeps the password from the gateway; Basic hands it over.
AnswerScheme relayAnswerScheme(const OfferedSchemes *offered, const DigestEngine *digest) {
    if (digest != nullptr && offered->digest.algorithm != DIGEST_NONE) return AnswerScheme::Digest;
    return offered->basic ? AnswerScheme::Basic : AnswerScheme::None;
}

// plain is "user:password"; the colon is cut into a terminator for the two texts.
static int32_t digestHeader(const ChallengeAnswerRequest *request, char *plain, size_t userLength,
                            char *header, size_t capacity, size_t *length) {
    plain[userLength] = 0;
    DigestAnswer answer{plain, plain + userLength + 1, request->method, request->target,
                        request->nonceCount, ""};
    bool made = digestAuthorization(&request->offered->digest, request->digest, &answer, header,
                                    capacity, length);
    return made ? TK_OK : VARNEX_RELAY_NO_CREDENTIALS;
}

static size_t wideLength(const WideChar *text) {
    size_t length = 0;
    while (text[length] != 0) length++;
    return length;
}

// The salted hash of both answers as the prompt gave them, a zero between.
static void printAnswers(const ChallengeAnswerRequest *request, const CredentialItem *items,
                         CredentialPrint *print) {
    print->answered = items[0].answer != nullptr && items[1].answer != nullptr;
    print->made = false;
    if (!print->answered) return;
    print->userNamed = items[0].answer[0] != 0;
    if (request->salt == nullptr || request->digest == nullptr) return;
    size_t user = wideLength(items[0].answer) * sizeof(WideChar);
    size_t password = wideLength(items[1].answer) * sizeof(WideChar);
    size_t size = CREDENTIAL_SALT_BYTES + user + sizeof(WideChar) + password;
    uint8_t *text = (uint8_t *)calloc(1, size);
    if (text == nullptr) return;
    memcpy(text, request->salt, CREDENTIAL_SALT_BYTES);
    memcpy(text + CREDENTIAL_SALT_BYTES, items[0].answer, user);
    memcpy(text + CREDENTIAL_SALT_BYTES + user + sizeof(WideChar), items[1].answer, password);
    print->made = request->digest->hash(DIGEST_SHA256, text, size, print->digest);
    wipe(text, size);
    free(text);
}

int32_t relayAnswerChallenge(const ChallengeAnswerRequest *request, char *header, size_t capacity,
                             size_t *length) {
    if (request->print != nullptr) *request->print = CredentialPrint{};
    if (request->prompt == nullptr) return VARNEX_RELAY_NO_CREDENTIALS;
    char16_t message[MESSAGE_MAX + 1];
    promptMessage(request->peer, message);
    CredentialItem items[2] = {
        {CRED_USER_NAME, (const WideChar *)USER_PROMPT, nullptr},
        {request->fromStore ? CRED_PASSWORD : CRED_PASSWORD_ASK, (const WideChar *)PASSWORD_PROMPT,
         nullptr},
    };
    int32_t answered = request->prompt((const WideChar *)message, 2, items, answerBlock);
    CredentialPrint print{};
    if (answered > 0) printAnswers(request, items, &print);
    if (request->print != nullptr) *request->print = print;
    char plain[CREDENTIAL_TEXT_MAX];
    size_t plainLength = 0, userLength = 0;
    int32_t status;
    // -1 is both "memory ran short" and a platform that cannot show the
    // dialog (no terminal): to the host either means no credentials came.
    if (answered <= 0 || !joinCredentials(items, plain, &plainLength, &userLength))
        status = VARNEX_RELAY_NO_CREDENTIALS;
    else if (request->offered != nullptr &&
             relayAnswerScheme(request->offered, request->digest) == AnswerScheme::Digest)
        status = digestHeader(request, plain, userLength, header, capacity, length);
    else status = basicHeader(plain, plainLength, header, capacity, length);
    wipe(plain, sizeof plain);
    releaseAnswer(items[0].answer);
    releaseAnswer(items[1].answer);
    return status;
}

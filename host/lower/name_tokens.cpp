#include "name_tokens.h"

#include <string.h>

#include <mutex>

namespace {

constexpr uint32_t TOKEN_NET = 0xF0000000u;   // 240.0.0.0, host order
constexpr uint32_t TOKEN_MASK = 0xF0000000u;  // a /4
// Names in one process are few (a gateway, a proxy, the destinations a host
// reaches); a long-running forwarder may reach many, so the table holds a
// generous number and refuses past it rather than reuse a token in flight.
constexpr uint32_t TOKEN_CAPACITY = 4096;
constexpr uint32_t TOKEN_NAME_MAX = 255;

struct TokenName {
    char name[TOKEN_NAME_MAX + 1];
};

std::mutex tokenLock;
TokenName names[TOKEN_CAPACITY];
uint32_t nameCount = 0;

char foldAscii(char c) { return (c >= 'A' && c <= 'Z') ? (char)(c - 'A' + 'a') : c; }

bool sameName(const char *left, const char *right) {
    for (; *left != 0 && *right != 0; ++left, ++right)
        if (foldAscii(*left) != foldAscii(*right)) return false;
    return *left == *right;
}

uint32_t toNetworkOrder(uint32_t value) {
    uint8_t bytes[4] = {(uint8_t)(value >> 24), (uint8_t)(value >> 16), (uint8_t)(value >> 8),
                        (uint8_t)value};
    uint32_t result = 0;
    memcpy(&result, bytes, 4);
    return result;
}

uint32_t toHostOrder(uint32_t networkAddress) {
    uint8_t bytes[4];
    memcpy(bytes, &networkAddress, 4);
    return (uint32_t)bytes[0] << 24 | (uint32_t)bytes[1] << 16 | (uint32_t)bytes[2] << 8 | bytes[3];
}

// Index k is token 240.0.0.(k + 1): 240.0.0.0 itself is never given out.
uint32_t tokenOfIndex(uint32_t index) { return toNetworkOrder(TOKEN_NET + index + 1); }

}  // namespace

bool nameTokenFor(const char *name, uint32_t *networkAddress) {
    if (name == nullptr || networkAddress == nullptr) return false;
    size_t length = strnlen(name, TOKEN_NAME_MAX + 1);
    if (length == 0 || length > TOKEN_NAME_MAX) return false;
    std::lock_guard<std::mutex> hold(tokenLock);
    for (uint32_t k = 0; k < nameCount; ++k) {
        if (!sameName(names[k].name, name)) continue;
        *networkAddress = tokenOfIndex(k);
        return true;
    }
    if (nameCount == TOKEN_CAPACITY) return false;
    memcpy(names[nameCount].name, name, length + 1);
    *networkAddress = tokenOfIndex(nameCount);
    nameCount += 1;
    return true;
}

bool isNameToken(uint32_t networkAddress) {
    return (toHostOrder(networkAddress) & TOKEN_MASK) == TOKEN_NET;
}

bool nameOfToken(uint32_t networkAddress, char *name, uint32_t capacity) {
    if (!isNameToken(networkAddress) || name == nullptr) return false;
    uint32_t index = toHostOrder(networkAddress) - TOKEN_NET;
    if (index == 0) return false;
    index -= 1;
    std::lock_guard<std::mutex> hold(tokenLock);
    if (index >= nameCount) return false;
    size_t length = strlen(names[index].name);
    if (length + 1 > capacity) return false;
    memcpy(name, names[index].name, length + 1);
    return true;
}

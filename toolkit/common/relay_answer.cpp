// Parsing of the gateway's answer header.  Pure text work, no engine.
#include "relay_answer.h"

#include <string.h>
#include <strings.h>

// A body larger than this after a 407 is not skipped: connect again instead.
constexpr int64_t SKIPPABLE_BODY_LIMIT = 65536;

// Gives the header's length with its blank line, or 0 while that line has not arrived. Either line
// ending is taken: in "\r\n\r\n" the match is at i = 1 and the result is 4.
size_t relayHeaderEnd(const uint8_t *data, size_t length) {
    for (size_t i = 0; i + 1 < length; i++) {
        if (data[i] != '\n') continue;
        if (data[i + 1] == '\n') return i + 2;
        if (data[i + 1] == '\r' && i + 2 < length && data[i + 2] == '\n') return i + 3;
    }
    return 0;
}

static bool isDigit(uint8_t c) { return c >= '0' && c <= '9'; }

// "HTTP/1.x SP ddd" then a space or the end of the line.
static bool parseStatusLine(const char *line, size_t length, RelayAnswer *answer) {
    // The length test comes first because the fixed positions up to line[11] are read after it;
    // "HTTP/1.1 200" has exactly 12 characters.
    if (length < 12 || memcmp(line, "HTTP/1.", 7) != 0 || !isDigit(line[7]) || line[8] != ' ')
        return false;
    if (!isDigit(line[9]) || !isDigit(line[10]) || !isDigit(line[11])) return false;
    if (length > 12 && line[12] != ' ') return false;  // "HTTP/1.1 2000" is no status
    answer->minorVersion = line[7] - '0';
    answer->statusCode = (line[9] - '0') * 100 + (line[10] - '0') * 10 + (line[11] - '0');
    return true;
}

// Whether a comma- or blank-separated list holds the token, in any letter case.
static bool hasToken(const char *value, size_t length, const char *token) {
    size_t tokenLength = strlen(token);
    for (size_t i = 0; i + tokenLength <= length; i++) {
        // Both ends must touch a separator or the edge of the value, so "close" is not found in
        // "closed" or "not-close".
        bool startsWord = i == 0 || value[i - 1] == ' ' || value[i - 1] == ',' || value[i - 1] == '\t';
        size_t after = i + tokenLength;
        bool endsWord = after == length || value[after] == ' ' || value[after] == ',' ||
                        value[after] == '\t' || value[after] == ';';
        if (startsWord && endsWord && strncasecmp(value + i, token, tokenLength) == 0) return true;
    }
    return false;
}

static bool parseLength(const char *value, size_t length, int64_t *result) {
    // Fifteen digits stay below 10^15, so the sum cannot overflow an int64_t. A longer number is
    // refused, and result is written only on success.
    if (length == 0 || length > 15) return false;
    int64_t number = 0;
    for (size_t i = 0; i < length; i++) {
        if (!isDigit(value[i])) return false;
        number = number * 10 + (value[i] - '0');
    }
    *result = number;
    return true;
}

static bool nameIs(const char *line, size_t nameLength, const char *name) {
    return nameLength == strlen(name) && strncasecmp(line, name, nameLength) == 0;
}

// False makes parseRelayAnswer give up the whole answer, while a header with an unknown name is
// passed over. line must not be empty, since line[0] is read at once; the caller stops at a blank
// line before coming here.
static bool parseHeaderLine(const char *line, size_t length, RelayAnswer *answer) {
    if (line[0] == ' ' || line[0] == '\t') return true;  // a folded continuation: ignored
    const char *colon = (const char *)memchr(line, ':', length);
    if (colon == nullptr || colon == line) return false;
    size_t nameLength = (size_t)(colon - line);
    const char *value = colon + 1;
    size_t valueLength = length - nameLength - 1;
    while (valueLength > 0 && (*value == ' ' || *value == '\t')) value++, valueLength--;
    while (valueLength > 0 && (value[valueLength - 1] == ' ' || value[valueLength - 1] == '\t'))
        valueLength--;
    if (nameIs(line, nameLength, "Connection") || nameIs(line, nameLength, "Proxy-Connection")) {
        // Added with |= because the header may come more than once, and a later line without the
        // token must not undo an earlier one.
        answer->connectionClose |= hasToken(value, valueLength, "close");
        answer->keepAlive |= hasToken(value, valueLength, "keep-alive");
    } else if (nameIs(line, nameLength, "Proxy-Authenticate")) {
        parseChallenges(value, valueLength, &answer->schemes);
    } else if (nameIs(line, nameLength, "Transfer-Encoding")) {
        answer->chunked |= hasToken(value, valueLength, "chunked");
    } else if (nameIs(line, nameLength, "Content-Length")) {
        return parseLength(value, valueLength, &answer->contentLength);
    }
    return true;
}

bool parseRelayAnswer(const uint8_t *data, size_t headerLength, RelayAnswer *answer) {
    answer->statusCode = 0;
    answer->minorVersion = 0;
    answer->connectionClose = false;
    answer->keepAlive = false;
    offeredSchemesClear(&answer->schemes);
    answer->chunked = false;
    // -1 stands for no Content-Length, which relayKeepsConnection must tell from 0, a body stated
    // to be empty.
    answer->contentLength = -1;
    const char *text = (const char *)data;
    size_t position = 0;
    bool first = true;
    while (position < headerLength) {
        const char *end = (const char *)memchr(text + position, '\n', headerLength - position);
        if (end == nullptr) return false;
        size_t length = (size_t)(end - (text + position));
        // A line may end in "\n" alone or in "\r\n", the same two forms relayHeaderEnd accepts.
        if (length > 0 && text[position + length - 1] == '\r') length--;
        if (length == 0) return !first;  // the blank line ends the header
        bool parsed = first ? parseStatusLine(text + position, length, answer)
                            : parseHeaderLine(text + position, length, answer);
        if (!parsed) return false;
        first = false;
        position = (size_t)(end - text) + 1;
    }
    // Reached when the bytes run out before a blank line, and also when headerLength is 0.
    return false;
}

bool relayKeepsConnection(const RelayAnswer *answer) {
    // HTTP/1.1 stays open unless told to close, and HTTP/1.0 closes unless told to keep alive.
    // When both words were sent, close wins.
    bool persistent = answer->minorVersion >= 1 ? !answer->connectionClose
                                                : answer->keepAlive && !answer->connectionClose;
    // The body must be skipped before the connection can carry another request, so its length has
    // to be known and small: 65536 bytes still pass, 65537 do not. A chunked body states no total
    // in advance and rules reuse out.
    return persistent && !answer->chunked && answer->contentLength >= 0 &&
           answer->contentLength <= SKIPPABLE_BODY_LIMIT;
}

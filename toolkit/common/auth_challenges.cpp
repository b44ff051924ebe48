// Parsing of Proxy-Authenticate.  A comma separates both challenges and a
// challenge's parameters, so each list element is told apart by its start:
// "token =" begins a parameter of the challenge before it, any other token
// begins a new challenge and is its scheme.  Pure text work.
#include "auth_challenges.h"

#include <string.h>
#include <strings.h>

namespace {

bool isTokenCharacter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           (c != 0 && strchr("!#$%&'*+-.^_`|~", c) != nullptr);
}

bool isBlank(char c) { return c == ' ' || c == '\t'; }

struct Cursor {
    const char *text;
    size_t length;
    size_t at;
    bool more() const { return at < length; }
    char peek() const { return text[at]; }
};

void skipBlanks(Cursor *cursor) {
    while (cursor->more() && isBlank(cursor->peek())) cursor->at++;
}

// Past a quoted string, escapes included; an unterminated one runs to the end.
void skipQuoted(Cursor *cursor) {
    cursor->at++;  // the opening quote
    while (cursor->more()) {
        char c = cursor->text[cursor->at++];
        if (c == '\\' && cursor->more()) cursor->at++;
        else if (c == '"') return;
    }
}

// To the comma that ends the element, outside quoted strings.
void skipToElementEnd(Cursor *cursor) {
    while (cursor->more() && cursor->peek() != ',') {
        if (cursor->peek() == '"') skipQuoted(cursor);
        else cursor->at++;
    }
}

bool alreadyListed(const OfferedSchemes *offered, const char *name, size_t length) {
    const char *listed = offered->names;
    while (*listed != 0) {
        size_t listedLength = strcspn(listed, ",");
        if (listedLength == length && strncasecmp(listed, name, length) == 0) return true;
        listed += listedLength;
        while (*listed == ',' || *listed == ' ') listed++;
    }
    return false;
}

// A parameter's value after its '=': a quoted string, unescaped, or a token.
// A value longer than the buffer comes back DIGEST_VALUE_MAX + 1 bytes long,
// which no parameter accepts.
size_t readValue(Cursor *cursor, char *value) {
    cursor->at++;  // the '='
    skipBlanks(cursor);
    size_t length = 0;
    auto keep = [&](char c) {
        if (length <= DIGEST_VALUE_MAX) value[length++] = c;
    };
    if (cursor->more() && cursor->peek() == '"') {
        cursor->at++;
        while (cursor->more()) {
            char c = cursor->text[cursor->at++];
            if (c == '"') break;
            if (c == '\\' && cursor->more()) c = cursor->text[cursor->at++];
            keep(c);
        }
    } else {
        while (cursor->more() && isTokenCharacter(cursor->peek())) keep(cursor->text[cursor->at++]);
    }
    return length;
}

// The parameter whose name starts at start, the cursor on its '='.
void readParameter(Cursor *cursor, size_t start, size_t nameLength, DigestCandidate *digest) {
    char value[DIGEST_VALUE_MAX + 1];
    size_t length = readValue(cursor, value);
    if (digest != nullptr)
        digestCandidateParameter(digest, cursor->text + start, nameLength, value, length);
}

// A token and the blanks after it; its length.
size_t readToken(Cursor *cursor) {
    size_t start = cursor->at;
    while (cursor->more() && isTokenCharacter(cursor->peek())) cursor->at++;
    size_t length = cursor->at - start;
    skipBlanks(cursor);
    return length;
}

void addScheme(OfferedSchemes *offered, const char *name, size_t length) {
    if (length == 5 && strncasecmp(name, "Basic", 5) == 0) offered->basic = true;
    if (offered->cut || alreadyListed(offered, name, length)) return;
    size_t separator = offered->length > 0 ? 2 : 0;
    if (offered->length + separator + length > OFFERED_SCHEMES_TEXT_MAX) {
        offered->cut = true;
        return;
    }
    if (separator > 0) memcpy(offered->names + offered->length, ", ", 2);
    memcpy(offered->names + offered->length + separator, name, length);
    offered->length += separator + length;
    offered->names[offered->length] = 0;
}

}  // namespace

void offeredSchemesClear(OfferedSchemes *offered) {
    offered->basic = false;
    offered->names[0] = 0;
    offered->length = 0;
    offered->cut = false;
    memset(&offered->digest, 0, sizeof offered->digest);
}

void parseChallenges(const char *value, size_t length, OfferedSchemes *offered) {
    Cursor cursor{value, length, 0};
    DigestCandidate candidate;
    DigestCandidate *digest = nullptr;  // the challenge being read is Digest
    while (cursor.more()) {
        // Empty elements are allowed in a list: ", , Basic".
        while (cursor.more() && (cursor.peek() == ',' || isBlank(cursor.peek()))) cursor.at++;
        size_t start = cursor.at;
        size_t tokenLength = readToken(&cursor);
        bool parameter = cursor.more() && cursor.peek() == '=';
        bool elementEnds = !cursor.more() || cursor.peek() == ',';
        // A token followed by a blank or the element's end is a scheme; a
        // token glued to anything else ("Basic\"x\"") is no challenge.
        bool separated = elementEnds || cursor.at > start + tokenLength;
        if (tokenLength > 0 && parameter) {
            readParameter(&cursor, start, tokenLength, digest);
        } else if (tokenLength > 0 && separated) {
            if (digest != nullptr) digestCandidateFinish(digest, &offered->digest);
            addScheme(offered, value + start, tokenLength);
            digest = tokenLength == 6 && strncasecmp(value + start, "Digest", 6) == 0 ? &candidate
                                                                                       : nullptr;
            if (digest != nullptr) digestCandidateStart(digest);
            // The challenge's first parameter shares the scheme's element.
            size_t name = cursor.at;
            size_t nameLength = readToken(&cursor);
            if (nameLength > 0 && cursor.more() && cursor.peek() == '=')
                readParameter(&cursor, name, nameLength, digest);
        }
        skipToElementEnd(&cursor);
    }
    if (digest != nullptr) digestCandidateFinish(digest, &offered->digest);
}

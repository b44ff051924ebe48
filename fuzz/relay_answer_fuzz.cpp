// The toolkit's reading of the relay gateway's answer to CONNECT.  The
// answer arrives in chunks of random size; wherever the chunks fall, the end
// of the header is found at the same byte, never before the first blank line
// and never past what has arrived, and the parse of a complete header reads
// only its own bytes and agrees with its status line.
#include <string.h>

#include <vector>

#include "fuzz_support.h"
#include "relay_answer.h"

namespace {

bool digit(uint8_t c) { return c >= '0' && c <= '9'; }

// "HTTP/1.x ddd" followed by a space or the end of the line.
bool statusLineValid(const uint8_t *data, size_t length, int32_t *code, int32_t *minor) {
    size_t line = 0;
    while (line < length && data[line] != '\n') ++line;
    if (line > 0 && data[line - 1] == '\r') --line;
    if (line < 12 || memcmp(data, "HTTP/1.", 7) != 0 || !digit(data[7]) || data[8] != ' ') return false;
    if (!digit(data[9]) || !digit(data[10]) || !digit(data[11])) return false;
    if (line > 12 && data[12] != ' ') return false;
    *minor = data[7] - '0';
    *code = (data[9] - '0') * 100 + (data[10] - '0') * 10 + (data[11] - '0');
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0) return 0;
    uint8_t chunking = data[0];
    std::vector<uint8_t> answer(data + 1, data + size);

    size_t whole = relayHeaderEnd(answer.data(), answer.size());
    FUZZ_CHECK(whole <= answer.size());

    // Incremental reading: the end is found at the first length that holds it.
    size_t arrived = 0, found = 0;
    uint32_t step = chunking % 7 + 1;
    while (arrived < answer.size()) {
        arrived += step;
        if (arrived > answer.size()) arrived = answer.size();
        std::vector<uint8_t> prefix(answer.begin(), answer.begin() + arrived);  // exact size
        found = relayHeaderEnd(prefix.data(), prefix.size());
        if (found != 0) break;
        step = step * 3 % 11 + 1;
    }
    FUZZ_CHECK(found == whole);
    if (whole == 0) return 0;
    FUZZ_CHECK(answer[whole - 1] == '\n');
    FUZZ_CHECK(relayHeaderEnd(answer.data(), whole - 1) == 0);

    std::vector<uint8_t> header(answer.begin(), answer.begin() + whole);
    RelayAnswer parsed;
    bool valid = parseRelayAnswer(header.data(), header.size(), &parsed);
    RelayAnswer again;
    FUZZ_CHECK(parseRelayAnswer(header.data(), header.size(), &again) == valid);
    if (valid) {
        int32_t code = -1, minor = -1;
        FUZZ_CHECK(statusLineValid(header.data(), header.size(), &code, &minor));
        FUZZ_CHECK(parsed.statusCode == code && parsed.minorVersion == minor);
        FUZZ_CHECK(parsed.contentLength >= -1);
        FUZZ_CHECK(parsed.statusCode == again.statusCode && parsed.contentLength == again.contentLength);
        (void)relayKeepsConnection(&parsed);
    }
    return 0;
}

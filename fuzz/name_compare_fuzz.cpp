// The server-name comparison against a model: blanks around the name are
// ignored, only A to Z fold, no wildcards; it is symmetric and reflexive.
#include <string.h>

#include "control/name_check.h"
#include "fuzz_support.h"

namespace {

bool blank(char c) { return c == ' ' || c == '\t' || c == '\n'; }

std::string nameOf(const char *text) {
    while (blank(*text)) ++text;
    std::string name;
    while (*text != 0 && !blank(*text)) {
        char c = *text++;
        name += c >= 'A' && c <= 'Z' ? (char)(c + 32) : c;
    }
    return name;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    FuzzInput in{data, size};
    std::string first = in.text(600);
    std::string second = in.rest();
    const char *a = first.c_str();
    const char *b = second.c_str();
    int32_t result = nameCompare(a, b);
    FUZZ_CHECK(result == 0 || result == TK_NAME_MISMATCH);
    FUZZ_CHECK(result == nameCompare(b, a));
    FUZZ_CHECK((result == 0) == (nameOf(a) == nameOf(b)));
    FUZZ_CHECK(nameCompare(a, a) == 0);
    return 0;
}

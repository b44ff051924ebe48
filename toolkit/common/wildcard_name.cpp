// Wildcard certificate names, as RFC 6125 allows them: "*.example.test"
// stands for "www.example.test", never for "example.test" or
// "a.b.example.test".  The library's routine compares names exactly; the
// star's label is matched here and the rest goes through the routine, so
// letter case folds as it does there.
#include <string.h>

#include "dns_name.h"

// The number of labels, or 0 when one of them is empty.
static int labelCount(const char *name) {
    int labels = 0;
    size_t label = 0;
    for (const char *c = name;; c++) {
        if (*c != '.' && *c != 0) {
            label++;
            continue;
        }
        if (label == 0) return 0;
        labels++;
        label = 0;
        if (*c == 0) return labels;
    }
}

bool wildcardNameMatches(const char *certificateName, const char *expected,
                         NameCompareFn compare) {
    if (certificateName[0] != '*' || certificateName[1] != '.') return false;
    const char *rest = certificateName + 2;
    // At least two labels behind the star: "*.test" would cover a whole
    // top-level domain.
    if (strchr(rest, '*') != nullptr || labelCount(rest) < 2) return false;
    if (strchr(expected, '*') != nullptr || isAddressLiteral(expected)) return false;
    const char *firstDot = strchr(expected, '.');
    if (firstDot == nullptr || firstDot == expected) return false;
    return compare(rest, firstDot + 1) == 0;
}

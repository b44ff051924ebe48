// A peer's text as the toolkits keep it: whatever a terminal would not show
// as itself becomes one '?' a unit, and a cut falls between units.
#include <gtest/gtest.h>
#include <string.h>

#include <string>

#include "printable_text.h"

namespace {

std::string kept(const std::string &peer, size_t size) {
    char text[64];
    printableCopy((const unsigned char *)peer.data(), peer.size(), text, size);
    return text;
}

TEST(PrintableCopy, ReplacesWhatATerminalWouldNotShowAndCutsBetweenUnits) {
    const struct {
        std::string peer;
        size_t size;
        std::string kept;
    } cases[] = {
        {"CN=server.test", 64, "CN=server.test"},
        {"a\x1b[2Jb\x7f", 64, "a?[2Jb?"},
        {"csi\xc2\x9b" "31m", 64, "csi?31m"},
        {"evil\xe2\x80\xaegnp", 64, "evil?gnp"},
        {"caf\xe9 \xc0\xaf", 64, "caf? ??"},
        {"caf\xc3\xa9", 64, "caf\xc3\xa9"},
        {"caf\xc3\xa9", 5, "caf"},
        {"ab\xe2\x80\xae", 4, "ab?"},
        {"abcdef", 4, "abc"},
        {"abc", 1, ""},
    };
    for (const auto &c : cases) EXPECT_EQ(kept(c.peer, c.size), c.kept) << c.kept;
}

}  // namespace

// What the client prints of a peer's text: clean UTF-8 as it is, every
// control or direction character and every byte of broken UTF-8 escaped.
#include <gtest/gtest.h>

#include <string>

#include "shown_text.h"

namespace {

TEST(ShownText, CleanUtf8PassesAndTheRestIsEscaped) {
    const struct {
        std::string peer;
        std::string shown;
    } cases[] = {
        {"CN=server.test,O=Example", "CN=server.test,O=Example"},
        {"", ""},
        {"O=Caf\xc3\xa9 \xe6\x9d\xb1\xe4\xba\xac \xf0\x9f\x94\x92", "O=Caf\xc3\xa9 \xe6\x9d\xb1\xe4\xba\xac \xf0\x9f\x94\x92"},
        {"a\\x41", "a\\x41"},
        // C0, DEL and C1 controls; U+009B is a one-character CSI.
        {"a\x1b[2Jb", "a\\x1b[2Jb"},
        {"tab\there\r\n", "tab\\x09here\\x0d\\x0a"},
        {std::string("nul\0x", 5), "nul\\x00x"},
        {"del\x7f", "del\\x7f"},
        {"csi\xc2\x9b" "31m", "csi\\u{009B}31m"},
        {"\xc2\x80\xc2\x9f\xc2\xa0", "\\u{0080}\\u{009F}\xc2\xa0"},
        // Direction marks, embeddings, overrides and isolates.
        {"evil\xe2\x80\xaegnp.exe", "evil\\u{202E}gnp.exe"},
        {"\xe2\x80\x8e\xe2\x80\x8f", "\\u{200E}\\u{200F}"},
        {"\xe2\x80\xaa\xe2\x80\xad", "\\u{202A}\\u{202D}"},
        {"\xe2\x81\xa6x\xe2\x81\xa9", "\\u{2066}x\\u{2069}"},
        {"\xe2\x80\x8d\xe2\x80\xaf\xe2\x81\xa5\xe2\x81\xaa", "\xe2\x80\x8d\xe2\x80\xaf\xe2\x81\xa5\xe2\x81\xaa"},
        // Not UTF-8: latin-1, stray continuations, cut, overlong and
        // surrogate sequences, values past U+10FFFF.
        {"caf\xe9", "caf\\xe9"},
        {"\x80\xbf", "\\x80\\xbf"},
        {"cut\xe2\x80", "cut\\xe2\\x80"},
        {"\xc0\xaf\xc1\xbf", "\\xc0\\xaf\\xc1\\xbf"},
        {"\xe0\x80\xaf", "\\xe0\\x80\\xaf"},
        {"\xf0\x80\x80\xaf", "\\xf0\\x80\\x80\\xaf"},
        {"\xc0\x9b", "\\xc0\\x9b"},
        {"\xed\xa0\x80", "\\xed\\xa0\\x80"},
        {"\xf4\x90\x80\x80\xf8\x88", "\\xf4\\x90\\x80\\x80\\xf8\\x88"},
        {"\xf4\x8f\xbf\xbf", "\xf4\x8f\xbf\xbf"},
    };
    for (const auto &c : cases) EXPECT_EQ(shownText(c.peer), c.shown) << c.shown;
}

}  // namespace

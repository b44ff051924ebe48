// The credential store's exports in random sequences against a model (cut
// at 260 characters, a get hands out at most length - 1 and empties both
// stores), and the scrambler: every password survives the round trip, its
// text is exactly twice as long and made of A to P, and a text of A to P
// letters survives the way back.  Buffers are exactly the size each routine
// may use.
#include <string.h>

#include <vector>

#include "brenvale.h"
#include "credentials/credential_store.h"
#include "fuzz_support.h"

namespace {

std::string cut(const std::string &text, size_t at) { return text.substr(0, at); }

void checkScrambler(FuzzInput &in) {
    std::string password = in.text(300);
    uint16_t count = (uint16_t)password.size();
    std::vector<char> text(2 * (size_t)count + 1, '\x7F');
    uint32_t letters = scramblePassword((const uint8_t *)password.data(), count, text.data());
    FUZZ_CHECK(letters == 2u * count);
    if (count == 0) {
        FUZZ_CHECK(text[0] == '\x7F');  // nothing written, not even a terminator
        return;
    }
    FUZZ_CHECK(text[letters] == 0);
    for (uint32_t k = 0; k < letters; ++k) FUZZ_CHECK(text[k] >= 'A' && text[k] <= 'P');
    std::vector<uint8_t> back((size_t)count + 1, 0x7F);
    FUZZ_CHECK(unscramblePassword(text.data(), (uint16_t)letters, back.data()) == count);
    FUZZ_CHECK(memcmp(back.data(), password.data(), count) == 0 && back[count] == 0);
}

void checkUnscrambleOfAnyText(FuzzInput &in) {
    std::string text = in.text(300);
    uint16_t count = (uint16_t)text.size();
    std::vector<uint8_t> plain((size_t)count / 2 + 1, 0x7F);
    uint32_t n = unscramblePassword(text.c_str(), count, plain.data());
    FUZZ_CHECK(n == count / 2u);
    if (count == 0) return;
    FUZZ_CHECK(plain[n] == 0);
    bool lettersOnly = count % 2 == 0;
    for (char c : text) lettersOnly = lettersOnly && c >= 'A' && c <= 'P';
    if (!lettersOnly || n == 0) return;
    std::vector<char> again(2 * (size_t)n + 1);
    scramblePassword(plain.data(), (uint16_t)n, again.data());
    FUZZ_CHECK(memcmp(again.data(), text.data(), count) == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    resetLibrary();
    FuzzInput in{data, size};
    std::string user, scrambled;  // the model of the two stores
    for (int step = 0; step < 32 && !in.empty(); ++step) {
        switch (in.byte() % 4) {
        case 0: {
            std::string newUser = in.text(300), newScrambled = in.text(300);
            newUser.resize(strnlen(newUser.c_str(), newUser.size()));
            newScrambled.resize(strnlen(newScrambled.c_str(), newScrambled.size()));
            SSLSetCredentials(newUser.c_str(), newScrambled.c_str());
            user = cut(newUser, 260);
            scrambled = cut(newScrambled, 260);
            break;
        }
        case 1: {
            uint32_t userLength = in.u32(), passwordLength = in.u32();
            size_t userRoom = (uint16_t)userLength, passwordRoom = (uint16_t)passwordLength;
            if (userRoom > 400) userRoom = userLength = 400;
            if (passwordRoom > 400) passwordRoom = passwordLength = 400;
            std::vector<char> userBuffer(userRoom == 0 ? 1 : userRoom, '\x7F');
            std::vector<char> passwordBuffer(passwordRoom == 0 ? 1 : passwordRoom, '\x7F');
            FUZZ_CHECK(SSLGetCredentials(userBuffer.data(), userLength, passwordBuffer.data(),
                                         passwordLength) == 0);
            if (userRoom == 0) FUZZ_CHECK(userBuffer[0] == '\x7F');
            else FUZZ_CHECK(cut(user, userRoom - 1) == userBuffer.data());
            if (passwordRoom == 0) FUZZ_CHECK(passwordBuffer[0] == '\x7F');
            else FUZZ_CHECK(cut(scrambled, passwordRoom - 1) == passwordBuffer.data());
            user.clear();
            scrambled.clear();
            break;
        }
        case 2: checkScrambler(in); break;
        default: checkUnscrambleOfAnyText(in); break;
        }
        FUZZ_CHECK(terminatedWithin(state.userName, 261));
        FUZZ_CHECK(terminatedWithin(state.scrambledPassword, 261));
        FUZZ_CHECK(user == state.userName && user == userNameStore());
        FUZZ_CHECK(scrambled == state.scrambledPassword && scrambled == passwordStore());
    }
    resetLibrary();
    return 0;
}

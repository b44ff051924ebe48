// Shared by the prompt tests: an answer allocator that keeps its blocks and
// can refuse one, scripted dialog keys, and the texts the prompt hands back.
#pragma once

#include <stdlib.h>

#include <string>
#include <vector>

#include "credentials/credential_store.h"
#include "library_fixture.h"

// The dialogs' scripted keys and transcript: the POSIX stand-in's own, or on
// Windows a script that drives the real dialogs (tests/windows).
#if defined(_WIN32)
#include <winsock2.h>  // before any windows.h, as Winsock asks

#include "dialog_script.h"
inline int32_t scriptDialogKeys(const char *keys, uint32_t length) {
    return win32ScriptDialogInput(keys, length);
}
inline uint32_t dialogTranscript(char *buffer, uint32_t capacity) {
    return win32DialogTranscript(buffer, capacity);
}
// The usable size of a block of the platform allocator (the local heap).
inline size_t platformBlockSize(void *block) { return LocalSize((HLOCAL)block); }
#else
#include <malloc.h>

#include "brenvale_posix.h"
inline int32_t scriptDialogKeys(const char *keys, uint32_t length) {
    return posixScriptDialogInput(keys, length);
}
inline uint32_t dialogTranscript(char *buffer, uint32_t capacity) {
    return posixDialogTranscript(buffer, capacity);
}
inline size_t platformBlockSize(void *block) { return malloc_usable_size(block); }
#endif

struct AnswerBlocks {
    static inline std::vector<void *> blocks;
    static inline int64_t refuseAt = -1;  // the call that gets null; -1 none
    static inline int64_t calls = 0;
    static inline std::vector<uint32_t> sizes;

    static WideChar *BV_CALL allocate(uint32_t characters) {
        sizes.push_back(characters);
        if (calls++ == refuseAt) return nullptr;
        void *block = malloc(characters * sizeof(WideChar));
        blocks.push_back(block);
        return (WideChar *)block;
    }
    static void reset() {
        for (void *block : blocks) free(block);
        blocks.clear();
        sizes.clear();
        refuseAt = -1;
        calls = 0;
    }
};

inline std::u16string wideText(const WideChar *text) {
    std::u16string out;
    if (text == nullptr) return out;
    while (*text != 0) out.push_back((char16_t)*text++);
    return out;
}

inline std::u16string wideOf(const std::string &ascii) { return std::u16string(ascii.begin(), ascii.end()); }

inline std::string scrambledOf(const std::string &password) {
    std::vector<char> out(2 * password.size() + 1, 0);
    scramblePassword((const uint8_t *)password.data(), (uint16_t)password.size(), out.data());
    return std::string(out.data());
}

// A test's dialogs answer from scripted keys; none ever waits on a terminal.
class PromptTest : public LibraryTest {
  protected:
    void SetUp() override {
        LibraryTest::SetUp();
        AnswerBlocks::reset();
        scriptDialogKeys("", 0);
    }
    void TearDown() override {
        scriptDialogKeys(nullptr, 0);
        AnswerBlocks::reset();
        LibraryTest::TearDown();
    }
    void keys(const std::string &typed) { scriptDialogKeys(typed.data(), (uint32_t)typed.size()); }
    std::string transcript() {
        std::string out(dialogTranscript(nullptr, 0) + 1, 0);
        out.resize(dialogTranscript(out.data(), (uint32_t)out.size()));
        return out;
    }
    int32_t ask(const char16_t *message, uint32_t count, CredentialItem *items) {
        return fakeToolkit().prompt((const WideChar *)message, count, items, AnswerBlocks::allocate);
    }
};

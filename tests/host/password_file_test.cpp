// The client's password file: the first line, within the library's 130
// bytes, and never a copy of it left in freed memory.
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <new>
#include <string>

#include "proxy_credentials.h"

// Every block this program frees through operator delete is searched for the
// secret while `watching` is set.  A block starts with its size.
namespace {
// Held true only while a read under test runs, so blocks that the test itself frees, such as the
// old text of secretSought, are not searched.
bool watching = false;
std::string secretSought;
bool secretFreed = false;
// A size_t needs fewer bytes, but stepping by 16 keeps the pointer handed out on the 16-byte
// alignment malloc gives on common 64-bit platforms.
constexpr size_t HEADER = 16;
}  // namespace

namespace {

__attribute__((noinline)) void *allocateBlock(size_t size) {
    char *block = (char *)malloc(size + HEADER);
    if (block == nullptr) throw std::bad_alloc();
    *(size_t *)block = size;
    return block + HEADER;
}

// Steps back over the header to find the size, so it must only get pointers that allocateBlock
// returned. The search has to come before free, while the block may still be read.
__attribute__((noinline)) void releaseBlock(void *pointer) {
    if (pointer == nullptr) return;
    char *block = (char *)pointer - HEADER;
    size_t size = *(size_t *)block;
    // Covers the whole block as allocated, not just the part a string last used, so bytes left
    // behind by a longer value count too. A block shorter than the secret cannot match.
    if (watching && memmem(pointer, size, secretSought.data(), secretSought.size()) != nullptr)
        secretFreed = true;
    free(block);
}

}  // namespace

// The plain, array and sized forms are replaced together: a block without the header that reached
// releaseBlock would have its size read from 16 bytes before its start.
void *operator new(size_t size) { return allocateBlock(size); }
void *operator new[](size_t size) { return allocateBlock(size); }
void operator delete(void *pointer) noexcept { releaseBlock(pointer); }
void operator delete[](void *pointer) noexcept { releaseBlock(pointer); }
void operator delete(void *pointer, size_t) noexcept { releaseBlock(pointer); }
void operator delete[](void *pointer, size_t) noexcept { releaseBlock(pointer); }

namespace {

struct FileCase {
    const char *name;
    std::string contents;
    bool readable;
    std::string password;  // when readable
};

std::string bytes(size_t count) { return std::string(count, 'p'); }

class PasswordFile : public ::testing::Test {
  protected:
    // The process id keeps test runs going on at the same time from rewriting each other's file.
    std::string path = (std::filesystem::temp_directory_path() /
                        ("brenvale-password-test-" + std::to_string(getpid()))).string();
    // A new file each time: an earlier case may have left it read-only, which
    // stops only an ordinary user rewriting it, never root.
    void write(const std::string &contents, mode_t mode) {
        unlink(path.c_str());
        FILE *file = fopen(path.c_str(), "wb");
        // A fatal assertion returns from this helper only; the calling test goes on.
        ASSERT_NE(file, nullptr);
        fwrite(contents.data(), 1, contents.size(), file);
        fclose(file);
        // The mode is set after the file is written, so that the umask does not narrow it and 0400
        // does not get in the way of writing.
        chmod(path.c_str(), mode);
    }
    void TearDown() override { unlink(path.c_str()); }
};

TEST_F(PasswordFile, TakesTheFirstLineWithinTheStoredLength) {
    // The limit counts the bytes before the line end: 130 bytes and CRLF make 132 in the file and
    // still pass, while 131 are refused, not cut short.
    const FileCase cases[] = {
        {"line end", "right-password\n", true, "right-password"},
        {"CRLF line end", "right-password\r\nsecond line\n", true, "right-password"},
        {"no line end", "right-password", true, "right-password"},
        {"empty line", "\nnext\n", true, ""},
        {"empty file", "", true, ""},
        {"130 bytes", bytes(130) + "\n", true, bytes(130)},
        {"130 bytes and CRLF", bytes(130) + "\r\n", true, bytes(130)},
        {"130 bytes at the end of the file", bytes(130), true, bytes(130)},
        {"131 bytes", bytes(131) + "\n", false, ""},
        {"a long line", bytes(5000) + "\n", false, ""},
    };
    for (const FileCase &c : cases) {
        write(c.contents, 0600);
        SecretLine password;
        std::string warning, error;
        bool read = readPasswordFile(path, &password, &warning, &error);
        EXPECT_EQ(read, c.readable) << c.name << ": " << error;
        if (read) {
            EXPECT_EQ(std::string(password.bytes, password.length), c.password) << c.name;
        } else {
            EXPECT_NE(error.find("longer than 130"), std::string::npos) << c.name << ": " << error;
        }
        // Holds for refused files too: mode 0600 gives nobody else access, so there is nothing to
        // warn of.
        EXPECT_EQ(warning, "") << c.name;
    }
}

TEST_F(PasswordFile, NoCopyOfThePasswordIsFreedUnwiped) {
    // A password as long as the store takes, whose every part is distinct.
    std::string secret;
    // Pieces 0 to 9 take 6 bytes each and 10 to 18 take 7, which makes 123; the resize then cuts
    // the last piece to "part".
    for (int k = 0; secret.size() < 120; ++k) secret += "part" + std::to_string(k) + "-";
    secret.resize(120);
    write(secret + "\nsecond line\n", 0600);
    // Five windows, starting at 0, 24, 48, 72 and 96, cover all 120 bytes. Each gets a fresh read,
    // so a copy wiped only in part is still found if it holds one whole window.
    for (size_t at = 0; at + 24 <= secret.size(); at += 24) {
        secretSought = secret.substr(at, 24);
        secretFreed = false;
        // Set only after secretSought holds its window, since memmem finds an empty string in any
        // block.
        watching = true;
        {
            SecretLine password;
            std::string warning, error;
            ASSERT_TRUE(readPasswordFile(path, &password, &warning, &error)) << error;
            // Compared in place: a string made of it would be a freed copy of our own.
            EXPECT_TRUE(password.length == secret.size() &&
                        memcmp(password.bytes, secret.data(), secret.size()) == 0);
        }
        // Comes after the inner block has closed, so whatever the destructors of password, warning
        // and error free is searched as well.
        watching = false;
        EXPECT_FALSE(secretFreed) << "bytes " << at << " to " << at + 24
                                  << " of the password were left in freed memory";
    }
}

TEST_F(PasswordFile, ModeReadableByOthersWarnsNamingFileAndMode) {
    const struct {
        mode_t mode;
        const char *warned;  // empty: no warning
    } cases[] = {{0600, ""}, {0400, ""}, {0640, "(mode 0640)"}, {0644, "(mode 0644)"}, {0604, "(mode 0604)"}};
    for (const auto &c : cases) {
        write("right-password\n", c.mode);
        SecretLine password;
        std::string warning, error;
        ASSERT_TRUE(readPasswordFile(path, &password, &warning, &error)) << error;
        EXPECT_EQ(std::string(password.bytes, password.length), "right-password");
        if (*c.warned == '\0') {
            EXPECT_EQ(warning, "") << std::oct << c.mode;
        } else {
            EXPECT_NE(warning.find(c.warned), std::string::npos) << warning;
            EXPECT_NE(warning.find(path), std::string::npos) << warning;
        }
    }
}

TEST_F(PasswordFile, MissingFileOrDirectoryIsAnError) {
    SecretLine password;
    std::string warning, error;
    EXPECT_FALSE(readPasswordFile(path + "-none", &password, &warning, &error));
    EXPECT_NE(error.find("cannot read the password file"), std::string::npos) << error;
    // On Linux a directory can be opened for reading and only the read itself fails, so this
    // reaches a later failure than the missing file does.
    EXPECT_FALSE(readPasswordFile("/tmp", &password, &warning, &error));
    EXPECT_NE(error.find("cannot read the password file /tmp"), std::string::npos) << error;
}

}  // namespace

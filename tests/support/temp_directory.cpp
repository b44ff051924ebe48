#include "temp_directory.h"

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <vector>

// Under $TMPDIR when it is set, as every temporary file should be.
TempDirectory::TempDirectory() {
    std::error_code ignored;
    std::string pattern =
        (std::filesystem::temp_directory_path(ignored) / "brenvale-test-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) abort();
    path = pattern;
}

void TempDirectory::removeAtExit() const {
    static std::vector<std::string> *kept = new std::vector<std::string>;
    if (kept->empty())
        atexit([] {
            std::error_code ignored;
            for (const std::string &each : *kept) std::filesystem::remove_all(each, ignored);
        });
    kept->push_back(path);
}

TempDirectory::~TempDirectory() {
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
}

std::string TempDirectory::write(const std::string &name, const std::string &contents) const {
    std::string file = path + "/" + name;
    std::ofstream(file, std::ios::binary) << contents;
    return file;
}

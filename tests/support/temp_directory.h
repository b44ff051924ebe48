// A fresh directory under the temporary folder, removed with everything in it.
#pragma once

#include <string>

struct TempDirectory {
    std::string path;
    TempDirectory();
    ~TempDirectory();
    // For a directory of an object made once per process and never destroyed:
    // removed when the process exits.
    void removeAtExit() const;
    std::string write(const std::string &name, const std::string &contents) const;
};

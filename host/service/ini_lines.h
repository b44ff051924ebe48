// An INI file read with the maintained parser (inih), each key with the line
// it was written on, and every [SECTION] heading, keys or none.
#pragma once

#include <string>
#include <vector>

struct IniEntry {
    std::string section;  // "" before the first heading
    std::string key;
    std::string value;
    int line;
};

struct IniHeading {
    std::string name;
    int line;
};

struct IniFile {
    std::vector<IniEntry> entries;  // in the file's order
    std::vector<IniHeading> headings;
};

// False, with "FILE: why" or "FILE:LINE: why" in error, when path cannot be
// read or a line is neither a key = value, a [SECTION], a comment nor blank.
bool readIniFile(const std::string &path, IniFile *file, std::string *error);

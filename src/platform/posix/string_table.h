// The module string table that the POSIX stand-in serves.  Its entries are
// generated at build time from the module's resource script.
#pragma once

#include <stdint.h>

struct PosixStringEntry {
    uint32_t language;  // 1033: English (United States)
    uint32_t id;
    const char16_t *text;
};

struct PosixStringModule {
    const char *name;  // the module name the library looks itself up by
    const PosixStringEntry *entries;
    uint32_t count;
};

extern const PosixStringModule posixStringModule;

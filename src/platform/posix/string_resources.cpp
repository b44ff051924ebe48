// Module string resources: the one module the stand-in knows is the library
// itself, with the table generated from its resource script.
#include <strings.h>

#include "brenvale_posix.h"
#include "platform/posix/string_table.h"

namespace {

constexpr uint32_t LANGUAGE_ENGLISH_US = 1033;
constexpr const char *MODULE_SUFFIX = ".dll";

// Module names compare without case and with or without the suffix, as the
// platform's do.
bool sameModuleName(const char *name, const char *known) {
    size_t knownLength = 0;
    while (known[knownLength] != 0) ++knownLength;
    if (strncasecmp(name, known, knownLength) != 0) return false;
    const char *rest = name + knownLength;
    return rest[0] == 0 || strcasecmp(rest, MODULE_SUFFIX) == 0;
}

// The US English text of id, or else the first one of any language.
const PosixStringEntry *findEntry(uint32_t id) {
    const PosixStringEntry *found = nullptr;
    for (uint32_t i = 0; i < posixStringModule.count; ++i) {
        const PosixStringEntry *entry = &posixStringModule.entries[i];
        if (entry->id != id) continue;
        if (entry->language == LANGUAGE_ENGLISH_US) return entry;
        if (found == nullptr) found = entry;
    }
    return found;
}

}  // namespace

void *posixFindModule(const char *name) {
    if (name == nullptr || !sameModuleName(name, posixStringModule.name)) return nullptr;
    return (void *)&posixStringModule;
}

int32_t posixLoadString(void *module, uint32_t id, uint16_t *buffer, int32_t capacity) {
    if (buffer == nullptr || capacity <= 0) return 0;
    buffer[0] = 0;
    const PosixStringEntry *entry = module == &posixStringModule ? findEntry(id) : nullptr;
    if (entry == nullptr) return 0;
    // Cut to the buffer, terminator included, as the platform does.
    int32_t length = 0;
    while (length + 1 < capacity && entry->text[length] != 0) {
        buffer[length] = (uint16_t)entry->text[length];
        ++length;
    }
    buffer[length] = 0;
    return length;
}

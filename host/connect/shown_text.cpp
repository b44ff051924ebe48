/*
 * Rebuilds the text unit by unit as nextTextUnit splits it, copying printable units and escaping
 * the rest.
 */
#include "shown_text.h"

#include <stdio.h>

#include "printable_text.h"

std::string shownText(const std::string &text) {
    const unsigned char *data = (const unsigned char *)text.data();
    std::string shown;
    size_t at = 0;
    while (at < text.size()) {
        TextUnit unit = nextTextUnit(data + at, text.size() - at);
        // Stays empty for a printable unit, so the append below adds nothing; ESC (0x1b) becomes
        // the four characters \x1b.
        char escaped[16] = "";
        if (unit.printable)
            shown.append(text, at, unit.length);
        else if (!unit.isCharacter || unit.codePoint < 0x80)
            snprintf(escaped, sizeof escaped, "\\x%02x", data[at]);
        else
            snprintf(escaped, sizeof escaped, "\\u{%04X}", (unsigned)unit.codePoint);
        shown += escaped;
        at += unit.length;
    }
    return shown;
}

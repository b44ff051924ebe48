// Reads the dialog template format: little-endian numbers, texts in 16-bit
// characters with a terminating zero, every control entry starting on a
// 4-byte boundary counted from the start of the template.
#include "platform/posix/dialog_template.h"

#include <stdlib.h>
#include <string.h>

namespace {

constexpr uint16_t ORDINAL_MARKER = 0xFFFF;
constexpr uint32_t EXTENDED_SIGNATURE = 0xFFFF0001;  // the other template format
constexpr uint32_t ALIGNMENT = 4;

// A position is an offset from the template's start, so alignment does not depend on where the
// template lies in memory. Copying a Reader gives a lookahead that leaves the original in place.
struct Reader {
    const uint8_t *base;
    uint32_t at;
};

// Reading byte by byte makes the result independent of the host's byte order and of the address's
// alignment.
uint16_t read16(Reader *reader) {
    const uint8_t *p = reader->base + reader->at;
    reader->at += 2;
    return (uint16_t)(p[0] | (p[1] << 8));
}

uint32_t read32(Reader *reader) {
    // The low half is read in its own statement because the operands of | have no fixed order of
    // evaluation, and each read16 moves the reader.
    uint32_t low = read16(reader);
    return low | ((uint32_t)read16(reader) << 16);
}

void alignTo(Reader *reader, uint32_t boundary) {
    // Rounds up: 21 becomes (21 + 3) / 4 * 4 = 24, while 24 stays 24.
    reader->at = (reader->at + boundary - 1) / boundary * boundary;
}

DialogText readString(Reader *reader) {
    // The start is recorded before the loop moves the reader. The terminator is consumed but not
    // counted, so an empty string has length 0 and non-null units.
    DialogText text = {reader->base + reader->at, 0, false, 0};
    while (read16(reader) != 0) ++text.length;
    return text;
}

// A field that may be empty (a single zero), an ordinal, or a string.
DialogText readStringOrOrdinal(Reader *reader) {
    // The first unit is only peeked at: if it turns out to be an ordinary character, readString
    // must start on it again.
    Reader peek = *reader;
    uint16_t first = read16(&peek);
    if (first == 0) {
        *reader = peek;
        return {nullptr, 0, false, 0};
    }
    if (first == ORDINAL_MARKER) {
        *reader = peek;
        // The reader already stands past the marker, so this takes the number after it; an ordinal
        // uses four bytes in all.
        return {nullptr, 0, true, read16(reader)};
    }
    return readString(reader);
}

// The fields have no tags, so the order of these reads is the layout itself; moving one shifts
// everything after it, including the controls that follow.
void readControl(Reader *reader, DialogControlEntry *control) {
    alignTo(reader, ALIGNMENT);
    control->offset = reader->at;
    control->style = read32(reader);
    control->extendedStyle = read32(reader);
    control->x = (int16_t)read16(reader);
    control->y = (int16_t)read16(reader);
    control->width = (int16_t)read16(reader);
    control->height = (int16_t)read16(reader);
    control->id = read16(reader);
    control->windowClass = readStringOrOrdinal(reader);
    control->text = readStringOrOrdinal(reader);
    control->creationDataSize = read16(reader);
    // A nonzero size counts the creation data with its own size field.
    if (control->creationDataSize > 2) reader->at += control->creationDataSize - 2u;
}

void readHeader(Reader *reader, DialogTemplate *parsed) {
    parsed->style = read32(reader);
    parsed->extendedStyle = read32(reader);
    parsed->controlCount = read16(reader);
    parsed->x = (int16_t)read16(reader);
    parsed->y = (int16_t)read16(reader);
    parsed->width = (int16_t)read16(reader);
    parsed->height = (int16_t)read16(reader);
    parsed->menu = readStringOrOrdinal(reader);
    parsed->windowClass = readStringOrOrdinal(reader);
    parsed->title = readString(reader);
    parsed->hasFont = (parsed->style & DIALOG_STYLE_SETFONT) != 0;
    // The font fields are present only when the style bit is set; reading them without it would
    // consume the start of the first control. Otherwise they keep the zeros from
    // posixParseDialogTemplate.
    if (parsed->hasFont) {
        parsed->pointSize = read16(reader);
        parsed->fontFace = readString(reader);
    }
    alignTo(reader, ALIGNMENT);
    parsed->headerSize = reader->at;
}

}  // namespace

int32_t posixParseDialogTemplate(const void *dialogTemplate, DialogTemplate *parsed) {
    if (dialogTemplate == nullptr || parsed == nullptr) return -1;
    // Clearing first lets a caller release the record after a failed parse too, as
    // posixDialogBoxIndirect does through destroy: controls is then null.
    memset(parsed, 0, sizeof *parsed);
    Reader reader = {(const uint8_t *)dialogTemplate, 0};
    // The signature occupies the same four bytes as the style, so it is checked through a copy and
    // readHeader still starts at 0.
    Reader peek = reader;
    if (read32(&peek) == EXTENDED_SIGNATURE) return -1;
    readHeader(&reader, parsed);
    // A dialog without controls skips calloc, which may return null for zero entries and would
    // look like a memory shortage.
    if (parsed->controlCount > 0) {
        parsed->controls =
            (DialogControlEntry *)calloc(parsed->controlCount, sizeof(DialogControlEntry));
        if (parsed->controls == nullptr) return -2;
    }
    for (uint32_t i = 0; i < parsed->controlCount; ++i) readControl(&reader, &parsed->controls[i]);
    alignTo(&reader, ALIGNMENT);
    parsed->size = reader.at;
    return 0;
}

void posixReleaseDialogTemplate(DialogTemplate *parsed) {
    if (parsed == nullptr) return;
    // Only the control array is owned here; the texts point into the template, which must outlive
    // every use of them. Resetting the fields makes a second release harmless.
    free(parsed->controls);
    parsed->controls = nullptr;
    parsed->controlCount = 0;
}

uint16_t posixDialogTextUnit(const DialogText &text, uint32_t index) {
    // Ordinals and absent texts have null units, so they read as 0 at every index.
    if (text.units == nullptr || index >= text.length) return 0;
    const uint8_t *p = text.units + 2 * index;
    return (uint16_t)(p[0] | (p[1] << 8));
}

// A class may also be given by its name.
bool posixDialogControlIs(const DialogControlEntry &control, uint16_t classAtom) {
    const DialogText &name = control.windowClass;
    if (name.isOrdinal) return name.ordinal == classAtom;
    const char *known = classAtom == DIALOG_CLASS_ATOM_BUTTON ? "button"
                        : classAtom == DIALOG_CLASS_ATOM_EDIT ? "edit"
                        : classAtom == DIALOG_CLASS_ATOM_STATIC ? "static" : "";
    uint32_t length = (uint32_t)strlen(known);
    // An atom other than the three known ones gives an empty name here; without the length test it
    // would match a control whose class is absent.
    if (length == 0 || name.length != length) return false;
    for (uint32_t i = 0; i < length; ++i) {
        uint16_t unit = posixDialogTextUnit(name, i);
        // Only ASCII capitals are folded, so "EDIT" and "Edit" both match "edit".
        if (unit >= 'A' && unit <= 'Z') unit = (uint16_t)(unit + ('a' - 'A'));
        if (unit != (uint8_t)known[i]) return false;
    }
    return true;
}

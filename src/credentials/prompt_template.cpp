// Lays the prompt dialog out and writes it as an in-memory dialog template.
// Positions and sizes are dialog units.  Nothing is clamped: a message wider
// than the dialog gets a negative x and stays centred, and a long prompt
// narrows the edit boxes down to zero width or below.
#include "credentials/prompt_template.h"

#include "platform/platform.h"

namespace {

constexpr uint64_t ALIGNMENT = 4;
constexpr uint64_t HEADER_FIXED = 18;
constexpr uint64_t CONTROL_FIXED = 18;
constexpr uint64_t CHARACTER_SIZE = 2;
// 0xFFFF in front of a class or text says an ordinal follows: here, the
// predefined class.  A control's text that begins with it would read back as
// an ordinal (and everything after it out of step), so that first character,
// a noncharacter, is written as the replacement character instead.
constexpr uint16_t ORDINAL_MARKER = 0xFFFF;
constexpr uint16_t REPLACEMENT_CHARACTER = 0xFFFD;
constexpr int64_t DIALOG_ORIGIN = 32;
constexpr int64_t ROW_HEIGHT = 20;
constexpr int64_t MIN_BUTTON_WIDTH = 50;
constexpr int64_t EDIT_CHARS_BESIDE_PROMPT = 64;  // an edit box is at least this wide
constexpr uint32_t MAX_CONTROLS = 0xFFFF;          // the header counts them in 16 bits

struct Layout {
    const PromptTexts *texts;
    bool withCancel;
    const WideChar *message;
    const PromptField *fields;
    uint32_t fieldCount;
    uint32_t controlCount;
    int64_t titleLength;
    int64_t faceLength;
    int64_t messageLength;
    int64_t buttonWidth;   // B
    int64_t promptLength;  // P: the longest prompt
    int64_t width;         // D
    int64_t rows;          // R
};

// One control's entry, as the layout table gives it.
struct Control {
    uint32_t style;
    int64_t x, y, width, height;
    uint16_t id;
    uint16_t windowClass;
    const WideChar *text;     // 16-bit text, or null when initialText is used
    const char *initialText;  // edit boxes: converted into place
    int64_t textLength;
};

int64_t lengthOf(const WideChar *text) { return text != nullptr ? platform.wideLength(text) : 0; }

// The number of 16-bit characters the 8-bit text converts to, terminator excluded.
int64_t initialLength(const char *text) {
    if (text == nullptr || text[0] == 0) return 0;
    int32_t withTerminator = platform.multiByteToWide(text, -1, nullptr, 0);
    return withTerminator > 1 ? withTerminator - 1 : 0;
}

int64_t larger(int64_t a, int64_t b) { return a > b ? a : b; }

uint64_t alignUp(uint64_t size) { return (size + ALIGNMENT - 1) / ALIGNMENT * ALIGNMENT; }

// Fixed part, title, point size, font face.
uint64_t headerSize(const Layout &layout) {
    return alignUp(HEADER_FIXED + CHARACTER_SIZE * (uint64_t)(layout.titleLength +
                                                              layout.faceLength + 5));
}

// Fixed part, class marker and class, text and terminator, creation-data size.
uint64_t controlSize(const Control &control) {
    return alignUp(CONTROL_FIXED + CHARACTER_SIZE * (uint64_t)(control.textLength + 4));
}

Layout measure(const PromptTexts *texts, bool withCancel, const WideChar *message,
               const PromptField *fields, uint32_t fieldCount) {
    Layout layout = {};
    layout.texts = texts;
    layout.withCancel = withCancel;
    layout.message = message;
    layout.fields = fields;
    layout.fieldCount = fieldCount;
    layout.titleLength = lengthOf(texts->title);
    layout.faceLength = lengthOf(texts->fontFace);
    layout.messageLength = lengthOf(message);
    int64_t labelLength = lengthOf(texts->okText);
    if (withCancel) labelLength = larger(labelLength, lengthOf(texts->cancelText));
    layout.buttonWidth = larger(4 * labelLength + 12, MIN_BUTTON_WIDTH);
    int64_t widest = larger(layout.buttonWidth, layout.titleLength);
    if (message != nullptr) widest = larger(widest, layout.messageLength);
    for (uint32_t k = 0; k < fieldCount; ++k) {
        int64_t prompt = lengthOf(fields[k].prompt);
        layout.promptLength = larger(layout.promptLength, prompt);
        widest = larger(widest, prompt + EDIT_CHARS_BESIDE_PROMPT);
    }
    layout.width = 2 * widest + 8;
    uint32_t messageRows = message != nullptr ? 1 : 0;
    layout.rows = messageRows + fieldCount + 1;
    layout.controlCount = messageRows + 2 * fieldCount + (withCancel ? 2 : 1);
    return layout;
}

Control messageControl(const Layout &layout) {
    int64_t width = 4 * layout.messageLength;
    return {PROMPT_STATIC_STYLE, (layout.width - width) / 2, 7, width, 10, PROMPT_MESSAGE_ID,
            DIALOG_CLASS_STATIC, layout.message, nullptr, layout.messageLength};
}

Control fieldControl(const Layout &layout, uint32_t field, bool edit) {
    const PromptField &f = layout.fields[field];
    int64_t row = field + (layout.message != nullptr ? 1 : 0);
    int64_t labelWidth = 4 * layout.promptLength;
    uint16_t labelId = (uint16_t)(PROMPT_FIRST_LABEL_ID + 2 * field);
    if (!edit)
        return {PROMPT_STATIC_STYLE, 4, ROW_HEIGHT * row + 7, labelWidth, 10, labelId,
                DIALOG_CLASS_STATIC, f.prompt, nullptr, lengthOf(f.prompt)};
    uint32_t style = PROMPT_EDIT_STYLE | (f.masked ? PROMPT_EDIT_MASKED : 0);
    return {style, labelWidth + 8, ROW_HEIGHT * row + 6, layout.width - labelWidth - 12, 12,
            (uint16_t)(labelId + 1), DIALOG_CLASS_EDIT, nullptr, f.initialText,
            initialLength(f.initialText)};
}

Control buttonControl(const Layout &layout, bool cancel) {
    int64_t y = ROW_HEIGHT * (layout.rows - 1) + 7;
    int64_t b = layout.buttonWidth;
    if (cancel)
        return {PROMPT_BUTTON_STYLE, (layout.width + 4) / 2, y, b, 14, PROMPT_CANCEL_ID,
                DIALOG_CLASS_BUTTON, layout.texts->cancelText, nullptr,
                lengthOf(layout.texts->cancelText)};
    int64_t x = layout.withCancel ? (layout.width - 4) / 2 - b : (layout.width - b) / 2;
    return {PROMPT_BUTTON_STYLE, x, y, b, 14, PROMPT_OK_ID, DIALOG_CLASS_BUTTON,
            layout.texts->okText, nullptr, lengthOf(layout.texts->okText)};
}

// Control number index in the order of the block: message, label and edit
// box of each field, OK, Cancel.
Control describeControl(const Layout &layout, uint32_t index) {
    if (layout.message != nullptr) {
        if (index == 0) return messageControl(layout);
        --index;
    }
    if (index < 2 * layout.fieldCount) return fieldControl(layout, index / 2, index % 2 == 1);
    return buttonControl(layout, index > 2 * layout.fieldCount);
}

void put16(uint8_t *at, int64_t value) {
    at[0] = (uint8_t)value;
    at[1] = (uint8_t)(value >> 8);
}

void put32(uint8_t *at, uint32_t value) {
    put16(at, value & 0xFFFF);
    put16(at + 2, value >> 16);
}

// Writes the text and its terminator (the block is zeroed); returns the end.
uint8_t *putText(uint8_t *at, const WideChar *text, int64_t length) {
    for (int64_t i = 0; i < length; ++i) put16(at + CHARACTER_SIZE * i, text[i]);
    return at + CHARACTER_SIZE * (length + 1);
}

void writeHeader(uint8_t *at, const Layout &layout) {
    put32(at, PROMPT_DIALOG_STYLE);
    put16(at + 8, layout.controlCount);
    put16(at + 10, DIALOG_ORIGIN);
    put16(at + 12, DIALOG_ORIGIN);
    put16(at + 14, layout.width);
    put16(at + 16, ROW_HEIGHT * layout.rows + 4);
    // menu and window class stay 0: none, and the platform's dialog class
    uint8_t *next = putText(at + 22, layout.texts->title, layout.titleLength);
    put16(next, layout.texts->pointSize);
    putText(next + 2, layout.texts->fontFace, layout.faceLength);
}

void writeControl(uint8_t *at, const Control &control) {
    put32(at, control.style);
    put16(at + 8, control.x);
    put16(at + 10, control.y);
    put16(at + 12, control.width);
    put16(at + 14, control.height);
    put16(at + 16, control.id);
    put16(at + 18, ORDINAL_MARKER);
    put16(at + 20, control.windowClass);
    if (control.initialText != nullptr && control.textLength > 0) {
        // Converted straight into place; the creation-data size after it stays 0.
        platform.multiByteToWide(control.initialText, -1, (uint16_t *)(void *)(at + 22),
                                 (int32_t)(control.textLength + 1));
    } else if (control.text != nullptr) {
        putText(at + 22, control.text, control.textLength);
    }
    if ((at[22] | (at[23] << 8)) == ORDINAL_MARKER) put16(at + 22, REPLACEMENT_CHARACTER);
}

}  // namespace

void *buildPromptTemplate(const PromptTexts *texts, bool withCancel, const WideChar *message,
                          const PromptField *fields, uint32_t fieldCount, uint32_t *size) {
    if (size != nullptr) *size = 0;
    if (texts == nullptr || (fields == nullptr && fieldCount > 0)) return nullptr;
    if (fieldCount > (MAX_CONTROLS - 3) / 2) return nullptr;
    Layout layout = measure(texts, withCancel, message, fields, fieldCount);

    uint32_t entries = 1 + layout.controlCount;
    uint32_t *sizes = (uint32_t *)platform.allocate(entries * (uint32_t)sizeof(uint32_t));
    if (sizes == nullptr) return nullptr;
    uint64_t total = headerSize(layout);
    sizes[0] = (uint32_t)total;
    for (uint32_t i = 0; i < layout.controlCount && total <= UINT32_MAX; ++i) {
        uint64_t entry = controlSize(describeControl(layout, i));
        sizes[1 + i] = (uint32_t)entry;
        total += entry;
    }
    uint8_t *block = total <= UINT32_MAX ? (uint8_t *)platform.allocate((uint32_t)total) : nullptr;
    if (block == nullptr) {
        platform.release(sizes);
        return nullptr;
    }
    platform.zeroMemory(block, (uint32_t)total);

    writeHeader(block, layout);
    uint64_t offset = sizes[0];
    for (uint32_t i = 0; i < layout.controlCount; ++i) {
        writeControl(block + offset, describeControl(layout, i));
        offset += sizes[1 + i];
    }
    platform.release(sizes);
    if (size != nullptr) *size = (uint32_t)total;
    return block;
}

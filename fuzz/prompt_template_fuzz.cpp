// The prompt dialog's template, read back field by field by a reader of the
// in-memory dialog template format and compared with the layout arithmetic:
// header, every control's style, position, size, id, class and text, the
// alignment and the block's size.  Texts, prompts, the message and initial
// texts (any bytes) come from the input; nothing may be read or written
// outside the block.
#include <string.h>

#include <algorithm>
#include <vector>

#include "credentials/prompt_template.h"
#include "fuzz_support.h"
#if __has_include("platform/posix/dialog_template.h")
#include "platform/posix/dialog_template.h"
// Set only where the header exists; elsewhere the test relies on its own Reader alone.
#define HAVE_DIALOG_READER 1
#endif

namespace {

// Each text carries its terminator, so even an empty one has size 1, and len() leaves the
// terminator out.
typedef std::vector<WideChar> Wide;

Wide wideFrom(FuzzInput &in, size_t maxLength) {
    size_t length = in.u16() % (maxLength + 1);
    Wide text;
    for (size_t k = 0; k < length && !in.empty(); ++k) {
        WideChar c = in.u16();
        // A zero inside the text would end it early for the builder while len() still counted the
        // rest, so it becomes an 'x'.
        text.push_back(c == 0 ? 'x' : c);
    }
    text.push_back(0);
    return text;
}

int64_t len(const Wide &text) { return (int64_t)text.size() - 1; }

// A control's text as the block holds it: a leading 0xFFFF would read back as
// an ordinal, so the builder writes the replacement character there.
Wide asWritten(Wide text) {
    if (text.size() > 1 && text[0] == 0xFFFF) text[0] = 0xFFFD;
    return text;
}

// A cursor over the block. Each read checks the bounds before touching a byte and then advances,
// so the checks must follow the order of the fields in the block.
struct Reader {
    const uint8_t *block;
    uint32_t size;
    uint32_t at;
    uint32_t u16() {
        FUZZ_CHECK(at + 2 <= size);
        uint32_t v = block[at] | (block[at + 1] << 8);
        at += 2;
        return v;
    }
    uint32_t u32() { return u16() | (u16() << 16); }
    void text(const WideChar *expected, int64_t length) {
        for (int64_t k = 0; k < length; ++k) FUZZ_CHECK(u16() == expected[k]);
        FUZZ_CHECK(u16() == 0);
    }
    // Padding must be zero, not just skipped: from offset 30, two zero bytes lead to 32. The
    // block's end is padded the same way, since this also runs after the last control.
    void alignZeros() {
        while (at % 4 != 0) {
            FUZZ_CHECK(at < size);
            FUZZ_CHECK(block[at++] == 0);
        }
    }
};

// Consumes one whole control, from its style to the padding after it, so the next call starts at
// the next control. The text must have its terminator at text[length], because the copy below
// includes it.
void control(Reader &r, uint32_t style, int64_t x, int64_t y, int64_t w, int64_t h, uint16_t id,
             uint16_t windowClass, const WideChar *text, int64_t length) {
    FUZZ_CHECK(r.at % 4 == 0);
    FUZZ_CHECK(r.u32() == style);
    FUZZ_CHECK(r.u32() == 0);
    // The block holds 16-bit fields while the layout is computed in 64 bits, so only the low 16
    // bits are compared; an x of -296 is stored as 65240.
    FUZZ_CHECK(r.u16() == (uint16_t)x);
    FUZZ_CHECK(r.u16() == (uint16_t)y);
    FUZZ_CHECK(r.u16() == (uint16_t)w);
    FUZZ_CHECK(r.u16() == (uint16_t)h);
    FUZZ_CHECK(r.u16() == id);
    // 0xFFFF announces that the class is given as a number and not as a name.
    FUZZ_CHECK(r.u16() == 0xFFFF);
    FUZZ_CHECK(r.u16() == windowClass);
    Wide written = asWritten(Wide(text, text + length + 1));
    r.text(written.data(), length);
    FUZZ_CHECK(r.u16() == 0);  // no creation data
    r.alignZeros();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    resetLibrary();
    FuzzInput in{data, size};
    uint8_t shape = in.byte();
    bool withCancel = shape & 1;
    bool hasMessage = shape & 2;
    // With a shape of 0x0F, the two low bits turn on the cancel button and the message, and the
    // remaining 3 gives three fields; the range is 0 to 5.
    uint32_t fieldCount = (shape >> 2) % 6;
    Wide title = wideFrom(in, 40), ok = wideFrom(in, 20), cancel = wideFrom(in, 20),
         face = wideFrom(in, 40);
    uint16_t pointSize = in.u16();
    // A message that is present may still be empty. It then keeps its control and its row, which
    // is why the code below tests hasMessage and not the length.
    Wide message = hasMessage ? wideFrom(in, 300) : Wide{0};
    std::vector<Wide> prompts;
    std::vector<std::string> initial;
    std::vector<PromptField> fields;
    std::vector<bool> masked;
    for (uint32_t k = 0; k < fieldCount; ++k) {
        prompts.push_back(wideFrom(in, 80));
        std::string text = in.text(140);
        text.resize(strnlen(text.c_str(), text.size()));
        initial.push_back(text);
        masked.push_back(in.byte() & 1);
    }
    // A second loop, because the pointers may only be taken once prompts and initial have stopped
    // growing: a short string can hold its characters inside itself, and they move when the vector
    // reallocates.
    for (uint32_t k = 0; k < fieldCount; ++k)
        fields.push_back({prompts[k].data(), masked[k], initial[k].c_str()});

    PromptTexts texts = {title.data(), ok.data(), cancel.data(), face.data(), pointSize};
    uint32_t blockSize = 0;
    uint8_t *block = (uint8_t *)buildPromptTemplate(
        &texts, withCancel, hasMessage ? message.data() : nullptr, fields.data(), fieldCount, &blockSize);
    FUZZ_CHECK(block != nullptr);

    // The layout arithmetic.
    int64_t labelLength = withCancel ? std::max(len(ok), len(cancel)) : len(ok);
    // A label of 9 characters gives 48, raised to 50; one of 10 gives 52. Both buttons share the
    // width of the longer label.
    int64_t B = std::max<int64_t>(4 * labelLength + 12, 50);
    int64_t P = 0, W = std::max(B, len(title));
    if (hasMessage) W = std::max(W, len(message));
    for (uint32_t k = 0; k < fieldCount; ++k) {
        P = std::max(P, len(prompts[k]));
        // A field's row needs its prompt and 64 more, so a prompt of 20 characters asks for 84.
        W = std::max(W, len(prompts[k]) + 64);
    }
    int64_t D = 2 * W + 8;
    // Rows and controls differ: a field is one row but two controls, and the buttons share the
    // last row. A message, two fields and a cancel button make 4 rows and 7 controls.
    int64_t R = (hasMessage ? 1 : 0) + fieldCount + 1;
    uint32_t controls = (hasMessage ? 1 : 0) + 2 * fieldCount + (withCancel ? 2 : 1);

    Reader r{block, blockSize, 0};
    FUZZ_CHECK(r.u32() == PROMPT_DIALOG_STYLE);
    FUZZ_CHECK(r.u32() == 0);
    FUZZ_CHECK(r.u16() == controls);
    FUZZ_CHECK(r.u16() == 32 && r.u16() == 32);
    FUZZ_CHECK(r.u16() == (uint16_t)D);
    FUZZ_CHECK(r.u16() == (uint16_t)(20 * R + 4));
    FUZZ_CHECK(r.u16() == 0 && r.u16() == 0);  // no menu, the platform's class
    r.text(title.data(), len(title));
    FUZZ_CHECK(r.u16() == pointSize);
    r.text(face.data(), len(face));
    r.alignZeros();

    // Controls are expected in the order message, fields, buttons. The message is centred on a
    // width of 4 units per character.
    if (hasMessage)
        control(r, 0x50000000, (D - 4 * len(message)) / 2, 7, 4 * len(message), 10, 19999, 0x82,
                message.data(), len(message));
    for (uint32_t k = 0; k < fieldCount; ++k) {
        int64_t row = k + (hasMessage ? 1 : 0);
        control(r, 0x50000000, 4, 20 * row + 7, 4 * P, 10, (uint16_t)(20000 + 2 * k), 0x82,
                prompts[k].data(), len(prompts[k]));
        Wide converted(1, 0);
        if (!initial[k].empty()) {
            // A length of -1 makes the count include the terminator, so a successful conversion
            // needs at least 1.
            int32_t n = platform.multiByteToWide(initial[k].c_str(), -1, nullptr, 0);
            FUZZ_CHECK(n >= 1);
            converted.assign((size_t)n, 0);
            platform.multiByteToWide(initial[k].c_str(), -1, converted.data(), n);
        }
        // The edit starts 8 units after the prompt column and ends at D - 4, whatever P is. Labels
        // get the even ids and edits the odd ones.
        control(r, 0x50810000 | (masked[k] ? 0x20 : 0), 4 * P + 8, 20 * row + 6, D - 4 * P - 12, 12,
                (uint16_t)(20001 + 2 * k), 0x81, converted.data(), len(converted));
    }
    int64_t y = 20 * (R - 1) + 7;
    // Two buttons leave a gap of 4 at the centre: with D = 108 and B = 50, one spans 2 to 52 and
    // the other 56 to 106. A single button is centred at 29.
    control(r, 0x50010300, withCancel ? (D - 4) / 2 - B : (D - B) / 2, y, B, 14, 1, 0x80, ok.data(),
            len(ok));
    if (withCancel) control(r, 0x50010300, (D + 4) / 2, y, B, 14, 2, 0x80, cancel.data(), len(cancel));
    // The reported size must end exactly after the last control's padding, with no bytes left
    // over.
    FUZZ_CHECK(r.at == blockSize);

#ifdef HAVE_DIALOG_READER
    // The dialog stand-in reads the same block the same way.
    DialogTemplate parsed;
    FUZZ_CHECK(posixParseDialogTemplate(block, &parsed) == 0);
    FUZZ_CHECK(parsed.size == blockSize && parsed.controlCount == controls);
    FUZZ_CHECK(parsed.hasFont && parsed.pointSize == pointSize);
    FUZZ_CHECK(parsed.title.length == (uint32_t)len(title) && parsed.fontFace.length == (uint32_t)len(face));
    for (uint32_t k = 0; k < controls; ++k) {
        const DialogControlEntry &c = parsed.controls[k];
        FUZZ_CHECK(c.offset % 4 == 0 && c.offset < blockSize);
        FUZZ_CHECK(c.windowClass.isOrdinal && c.creationDataSize == 0);
    }
    for (uint32_t k = 0; k < fieldCount; ++k) {
        // The message takes one slot and each field two, so with a message the second field's
        // label is control 3 and its edit control 4.
        const DialogControlEntry &label = parsed.controls[(hasMessage ? 1 : 0) + 2 * k];
        const DialogControlEntry &edit = parsed.controls[(hasMessage ? 1 : 0) + 2 * k + 1];
        FUZZ_CHECK(label.id == 20000 + 2 * k && label.windowClass.ordinal == DIALOG_CLASS_ATOM_STATIC);
        FUZZ_CHECK(label.text.length == (uint32_t)len(prompts[k]));
        FUZZ_CHECK(edit.id == 20001 + 2 * k && edit.windowClass.ordinal == DIALOG_CLASS_ATOM_EDIT);
        FUZZ_CHECK(((edit.style & DIALOG_EDIT_PASSWORD) != 0) == masked[k]);
    }
    posixReleaseDialogTemplate(&parsed);
#endif
    // The builder's block belongs to the caller and goes back through the platform table, after
    // the last read of it.
    platform.release(block);
    return 0;
}

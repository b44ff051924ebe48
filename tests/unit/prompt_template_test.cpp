// The prompt dialog's template: the layout, byte by byte, and what the
// dialog stand-in reads back from it.
#include <random>
#include <string>
#include <vector>

#include "credentials/prompt_template.h"
#include "credentials/prompt_texts.h"
#include "library_fixture.h"
#include "platform/posix/dialog_template.h"

namespace {

using PromptTemplateTest = LibraryTest;

// One control as a case spells it out. A row holds just what differs between controls;
// expectedBlock adds the zero words, the class marker and the padding. Positions and sizes are
// signed, as they are in the parsed template.
struct Row {
    uint32_t style;
    int16_t x, y, width, height;
    uint16_t id;
    uint16_t windowClass;
    std::u16string text;
};

// A layout written out by hand, serialised in the template format.
struct Expected {
    std::vector<uint8_t> bytes;
    std::vector<size_t> entryOffsets;
    // Writes the low byte first whatever the host's own byte order: 0x08C4 becomes C4 08. The
    // 32-bit and text writers are built on it.
    void put16(uint16_t value) {
        bytes.push_back((uint8_t)value);
        bytes.push_back((uint8_t)(value >> 8));
    }
    // Low half first keeps the whole value little-endian: 0x90C808C4 comes out as C4 08 C8 90.
    void put32(uint32_t value) {
        put16((uint16_t)value);
        put16((uint16_t)(value >> 16));
    }
    // Texts carry no length, just a closing zero unit, so an empty text still takes two bytes.
    void putText(const std::u16string &text) {
        for (char16_t unit : text) put16(unit);
        put16(0);
    }
    // Pads with zeros to a multiple of 4 counted from the start of the block: 46 becomes 48, 88
    // stays 88.
    void align() {
        while (bytes.size() % 4 != 0) bytes.push_back(0);
    }
};

// Builds the reference block from literals instead of the library's constants, so a changed
// constant shows up as a byte mismatch. The header is 18 fixed bytes, 4 for two zero words, 36 for
// the title, 2 for the point size and 28 for the font face: 88, which needs no padding. Offsets
// are appended, so the caller passes an empty vector.
std::vector<uint8_t> expectedBlock(uint16_t width, uint16_t height, const std::vector<Row> &rows,
                                   std::vector<size_t> *offsets) {
    Expected e;
    e.put32(0x90C808C4);
    e.put32(0);
    e.put16((uint16_t)rows.size());
    e.put16(32);
    e.put16(32);
    e.put16(width);
    e.put16(height);
    // A zero word each for the menu and the window class: neither is named.
    e.put16(0);
    e.put16(0);
    e.putText(u"Enter Credentials");
    e.put16(8);
    e.putText(u"MS Sans Serif");
    e.align();
    for (const Row &row : rows) {
        offsets->push_back(e.bytes.size());
        e.put32(row.style);
        e.put32(0);
        e.put16((uint16_t)row.x);
        e.put16((uint16_t)row.y);
        e.put16((uint16_t)row.width);
        e.put16((uint16_t)row.height);
        e.put16(row.id);
        // 0xFFFF says that the class follows as a number in the next word, not as a name.
        e.put16(0xFFFF);
        e.put16(row.windowClass);
        e.putText(row.text);
        e.put16(0);
        // An entry with n text units takes 22 + 2(n + 1) + 2 bytes before padding: 10 units give
        // 46, padded to 48.
        e.align();
    }
    // This extra offset lets the caller check the last entry's size too.
    offsets->push_back(e.bytes.size());
    return e.bytes;
}

// The prompts, masked flags and initial texts run in parallel, one element per field, so their
// lengths must agree. Rows stand in template order, and entrySizes has one element more than rows.
struct LayoutCase {
    const char *name;
    const char16_t *message;  // null for none
    bool withCancel;
    std::vector<std::u16string> prompts;
    std::vector<bool> masked;
    std::vector<std::string> initial;
    uint16_t width, height;
    std::vector<Row> rows;
    std::vector<size_t> entrySizes;  // header first
};

// Borrows the string's storage, so the string must outlive the pointer and stay unchanged
// meanwhile.
const WideChar *wide(const std::u16string &text) { return (const WideChar *)text.c_str(); }
// A plain cast, so null stays null and can mean that there is no message.
const WideChar *wide(const char16_t *text) { return (const WideChar *)text; }

// The positions follow from text lengths, at 4 units a character and 20 a row. In the first case
// the 10-character label is 40 wide from x = 4, and the edit box starts 4 further on, at 48, with
// width 156 - 40 - 12 = 104. Two 50-wide buttons and a gap of 4 take 104, so they start at (156 -
// 104) / 2 = 26. Two rows give the height 2 * 20 + 4 = 44.
TEST_F(PromptTemplateTest, OneFieldMessageOnlyAndTwoFieldLayoutsByteByByte) {
    const std::u16string prompt10 = u"Password:x", prompt9 = u"User name", prompt8 = u"Password";
    const std::u16string message20 = u"Connect to the relay", message10 = u"Sign in to";
    // A masked box is the plain edit style with bit 0x20 added.
    const uint32_t EDIT = 0x50810000, MASKED = 0x50810020, STATIC = 0x50000000, BUTTON = 0x50010300;
    const LayoutCase cases[] = {
        {.name = "one masked field", .message = nullptr, .withCancel = true, .prompts = {prompt10},
         .masked = {true}, .initial = {""}, .width = 156, .height = 44,
         .rows = {{STATIC, 4, 7, 40, 10, 20000, 0x82, prompt10},
                   {MASKED, 48, 6, 104, 12, 20001, 0x81, u""},
                   {BUTTON, 26, 27, 50, 14, 1, 0x80, u"OK"},
                   {BUTTON, 80, 27, 50, 14, 2, 0x80, u"Cancel"}},
         .entrySizes = {88, 48, 28, 32, 40}},
        {.name = "message only", .message = message20.c_str(), .withCancel = false, .prompts = {},
         .masked = {}, .initial = {}, .width = 108, .height = 44,
         .rows = {{STATIC, 14, 7, 80, 10, 19999, 0x82, message20},
                   {BUTTON, 29, 27, 50, 14, 1, 0x80, u"OK"}},
         .entrySizes = {88, 68, 32}},
        {.name = "message and two fields", .message = message10.c_str(), .withCancel = true,
         .prompts = {prompt9, prompt8}, .masked = {false, true}, .initial = {"alice", ""},
         .width = 154, .height = 84,
         .rows = {{STATIC, 57, 7, 40, 10, 19999, 0x82, message10},
                   {STATIC, 4, 27, 36, 10, 20000, 0x82, prompt9},
                   {EDIT, 44, 26, 106, 12, 20001, 0x81, u"alice"},
                   {STATIC, 4, 47, 36, 10, 20002, 0x82, prompt8},
                   {MASKED, 44, 46, 106, 12, 20003, 0x81, u""},
                   {BUTTON, 25, 67, 50, 14, 1, 0x80, u"OK"},
                   {BUTTON, 79, 67, 50, 14, 2, 0x80, u"Cancel"}},
         .entrySizes = {88, 48, 44, 36, 44, 28, 32, 40}},
    };
    PromptTextBuffers buffers;
    PromptTexts texts;
    loadPromptTexts(&buffers, &texts);
    for (const LayoutCase &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<PromptField> fields;
        // The fields point into the case's own strings, which outlive the block being built.
        for (size_t k = 0; k < c.prompts.size(); ++k)
            fields.push_back({wide(c.prompts[k]), c.masked[k], c.initial[k].c_str()});
        uint32_t size = 0;
        uint8_t *block = (uint8_t *)buildPromptTemplate(&texts, c.withCancel, wide(c.message),
                                                        fields.data(), (uint32_t)fields.size(), &size);
        ASSERT_NE(block, nullptr);
        std::vector<size_t> offsets;
        std::vector<uint8_t> expected = expectedBlock(c.width, c.height, c.rows, &offsets);
        size_t total = 0;
        // offsets: where each control begins, then the end of the block.
        for (size_t k = 0; k < c.entrySizes.size(); ++k) {
            // Running sums of the sizes are the expected offsets. The first case goes 88, 136,
            // 164, 196 and ends at 236.
            total += c.entrySizes[k];
            EXPECT_EQ(offsets[k], total) << "entry " << k;
        }
        // Both lengths are settled before the byte loop, so it cannot index past either block.
        ASSERT_EQ(size, total);
        ASSERT_EQ(expected.size(), total);
        for (size_t i = 0; i < total; ++i) ASSERT_EQ(block[i], expected[i]) << "byte " << i;
        platform.release(block);
    }
}

// Oversized texts must go through the same arithmetic as short ones, with negative results kept as
// signed 16-bit values and not raised to zero.
TEST_F(PromptTemplateTest, NothingIsClampedForLongTexts) {
    PromptTextBuffers buffers;
    PromptTexts texts;
    loadPromptTexts(&buffers, &texts);
    std::u16string prompt(200, u'p');
    std::u16string message(400, u'm');
    PromptField field = {wide(prompt), false, ""};
    uint32_t size = 0;
    void *block = buildPromptTemplate(&texts, true, wide(message), &field, 1, &size);
    ASSERT_NE(block, nullptr);
    DialogTemplate parsed;
    ASSERT_EQ(posixParseDialogTemplate(block, &parsed), 0);
    // W = 400, D = 808: the message (1600 wide) starts left of the dialog,
    // and the edit box beside the 800-unit label has a negative width.
    EXPECT_EQ(parsed.width, 808);
    // The centring formula gives -396 here.
    EXPECT_EQ(parsed.controls[0].x, (808 - 1600) / 2);
    // Control 2 is the edit box, after the message and the label: 4 + 800 + 4 = 808, right at the
    // dialog's edge.
    EXPECT_EQ(parsed.controls[2].x, 808);
    EXPECT_EQ(parsed.controls[2].width, 808 - 800 - 12);
    posixReleaseDialogTemplate(&parsed);
    platform.release(block);
}

// Reads as many units as the parser reported, so a wrong length shows up as a mismatch too.
std::u16string fromTemplate(const DialogText &text) {
    std::u16string out;
    for (uint32_t i = 0; i < text.length; ++i) out.push_back((char16_t)posixDialogTextUnit(text, i));
    return out;
}

// Converts with the platform's own function, so the expected text follows whatever code page that
// uses. The first call has no buffer and returns the length with the terminator; the second fills
// the string, and the terminator is then cut off. An empty text gives n = 1 and an empty result.
std::u16string converted(const std::string &text) {
    int32_t n = platform.multiByteToWide(text.c_str(), -1, nullptr, 0);
    std::u16string out((size_t)n, 0);
    platform.multiByteToWide(text.c_str(), -1, (uint16_t *)out.data(), n);
    out.resize((size_t)n - 1);
    return out;
}

// A control's text as the template holds it: a leading 0xFFFF would read as
// an ordinal, so it is written as the replacement character.
std::u16string asWritten(std::u16string text) {
    if (!text.empty() && text[0] == 0xFFFF) text[0] = 0xFFFD;
    return text;
}

// Checks the builder against the parser on random shapes, where the layout test has three fixed
// ones. The constant generator seed makes a failing round repeatable.
TEST_F(PromptTemplateTest, TheStandInReadsBackEveryControlOfRandomPrompts) {
    std::mt19937 random(20240611);
    auto randomWide = [&](size_t most) {
        std::u16string text(random() % (most + 1), 0);
        // Units run from 1 to 0xFFFF: a zero would end the text early, while unpaired surrogates
        // and a leading 0xFFFF may turn up.
        for (char16_t &unit : text) unit = (char16_t)(1 + random() % 0xFFFF);
        return text;
    };
    auto randomBytes = [&](size_t most) {
        std::string text(random() % (most + 1), 0);
        for (char &byte : text) byte = (char)(1 + random() % 255);
        return text;
    };
    std::vector<std::u16string> textsKept;
    for (int round = 0; round < 300; ++round) {
        std::u16string title = randomWide(30), ok = randomWide(12), cancel = randomWide(12),
                       face = randomWide(20), message = randomWide(120);
        bool hasMessage = random() % 2, withCancel = random() % 4 != 0;
        uint32_t count = random() % 6;
        std::vector<std::u16string> prompts;
        std::vector<std::string> initial;
        std::vector<PromptField> fields;
        for (uint32_t k = 0; k < count; ++k) {
            prompts.push_back(randomWide(40));
            initial.push_back(randomBytes(30));
        }
        // Pointers are taken in a second loop, once both vectors have stopped growing: growth
        // moves the strings, and a short string keeps its characters inside itself.
        for (uint32_t k = 0; k < count; ++k)
            fields.push_back({wide(prompts[k]), random() % 2 == 0, initial[k].c_str()});
        PromptTexts texts = {wide(title), wide(ok), wide(cancel), wide(face),
                             (uint16_t)random()};
        uint32_t size = 0;
        void *block = buildPromptTemplate(&texts, withCancel, hasMessage ? wide(message) : nullptr,
                                          fields.data(), count, &size);
        ASSERT_NE(block, nullptr);
        DialogTemplate parsed;
        ASSERT_EQ(posixParseDialogTemplate(block, &parsed), 0);
        EXPECT_EQ(parsed.size, size);
        EXPECT_EQ(parsed.style, PROMPT_DIALOG_STYLE);
        // The title and the font face are compared as given; control texts go through asWritten
        // first.
        EXPECT_EQ(fromTemplate(parsed.title), title);
        EXPECT_EQ(parsed.pointSize, texts.pointSize);
        EXPECT_EQ(fromTemplate(parsed.fontFace), face);
        uint32_t messages = hasMessage ? 1 : 0;
        // A field brings a label and an edit box. A message, two fields and both buttons make 1 +
        // 4 + 2 = 7.
        ASSERT_EQ(parsed.controlCount, messages + 2 * count + (withCancel ? 2 : 1));
        uint32_t rows = messages + count + 1;
        EXPECT_EQ(parsed.height, (int16_t)(20 * rows + 4));
        // Walks the controls in template order: message, label and edit box pairs, OK, Cancel. An
        // absent message shifts the later indexes, but not the ids.
        uint32_t at = 0;
        if (hasMessage) {
            const DialogControlEntry &m = parsed.controls[at++];
            EXPECT_TRUE(posixDialogControlIs(m, DIALOG_CLASS_ATOM_STATIC));
            EXPECT_EQ(m.id, PROMPT_MESSAGE_ID);
            EXPECT_EQ(fromTemplate(m.text), asWritten(message));
        }
        for (uint32_t k = 0; k < count; ++k) {
            const DialogControlEntry &label = parsed.controls[at++];
            const DialogControlEntry &edit = parsed.controls[at++];
            EXPECT_TRUE(posixDialogControlIs(label, DIALOG_CLASS_ATOM_STATIC));
            EXPECT_EQ(label.id, 20000 + 2 * k);
            EXPECT_EQ(label.style, PROMPT_STATIC_STYLE);
            EXPECT_EQ(fromTemplate(label.text), asWritten(prompts[k]));
            // A message takes row 0 and pushes the fields down by one: with it, field 0 sits at 20
            // * 1 + 7 = 27, without it at 7.
            EXPECT_EQ(label.y, (int16_t)(20 * (k + messages) + 7));
            EXPECT_TRUE(posixDialogControlIs(edit, DIALOG_CLASS_ATOM_EDIT));
            EXPECT_EQ(edit.id, 20001 + 2 * k);
            EXPECT_EQ(edit.style, PROMPT_EDIT_STYLE | (fields[k].masked ? 0x20u : 0u));
            EXPECT_EQ(fromTemplate(edit.text), asWritten(converted(initial[k])));
            EXPECT_EQ(edit.creationDataSize, 0);
            EXPECT_EQ(edit.offset % 4, 0u);
        }
        const DialogControlEntry &okButton = parsed.controls[at++];
        EXPECT_EQ(okButton.id, PROMPT_OK_ID);
        EXPECT_EQ(fromTemplate(okButton.text), asWritten(ok));
        // The buttons share the last row, below the fields.
        EXPECT_EQ(okButton.y, (int16_t)(20 * (rows - 1) + 7));
        if (withCancel) {
            EXPECT_EQ(parsed.controls[at].id, PROMPT_CANCEL_ID);
            EXPECT_EQ(fromTemplate(parsed.controls[at].text), asWritten(cancel));
        }
        posixReleaseDialogTemplate(&parsed);
        platform.release(block);
    }
}

// A stored user name is outside input: one that begins with U+FFFF must not
// turn the edit box's text into an ordinal and put every later entry out of
// step (the reader would then walk past the block).
TEST_F(PromptTemplateTest, TextsBeginningWithTheOrdinalMarkerStayTexts) {
    // The marker opens the message, the first label, the first initial text and the OK text, so
    // each kind of control is covered.
    std::u16string marked = u"\uFFFFname", title = u"Enter Credentials", ok = u"\uFFFF",
                   cancel = u"Cancel", face = u"MS Sans Serif";
    // U+FFFF then "bob" where 8-bit text is UTF-8; other code pages read
    // the three bytes as other characters.
    std::string storedUser = "\xEF\xBF\xBF" "bob";
    PromptField fields[] = {{wide(marked), false, storedUser.c_str()}, {wide(u"Password:"), true, ""}};
    PromptTexts texts = {wide(title), wide(ok), wide(cancel), wide(face), 8};
    uint32_t size = 0;
    void *block = buildPromptTemplate(&texts, true, wide(marked), fields, 2, &size);
    ASSERT_NE(block, nullptr);
    DialogTemplate parsed;
    ASSERT_EQ(posixParseDialogTemplate(block, &parsed), 0);
    EXPECT_EQ(parsed.size, size);
    ASSERT_EQ(parsed.controlCount, 7);
    std::u16string user = asWritten(converted(storedUser));
    // Template order: message, first label and box, second label and box, then the two buttons.
    const char16_t *expected[] = {u"\uFFFDname", u"\uFFFDname", user.c_str(), u"Password:", u"",
                                  u"\uFFFD", u"Cancel"};
    for (uint32_t k = 0; k < 7; ++k) {
        EXPECT_FALSE(parsed.controls[k].text.isOrdinal) << k;
        EXPECT_EQ(fromTemplate(parsed.controls[k].text), expected[k]) << k;
        // The ids do not simply follow the index: 0 gives 19999, 1 to 4 give 20000 to 20003, and 5
        // and 6 give 1 and 2.
        EXPECT_EQ(parsed.controls[k].id, k == 0 ? 19999u : k < 5 ? 20000u + (k - 1) : k - 4) << k;
    }
    posixReleaseDialogTemplate(&parsed);
    platform.release(block);
}

// Refuses a later allocation on each pass until the build succeeds, so every failure point on the
// way is tried: first the size table, then the block.
TEST_F(PromptTemplateTest, ShortMemoryGivesNoBlockAndLeavesNothingAllocated) {
    PromptTextBuffers buffers;
    PromptTexts texts;
    loadPromptTexts(&buffers, &texts);
    PromptField field = {wide(u"User name"), false, "alice"};
    for (int64_t failAt = 0;; ++failAt) {
        AllocationWatch::install(failAt);
        // A nonzero start value proves that a failed build really writes 0.
        uint32_t size = 1234;
        void *block = buildPromptTemplate(&texts, true, nullptr, &field, 1, &size);
        if (block != nullptr) {
            // Passes 0 and 1 fail and pass 2 succeeds. One live allocation then means that the
            // size table has been freed and the block is left to the caller.
            EXPECT_EQ(failAt, 2) << "the size table and the block";
            EXPECT_EQ(AllocationWatch::live(), 1);
            platform.release(block);
            break;
        }
        EXPECT_EQ(size, 0u);
        EXPECT_EQ(AllocationWatch::live(), 0) << failAt;
    }
}

}  // namespace

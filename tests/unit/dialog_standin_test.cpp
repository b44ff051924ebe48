// The POSIX stand-in's module strings, template parser and dialog protocol.
#include <string.h>

#include "credentials/prompt_template.h"
#include "credentials/prompt_texts.h"
#include "platform/posix/dialog_template.h"
#include "prompt_test_support.h"

namespace {

TEST(StandInStrings, TheModuleIsFoundByItsNameAndServesItsTable) {
    struct Lookup {
        const char *name;
        bool found;
    };
    for (const Lookup &l : {Lookup{"brenvale", true}, Lookup{"BRENVALE.DLL", true},
                            Lookup{"Brenvale", true}, Lookup{"brenvale2", false},
                            Lookup{"brenval", false}, Lookup{"", false}, Lookup{nullptr, false}})
        EXPECT_EQ(posixFindModule(l.name) != nullptr, l.found) << (l.name ? l.name : "null");

    void *module = posixFindModule("brenvale");
    struct Text {
        uint32_t id;
        std::u16string text;
    };
    const Text texts[] = {
        {1001, u"Security Warning"},
        {1002, u"Server %d.%d.%d.%d has shown a certificate\r\nwith name %s\r\nOK to accept"},
        {1003, u"Enter Credentials"}, {1004, u"OK"}, {1005, u"Cancel"},
        {1006, u"MS Sans Serif"},     {1007, u"8"},
    };
    for (const Text &t : texts) {
        uint16_t buffer[256];
        EXPECT_EQ(posixLoadString(module, t.id, buffer, 256), (int32_t)t.text.size());
        EXPECT_EQ(wideText(buffer), t.text) << t.id;
    }
    uint16_t small[4] = {9, 9, 9, 9};
    EXPECT_EQ(posixLoadString(module, 1003, small, 4), 3);  // cut, terminator included
    EXPECT_EQ(wideText(small), u"Ent");
    EXPECT_EQ(posixLoadString(module, 1008, small, 4), 0);
    EXPECT_EQ(small[0], 0);
    EXPECT_EQ(posixLoadString(nullptr, 1003, small, 4), 0);
}

// A template written by hand with the parts the prompt never uses.
std::vector<uint8_t> handMadeTemplate() {
    std::vector<uint8_t> b;
    auto p16 = [&](uint16_t v) { b.push_back((uint8_t)v), b.push_back((uint8_t)(v >> 8)); };
    auto p32 = [&](uint32_t v) { p16((uint16_t)v), p16((uint16_t)(v >> 16)); };
    auto text = [&](const std::u16string &t) {
        for (char16_t c : t) p16(c);
        p16(0);
    };
    // Control entries start on a 4-byte boundary. Here the header with menu, class and title takes
    // 42 bytes, so the first entry starts at 44; it ends at 86 and the second starts at 88.
    auto align = [&] { while (b.size() % 4) b.push_back(0); };
    p32(0x80C80080);  // no DS_SETFONT: no font follows
    p32(0);
    p16(2);
    p16(1), p16(2), p16(300), p16((uint16_t)-5);
    // 0xFFFF says that an ordinal follows in place of a zero-terminated text.
    p16(0xFFFF), p16(77);  // menu by ordinal
    text(u"MyClass");
    text(u"T");
    align();
    p32(0x50810020), p32(7), p16(1), p16(2), p16(3), p16(4), p16(20001);
    text(u"Edit");          // class by name
    text(u"pre");
    // The size 6 counts its own word and the two data words after it.
    p16(6), p16(0xABCD), p16(0xEF01);  // creation data with its size word
    align();
    p32(0x50000000), p32(0), p16(0), p16(0), p16(0), p16(0), p16(5);
    p16(0xFFFF), p16(0x0082);
    p16(0xFFFF), p16(300);  // text by ordinal (an icon, say)
    p16(0);
    align();
    return b;
}

TEST(StandInParser, ReadsOrdinalsNamedClassesCreationDataAndNoFont) {
    std::vector<uint8_t> block = handMadeTemplate();
    DialogTemplate parsed;
    ASSERT_EQ(posixParseDialogTemplate(block.data(), &parsed), 0);
    EXPECT_EQ(parsed.size, block.size());
    EXPECT_FALSE(parsed.hasFont);
    EXPECT_EQ(parsed.height, -5);
    EXPECT_TRUE(parsed.menu.isOrdinal);
    EXPECT_EQ(parsed.menu.ordinal, 77);
    EXPECT_EQ(parsed.windowClass.length, 7u);
    EXPECT_EQ(parsed.title.length, 1u);
    ASSERT_EQ(parsed.controlCount, 2);
    const DialogControlEntry &edit = parsed.controls[0];
    EXPECT_TRUE(posixDialogControlIs(edit, DIALOG_CLASS_ATOM_EDIT));
    EXPECT_FALSE(posixDialogControlIs(edit, DIALOG_CLASS_ATOM_STATIC));
    EXPECT_EQ(edit.extendedStyle, 7u);
    EXPECT_EQ(edit.text.length, 3u);
    EXPECT_EQ(edit.creationDataSize, 6);
    const DialogControlEntry &icon = parsed.controls[1];
    EXPECT_EQ(icon.offset % 4, 0u);
    EXPECT_TRUE(posixDialogControlIs(icon, DIALOG_CLASS_ATOM_STATIC));
    EXPECT_TRUE(icon.text.isOrdinal);
    EXPECT_EQ(icon.text.ordinal, 300);
    posixReleaseDialogTemplate(&parsed);

    // A first word of 1 and a second of 0xFFFF mark the extended template layout, which the parser
    // refuses.
    uint8_t extended[16] = {1, 0, 0xFF, 0xFF};
    EXPECT_EQ(posixParseDialogTemplate(extended, &parsed), -1);
    EXPECT_EQ(posixParseDialogTemplate(nullptr, &parsed), -1);
}

// A dialog procedure that records what it is sent and acts as told.
struct Recorder {
    // Static, because the dialog calls a plain function pointer that carries no object.
    static inline std::vector<std::pair<uint32_t, uintptr_t>> messages;
    static inline intptr_t endWith = 42;
    static inline bool endOnInit = false, endOnCommand = true;
    static inline std::string read;
    static inline int32_t readCapacity = 512;
    static intptr_t BV_CALL procedure(void *dialog, uint32_t message, uintptr_t wParam, intptr_t) {
        messages.push_back({message, wParam});
        if (message == WM_INITDIALOG && endOnInit) posixEndDialog(dialog, 7);
        if (message == WM_COMMAND) {
            char buffer[512];
            // The text is read before the dialog is ended, and the returned count, not the
            // terminator, sets the length kept.
            uint32_t n = posixGetDialogItemText(dialog, PROMPT_FIRST_EDIT_ID, buffer, readCapacity);
            read.assign(buffer, n);
            if (endOnCommand) posixEndDialog(dialog, wParam == DIALOG_IDOK ? endWith : -7);
        }
        return 1;
    }
    // endWith is left alone, as no test changes it.
    static void reset() {
        messages.clear();
        endOnInit = false;
        endOnCommand = true;
        read.clear();
        readCapacity = 512;
    }
};

class StandInDialogTest : public PromptTest {
  protected:
    void SetUp() override {
        PromptTest::SetUp();
        Recorder::reset();
        // These buffers are gone when SetUp returns, while run() uses the block later, so the
        // block has to carry the texts itself.
        PromptTextBuffers buffers;
        PromptTexts texts;
        loadPromptTexts(&buffers, &texts);
        PromptField field = {(const WideChar *)label.c_str(), false, initial.c_str()};
        block = buildPromptTemplate(&texts, withCancel, nullptr, &field, 1, &size);
        ASSERT_NE(block, nullptr);
    }
    void TearDown() override {
        platform.release(block);
        PromptTest::TearDown();
    }
    intptr_t run() { return posixDialogBoxIndirect(nullptr, block, nullptr, Recorder::procedure, 5); }
    std::u16string label = u"Name:";
    std::string initial = "caf\xc3\xa9";  // ends in a two-byte character
    bool withCancel = true;
    void *block = nullptr;
    uint32_t size = 0;
};

TEST_F(StandInDialogTest, InitThenOneCommandPerAnswerAndTheEndValueReturned) {
    struct Case {
        const char *keys;
        uintptr_t command;
        const char *read;
    };
    // In the second row DEL removes the x, so yz remains. Escape alone cancels, but ESC O P is
    // taken whole as one key, and only the q after it is typed.
    const Case cases[] = {
        {"\r", DIALOG_IDOK, "caf\xc3\xa9"},       // the initial text kept
        {"x\x7fyz\r", DIALOG_IDOK, "yz"},          // replaced at the first key
        {"\x1b", DIALOG_IDCANCEL, "caf\xc3\xa9"},  // Escape
        {"ab", DIALOG_IDCANCEL, "ab"},             // the input ended
        {"\x1bOPq\r", DIALOG_IDOK, "q"},           // a function key is skipped
    };
    for (const Case &c : cases) {
        Recorder::reset();
        keys(c.keys);
        // Recorder ends with 42 on OK and -7 on anything else, so this shows that the value given
        // to posixEndDialog comes back from the run.
        EXPECT_EQ(run(), c.command == DIALOG_IDOK ? 42 : -7) << c.keys;
        ASSERT_EQ(Recorder::messages.size(), 2u);
        EXPECT_EQ(Recorder::messages[0].first, (uint32_t)WM_INITDIALOG);
        EXPECT_EQ(Recorder::messages[1], std::make_pair((uint32_t)WM_COMMAND, c.command));
        EXPECT_EQ(Recorder::read, c.read);
    }
}

TEST_F(StandInDialogTest, ItemTextIsCutToTheLimitWithoutSplittingACharacter) {
    // Capacity counts the terminator: 6 holds all 5 bytes, 5 leaves room for 4 and would cut the
    // last character in half, and 4 holds exactly "caf".
    for (int32_t capacity : {6, 5, 4}) {
        Recorder::reset();
        Recorder::readCapacity = capacity;
        keys("\r");
        run();
        // "café" is 5 bytes: room for 5 keeps it, room for 4 drops the é entirely.
        EXPECT_EQ(Recorder::read, capacity == 6 ? "caf\xc3\xa9" : "caf") << capacity;
    }
}

TEST_F(StandInDialogTest, EndingEarlyOrNeverAndUnknownHandles) {
    // Ending during WM_INITDIALOG gives 7 with nothing drawn and no WM_COMMAND sent.
    Recorder::endOnInit = true;
    keys("\r");
    EXPECT_EQ(run(), 7);
    EXPECT_EQ(transcript(), "");  // ended before it was shown
    EXPECT_EQ(Recorder::messages.size(), 1u);

    // A procedure that never ends it: shown again until the input runs out.
    Recorder::reset();
    Recorder::endOnCommand = false;
    // Return sends DIALOG_IDOK, which does not end the dialog; the input then runs out, which
    // sends DIALOG_IDCANCEL, and when that does not end it either the run gives up with -1.
    keys("a\r");
    EXPECT_EQ(run(), -1);
    ASSERT_EQ(Recorder::messages.size(), 3u);
    EXPECT_EQ(Recorder::messages[1].second, (uintptr_t)DIALOG_IDOK);
    EXPECT_EQ(Recorder::messages[2].second, (uintptr_t)DIALOG_IDCANCEL);

    // Its address serves as a handle that no dialog owns. Both calls must refuse it, and the text
    // call still leaves an empty string.
    int dummy = 0;
    EXPECT_EQ(posixEndDialog(&dummy, 1), 0);
    char buffer[8] = "#";
    EXPECT_EQ(posixGetDialogItemText(&dummy, PROMPT_FIRST_EDIT_ID, buffer, 8), 0u);
    EXPECT_EQ(buffer[0], 0);
    EXPECT_EQ(posixDialogBoxIndirect(nullptr, nullptr, nullptr, Recorder::procedure, 0), -1);
}

TEST_F(StandInDialogTest, TextsCannotDriveTheTerminal) {
    // The block from SetUp is released before it is replaced; TearDown then releases the new one.
    platform.release(block);
    // The literal is split after \x9b because the digit 1 would otherwise be read as part of the
    // hex escape. Some terminals take 0x9B alone as ESC [.
    label = u"Evil\x1b[2J\x9b" u"1m:";
    PromptTextBuffers buffers;
    PromptTexts texts;
    loadPromptTexts(&buffers, &texts);
    PromptField field = {(const WideChar *)label.c_str(), false, "\x1b]0;x\a"};
    block = buildPromptTemplate(&texts, true, nullptr, &field, 1, &size);
    keys("\r");
    run();
    std::string shown = transcript();
    EXPECT_EQ(shown.find('\x1b'), std::string::npos);
    EXPECT_EQ(shown.find('\a'), std::string::npos);
    // Each control character becomes one question mark while the printable characters around it
    // stay, in the label and in the initial text alike.
    EXPECT_NE(shown.find("Evil?[2J?1m: ?]0;x?"), std::string::npos) << shown;
}

}  // namespace

// The prompt dialog's template and the prompt's answers with each allocation
// failing in turn: the platform's (template) and the toolkit's (answer blocks).
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "credentials/credential_prompt.h"
#include "credentials/credential_store.h"
#include "credentials/prompt_template.h"
#include "sweep_allocation.h"

namespace {

// The wide texts are spelled out with their own terminating zero, because narrow() and the other
// readers of these strings stop only there.
const WideChar TITLE[] = {'T', 'i', 't', 'l', 'e', 0};
const WideChar OK_TEXT[] = {'O', 'K', 0};
const WideChar CANCEL_TEXT[] = {'C', 'a', 'n', 'c', 'e', 'l', 0};
const WideChar FACE[] = {'F', 'a', 'c', 'e', 0};
const WideChar USER_PROMPT[] = {'U', 's', 'e', 'r', 0};
const WideChar PASSWORD_PROMPT[] = {'P', 'a', 's', 's', 0};

// The toolkit's answer allocator: fails its Nth call, keeps the blocks it gave.
int64_t answerFailAt = -1;
// The count starts at 0 and advances on failing calls too, so exactly one call fails: with
// answerFailAt = 1 the first call compares 0 and gets a block, the second compares 1 and gets
// null. The value -1 matches no call.
int64_t answerCalls = 0;
// The blocks belong to this list until TearDown() frees them, so a test may drop its answer
// pointers with resetItems() without leaking. They come from calloc, not from the platform, so
// AllocationWatch does not count them.
std::vector<WideChar *> answerBlocks;

WideChar *BV_CALL answerAllocator(uint32_t characters) {
    if (answerCalls++ == answerFailAt) return nullptr;
    answerBlocks.push_back((WideChar *)calloc(characters, sizeof(WideChar)));
    return answerBlocks.back();
}

// Null gives an empty string, so a missing answer fails a comparison instead of crashing the test.
// The cast keeps only the low byte, enough for the ASCII texts used here.
std::string narrow(const WideChar *text) {
    std::string out;
    for (; text != nullptr && *text != 0; ++text) out += (char)*text;
    return out;
}

// A dialog that the user confirms at once with the texts below typed.
int dialogsShown = 0;
// Carries the result from recordEnd() to confirmingDialog(), as a real modal dialog returns the
// value given when it was ended.
intptr_t dialogValue = 0;
const char *typedUser = "typed-user";
const char *typedPassword = "typed-pass";

// Runs the whole dialog inside the call: the prompt's procedure gets the initialisation first,
// then OK, and ends the dialog through recordEnd(). The address of dialogsShown serves only as a
// non-null handle, which the other fakes ignore.
intptr_t confirmingDialog(void *, const void *, void *, DialogProc procedure, intptr_t) {
    ++dialogsShown;
    void *dialog = (void *)&dialogsShown;
    procedure(dialog, WM_INITDIALOG, 0, 0);
    procedure(dialog, WM_COMMAND, DIALOG_IDOK, 0);
    return dialogValue;
}
int32_t recordEnd(void *, intptr_t value) {
    dialogValue = value;
    return 1;
}
// Text that does not fit is cut to leave room for the zero: with capacity 4, "typed-user" becomes
// "typ" and 3 is returned. The capacity must be at least 1.
uint32_t typedText(void *, int32_t controlId, char *buffer, int32_t capacity) {
    const char *text = controlId == PROMPT_FIRST_EDIT_ID ? typedUser : typedPassword;
    uint32_t n = (uint32_t)strlen(text);
    if ((int32_t)n >= capacity) n = (uint32_t)capacity - 1;
    memcpy(buffer, text, n);
    buffer[n] = 0;
    return n;
}

class CredentialSweep : public LibraryTest {
  protected:
    CredentialItem items[2];
    void SetUp() override {
        LibraryTest::SetUp();
        answerFailAt = -1;
        answerCalls = 0;
        dialogsShown = 0;
        resetItems();
    }
    void TearDown() override {
        for (WideChar *block : answerBlocks) free(block);
        answerBlocks.clear();
        LibraryTest::TearDown();
    }
    // The answers must be null before each request, as the tests take a non-null answer as proof
    // that this very request filled it.
    void resetItems() {
        items[0] = {CRED_USER_NAME, USER_PROMPT, nullptr};
        items[1] = {CRED_PASSWORD, PASSWORD_PROMPT, nullptr};
    }
    // In a sweep this is passed as prepare, so that the hooks are set after platformRestore() and
    // before the allocations of the run are watched.
    static void useConfirmingDialog() {
        platform.dialogBoxIndirect = confirmingDialog;
        platform.endDialog = recordEnd;
        platform.getDialogItemText = typedText;
    }
    static void storeCredentials() {
        char scrambled[32];
        scramblePassword((const uint8_t *)"secret", 6, scrambled);
        SSLSetCredentials("alice", scrambled);
    }
};

TEST_F(CredentialSweep, TemplateFailsCleanlyAtEveryAllocation) {
    PromptTexts texts = {TITLE, OK_TEXT, CANCEL_TEXT, FACE, 8};
    PromptField fields[2] = {{USER_PROMPT, false, "alice"}, {PASSWORD_PROMPT, true, ""}};
    void *block = nullptr;
    uint32_t size = 0;
    // A result of 2 means that runs 0 and 1 failed and went through the checks, while run 2 made
    // its two allocations without reaching number 2.
    int64_t used = sweepAllocations(
        [&] { block = buildPromptTemplate(&texts, true, TITLE, fields, 2, &size); },
        [&](int64_t n) {
            EXPECT_EQ(block, nullptr) << "allocation " << n;
            EXPECT_EQ(size, 0u);
            EXPECT_EQ(AllocationWatch::live(), 0) << "allocation " << n;
        });
    EXPECT_EQ(used, 2) << "the size table and the block";
    ASSERT_NE(block, nullptr);
    EXPECT_GT(size, 0u);
    // The caller owns the finished template; until this release it still counts as live.
    platform.release(block);
    EXPECT_EQ(AllocationWatch::live(), 0);
}

// Answered from the store: the password first, then the user name.
TEST_F(CredentialSweep, AnswersFromTheStoreStopAtTheFirstMissingBlock) {
    struct Case {
        int64_t failAt;
        int32_t result;
        bool passwordAnswered, userAnswered;
    } cases[] = {{0, -1, false, false}, {1, -1, true, false}, {2, 2, true, true}};
    for (const Case &c : cases) {
        storeCredentials();
        // A copy, so that the check after the prompt compares against the earlier content and not
        // the store with itself.
        std::string storedPassword = state.scrambledPassword;
        resetItems();
        answerFailAt = c.failAt;
        answerCalls = 0;
        AllocationWatch::install();
        EXPECT_EQ(credentialPrompt(nullptr, 2, items, answerAllocator), c.result) << c.failAt;
        EXPECT_EQ(items[1].answer != nullptr, c.passwordAnswered) << c.failAt;
        EXPECT_EQ(items[0].answer != nullptr, c.userAnswered) << c.failAt;
        if (c.passwordAnswered) {
            EXPECT_EQ(narrow(items[1].answer), "secret");
        }
        if (c.userAnswered) {
            EXPECT_EQ(narrow(items[0].answer), "alice");
        }
        EXPECT_STREQ(state.userName, "alice") << "the store is not touched";
        EXPECT_EQ(storedPassword, state.scrambledPassword);
        EXPECT_EQ(AllocationWatch::live(), 0);
    }
}

// Through the dialog: a template that cannot be built shows nothing and
// changes nothing; once it can, the typed texts reach the store and the answers.
TEST_F(CredentialSweep, DialogThatCannotBeBuiltChangesNothing) {
    int32_t result = 0;
    int64_t used = sweepAllocations(
        [&] { result = credentialPrompt(nullptr, 2, items, answerAllocator); },
        [&](int64_t n) {
            EXPECT_EQ(result, -1) << "allocation " << n;
            EXPECT_EQ(dialogsShown, 0);
            EXPECT_EQ(items[0].answer, nullptr);
            EXPECT_EQ(items[1].answer, nullptr);
            EXPECT_EQ(state.userName[0], 0);
            EXPECT_EQ(state.scrambledPassword[0], 0);
            EXPECT_EQ(AllocationWatch::live(), 0) << "allocation " << n;
        },
        [&] { useConfirmingDialog(); });
    EXPECT_EQ(used, 2);
    EXPECT_EQ(result, 2);
    // The counter is not reset between runs, so 1 covers the whole sweep: only the successful run
    // showed a dialog.
    EXPECT_EQ(dialogsShown, 1);
    EXPECT_EQ(narrow(items[0].answer), typedUser);
    EXPECT_EQ(narrow(items[1].answer), typedPassword);
    EXPECT_STREQ(state.userName, typedUser);
    // Zero-filled so that the recovered password ends in a zero for the string comparison.
    uint8_t plain[32] = {};
    unscramblePassword(state.scrambledPassword, (uint16_t)strlen(state.scrambledPassword), plain);
    EXPECT_STREQ((const char *)plain, typedPassword);
    EXPECT_EQ(AllocationWatch::live(), 0) << "the template is released after the dialog";
}

// The toolkit's allocator failing on the second answer of a confirmed dialog:
// -1, the first answer kept, and the store keeps what was typed.
TEST_F(CredentialSweep, ConfirmedDialogWithoutTheSecondBlockEndsWithMinusOne) {
    useConfirmingDialog();
    // Dialog answers are given in item order, user name first, so failing call 1 hits the
    // password. From the store the order is the reverse.
    answerFailAt = 1;
    AllocationWatch::install();
    EXPECT_EQ(credentialPrompt(nullptr, 2, items, answerAllocator), -1);
    EXPECT_EQ(narrow(items[0].answer), typedUser);
    EXPECT_EQ(items[1].answer, nullptr);
    EXPECT_STREQ(state.userName, typedUser);
    EXPECT_NE(state.scrambledPassword[0], 0);
    EXPECT_EQ(AllocationWatch::live(), 0);
    // The next request is answered as usual.
    resetItems();
    // With -1 no call fails, so answerCalls can keep running from the request before.
    answerFailAt = -1;
    EXPECT_EQ(credentialPrompt(nullptr, 2, items, answerAllocator), 2);
    EXPECT_EQ(narrow(items[1].answer), typedPassword);
}

}  // namespace

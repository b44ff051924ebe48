// Credential requests as the toolkit makes them, through the prompt the
// library registered, with the dialog's keys scripted.
#include <string.h>

#include <algorithm>
#include <optional>

#include "prompt_test_support.h"

namespace {

const char16_t *const LABELS[] = {u"First:", u"Second:", u"Third:"};

// One request from start to finish: the credentials stored beforehand, the items asked for, the
// keys typed, and what must come back, be stored and be seen. answers needs one entry per kind, as
// the test indexes both together; nullopt stands for an answer pointer left null, which differs
// from an empty answer.
struct RequestCase {
    const char *name;
    const char *user, *password;  // stored before the request (plain password)
    const char16_t *message;
    std::vector<int32_t> kinds;
    std::string keys;
    int64_t refuseAnswer;  // the answer block the allocator refuses, -1 none
    int32_t result;
    bool dialog;
    std::vector<std::optional<std::string>> answers;
    const char *userAfter, *passwordAfter;
    std::vector<std::string> shown, hidden;  // in what the dialog showed
};

// Test listings show the case's name rather than its bytes.
void PrintTo(const RequestCase &c, std::ostream *out) { *out << c.name; }

// The dialog keeps 130 of the 140 characters typed. Both strings stand above the table because its
// initialisers run later in the same file and use their text, and KEPT must outlive the pointer
// taken from it.
const std::string LONG_TYPED(140, 'x');
const std::string KEPT(130, 'x');
const auto NONE = std::nullopt;

// In keys each Return confirms one field, so two Returns before CORP accept two prefilled fields
// and the third is typed. The result counts items, 0 means cancelled and -1 a refused block. With
// kinds 7 and 0 it is 1 when the store answers but 2 when the dialog asks. Answers from the store
// are allocated password first, so refusing block 1 leaves only the password answered. Typed
// answers go in item order, and both typed values are stored even if the second block is refused.
const RequestCase CASES[] = {
    {.name = "answered from the store", .user = "alice", .password = "s3cret", .message = nullptr,
     .kinds = {0, 1}, .keys = "", .refuseAnswer = -1, .result = 2, .dialog = false,
     .answers = {"alice", "s3cret"}, .userAfter = "alice", .passwordAfter = "s3cret",
     .shown = {}, .hidden = {}},
    {.name = "from the store, the message is not shown", .user = "alice", .password = "s3cret",
     .message = u"Relay login", .kinds = {0, 1}, .keys = "", .refuseAnswer = -1, .result = 2,
     .dialog = false, .answers = {"alice", "s3cret"}, .userAfter = "alice",
     .passwordAfter = "s3cret", .shown = {}, .hidden = {}},
    {.name = "empty password store: user prefilled, password masked", .user = "alice",
     .password = "", .message = nullptr, .kinds = {0, 1}, .keys = "\rhunter2\r",
     .refuseAnswer = -1, .result = 2, .dialog = true, .answers = {"alice", "hunter2"},
     .userAfter = "alice", .passwordAfter = "hunter2",
     .shown = {"Enter Credentials", "First: alice", "Second: \r\n", "[ OK ]  [ Cancel ]"},
     .hidden = {"hunter2"}},
    {.name = "a third kind asks all three, both prefilled", .user = "alice", .password = "s3cret",
     .message = nullptr, .kinds = {0, 1, 2}, .keys = "\r\rCORP\r", .refuseAnswer = -1,
     .result = 3, .dialog = true, .answers = {"alice", "s3cret", "CORP"}, .userAfter = "alice",
     .passwordAfter = "s3cret", .shown = {"First: alice", "Second: (filled in", "Third: CORP"},
     .hidden = {"s3cret"}},
    {.name = "kind 5 is asked empty and replaces the password", .user = "alice",
     .password = "s3cret", .message = nullptr, .kinds = {5}, .keys = "newpw\r",
     .refuseAnswer = -1, .result = 1, .dialog = true, .answers = {"newpw"},
     .userAfter = "alice", .passwordAfter = "newpw", .shown = {},
     .hidden = {"newpw", "filled in"}},
    {.name = "a second user-name item is never prefilled or stored", .user = "alice",
     .password = "", .message = nullptr, .kinds = {0, 0}, .keys = "carol\rbob\r",
     .refuseAnswer = -1, .result = 2, .dialog = true, .answers = {"carol", "bob"},
     .userAfter = "carol", .passwordAfter = "", .shown = {"First: alice", "Second: bob"},
     .hidden = {}},
    {.name = "kind 7 is done, kind 0 from the store", .user = "alice", .password = "",
     .message = nullptr, .kinds = {7, 0}, .keys = "", .refuseAnswer = -1, .result = 1,
     .dialog = false, .answers = {NONE, "alice"}, .userAfter = "alice", .passwordAfter = "",
     .shown = {}, .hidden = {}},
    {.name = "kind 7 is done, kind 0 asked", .user = "", .password = "", .message = nullptr,
     .kinds = {7, 0}, .keys = "dave\r", .refuseAnswer = -1, .result = 2, .dialog = true,
     .answers = {NONE, "dave"}, .userAfter = "dave", .passwordAfter = "", .shown = {},
     .hidden = {}},
    {.name = "140 characters typed into a password field", .user = "", .password = "",
     .message = nullptr, .kinds = {1}, .keys = LONG_TYPED + "\r", .refuseAnswer = -1,
     .result = 1, .dialog = true, .answers = {KEPT}, .userAfter = "",
     .passwordAfter = KEPT.c_str(), .shown = {}, .hidden = {"xxx"}},
    {.name = "an empty password confirmed empties the store", .user = "alice",
     .password = "s3cret", .message = nullptr, .kinds = {5}, .keys = "\r", .refuseAnswer = -1,
     .result = 1, .dialog = true, .answers = {""}, .userAfter = "alice", .passwordAfter = "",
     .shown = {}, .hidden = {}},
    {.name = "Escape cancels", .user = "alice", .password = "", .message = nullptr,
     .kinds = {0, 1}, .keys = "bob\x1b", .refuseAnswer = -1, .result = 0, .dialog = true,
     .answers = {NONE, NONE}, .userAfter = "alice", .passwordAfter = "", .shown = {},
     .hidden = {}},
    {.name = "the end of the input cancels", .user = "alice", .password = "", .message = nullptr,
     .kinds = {0, 1}, .keys = "bob\rpw", .refuseAnswer = -1, .result = 0, .dialog = true,
     .answers = {NONE, NONE}, .userAfter = "alice", .passwordAfter = "", .shown = {},
     .hidden = {}},
    {.name = "arrow keys are not Escape; Backspace edits", .user = "", .password = "",
     .message = nullptr, .kinds = {4}, .keys = "\x1b[Aevx\x7f" "e\r", .refuseAnswer = -1,
     .result = 1, .dialog = true, .answers = {"eve"}, .userAfter = "eve", .passwordAfter = "",
     .shown = {}, .hidden = {}},
    {.name = "other kinds are asked plainly and never stored", .user = "", .password = "",
     .message = nullptr, .kinds = {-3, 3}, .keys = "a\rb\r", .refuseAnswer = -1, .result = 2,
     .dialog = true, .answers = {"a", "b"}, .userAfter = "", .passwordAfter = "",
     .shown = {"First: a", "Second: b"}, .hidden = {}},
    {.name = "the allocator refuses the password answer", .user = "alice", .password = "s3cret",
     .message = nullptr, .kinds = {0, 1}, .keys = "", .refuseAnswer = 0, .result = -1,
     .dialog = false, .answers = {NONE, NONE}, .userAfter = "alice", .passwordAfter = "s3cret",
     .shown = {}, .hidden = {}},
    {.name = "the allocator refuses the user-name answer", .user = "alice", .password = "s3cret",
     .message = nullptr, .kinds = {0, 1}, .keys = "", .refuseAnswer = 1, .result = -1,
     .dialog = false, .answers = {NONE, "s3cret"}, .userAfter = "alice",
     .passwordAfter = "s3cret", .shown = {}, .hidden = {}},
    {.name = "the allocator refuses the second typed answer", .user = "", .password = "",
     .message = nullptr, .kinds = {0, 1}, .keys = "bob\rpw\r", .refuseAnswer = 1, .result = -1,
     .dialog = true, .answers = {"bob", NONE}, .userAfter = "bob", .passwordAfter = "pw",
     .shown = {}, .hidden = {}},
};

class PromptRequestTest : public PromptTest, public ::testing::WithParamInterface<RequestCase> {};

TEST_P(PromptRequestTest, AnswersStoresAndShows) {
    const RequestCase &c = GetParam();
    start();
    // The store takes the password in scrambled form, so the table's plain text is converted here
    // and again for the comparison at the end.
    SSLSetCredentials(c.user, scrambledOf(c.password).c_str());
    std::vector<CredentialItem> items;
    for (size_t i = 0; i < c.kinds.size(); ++i)
        items.push_back({c.kinds[i], (const WideChar *)LABELS[i], nullptr});
    keys(c.keys);
    AnswerBlocks::refuseAt = c.refuseAnswer;

    EXPECT_EQ(ask(c.message, (uint32_t)items.size(), items.data()), c.result);

    std::string shown = transcript();
    EXPECT_EQ(!shown.empty(), c.dialog) << shown;
    for (size_t i = 0; i < items.size(); ++i) {
        if (c.answers[i]) {
            // ASSERT ends the test before wideText would read through a null answer.
            ASSERT_NE(items[i].answer, nullptr) << i;
            EXPECT_EQ(wideText(items[i].answer), wideOf(*c.answers[i])) << i;
        } else {
            EXPECT_EQ(items[i].answer, nullptr) << i;
        }
    }
    // Checked for failed requests as well: a cancelled dialog must leave both stores as they were,
    // even when a user name had already been confirmed with Return.
    EXPECT_STREQ(userNameStore(), c.userAfter);
    EXPECT_EQ(std::string(passwordStore()), scrambledOf(c.passwordAfter));
    for (const std::string &text : c.shown) EXPECT_NE(shown.find(text), std::string::npos) << text << "\n" << shown;
    for (const std::string &text : c.hidden) EXPECT_EQ(shown.find(text), std::string::npos) << text << "\n" << shown;
}

INSTANTIATE_TEST_SUITE_P(Cases, PromptRequestTest, ::testing::ValuesIn(CASES),
                         [](const ::testing::TestParamInfo<RequestCase> &info) {
                             // GoogleTest accepts only letters, digits and underscores in these
                             // names, so "Escape cancels" becomes Escapecancels. The names must
                             // also stay unique after this, so two cases may not differ in spaces
                             // or punctuation alone.
                             std::string name;
                             for (const char *p = info.param.name; *p; ++p)
                                 if (isalnum((unsigned char)*p)) name += *p;
                             return name;
                         });

// Kinds 0 and 1 would be filled from the store if they came without an answer. The kind 9 item
// gets none, yet the result of 3 counts it with the other two.
TEST_F(PromptTest, ItemsThatArriveAnsweredAreCountedAndLeftAlone) {
    start();
    SSLSetCredentials("alice", scrambledOf("s3cret").c_str());
    WideChar given[] = {'g', 0};
    CredentialItem items[] = {{0, (const WideChar *)u"A", given}, {1, (const WideChar *)u"B", given},
                              {9, (const WideChar *)u"C", nullptr}};
    EXPECT_EQ(ask(u"ignored", 3, items), 3);
    EXPECT_EQ(transcript(), "");
    EXPECT_EQ(items[0].answer, given);
    EXPECT_EQ(items[2].answer, nullptr);
    EXPECT_EQ(state.promptUserIndex, -1);
    EXPECT_EQ(state.promptPasswordIndex, -1);
    EXPECT_EQ(AnswerBlocks::calls, 0);
    EXPECT_STREQ(userNameStore(), "alice");
}

TEST_F(PromptTest, AMessageWithoutItemsShowsOneButton) {
    start();
    // The array is not null, so the result 0 below is due to the count alone; the last call covers
    // the null array.
    CredentialItem unused[1] = {};
    // 256 items read as 0: the count is 8 bits.
    for (const char *typed : {"\r", "\x1b"}) {
        keys(typed);
        EXPECT_EQ(ask(u"The relay refused you", 256, unused), 0);
        std::string shown = transcript();
        EXPECT_NE(shown.find("The relay refused you"), std::string::npos) << shown;
        EXPECT_NE(shown.find("[ OK ]"), std::string::npos);
        EXPECT_EQ(shown.find("Cancel ]"), std::string::npos);
    }
    keys("\r");
    // With neither message nor items there is nothing to show, so no dialog opens and the waiting
    // key goes unused.
    EXPECT_EQ(ask(nullptr, 256, unused), 0);
    EXPECT_EQ(transcript(), "");
    EXPECT_EQ(ask(nullptr, 2, nullptr), 0);  // no array: nothing to answer
}

TEST_F(PromptTest, NoMemoryForTheTemplateGivesMinusOneAndNoDialog) {
    start();
    SSLSetCredentials("alice", "");
    // Building the template takes at least two allocations, and each round refuses one of them. In
    // the second round the first block already exists, and live() at 0 shows that it is released
    // on the way out.
    for (int64_t failAt : {0, 1}) {
        CredentialItem items[] = {{0, (const WideChar *)u"User", nullptr},
                                  {1, (const WideChar *)u"Password", nullptr}};
        keys("\rpw\r");
        // Installed after the start and the stored user name, so that call 0 is the first
        // allocation of the request itself.
        AllocationWatch::install(failAt);
        EXPECT_EQ(ask(nullptr, 2, items), -1);
        EXPECT_EQ(AllocationWatch::live(), 0);
        platformRestore();
        EXPECT_EQ(transcript(), "");
        EXPECT_EQ(items[0].answer, nullptr);
    }
}

// Every block the library releases is searched for the plain password.
std::u16string secretWide;
// The release entry receives the block alone, so the text to look for and the finding are passed
// through secretWide and this flag.
bool secretReleased = false;
void searchingRelease(void *block) {
    if (block != nullptr) {
        const char *bytes = (const char *)block;
        const char *secret = (const char *)secretWide.data();
        const char *end = bytes + platformBlockSize(block);
        // Compared byte by byte, so the text is found at odd offsets too; two bytes per UTF-16
        // unit make 18 bytes for the nine characters. The search must come before the release,
        // while the block may still be read.
        if (std::search(bytes, end, secret, secret + 2 * secretWide.size()) != end) secretReleased = true;
    }
    platformDefaults.release(block);
}

TEST_F(PromptTest, ThePrefilledPasswordIsWipedFromTheTemplate) {
    start();
    SSLSetCredentials("alice", scrambledOf("Tr0ub4dor").c_str());
    secretWide = u"Tr0ub4dor";
    secretReleased = false;
    platform.release = searchingRelease;
    // The kind 2 item cannot be answered from the store, so the dialog opens with the password
    // already in its template. With kinds 0 and 1 alone no dialog would be shown and the test
    // would prove nothing.
    CredentialItem items[] = {{0, (const WideChar *)u"User", nullptr},
                              {1, (const WideChar *)u"Password", nullptr},
                              {2, (const WideChar *)u"Domain", nullptr}};
    keys("\r\rCORP\r");
    EXPECT_EQ(ask(nullptr, 3, items), 3);
    // The keys only confirm the prefilled field, so this text can have come from nowhere but the
    // store.
    EXPECT_EQ(wideText(items[1].answer), u"Tr0ub4dor");
    EXPECT_FALSE(secretReleased);
}

}  // namespace

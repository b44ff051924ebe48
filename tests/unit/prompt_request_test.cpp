// Credential requests as the toolkit makes them, through the prompt the
// library registered, with the dialog's keys scripted.
#include <string.h>

#include <algorithm>
#include <optional>

#include "prompt_test_support.h"

namespace {

const char16_t *const LABELS[] = {u"First:", u"Second:", u"Third:"};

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

const std::string LONG_TYPED(140, 'x');
const std::string KEPT(130, 'x');
const auto NONE = std::nullopt;

const RequestCase CASES[] = {
    {"answered from the store", "alice", "s3cret", nullptr, {0, 1}, "", -1, 2, false,
     {"alice", "s3cret"}, "alice", "s3cret", {}, {}},
    {"from the store, the message is not shown", "alice", "s3cret", u"Relay login", {0, 1}, "",
     -1, 2, false, {"alice", "s3cret"}, "alice", "s3cret", {}, {}},
    {"empty password store: user prefilled, password masked", "alice", "", nullptr, {0, 1},
     "\rhunter2\r", -1, 2, true, {"alice", "hunter2"}, "alice", "hunter2",
     {"Enter Credentials", "First: alice", "Second: \r\n", "[ OK ]  [ Cancel ]"}, {"hunter2"}},
    {"a third kind asks all three, both prefilled", "alice", "s3cret", nullptr, {0, 1, 2},
     "\r\rCORP\r", -1, 3, true, {"alice", "s3cret", "CORP"}, "alice", "s3cret",
     {"First: alice", "Second: (filled in", "Third: CORP"}, {"s3cret"}},
    {"kind 5 is asked empty and replaces the password", "alice", "s3cret", nullptr, {5},
     "newpw\r", -1, 1, true, {"newpw"}, "alice", "newpw", {}, {"newpw", "filled in"}},
    {"a second user-name item is never prefilled or stored", "alice", "", nullptr, {0, 0},
     "carol\rbob\r", -1, 2, true, {"carol", "bob"}, "carol", "", {"First: alice", "Second: bob"},
     {}},
    {"kind 7 is done, kind 0 from the store", "alice", "", nullptr, {7, 0}, "", -1, 1, false,
     {NONE, "alice"}, "alice", "", {}, {}},
    {"kind 7 is done, kind 0 asked", "", "", nullptr, {7, 0}, "dave\r", -1, 2, true,
     {NONE, "dave"}, "dave", "", {}, {}},
    {"140 characters typed into a password field", "", "", nullptr, {1}, LONG_TYPED + "\r", -1,
     1, true, {KEPT}, "", KEPT.c_str(), {}, {"xxx"}},
    {"an empty password confirmed empties the store", "alice", "s3cret", nullptr, {5}, "\r", -1,
     1, true, {""}, "alice", "", {}, {}},
    {"Escape cancels", "alice", "", nullptr, {0, 1}, "bob\x1b", -1, 0, true, {NONE, NONE},
     "alice", "", {}, {}},
    {"the end of the input cancels", "alice", "", nullptr, {0, 1}, "bob\rpw", -1, 0, true,
     {NONE, NONE}, "alice", "", {}, {}},
    {"arrow keys are not Escape; Backspace edits", "", "", nullptr, {4}, "\x1b[Aevx\x7f" "e\r", -1,
     1, true, {"eve"}, "eve", "", {}, {}},
    {"other kinds are asked plainly and never stored", "", "", nullptr, {-3, 3}, "a\rb\r", -1, 2,
     true, {"a", "b"}, "", "", {"First: a", "Second: b"}, {}},
    {"the allocator refuses the password answer", "alice", "s3cret", nullptr, {0, 1}, "", 0, -1,
     false, {NONE, NONE}, "alice", "s3cret", {}, {}},
    {"the allocator refuses the user-name answer", "alice", "s3cret", nullptr, {0, 1}, "", 1, -1,
     false, {NONE, "s3cret"}, "alice", "s3cret", {}, {}},
    {"the allocator refuses the second typed answer", "", "", nullptr, {0, 1}, "bob\rpw\r", 1, -1,
     true, {"bob", NONE}, "bob", "pw", {}, {}},
};

class PromptRequestTest : public PromptTest, public ::testing::WithParamInterface<RequestCase> {};

TEST_P(PromptRequestTest, AnswersStoresAndShows) {
    const RequestCase &c = GetParam();
    start();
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
            ASSERT_NE(items[i].answer, nullptr) << i;
            EXPECT_EQ(wideText(items[i].answer), wideOf(*c.answers[i])) << i;
        } else {
            EXPECT_EQ(items[i].answer, nullptr) << i;
        }
    }
    EXPECT_STREQ(userNameStore(), c.userAfter);
    EXPECT_EQ(std::string(passwordStore()), scrambledOf(c.passwordAfter));
    for (const std::string &text : c.shown) EXPECT_NE(shown.find(text), std::string::npos) << text << "\n" << shown;
    for (const std::string &text : c.hidden) EXPECT_EQ(shown.find(text), std::string::npos) << text << "\n" << shown;
}

INSTANTIATE_TEST_SUITE_P(Cases, PromptRequestTest, ::testing::ValuesIn(CASES),
                         [](const ::testing::TestParamInfo<RequestCase> &info) {
                             std::string name;
                             for (const char *p = info.param.name; *p; ++p)
                                 if (isalnum((unsigned char)*p)) name += *p;
                             return name;
                         });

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
    EXPECT_EQ(ask(nullptr, 256, unused), 0);
    EXPECT_EQ(transcript(), "");
    EXPECT_EQ(ask(nullptr, 2, nullptr), 0);  // no array: nothing to answer
}

TEST_F(PromptTest, NoMemoryForTheTemplateGivesMinusOneAndNoDialog) {
    start();
    SSLSetCredentials("alice", "");
    for (int64_t failAt : {0, 1}) {
        CredentialItem items[] = {{0, (const WideChar *)u"User", nullptr},
                                  {1, (const WideChar *)u"Password", nullptr}};
        keys("\rpw\r");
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
bool secretReleased = false;
void searchingRelease(void *block) {
    if (block != nullptr) {
        const char *bytes = (const char *)block;
        const char *secret = (const char *)secretWide.data();
        const char *end = bytes + platformBlockSize(block);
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
    CredentialItem items[] = {{0, (const WideChar *)u"User", nullptr},
                              {1, (const WideChar *)u"Password", nullptr},
                              {2, (const WideChar *)u"Domain", nullptr}};
    keys("\r\rCORP\r");
    EXPECT_EQ(ask(nullptr, 3, items), 3);
    EXPECT_EQ(wideText(items[1].answer), u"Tr0ub4dor");
    EXPECT_FALSE(secretReleased);
}

}  // namespace

/*
 * Checks which template, if any, a chat message asks for. A table of messages goes through
 * templateFor against the fixture templates copied into the board's folder; the tests after it
 * call the helpers for words, phrases and typing errors directly and need no folder. Each message
 * is judged together with the one before it and the plug-ins already on the board.
 */
#include "templates/template_requests.hpp"

#include "board_folder.hpp"
#include "templates_fixture.hpp"

#include <gtest/gtest.h>

namespace velka::testing {
namespace template_requests_test {

using namespace velka::detail;

class TemplateRequests : public BoardFolderTest {
protected:
    void SetUp() override {
        BoardFolderTest::SetUp();
        copyTemplateFixtures(folder.str());
    }
};

// The fixtures hold "imap" (prefix imap; phrases "mailbox" and "Email account!"), "smtp"
// (prefix smtp; phrases "send mail" and "mta") and templates without phrases.
TEST_F(TemplateRequests, SentencesAskForTheirTemplate) {
    struct Row {
        const char* message;
        const char* previous;
        std::vector<std::string> plugins;
        const char* gives;  // the template's id, "" for none
    };
    const std::vector<std::string> none;
    // "imap_work" begins with the imap template's prefix and "_", so this board already has a
    // mailbox and a message has to ask for a further one. The "imapwork" of the last row lacks the
    // "_" and does not count.
    const std::vector<std::string> hasImap{"smtp_out", "imap_work"};
    // A question gives nothing by itself, yet agreeing to one does: "Sure!" after "Could you
    // connect my mailbox?" gives imap. A go-ahead with more words around it, such as "yes but not
    // now", gives nothing.
    const Row rows[] = {
        {"please connect my mailbox", "", none, "imap"},
        {"Can you connect my mailbox?", "", none, ""},
        {"ok, how do I add a mailbox", "", none, ""},
        {"hello, what is a mailbox", "", none, ""},
        {"...so can we add my mailbox", "", none, ""},
        {"Is my mailbox connected?", "", none, ""},
        {"connect my malbox", "", none, "imap"},
        {"set up my emaill account", "", none, "imap"},
        {"Email-Account, please", "", none, "imap"},
        {"connect my box", "", none, ""},
        {"connect my emial account", "", none, ""},
        {"yes", "connect my mailbox", none, "imap"},
        {"Sure!", "Could you connect my mailbox?", none, "imap"},
        {"yes but not now", "connect my mailbox", none, ""},
        {"don't", "connect my mailbox", none, ""},
        {"yes please go ahead right now", "connect my mailbox", none, ""},
        {"yes", "", none, ""},
        {"add my mailbox to TASK-104", "", none, ""},
        {"make a task for my mailbox", "", none, ""},
        {"please send mail from the office", "", none, "smtp"},
        {"set up plain", "", none, ""},
        // Words of three letters must be exact.
        {"set up my mta", "", none, "smtp"},
        {"set up my mtb", "", none, ""},
        {"set up my mt", "", none, ""},
        {"connect my mailbox", "", hasImap, ""},
        {"add another mailbox", "", hasImap, "imap"},
        {"set up a second email account", "", hasImap, "imap"},
        {"I am configuring my mailbox", "", hasImap, "imap"},
        {"my mailbox again, a new one with a separate account", "", hasImap, ""},
        {"a new mailbox please", "", hasImap, "imap"},
        {"yes", "add another mailbox", hasImap, "imap"},
        {"connect my mailbox", "", {"imapwork"}, "imap"},
    };
    for (const Row& row : rows) {
        auto found = templateFor(folder.str(), row.message, row.previous, row.plugins);
        EXPECT_EQ(found ? found->id : std::string(), row.gives) << row.message << " after " << row.previous;
    }
}

// One letter may be missing, added or wrong. "malbox" lacks one letter of "mailbox" and passes;
// "mialbox" swaps two, which makes two wrong letters, and fails. The phrase's word sets the length
// that counts: "mai" passes for the four letters of "mail", while "gits" fails for the three of
// "git".
TEST(TemplateWords, NearlySameForgivesOneTypingErrorInLongWords) {
    struct Row {
        const char* word;
        const char* phraseWord;
        bool same;
    } rows[] = {
        {"mailbox", "mailbox", true},  {"malbox", "mailbox", true},  {"mailboxs", "mailbox", true},
        {"mailbix", "mailbox", true},  {"box", "mailbox", false},    {"mialbox", "mailbox", false},
        {"got", "git", false},         {"git", "git", true},         {"gits", "git", false},
        {"mail", "mall", true},        {"mai", "mail", true},        {"ma", "mail", false},
        {"mailboxes", "mailbox", false}, {"xmailbox", "mailbox", true}, {"mailbo", "mailbox", true},
    };
    for (const auto& row : rows) EXPECT_EQ(_nearlySame(row.word, row.phraseWord), row.same) << row.word << " / " << row.phraseWord;
}

TEST(TemplateWords, PhrasesFitInsideTheWordsInOrder) {
    // The hyphen splits "E-mail" into two words, which is why the phrase "mail account" is found
    // below.
    const auto words = _wordsOf("Set up my E-mail account, now!");
    EXPECT_EQ(words, (std::vector<std::string>{"set", "up", "my", "e", "mail", "account", "now"}));
    EXPECT_TRUE(_saysPhrase(words, "mail account"));
    EXPECT_TRUE(_saysPhrase(words, "account now"));
    EXPECT_FALSE(_saysPhrase(words, "now please"));  // runs past the end
    EXPECT_FALSE(_saysPhrase(words, "account mail"));
    // A phrase of blanks has no words, and must not count as found in every message.
    EXPECT_FALSE(_saysPhrase(words, "   "));
    EXPECT_FALSE(_saysPhrase({}, "mail"));
    EXPECT_TRUE(_asksToCreate("Connect to another share"));
    // "another" is no request without a verb such as "connect" beside it.
    EXPECT_FALSE(_asksToCreate("another day, another problem with the mailbox"));
    EXPECT_TRUE(_asksToCreate("add the office mailbox"));
    EXPECT_FALSE(_asksToCreate("add it to the office mailbox"));
    EXPECT_TRUE(_saysGoAhead("  OK, do it.  "));
    EXPECT_FALSE(_saysGoAhead("okay no"));
    // Marks alone leave no words, and an empty answer is not an agreement.
    EXPECT_FALSE(_saysGoAhead("!!!"));
    EXPECT_TRUE(_asksWhether("  42? What now"));
    // Only whole words count: "whatever" merely begins with "what".
    EXPECT_FALSE(_asksWhether("whatever you think"));
}

}  // namespace template_requests_test
}  // namespace velka::testing

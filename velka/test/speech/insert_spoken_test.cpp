/*
 * Runs insertSpoken over a table of texts, selections and spoken words, and compares the text and
 * caret it returns with the expected pair. A second test pins the wording of toString, which the
 * table test prints when a case fails.
 */
#include "speech/insert.hpp"

#include <gtest/gtest.h>

namespace insert_spoken_test {

struct Case {
    const char* name;
    QString text;
    // Positions count UTF-16 units, as QString does: the lone emoji ends at 2, so its caret is 2 +
    // 1 space + 5 letters = 8.
    qsizetype start;
    qsizetype end;
    QString spoken;
    // The caret lands behind the spoken words but before a space added after them: "abcd" at 2
    // gives "ab world cd" and 2 + 1 + 5 = 8. Blank speech leaves even selected text in place and
    // puts the caret at the selection's end.
    velka::app::Inserted expected;
};

TEST(InsertSpoken, PutsTheWordsAtTheSelectionWithSpacesOnlyWhereTheNeighboursHaveNone) {
    const QString emoji = QString::fromUtf8("\xF0\x9F\x98\x80");  // two UTF-16 units
    const Case cases[] = {
        {"after a word at the end", "hello", 5, 5, "world", {"hello world", 11}},
        {"inside a word", "abcd", 2, 2, "world", {"ab world cd", 8}},
        {"at the start", "x", 0, 0, "world", {"world x", 5}},
        {"over a selection", "abcd", 1, 3, "world", {"a world d", 7}},
        {"blank speech", "abcd", 1, 3, " \t\n ", {"abcd", 3}},
        {"speech trimmed", "ab", 2, 2, "  world \n", {"ab world", 8}},
        {"after white space already there", "ab ", 3, 3, "world", {"ab world", 8}},
        {"before white space already there", "a b", 1, 1, "world", {"a world b", 7}},
        {"into an empty text", "", 0, 0, "world", {"world", 5}},
        {"a negative start goes to the end", "ab", -1, 1, "world", {"ab world", 8}},
        {"a start past the end goes to the end", "ab", 9, 9, "world", {"ab world", 8}},
        {"an end before the start is the start", "abcd", 2, 1, "world", {"ab world cd", 8}},
        {"an end past the end is the start", "abcd", 2, 40, "world", {"ab world cd", 8}},
        {"a bad selection with blank speech", "abcd", 3, 1, "", {"abcd", 3}},
        {"an emoji before the caret", emoji, 2, 2, "world", {emoji + " world", 8}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const velka::app::Inserted got = velka::app::insertSpoken(c.text, c.start, c.end, c.spoken);
        EXPECT_EQ(got, c.expected) << got.toString().toStdString() << " instead of "
                                   << c.expected.toString().toStdString();
    }
}

TEST(InsertSpoken, ReadsAsItsTextAndCaret) {
    EXPECT_EQ(velka::app::Inserted({"hello world", 11}).toString(), QString("Inserted(hello world, 11)"));
}

}  // namespace insert_spoken_test

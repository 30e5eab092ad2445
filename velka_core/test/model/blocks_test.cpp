/*
 * Pins down how readBlocks splits a message into text, list, table and photo blocks, and which
 * links isPhoto accepts. Small builder functions make the expected blocks, rows of Case pair them
 * with an input, and check compares the whole vector returned, so the order and number of blocks
 * count as much as their content. PrintTo makes a mismatch legible. The tests change no shared
 * state, so they can run in any order.
 */
#include "model/blocks.hpp"

#include <gtest/gtest.h>

#include <ostream>

namespace velka {

// Readable failures: each block printed as its kind and fields.
void PrintTo(const Block& block, std::ostream* os) {
    // Quotes each item and puts a blank after it, so that an empty cell still shows: the items a
    // and "" print as ["a" "" ].
    auto list = [os](const std::vector<std::string>& items) {
        *os << "[";
        for (const auto& item : items) *os << "\"" << item << "\" ";
        *os << "]";
    };
    // get_if gives null unless the block holds that type, so at most one of these branches prints.
    if (auto* t = std::get_if<TextBlock>(&block)) *os << "Text(\"" << t->text << "\")";
    if (auto* l = std::get_if<ListBlock>(&block)) {
        *os << (l->numbered ? "Numbered" : "Bulleted");
        list(l->items);
    }
    if (auto* t = std::get_if<TableBlock>(&block)) {
        *os << "Table";
        list(t->header);
        // Rows follow the header directly, each in its own brackets: header a with one row b
        // prints as Table["a" ]["b" ].
        for (const auto& row : t->rows) list(row);
    }
    if (auto* p = std::get_if<PhotosBlock>(&block)) {
        *os << "Photos";
        list(p->photos);
    }
}

namespace blocks_test {

// Returns Block, not TextBlock, so the result can stand beside other kinds in one
// std::vector<Block> initialiser.
Block text(const char* t) { return TextBlock{t}; }
// The first field is the numbered flag that PrintTo reads: false here, true in numbers.
Block bullets(std::vector<std::string> items) { return ListBlock{false, std::move(items)}; }
Block numbers(std::vector<std::string> items) { return ListBlock{true, std::move(items)}; }
// Nothing here evens out the rows, so an expected table must spell out padded or joined cells
// itself, such as {"a", ""}.
Block table(std::vector<std::string> header, std::vector<std::vector<std::string>> rows) {
    return TableBlock{std::move(header), std::move(rows)};
}
Block photos(std::vector<std::string> links) { return PhotosBlock{std::move(links)}; }

// One input and the full result expected for it; {} for blocks means that nothing at all comes
// back, not one empty text.
struct Case {
    const char* name;
    const char* input;
    std::vector<Block> blocks;
};

// Uses EXPECT_EQ so that one failing row doesn't hide the rest. A failure is reported at this line
// whichever test called, so the row's name is what tells the cases apart.
void check(const std::vector<Case>& cases) {
    for (const auto& c : cases) EXPECT_EQ(readBlocks(c.input), c.blocks) << c.name;
}

// Photo cases expect exactly these strings, so list marks, counters, Markdown wrapping and outer
// blanks must be gone from the links in a strip.
const char* kA = "https://x.test/a.png";
const char* kB = "https://x.test/b.png";

// Blanks are trimmed only at the outer ends of a text: the break and the indent before "there"
// stay, while the blank lines around and the two blanks after it go.
TEST(MessageBlocks, EmptyAndPlainText) {
    check({
        {"empty", "", {}},
        {"blank", " \n\t\n  ", {}},
        {"plain lines keep their breaks", "\n\nHello\n  there  \n\n", {text("Hello\n  there")}},
    });
}

// A list needs two neighbouring items of the same kind, which is why "- a\n1. b" stays text. A
// counter is digits, then a dot or parenthesis, then a blank; 100) still counts, 1000. does not. A
// line that is no item also breaks the run: after a bare "-", the "- b" stands alone, and both
// lines end up in one text.
TEST(MessageBlocks, Lists) {
    check({
        {"one bullet stays text", "- only one", {text("- only one")}},
        {"two bullets", "- a\n- b", {bullets({"a", "b"})}},
        {"bullet then number stays text", "- a\n1. b", {text("- a\n1. b")}},
        {"three bullet marks", "- one\n* two\n• three", {bullets({"one", "two", "three"})}},
        {"dot and parenthesis counters", "1. a\n2) b", {numbers({"a", "b"})}},
        {"numbers are not compared", "7. a\n3. b\n100) c", {numbers({"a", "b", "c"})}},
        {"no blank after the counter", "1.a\n2.b", {text("1.a\n2.b")}},
        {"four digits are no counter", "1000. a\n1001. b", {text("1000. a\n1001. b")}},
        {"items trimmed, indent allowed", "  -   a  \n\t* b", {bullets({"a", "b"})}},
        {"a bare mark is no item", "-\n- b", {text("-\n- b")}},
        {"text around keeps its breaks", "\nIntro\nline two\n\n- a\n- b\n\nOutro\n\n",
         {text("Intro\nline two"), bullets({"a", "b"}), text("Outro")}},
        {"a list of numbers ends where bullets start", "1. a\n2. b\n- c\n- d", {numbers({"a", "b"}), bullets({"c", "d"})}},
    });
}

// Splitting at \n leaves the \r on the line, and a \r after the text stops that line from being a
// list item. In "- a\r\n- b" only the first line has one, yet the second is then a lone item, so
// both stay text. Table cells and photo links are trimmed first, so the same line ends do no harm
// there.
TEST(MessageBlocks, CarriageReturnsKeepLinesFromBeingItems) {
    check({
        {"CR lines are no list", "- a\r\n- b\r\n", {text("- a\r\n- b")}},
        {"last line without CR alone is no list", "- a\r\n- b", {text("- a\r\n- b")}},
        {"CR trimmed from cells", "| Name | Age |\r\n|---|---|\r\n| Ann | 7 |\r", {table({"Name", "Age"}, {{"Ann", "7"}})}},
        {"CR trimmed from photo candidates", "https://x.test/a.png\r\nhttps://x.test/b.png\r", {photos({kA, kB})}},
    });
}

// Where the terminator stands decides. Before the mark, or in the blank run between mark and text,
// it is skipped like other white space, so "- \r x" gives x. Inside or after the text it stops the
// line from being an item, and the whole input then stays one text with its characters unchanged.
TEST(MessageBlocks, WhiteSpaceAndLineTerminatorsAroundItems) {
    check({
        {"a terminator inside the blank run after the mark", "- \r x\n- y", {bullets({"x", "y"})}},
        {"other white space after the mark", "-\u00a0a\n•\u3000b", {bullets({"a", "b"})}},
        {"a line separator before the mark", "\u2028- a\n- b", {bullets({"a", "b"})}},
        {"a counter then a line separator and a blank", "1)\u2028 a\n2. b", {numbers({"a", "b"})}},
        {"a paragraph separator after the text", "- a \u2029\n- b", {text("- a \u2029\n- b")}},
        {"a line separator inside the text", "1. a\u2028b\n2. c", {text("1. a\u2028b\n2. c")}},
        {"only blanks after the mark", "-  \t\n- b", {text("-  \t\n- b")}},
    });
}

// Lines this long once took seconds each, the time growing with the square of the length.
TEST(MessageBlocks, LongLinesEndingInATerminatorAreReadInOnePass) {
    // No clock is read: the assertions check only the result, and a slow read would show just as a
    // longer test run.
    for (const std::size_t length : {20'000u, 40'000u}) {
        const std::string letters(length, 'a');
        // Three line terminators other than \n, so each stays part of its line when it follows the
        // letters.
        for (const char* end : {"\r", "\u2028", "\u2029"}) {
            SCOPED_TRACE(std::to_string(length) + " letters");
            // Neither line is an item, so both stay text.
            const std::string bulleted = "- " + letters + end + "\n- " + letters + end;
            // The size is asserted first because ASSERT_EQ leaves the test on failure, and
            // blocks[0] on an empty vector would be undefined.
            const auto blocks = readBlocks(bulleted);
            ASSERT_EQ(blocks.size(), 1u);
            // The terminator of the first line is kept, being inside the text; the last one is
            // trimmed with the end of the message.
            EXPECT_EQ(std::get<TextBlock>(blocks[0]).text, "- " + letters + end + "\n- " + letters);
            const std::string numbered = "1. " + letters + end + "\n2. " + letters + end;
            EXPECT_EQ(readBlocks(numbered), std::vector<Block>{TextBlock{"1. " + letters + end + "\n2. " + letters}});
        }
        // Without the terminators they are a list, each item whole.
        EXPECT_EQ(readBlocks("- " + letters + "\n- b"), std::vector<Block>{bullets({letters, "b"})});
    }
}

TEST(MessageBlocks, PhotoStrips) {
    check({
        {"two links", "https://x.test/a.png\nhttps://x.test/b.png", {photos({kA, kB})}},
        {"bulleted links", "- https://x.test/a.png\n- https://x.test/b.png", {photos({kA, kB})}},
        {"numbered links", "1. https://x.test/a.png\n2) https://x.test/b.png", {photos({kA, kB})}},
        {"bare counters", "3 https://x.test/a.png\n4. https://x.test/b.png", {photos({kA, kB})}},
        {"markdown images", "![first](https://x.test/a.png)\n![]( https://x.test/b.png )", {photos({kA, kB})}},
        {"one link is a strip", "Look:\nhttps://x.test/a.png\nnice?", {text("Look:"), photos({kA}), text("nice?")}},
        {"words around a link", "see https://x.test/a.png here", {text("see https://x.test/a.png here")}},
        {"http link", "http://x.test/a.png\nhttp://x.test/b.png", {text("http://x.test/a.png\nhttp://x.test/b.png")}},
        {"svg link", "https://x.test/a.svg", {text("https://x.test/a.svg")}},
        {"query after the extension", "https://x.test/a.png?w=200#top", {photos({"https://x.test/a.png?w=200#top"})}},
    });
}

TEST(MessageBlocks, IsPhotoLooksAtSchemeHostAndPath) {
    // Hides the namespace's Case inside this test, since a link needs a yes or no instead of
    // blocks.
    struct Case {
        const char* link;
        bool photo;
    };
    for (const Case& c : std::initializer_list<Case>{{"https://x.test/a.png", true},
                                                     {"  HTTPS://X.test/A.JPEG  ", true},
                                                     {"https://x.test/a.jpg", true},
                                                     {"https://x.test/a.webp", true},
                                                     {"https://x.test/a.gif", true},
                                                     {"https://x.test/a.avif", true},
                                                     {"https://x.test:8443/p/a.png?x=1", true},
                                                     {"https://x.test/a.png.html", false},
                                                     {"https://x.test/a.svg", false},
                                                     {"https://x.test/?a.png", false},
                                                     {"http://x.test/a.png", false},
                                                     {"https:///a.png", false},
                                                     {"https:a.png", false},
                                                     {"/a.png", false},
                                                     {"x.test/a.png", false},
                                                     {"https://x.test/a b.png", false},
                                                     {"https://x.test:99999/a.png", false},
                                                     {"https://x.test/%zz.png", false},
                                                     {"", false}})
        EXPECT_EQ(isPhoto(c.link), c.photo) << c.link;
}

// A table needs a header and at least one data row. Under a rule the header fixes the width: with
// two columns, a, b, c becomes {"a", "b | c"} and a lone a becomes {"a", ""}. Without a rule the
// widths must agree, and a longer row undoes the whole attempt; its first line becomes text and
// the search starts again at the next, so those lines can still form a list or another table.
TEST(MessageBlocks, Tables) {
    check({
        {"ruled", "| Name | Age |\n|---|:--:|\n| Ann | 7 |", {table({"Name", "Age"}, {{"Ann", "7"}})}},
        {"unruled two rows", "| Name | Age |\n| Ann | 7 |", {table({"Name", "Age"}, {{"Ann", "7"}})}},
        {"header alone is no table", "| Name | Age |", {text("| Name | Age |")}},
        {"header and rule is no table", "| Name | Age |\n|---|---|", {text("| Name | Age |\n|---|---|")}},
        {"dash rule without pipes", "Name | Age\n----\nAnn | 7", {table({"Name", "Age"}, {{"Ann", "7"}})}},
        {"open lines", "a | b\nc | d", {table({"a", "b"}, {{"c", "d"}})}},
        {"a lone open pipe has no cells", "a |\nc | d", {text("a |\nc | d")}},
        {"escaped pipe", "| x | y |\n| a \\| b | c |", {table({"x", "y"}, {{"a | b", "c"}})}},
        {"rows stop at plain text", "| a | b |\n| c | d |\nafter", {table({"a", "b"}, {{"c", "d"}}), text("after")}},
        {"rows stop at a rule row", "| a | b |\n|---|---|\n| c | d |\n|---|---|\n| e | f |",
         {table({"a", "b"}, {{"c", "d"}}), text("|---|---|\n| e | f |")}},
        {"ruled evens out long and short rows", "| h1 | h2 |\n|---|---|\n| a | b | c |\n| a |",
         {table({"h1", "h2"}, {{"a", "b | c"}, {"a", ""}})}},
        {"unruled long row is text, search resumes", "| h1 | h2 |\n| a | b | c |\n| d | e | f |",
         {text("| h1 | h2 |"), table({"a", "b", "c"}, {{"d", "e", "f"}})}},
        {"unruled short row alone is text", "| h1 | h2 |\n| a |", {text("| h1 | h2 |\n| a |")}},
        {"rows that a longer row ends are text, and so is that row", "a | b\nc | d\ne | f\ng | h | i",
         {text("a | b\nc | d\ne | f\ng | h | i")}},
        {"lines passed over for a table are still lists", "a | b\n- x | y\n- z | w\np | q | r",
         {text("a | b"), bullets({"x | y", "z | w"}), text("p | q | r")}},
        {"text before a table", "Scores:\n| a | b |\n| 1 | 2 |", {text("Scores:"), table({"a", "b"}, {{"1", "2"}})}},
    });
}

TEST(MessageBlocks, TablesOfCountersAndLinksAreStrips) {
    check({
        {"counter and link columns", "| # | photo |\n|---|---|\n| 1 | https://x.test/a.png |\n| 2. | https://x.test/b.png |",
         {photos({kA, kB})}},
        {"link column first", "| photo | n |\n|---|---|\n| https://x.test/a.png | 1 |\n| https://x.test/b.png | 2 |",
         {photos({kA, kB})}},
        {"an empty counter keeps the table", "| # | photo |\n|---|---|\n|  | https://x.test/a.png |\n| 2 | https://x.test/b.png |",
         {table({"#", "photo"}, {{"", kA}, {"2", kB}})}},
        {"a word beside the link keeps the table", "| # | photo |\n|---|---|\n| one | https://x.test/a.png |",
         {table({"#", "photo"}, {{"one", kA}})}},
        {"unruled counters and links", "1 | https://x.test/a.png\n2 | https://x.test/b.png", {photos({kB})}},
    });
}

}  // namespace blocks_test
}  // namespace velka

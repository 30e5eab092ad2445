// The script dialog's rules without a board: the time limit as saved, the form's two checks,
// the manifest the form makes, the editor's Tab key and its colouring.
#include "dialogs/script_dialog.hpp"

#include "qt_waiting.hpp"

#include <QPaintEvent>
#include <QScrollBar>
#include <QTest>
#include <QTextBlock>
#include <QTextLayout>

#include <gtest/gtest.h>

#include "paint_spy.hpp"

#include <random>

namespace velka::app {
namespace script_dialog_test {

// Text that doesn't read as a whole number falls back to 10, while a number out of range is held
// to 1 or 1048576. So "0" gives 1, and a number too long for 64 bits still gives the upper bound,
// not 10. Blanks around the number are dropped, a sign may come before it or before 0x, and a lone
// "0x" has no digits and falls back.
TEST(ScriptTimeLimit, ReadsAWholeNumberHeldWithinItsBounds) {
    const std::pair<const char*, int> cases[] = {
        {"", 10},       {"  ", 10},       {"soon", 10},     {"12a", 10},     {"0", 1},         {"-5", 1},
        {"1", 1},       {" 45 ", 45},     {"+30", 30},      {"0x1F", 31},    {"0X10", 16},     {"0x", 10},
        {"1048576", 1048576}, {"1048577", 1048576}, {"99999999999999999999999", 1048576}, {"1.5", 10},
        {"-0x10", 1},   {"٣", 10},
    };
    // The table holds UTF-8 bytes, so fromUtf8 is needed for the last row: a digit outside ASCII,
    // which counts as no number and gives 10.
    for (const auto& [typed, saved] : cases) EXPECT_EQ(timeLimitOf(QString::fromUtf8(typed)), saved) << typed;
}

// The form's checks return the first problem as a sentence to show, or nullopt when the form can
// be saved. A name of blanks counts as no name.
TEST(ScriptFormChecks, ANameIsNeededAndPluginNamesAreCapitalsNumbersAndUnderscore) {
    ScriptForm form;
    form.name = QStringLiteral("   ");
    EXPECT_EQ(scriptFormProblem(form), QStringLiteral("A script needs a name."));
    form.name = QStringLiteral("Mailer");
    EXPECT_EQ(scriptFormProblem(form), std::nullopt);
    // Blanks around a plugin's name are dropped before the check, so " DB " passes but "D B"
    // doesn't. Empty and blank names pass too, since such rows are left out of the manifest.
    const std::pair<const char*, bool> names[] = {{"DB", true},   {" DB ", true},  {"DB_2", true}, {"", true},
                                                  {"  ", true},   {"2DB", false},  {"D-B", false}, {"Db", false},
                                                  {"_DB", false}, {"D B", false}};
    for (const auto& [name, fine] : names) {
        // The script's name is still "Mailer" here, so a problem can only come from the plugin
        // row, which is replaced whole on each round.
        form.plugins = {{QString::fromLatin1(name), "gmail"}};
        EXPECT_EQ(scriptFormProblem(form).has_value(), !fine) << name;
    }
    form.plugins = {{QStringLiteral("D-B"), "gmail"}};
    EXPECT_EQ(scriptFormProblem(form), QStringLiteral("A plugin's name in the script is capitals, numbers and _, like DB."));
}

// The manifest is the loaded one with the form's values written over it, so keys the form doesn't
// know, such as entry and env, must survive with their order.
TEST(ScriptManifest, KeepsUnknownKeysInPlaceAndAddsMissingOnesLast) {
    const Json loaded = parseJson(R"({"entry": "main.py", "plugins": {"OLD": "x"}, "name": "n", "env": {"A": "script.g.a"}})");
    ScriptForm form = scriptFormOf(loaded, "mailer");
    // With no lock and no time limit in the manifest, the form shows the script's own name and 10.
    EXPECT_EQ(form.lock, "mailer");
    EXPECT_EQ(form.timeLimit, "10");
    // Names are trimmed before they become keys, so " DB " meets "DB" again: the later value
    // "three" wins, in the place ahead of MAIL that the first one took. The blank name drops its
    // row, and OLD goes because the form's rows replace the whole plugins object.
    form.plugins = {{QStringLiteral("DB"), "one"}, {QStringLiteral("MAIL"), "two"}, {QStringLiteral(" DB "), "three"},
                    {QStringLiteral(" "), "dropped"}};
    // A parameter's name is trimmed while its description keeps its blanks, and a row without a
    // name is dropped.
    form.params = {{.name = QStringLiteral(" to "), .type = "object[]", .description = QStringLiteral(" as typed "), .required = true},
                   {.name = QStringLiteral("")}};
    // A blank lock doesn't save as blank: it goes back to the script's name, "mailer".
    form.lock = QStringLiteral("  ");
    const Json sent = manifestWithForm(loaded, form, "mailer");
    // Comparing the printed text checks the order of keys as well as their values: plugins changes
    // where it stood, and the five missing keys follow env. The time limit is text in the form but
    // a number here.
    EXPECT_EQ(dumpCompact(sent),
              R"({"entry":"main.py","plugins":{"DB":"three","MAIL":"two"},"name":"n","env":{"A":"script.g.a"},)"
              R"("description":"","writes":false,"timeoutMinutes":10,"lock":"mailer",)"
              R"("params":[{"name":"to","type":"object[]","description":" as typed ","required":true}]})");
}

// Reading never fails on a value of an unexpected type. Text fields take the printed value, so 5
// becomes "5", but a switch is on only for a real true: "yes" and "true" as strings leave it off.
// A null lock counts as missing, and a parameter that isn't an object is skipped.
TEST(ScriptManifest, ReadsValuesOfOtherTypesAsTheirPrintedForm) {
    const Json loaded = parseJson(R"({"name": 5, "timeoutMinutes": 30, "lock": null, "writes": "yes",
                                      "params": [{"name": "n", "required": "true"}, "skip"]})");
    const ScriptForm form = scriptFormOf(loaded, "tool");
    EXPECT_EQ(form.name, "5");
    EXPECT_EQ(form.timeLimit, "30");
    EXPECT_EQ(form.lock, "tool");
    EXPECT_FALSE(form.writes);
    ASSERT_EQ(form.params.size(), 1u);
    EXPECT_EQ(form.params[0].type, "string");
    EXPECT_FALSE(form.params[0].required);
}

TEST(ScriptEditor, TabPutsFourBlanksInPlaceOfTheSelectionUnlessReadOnly) {
    ScriptCodeEditor editor;
    editor.setPlainText(QStringLiteral("abcdefghij"));
    QTextCursor cursor = editor.textCursor();
    // The first call sets the anchor and the second moves only the position, which selects
    // "cdefg". Tab then leaves "ab", four blanks and "hij", with the cursor at 2 + 4 = 6.
    cursor.setPosition(2);
    cursor.setPosition(7, QTextCursor::KeepAnchor);
    // textCursor() hands out a copy, so the selection reaches the editor only when it is set back.
    editor.setTextCursor(cursor);
    QTest::keyClick(&editor, Qt::Key_Tab);
    EXPECT_EQ(editor.toPlainText(), QStringLiteral("ab    hij"));
    EXPECT_EQ(editor.textCursor().position(), 6);
    EXPECT_FALSE(editor.textCursor().hasSelection());
    // Shift+Tab doesn't take blanks away: it puts in four more, making eight.
    QTest::keyClick(&editor, Qt::Key_Backtab, Qt::ShiftModifier);
    EXPECT_EQ(editor.toPlainText(), QStringLiteral("ab        hij"));
    editor.setReadOnly(true);
    QTest::keyClick(&editor, Qt::Key_Tab);
    EXPECT_EQ(editor.toPlainText(), QStringLiteral("ab        hij"));
}

TEST(ScriptEditor, ColoursTheWholeTextSoATokenAcrossLinesColoursEachLine) {
    // The editor's document, laid out as the dialog's is.
    ScriptCodeEditor editor;
    QTextDocument& document = *editor.document();
    ScriptHighlighter highlighter(&document);
    highlighter.setLanguage(languageOf("tool.py"));
    document.setPlainText(QStringLiteral("x = 1\ny = 2\n# note\nz = 3\n"));
    const QString text = document.toPlainText();
    EXPECT_EQ(highlighter.kindAt(text.indexOf("y")), TokenKind::plain);
    EXPECT_EQ(highlighter.kindAt(text.indexOf("2")), TokenKind::number);
    EXPECT_EQ(highlighter.kindAt(text.indexOf("note")), TokenKind::comment);
    // Opening a string of three quotes on the first line turns the lines below it into string,
    // though the change touched only the first line.
    QTextCursor cursor(&document);
    // A new cursor starts at position 0, so this is the end of the first line, which then reads x
    // = 1 + """.
    cursor.movePosition(QTextCursor::EndOfBlock);
    cursor.insertText(QStringLiteral(" + \"\"\""));
    const QTextBlock second = document.findBlockByNumber(1);
    // The colours are format ranges on each line's layout, not formats of the text itself, so the
    // layout is the place to read them from.
    const QList<QTextLayout::FormatRange> formats = second.layout()->formats();
    ASSERT_FALSE(formats.isEmpty());
    EXPECT_EQ(formats.front().format.foreground().color(), ThemeColors{}.scripts.string);
    EXPECT_EQ(highlighter.kindAt(document.toPlainText().indexOf("note")), TokenKind::string);
    // Closing it again gives the lines their own colours back.
    cursor.insertText(QStringLiteral("\"\"\""));
    // Plain text has no range of its own, so "y = 2" is back to a single one, for the number.
    EXPECT_TRUE(document.findBlockByNumber(1).layout()->formats().size() == 1);
    EXPECT_EQ(document.findBlockByNumber(2).layout()->formats().front().format.foreground().color(),
              ThemeColors{}.scripts.comment);
    // Characters beyond the first plane count two units: the colours stay on their characters.
    document.setPlainText(QStringLiteral("s = '\U0001F600' # done"));
    const QString emoji = document.toPlainText();
    EXPECT_EQ(highlighter.kindAt(emoji.indexOf("done")), TokenKind::comment);
    EXPECT_EQ(highlighter.kindAt(emoji.indexOf("#") - 1), TokenKind::plain);
}

// Each line's colours as drawn: start, length and colour of each run.
std::vector<std::vector<std::tuple<int, int, QRgb>>> coloursOf(const QTextDocument& document) {
    // A line without colours still gets an empty entry, so the index is the line's number and two
    // documents of different line counts never compare equal.
    std::vector<std::vector<std::tuple<int, int, QRgb>>> lines;
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        auto& line = lines.emplace_back();
        for (const auto& range : block.layout()->formats())
            line.emplace_back(range.start, range.length, range.format.foreground().color().rgb());
    }
    return lines;
}

// Colouring after an edit may redo only part of the text. This compares it with a second editor
// that is given the same text in one go, where nothing is left over from earlier edits.
TEST(ScriptEditor, ColoursAfterEachOfManyEditsEqualTheColoursOfTheWholeTextCutAnew) {
    // The fixed seed gives the same edits on each run, so the language and step in a failure
    // message lead back to the same text.
    std::mt19937 random(4242);
    const QString pieces[] = {QStringLiteral("\"\"\""), QStringLiteral("'"), QStringLiteral("\""), QStringLiteral("#"),
                              QStringLiteral("\n"), QStringLiteral("def f(x):\n"), QStringLiteral("12"),
                              QStringLiteral("return"), QStringLiteral(" "), QStringLiteral("print("), QStringLiteral("é"),
                              QStringLiteral("\U0001F600"), QStringLiteral("\n\n"), QStringLiteral("x = 'a\nb'")};
    for (const Language language : {Language::python, Language::yaml, Language::json}) {
        ScriptCodeEditor edited;
        ScriptHighlighter colouring(edited.document());
        colouring.setLanguage(language);
        QString start;
        for (int i = 0; i < 400; ++i) start += pieces[random() % std::size(pieces)] + (i % 7 == 0 ? QStringLiteral("\n") : QString());
        edited.setPlainText(start);
        for (int step = 0; step < 300; ++step) {
            QTextCursor cursor(edited.document());
            // characterCount() includes the separator that ends the last line, so one less is the
            // last position a cursor can take. The draw below then runs from 0 to length, both
            // included.
            const int length = edited.document()->characterCount() - 1;
            const int at = static_cast<int>(random() % static_cast<unsigned>(length + 1));
            cursor.setPosition(at);
            if (random() % 3 == 0) {
                // The end is held to the text's length, since a cursor can't be set past it. A
                // draw of 0 selects nothing, and the step then changes nothing.
                cursor.setPosition(std::min(length, at + static_cast<int>(random() % 12)), QTextCursor::KeepAnchor);
                cursor.removeSelectedText();
            } else {
                cursor.insertText(pieces[random() % std::size(pieces)]);
            }
            // Ten edits go by between comparisons, so a wrong colour has to survive or spread to
            // be seen, as it would in use.
            if (step % 10 != 9) continue;
            ScriptCodeEditor fresh;
            ScriptHighlighter whole(fresh.document());
            whole.setLanguage(language);
            fresh.setPlainText(codeTextOf(*edited.document()));
            ASSERT_EQ(coloursOf(*edited.document()), coloursOf(*fresh.document())) << "language " << int(language) << " step " << step;
            // Every line laid out holds its whole text as it stands: a change that reached
            // another line laid that line out again too.
            for (QTextBlock block = edited.document()->begin(); block.isValid(); block = block.next()) {
                const QTextLayout* layout = block.layout();
                // A line not laid out yet has no layout lines to compare, and lineAt(-1) would be
                // invalid.
                if (layout->lineCount() == 0) continue;
                // The end of the last layout line is how much text the layout covers.
                // block.length() counts the line's separator too, hence the 1 taken off; a layout
                // left from before an edit would end at the old length.
                ASSERT_EQ(layout->lineAt(layout->lineCount() - 1).textStart() + layout->lineAt(layout->lineCount() - 1).textLength(),
                          block.length() - 1)
                    << "language " << int(language) << " step " << step << " line " << block.blockNumber();
            }
        }
    }
}

TEST(ScriptEditor, TheSavedTextEndsEachLineWithANewLineWhateverItsLength) {
    // Lengths around the runs the text is written back in.
    for (const int length : {0, 1, 63, 64, 65, 127, 128, 129, 1000}) {
        QString expected;
        // Every ninth character is a line's end. At length 63 the last index is 62, and 62 % 9 is
        // 8, so that text ends in a new line, while 64 ends in a letter: neither may gain or lose
        // one.
        for (int i = 0; i < length; ++i) expected += (i % 9 == 8) ? QChar(u'\n') : QChar(u'a' + i % 26);
        ScriptCodeEditor editor;
        editor.setPlainText(expected);
        EXPECT_EQ(codeTextOf(*editor.document()), expected) << "length " << length;
    }
}

// The saved text as the document holds it, written out whole, each line's end as "\n".
QString wholeTextOf(const QTextDocument& document) {
    // toRawText() leaves U+2028 as it is, where toPlainText() would turn it into "\n" as well.
    // Only the separators between blocks become line ends here.
    QString text = document.toRawText();
    text.replace(QChar::ParagraphSeparator, QLatin1Char('\n'));
    return text;
}

// codeTextOf has to agree with a text read whole from the document after each step, whichever way
// the change came: cursor, key press, undo, redo or new text.
TEST(ScriptEditor, TheSavedTextFollowsEveryEditUndoRedoAndNewTextAsTheWholeTextReadsAgain) {
    std::mt19937 random(5151);
    // The pieces mix line ends, characters of one and two units, a U+2028 that is no block's end,
    // and a run of 5000 letters far longer than the other lines.
    const QString pieces[] = {QStringLiteral("x"), QStringLiteral("\n"), QStringLiteral("def f(x):\n    return 1\n"),
                              QStringLiteral("\u00e9"), QStringLiteral("\U0001F600"), QStringLiteral("\n\n"),
                              QStringLiteral("\t"), QStringLiteral("\u2028"), QString(5000, QLatin1Char('a'))};
    ScriptCodeEditor editor;
    ScriptHighlighter colouring(editor.document());
    colouring.setLanguage(Language::python);
    editor.setPlainText(QStringLiteral("import os\n\nprint(os.name)\n"));
    QTextDocument& document = *editor.document();
    for (int step = 0; step < 600; ++step) {
        const int length = document.characterCount() - 1;
        const int at = static_cast<int>(random() % static_cast<unsigned>(length + 1));
        QTextCursor cursor(&document);
        cursor.setPosition(at);
        switch (random() % 9) {
        case 0:
            cursor.setPosition(std::min(length, at + static_cast<int>(random() % 40)), QTextCursor::KeepAnchor);
            cursor.removeSelectedText();
            break;
        case 1: document.undo(); break;
        case 2: document.redo(); break;
        case 3:
            // Several changes in one edit, told as one.
            cursor.beginEditBlock();
            cursor.insertText(pieces[random() % std::size(pieces)]);
            // The count is asked for again because the insert above made the text longer.
            cursor.setPosition(static_cast<int>(random() % static_cast<unsigned>(document.characterCount())));
            cursor.insertText(pieces[random() % std::size(pieces)]);
            cursor.endEditBlock();
            break;
        case 4:
            // A key press acts at the editor's own cursor, so the drawn position has to be handed
            // over first.
            editor.setTextCursor(cursor);
            QTest::keyClick(&editor, random() % 2 ? Qt::Key_Return : Qt::Key_Backspace);
            break;
        case 5:
            // setPlainText also drops the undo history, so undo and redo have nothing to do until
            // new edits follow. At most one step in fifty gets here.
            if (step % 50 == 5) editor.setPlainText(QStringLiteral("a\nb\n") + pieces[random() % std::size(pieces)]);
            break;
        case 6:
            // Typing over a selection removes and inserts in one call; a draw of 0 makes it a
            // plain insert.
            cursor.setPosition(std::min(length, at + static_cast<int>(random() % 5)), QTextCursor::KeepAnchor);
            cursor.insertText(pieces[random() % std::size(pieces)]);
            break;
        default: cursor.insertText(pieces[random() % std::size(pieces)]); break;
        }
        ASSERT_EQ(codeTextOf(document), wholeTextOf(document)) << "step " << step;
    }
    // Ending on the very end of the text, and emptied.
    QTextCursor end(&document);
    end.movePosition(QTextCursor::End);
    end.insertText(QStringLiteral("\nlast"));
    EXPECT_EQ(codeTextOf(document), wholeTextOf(document));
    document.clear();
    EXPECT_EQ(codeTextOf(document), QString());
}

using testing::PaintSpy;

TEST(ScriptEditor, AKeystrokeRedrawsItsOwnLineNotThePage) {
    ScriptCodeEditor editor;
    ScriptHighlighter highlighter(editor.document());
    highlighter.setLanguage(Language::python);
    // The widest line is another, in view: a line growing wider than every line laid out moves
    // the scroll bar too.
    QString text = QStringLiteral("# ") + QString(200, QLatin1Char('w')) + QLatin1Char('\n');
    for (int i = 1; i < 200; ++i) text += QStringLiteral("total = step_%1(rows, 3.5)  # line %1\n").arg(i);
    editor.setPlainText(text);
    editor.resize(600, 400);
    editor.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&editor));
    QTextCursor cursor = editor.textCursor();
    cursor.setPosition(editor.document()->findBlockByNumber(5).position() + 4);
    editor.setTextCursor(cursor);
    PaintSpy spy;
    editor.viewport()->installEventFilter(&spy);
    // The first painting covers the whole page. It is asked for and waited out here, so that what
    // the spy holds after a key press comes from that key.
    editor.viewport()->update();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !spy.drawn.isEmpty(); }, testing::kDeadlineMs));
    const int line = editor.fontMetrics().lineSpacing();
    // A letter inside a name, which moves the line's colours, and one that makes the rest of
    // the line a comment.
    const std::pair<Qt::Key, TokenKind> keys[] = {{Qt::Key_X, TokenKind::plain}, {Qt::Key_NumberSign, TokenKind::comment}};
    for (const auto& [key, kind] : keys) {
        spy.drawn = QRegion();
        QTest::keyClick(&editor, key);
        ASSERT_TRUE(QTest::qWaitFor([&] { return !spy.drawn.isEmpty(); }, testing::kDeadlineMs));
        // The line, and the line after it whose colours are checked again.
        EXPECT_LE(spy.drawn.boundingRect().height(), 3 * line) << "key " << key;
        // The cursor stands after the typed character, so this asks about the "l" that follows:
        // still part of a name after x, inside the comment after #.
        EXPECT_EQ(highlighter.kindAt(editor.textCursor().position()), kind) << "key " << key;
    }
    EXPECT_EQ(editor.document()->findBlockByNumber(5).text(), QStringLiteral("totax#l = step_5(rows, 3.5)  # line 5"));
    // Typing a line's end still moves every line below it.
    spy.drawn = QRegion();
    QTest::keyClick(&editor, Qt::Key_Return);
    ASSERT_TRUE(QTest::qWaitFor([&] { return spy.drawn.boundingRect().height() > 3 * line; }, testing::kDeadlineMs));
}

// The lines whose layouts keep their shaped glyphs: outside the page on screen, none.
std::vector<int> linesKeepingGlyphs(const QTextDocument& document) {
    std::vector<int> keeping;
    for (QTextBlock block = document.firstBlock(); block.isValid(); block = block.next())
        if (block.layout()->cacheEnabled()) keeping.push_back(block.blockNumber());
    return keeping;
}

// Scrolling, edits off screen and typing on screen are mixed at random. After each repaint the
// lines that keep glyphs must be one unbroken run starting at the top line in view.
TEST(ScriptEditor, OnlyTheLinesOnScreenKeepTheirGlyphsThroughScrollsAndEdits) {
    std::mt19937 random(7373);
    ScriptCodeEditor editor;
    ScriptHighlighter highlighter(editor.document());
    highlighter.setLanguage(Language::python);
    QString text;
    for (int i = 0; i < 400; ++i) text += QStringLiteral("total = step_%1(rows, 3.5)  # line %1\n").arg(i);
    editor.setPlainText(text);
    editor.resize(500, 300);
    editor.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&editor));
    PaintSpy spy;
    editor.viewport()->installEventFilter(&spy);
    QTextDocument& document = *editor.document();
    // Three quotes can recolour lines far from the edit, and the pieces with line ends shift the
    // numbers of all the lines below.
    const QString pieces[] = {QStringLiteral("x"), QStringLiteral("\n"), QStringLiteral("a\nb\nc\n"), QStringLiteral("\"\"\"")};
    for (int step = 0; step < 120; ++step) {
        QScrollBar* bar = editor.verticalScrollBar();
        const int length = document.characterCount() - 1;
        QTextCursor cursor(&document);
        cursor.setPosition(static_cast<int>(random() % static_cast<unsigned>(length + 1)));
        switch (random() % 4) {
        // The maximum is read anew on each step, because edits change the number of lines; adding
        // 1 lets the draw reach the very bottom.
        case 0: bar->setValue(static_cast<int>(random() % static_cast<unsigned>(bar->maximum() + 1))); break;
        case 1: cursor.insertText(pieces[random() % std::size(pieces)]); break;
        case 2:
            cursor.setPosition(std::min(length, cursor.position() + static_cast<int>(random() % 120)), QTextCursor::KeepAnchor);
            cursor.removeSelectedText();
            break;
        default:
            // An edit on screen, as typed.
            cursor = editor.cursorForPosition(QPoint(20, 20));
            editor.setTextCursor(cursor);
            QTest::keyClick(&editor, random() % 2 ? Qt::Key_Return : Qt::Key_Y);
            break;
        }
        spy.drawn = QRegion();
        // An edit off screen may draw nothing by itself, so a repaint is asked for on each step,
        // or the wait below could run out.
        editor.viewport()->update();
        ASSERT_TRUE(QTest::qWaitFor([&] { return !spy.drawn.isEmpty(); }, testing::kDeadlineMs)) << "step " << step;
        const int first = editor.cursorForPosition(QPoint(0, 0)).block().blockNumber();
        // The whole lines that fit, plus two for lines cut by the top and bottom edges.
        const int onScreen = editor.viewport()->height() / editor.fontMetrics().lineSpacing() + 2;
        const auto keeping = linesKeepingGlyphs(document);
        // front() and back() below need at least one line. The list was filled from the top down,
        // so they are the lowest and highest numbers.
        ASSERT_FALSE(keeping.empty()) << "step " << step;
        EXPECT_EQ(keeping.front(), first) << "step " << step;
        EXPECT_LE(keeping.back(), first + onScreen) << "step " << step;
        // The page on screen keeps them line after line, from the first to the last.
        EXPECT_EQ(keeping.back() - keeping.front() + 1, static_cast<int>(keeping.size())) << "step " << step;
        // What is kept is the line as it reads now, coloured as the whole text cut anew.
        EXPECT_EQ(codeTextOf(document), wholeTextOf(document)) << "step " << step;
    }
    // A line that left the screen is shaped again when it comes back.
    editor.verticalScrollBar()->setValue(0);
    spy.drawn = QRegion();
    editor.viewport()->update();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !spy.drawn.isEmpty(); }, testing::kDeadlineMs));
    EXPECT_EQ(linesKeepingGlyphs(document).front(), 0);
}

// The file name's ending picks the language whatever its case. An ending with no language leaves
// the text without any colour ranges, even where # and 42 would be a comment and a number in a
// script.
TEST(ScriptEditor, AYmlNameInCapitalsIsYamlAndATextFileIsPlain) {
    EXPECT_EQ(languageOf("settings.YML"), Language::yaml);
    ScriptCodeEditor editor;
    QTextDocument& document = *editor.document();
    ScriptHighlighter highlighter(&document);
    highlighter.setLanguage(languageOf("notes.txt"));
    document.setPlainText(QStringLiteral("# not a comment 42"));
    EXPECT_TRUE(document.firstBlock().layout()->formats().isEmpty());
    EXPECT_EQ(highlighter.kindAt(0), TokenKind::plain);
}

}  // namespace script_dialog_test
}  // namespace velka::app

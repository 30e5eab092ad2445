// Messages and tasks made at random from a fixed seed, of marks, links, mentions, lists,
// tables, control and bidirectional characters and long runs: each message view and each card
// is built, laid out and drawn, and what it holds stays in proportion to the text it was given.
#include "components/said.hpp"
#include "components/task_card.hpp"

#include <QApplication>
#include <QScrollArea>
#include <QTextBlock>

#include "random_texts.hpp"

#include <gtest/gtest.h>

namespace velka::app {
namespace random_board_texts_test {

using testing::RandomTexts;

// The seed and the count are fixed: a failure names its round, and runs again the same.
constexpr unsigned kSeed = 20'260'301;

// The breaks a text may make in a document: its lines, and the separators Qt starts a new block
// at.
qsizetype breaksIn(const QString& text) {
    qsizetype breaks = 0;
    for (const QChar c : text)
        if (c == QLatin1Char('\n') || c == QLatin1Char('\r') || c == QChar::ParagraphSeparator) ++breaks;
    return breaks;
}

// What the message's views hold: their documents' characters and blocks, and the cells of its
// tables.
struct Held {
    qsizetype characters = 0;
    qsizetype blocks = 0;
    qsizetype rows = 0;
    qsizetype cells = 0;
};

Held heldBy(const Said& said) {
    Held held;
    for (QWidget* view : said.blockViews()) {
        if (auto* text = qobject_cast<SaidText*>(view)) {
            held.characters += text->document()->characterCount();
            held.blocks += text->document()->blockCount();
            // Laid out at the width it stands at, and as tall as its text.
            EXPECT_EQ(text->height(), qCeil(text->document()->size().height()));
        } else if (auto* table = view->findChild<SaidTable*>()) {
            const QAbstractItemModel* model = table->model();
            held.rows += model->rowCount() + 1;
            for (int row = 0; row < model->rowCount(); ++row)
                for (int column = 0; column < model->columnCount(); ++column)
                    held.cells += model->data(model->index(row, column)).toString().size();
        }
    }
    return held;
}

TEST(RandomBoardTexts, EveryMessageIsBuiltInProportionToItsTextAndCutAtTheLimit) {
    RandomTexts random(kSeed);
    QScrollArea list;
    list.setWidgetResizable(true);
    list.setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    list.resize(520, 600);
    list.show();
    int photoStrips = 0;
    int cut = 0;
    for (int round = 0; round < 120; ++round) {
        SCOPED_TRACE(round);
        // Now and then a message of many pieces, past the length the chat shows.
        const QString text = round % 10 == 9 ? random.text(400) : random.text(24);
        const SaidLength length = round % 6 == 5 ? SaidLength::whole : SaidLength::cut;
        auto* said = new Said(text, {QStringLiteral("Ada"), QStringLiteral("Bo")}, messageTextStyle(), {},
                              [&photoStrips](const QStringList&) {
                                  ++photoStrips;
                                  return new QWidget;
                              },
                              nullptr, length);
        list.setWidget(said);
        QApplication::processEvents();
        (void)list.grab();

        const QString shown = length == SaidLength::cut ? saidShownPart(text) : text;
        EXPECT_EQ(said->text(), text);
        EXPECT_EQ(said->cut(), shown.size() < text.size());
        if (said->cut()) ++cut;
        EXPECT_LE(shown.size(), length == SaidLength::cut ? kSaidShownUnits : text.size());
        const qsizetype lines = breaksIn(shown) + 1;
        EXPECT_LE(said->blockViews().size(), lines) << "no more views than lines";
        const Held held = heldBy(*said);
        // Each block of a document starts at a line of the text; a list item adds its marker
        // and a tab, a block its separator.
        EXPECT_LE(held.blocks, lines);
        EXPECT_LE(held.characters, shown.size() + 8 * held.blocks + 1);
        EXPECT_LE(held.rows, lines);
        EXPECT_LE(held.cells, shown.size());
    }
    EXPECT_GT(photoStrips, 0) << "the texts reached the photo strips too";
    EXPECT_GT(cut, 0) << "some texts were longer than the chat shows";
}

TEST(RandomBoardTexts, EveryCardShowsItsTaskWithinItsLines) {
    RandomTexts random(kSeed + 1);
    for (int round = 0; round < 80; ++round) {
        SCOPED_TRACE(round);
        Task task;
        task.id = "t" + std::to_string(round);
        task.number = random.text(2).toStdString();
        task.title = random.text(8).toStdString();
        task.error = random.text(6).toStdString();
        task.columnId = round % 2 ? "todo" : "progress";
        const bool running = round % 3 == 0;
        TaskCard card(task);
        card.setRunning(running);
        const QString live = random.text(4);
        card.setLiveLine(live.isEmpty() ? std::nullopt : std::optional<std::string>(live.toStdString()));
        const int height = card.heightForWidth(260);
        ASSERT_GT(height, 0);
        card.resize(260, height);
        card.show();
        QApplication::processEvents();
        (void)card.grab();
        const QString title = QString::fromStdString(task.title);
        EXPECT_LE(card.titleLines().size(), title.size() + breaksIn(title) + 1);
        EXPECT_LE(card.errorLines().size(), 3) << "an error takes at most three lines";
        EXPECT_LE(card.scheduleLines().size(), 2);
        if (running) {
            EXPECT_TRUE(card.errorLines().isEmpty()) << "a running task shows no error";
        }
        EXPECT_LE(card.liveLines().size(), live.size() + breaksIn(live) + 1);
        EXPECT_FALSE(card.numberShown().contains(QChar::LineSeparator)) << "the number stays on one line";
    }
}

}  // namespace random_board_texts_test
}  // namespace velka::app

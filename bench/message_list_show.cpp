// The chat's message list showing a chat of 5,000 messages, then taking one message more, as
// the chat does when a line arrives: the time to the first drawn frame and to the frame after
// the added message. Beside it, a QListView of the same texts (word-wrapped, one line of text
// per row) in the same run: the baseline of what Qt's own item view pays for the same chat.
// The aim is a 16 ms frame for the added message.
//
// usage: bench_message_list_show [rounds, default 20]

#include "components/message_list.hpp"

#include <QApplication>
#include <QListView>
#include <QStringListModel>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kMessages = 5'000;

double millisSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Texts of the kinds a chat holds: plain lines, marks, a list, a link, a mention.
std::string textOf(int i) {
    switch (i % 5) {
    case 0: return "Moved task " + std::to_string(i) + " to **Doing**; @Ada will pick it up.";
    case 1: return "Here is the plan:\n- read the board\n- write the `summary`\n- post it";
    case 2: return "See https://example.com/report/" + std::to_string(i) + " for the details.";
    case 3: return "# Result " + std::to_string(i);
    default: return "Done. The build passed and the tests ran in " + std::to_string(i % 97) + " seconds.";
    }
}

velka::ChatMessage messageOf(int i) {
    velka::ChatMessage message;
    message.id = "m" + std::to_string(i);
    message.at = "2026-03-01T09:05:00.000Z";
    const bool mine = i % 3 == 0;
    message.author = mine ? "Sam" : "Ada";
    message.authorType = mine ? velka::MessageAuthorType::user : velka::MessageAuthorType::bot;
    if (!mine) message.botId = "ada";
    message.text = textOf(i);
    return message;
}

// Runs the work, then lets the loop lay out and draws the widget once: one frame.
double frame(QWidget& widget, const std::function<void()>& work) {
    const auto start = Clock::now();
    work();
    QApplication::processEvents();
    widget.repaint();
    return millisSince(start);
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20;

    std::vector<velka::ChatMessage> messages;
    QStringList texts;
    for (int i = 0; i < kMessages; ++i) {
        messages.push_back(messageOf(i));
        texts << QString::fromStdString(messages.back().text);
    }

    // The chat's list.
    velka::app::MessageListModel model;
    velka::app::MessageList list(model, velka::app::MessageListActions{});
    velka::Bot ada;
    ada.id = "ada";
    ada.name = "Ada";
    velka::app::MessageListFacts facts;
    facts.shownBots = {ada};
    facts.loaded = true;
    list.setFacts(facts);
    list.resize(600, 800);
    list.show();
    QApplication::processEvents();
    const double listFirst = frame(list, [&] {
        model.setItems(messages);
        list.follow(true);
    });
    std::vector<double> listAdded;
    for (int round = 0; round < rounds; ++round) {
        messages.push_back(messageOf(kMessages + round));
        auto next = messages;
        listAdded.push_back(frame(list, [&] {
            model.setItems(std::move(next));
            list.follow(false);
        }));
    }

    // Qt's item view over the same texts.
    QStringListModel plain;
    QListView view;
    view.setModel(&plain);
    view.setWordWrap(true);
    view.resize(600, 800);
    view.show();
    QApplication::processEvents();
    const double viewFirst = frame(view, [&] {
        plain.setStringList(texts);
        view.scrollToBottom();
    });
    std::vector<double> viewAdded;
    for (int round = 0; round < rounds; ++round) {
        viewAdded.push_back(frame(view, [&] {
            const int row = plain.rowCount();
            plain.insertRows(row, 1);
            plain.setData(plain.index(row), QString::fromStdString(textOf(kMessages + round)));
            view.scrollToBottom();
        }));
    }

    const double listMedian = median(listAdded);
    const double viewMedian = median(viewAdded);
    std::printf("a chat of %d messages, then one added (median and best of %d rounds)\n", kMessages, rounds);
    std::printf("                            first frame    one added (median)   one added (best)\n");
    std::printf("chat message list         %10.1f ms   %12.2f ms   %12.2f ms\n", listFirst, listMedian,
                *std::min_element(listAdded.begin(), listAdded.end()));
    std::printf("QListView (baseline)      %10.1f ms   %12.2f ms   %12.2f ms\n", viewFirst, viewMedian,
                *std::min_element(viewAdded.begin(), viewAdded.end()));
    std::printf("ratio                     %10.2fx    %12.2fx\n", listFirst / viewFirst, listMedian / viewMedian);
    std::printf("aim: one added within a 16 ms frame: %s\n", listMedian <= 16.0 ? "met" : "missed");
    return 0;
}

// What one message costs to show, beside a bare QTextBrowser given the same characters as
// plain text: the time from making the view until all of its text is laid out (the browser
// lays out the lines in sight first and the rest later; it is made to finish, as a message
// must to know its height), and the memory it took at its peak. Five messages shaped the costly ways a board may send: a 1.25 MiB line, an https
// address followed by 20,000 dots, 40,000 bold runs, a table of 2,000 rows and 20 columns, and
// a list of 5,000 items. Each is shown as the chat shows it (cut at the length a person reads
// there, with the rest a click away) and whole (as the window that click opens shows it).
// Every figure is printed with its ratio to the bare browser's; the aim is 4x at most.
//
// Each view is made in a process of its own, so that one's memory does not count for another.
//
// usage: bench_said_cost [rounds, default 3]
//        bench_said_cost --one CASE VIEW   (one measure: "milliseconds peak-KiB")

#include "components/said.hpp"

#include <QApplication>
#include <QProcess>
#include <QScrollArea>
#include <QVBoxLayout>
#include <QTextBrowser>

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// A chat bubble's width.
constexpr int kWidth = 600;
constexpr double kAim = 4.0;

struct Case {
    const char* name;
    std::function<QString()> text;
};

QString oneLongLine() {
    const QString words = QStringLiteral("the quick brown fox jumps over the lazy dog and ");
    QString line;
    line.reserve(1'310'720);
    while (line.size() < 1'310'720) line += words;
    line.truncate(1'310'720);
    return line;
}

// The dots end with a letter, so they are inside the address: what trails it is looked for at
// every one of them.
QString addressAndDots() {
    return QStringLiteral("see https://example.com/report") + QString(20'000, QLatin1Char('.')) + QLatin1Char('x');
}

QString boldRuns() {
    QString text;
    for (int i = 0; i < 40'000; ++i) text += QStringLiteral("**bold** ");
    return text;
}

QString bigTable() {
    QString text;
    for (int column = 0; column < 20; ++column) text += QStringLiteral("| head %1 ").arg(column);
    text += QStringLiteral("|\n");
    for (int column = 0; column < 20; ++column) text += QStringLiteral("|---");
    text += QStringLiteral("|\n");
    for (int row = 0; row < 2'000; ++row) {
        for (int column = 0; column < 20; ++column) text += QStringLiteral("| r%1c%2 ").arg(row).arg(column);
        text += QStringLiteral("|\n");
    }
    return text;
}

QString longList() {
    QString text;
    for (int i = 0; i < 5'000; ++i) text += QStringLiteral("- item %1 of the list, a few words long\n").arg(i);
    return text;
}

const std::vector<Case>& cases() {
    static const std::vector<Case> all{
        {"a 1.25 MiB line", oneLongLine},
        {"https address + 20,000 dots", addressAndDots},
        {"40,000 bold runs", boldRuns},
        {"table of 2,000 x 20", bigTable},
        {"list of 5,000 items", longList},
    };
    return all;
}

long residentKib() {
    std::ifstream statm("/proc/self/statm");
    long pages = 0;
    long resident = 0;
    statm >> pages >> resident;
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

long peakKib() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// Every text view of the widget, itself included, laid out to its end: a browser lays out
// what is in sight first and the rest while the application waits, a message all at once.
void layOutFully(QWidget& top) {
    QApplication::processEvents();
    QApplication::processEvents();
    auto texts = top.findChildren<QTextEdit*>();
    if (auto* itself = qobject_cast<QTextEdit*>(&top)) texts << itself;
    for (auto* text : texts) text->document()->pageCount();
    QApplication::processEvents();
}

// Makes, shows and lays out one view of the text: "bare", "chat" or "whole".
int measureOne(const QString& text, const std::string& view) {
    // What any first view pays once (fonts, styles) is paid before the measure starts.
    {
        QWidget warm;
        auto* column = new QVBoxLayout(&warm);
        column->addWidget(new QTextBrowser);
        column->addWidget(new velka::app::Said(QStringLiteral("**warm** `up` https://example.com - a\n- b"), {},
                                               velka::app::messageTextStyle(), {}));
        warm.resize(kWidth, 400);
        warm.show();
        layOutFully(warm);
    }
    QApplication::processEvents();
    const long before = residentKib();
    const auto start = Clock::now();
    // Both in a window of the same size: the browser scrolls its own text, the message scrolls
    // in its list, as the chat's rows and the window of the whole text do.
    std::unique_ptr<QAbstractScrollArea> shown;
    if (view == "bare") {
        auto browser = std::make_unique<QTextBrowser>();
        browser->setPlainText(text);
        shown = std::move(browser);
    } else {
        auto list = std::make_unique<QScrollArea>();
        list->setWidgetResizable(true);
        list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        // As the chat's list of many messages and the window of the whole text stand.
        list->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
        list->setWidget(new velka::app::Said(text, {QStringLiteral("Ada")}, velka::app::messageTextStyle(), {}, {},
                                             nullptr,
                                             view == "chat" ? velka::app::SaidLength::cut
                                                            : velka::app::SaidLength::whole));
        shown = std::move(list);
    }
    shown->resize(kWidth, 800);
    shown->show();
    layOutFully(*shown);
    shown->repaint();
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    std::printf("%.1f %ld\n", ms, std::max(0L, peakKib() - before));
    return 0;
}

struct Figures {
    double ms = 0;
    double kib = 0;
};

// The best time and the least memory of a few runs, each in its own process.
Figures measured(const char* self, int which, const char* view, int rounds) {
    Figures best{1e300, 1e300};
    for (int round = 0; round < rounds; ++round) {
        QProcess child;
        child.start(QString::fromLocal8Bit(self), {QStringLiteral("--one"), QString::number(which), QString::fromLatin1(view)});
        if (!child.waitForFinished(-1) || child.exitCode() != 0) {
            std::fprintf(stderr, "%s, %s: the measure failed\n", cases()[which].name, view);
            return {};
        }
        const QStringList got = QString::fromLocal8Bit(child.readAllStandardOutput()).split(QLatin1Char(' '));
        if (got.size() != 2) return {};
        best.ms = std::min(best.ms, got[0].toDouble());
        best.kib = std::min(best.kib, got[1].trimmed().toDouble());
    }
    return best;
}

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    if (argc == 4 && std::string(argv[1]) == "--one") {
        QApplication app(argc, argv);
        const int which = std::atoi(argv[2]);
        if (which < 0 || which >= int(cases().size())) return 2;
        return measureOne(cases()[which].text(), argv[3]);
    }
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    std::printf("One message's view beside a bare QTextBrowser of the same characters, %d px wide;\n"
                "the best of %d runs, each in a process of its own. Memory is the peak's growth.\n"
                "The chat cuts a message at %lld UTF-16 units; the whole text opens in a window of its own.\n"
                "Aim: each view within %.0fx of the bare browser in time and in memory.\n\n",
                kWidth, rounds, static_cast<long long>(velka::app::kSaidShownUnits), kAim);
    std::printf("%-28s %-6s %11s %11s %8s %8s  %s\n", "message", "view", "time ms", "memory KiB", "time x", "mem x",
                "within 4x");
    bool allWithin = true;
    for (int which = 0; which < int(cases().size()); ++which) {
        const Figures bare = measured(argv[0], which, "bare", rounds);
        std::printf("%-28s %-6s %11.1f %11.0f\n", cases()[which].name, "bare", bare.ms, bare.kib);
        for (const char* view : {"chat", "whole"}) {
            const Figures own = measured(argv[0], which, view, rounds);
            const double timeRatio = own.ms / std::max(1.0, bare.ms);
            // A growth smaller than a megabyte is no growth worth a ratio.
            const double memoryRatio = std::max(own.kib, 1024.0) / std::max(bare.kib, 1024.0);
            const bool within = timeRatio <= kAim && memoryRatio <= kAim;
            allWithin = allWithin && within;
            std::printf("%-28s %-6s %11.1f %11.0f %8.2f %8.2f  %s\n", "", view, own.ms, own.kib, timeRatio, memoryRatio,
                        within ? "yes" : "NO");
        }
    }
    std::printf("\n%s\n", allWithin ? "Every view is within 4x of the bare browser." : "Some view is beyond 4x.");
    return 0;
}

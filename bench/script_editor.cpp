// One character typed into a 512 KiB Python file in the script dialog's editor (coloured by the
// core's highlighter over the whole text, with the dialog's check whether the text differs from
// the saved one), next to the same keystroke in a plain QPlainTextEdit in the same run, the
// keystrokes alternating between the two. Each keystroke is timed until the editor has been
// drawn again; it prints both, the ratio and the 16 ms of one frame at 60 Hz.
//
// usage: bench_script_editor [keystrokes, default 60] [KiB, default 512]   (under a display, or QT_QPA_PLATFORM=offscreen)
#include "dialogs/script_dialog.hpp"

#include <QApplication>
#include <QPlainTextEdit>
#include <QTest>
#include <QTextBlock>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

namespace {

using namespace velka;
using namespace velka::app;
using Steady = std::chrono::steady_clock;
constexpr double kFrameMs = 16.0;

// A Python file of about `kib` KiB: functions with strings, numbers, comments and calls, and a
// string of three quotes now and then.
QString pythonOf(int kib) {
    std::string text = "import json\nimport os\n\n";
    for (int i = 0; text.size() < static_cast<std::size_t>(kib) * 1024; ++i) {
        const std::string n = std::to_string(i);
        text += "def step_" + n + "(rows, limit=" + n + "):\n";
        text += "    \"\"\"Step " + n + " of the job.\n    It reads the rows.\"\"\"\n";
        text += "    total = 0  # the running sum\n";
        text += "    for row in rows:\n";
        text += "        if row.get('value', 0) > limit:\n";
        text += "            total += int(row['value']) * 3.5\n";
        text += "    print(f\"step " + n + ": {total}\")\n";
        text += "    return json.dumps({'step': " + n + ", 'total': total})\n\n";
    }
    text.resize(static_cast<std::size_t>(kib) * 1024);
    return QString::fromStdString(text);
}

struct Timing {
    double median = 0;
    double worst = 0;
};

Timing timingOf(std::vector<double> times) {
    std::sort(times.begin(), times.end());
    return {times[times.size() / 2], times.back()};
}

// Puts the caret at the middle of a line in the middle of the file.
void placeCaret(QPlainTextEdit& editor) {
    QTextCursor cursor = editor.textCursor();
    const QTextBlock middle = editor.document()->findBlockByNumber(editor.document()->blockCount() / 2);
    cursor.setPosition(middle.position() + 4);
    editor.setTextCursor(cursor);
    editor.centerCursor();
    QApplication::processEvents();
    editor.viewport()->repaint();
}

// Types one character at the caret until the editor is drawn; the milliseconds it took.
double typeOnce(QPlainTextEdit& editor, const std::function<void()>& afterChange) {
    const auto start = Steady::now();
    QTest::keyClick(&editor, Qt::Key_X);
    if (afterChange) afterChange();
    QApplication::processEvents();
    editor.viewport()->repaint();
    return std::chrono::duration<double, std::milli>(Steady::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    const int count = argc > 1 ? std::max(1, std::atoi(argv[1])) : 60;
    const int kib = argc > 2 ? std::max(1, std::atoi(argv[2])) : 512;
    const QString text = pythonOf(kib);

    QPlainTextEdit plain;
    plain.setLineWrapMode(QPlainTextEdit::NoWrap);
    plain.resize(760, 560);
    plain.setPlainText(text);
    plain.show();
    QApplication::processEvents();

    ScriptCodeEditor coloured;
    coloured.resize(760, 560);
    ScriptHighlighter highlighter(coloured.document());
    highlighter.setLanguage(Language::python);
    auto loadStart = Steady::now();
    coloured.setPlainText(text);
    const QString saved = codeTextOf(*coloured.document());
    coloured.show();
    QApplication::processEvents();
    const double loadMs = std::chrono::duration<double, std::milli>(Steady::now() - loadStart).count();

    // The keystrokes alternate between the two editors, the first of each pair taking turns, so
    // that both are measured in the same moments of the process.
    bool dirty = false;
    const std::function<void()> checkDirty = [&] { dirty = codeTextOf(*coloured.document()) != saved; };
    placeCaret(plain);
    placeCaret(coloured);
    std::vector<double> plainTimes, colouredTimes;
    for (int i = 0; i < count; ++i) {
        if (i % 2 == 0) {
            plainTimes.push_back(typeOnce(plain, {}));
            colouredTimes.push_back(typeOnce(coloured, checkDirty));
        } else {
            colouredTimes.push_back(typeOnce(coloured, checkDirty));
            plainTimes.push_back(typeOnce(plain, {}));
        }
    }
    const Timing plainTiming = timingOf(plainTimes);
    const Timing colouredTiming = timingOf(colouredTimes);

    std::printf("script editor: %d keystrokes into a %d KiB Python file (%d lines)\n", count, kib,
                coloured.document()->blockCount());
    std::printf("  coloured, first load and colouring: %.1f ms\n", loadMs);
    std::printf("  plain QPlainTextEdit   median %.2f ms  worst %.2f ms\n", plainTiming.median, plainTiming.worst);
    std::printf("  coloured script editor median %.2f ms  worst %.2f ms  (dirty: %s)\n", colouredTiming.median,
                colouredTiming.worst, dirty ? "yes" : "no");
    std::printf("  ratio (median) %.2fx; one frame at 60 Hz is %.0f ms: %s\n",
                plainTiming.median > 0 ? colouredTiming.median / plainTiming.median : 0.0, kFrameMs,
                colouredTiming.median <= kFrameMs ? "within it" : "over it");
    return 0;
}

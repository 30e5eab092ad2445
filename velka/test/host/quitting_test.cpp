// Quitting a program that prepares its window as the application does, while its in-process
// worker's start is held at the door of a scripted board that never lets the machine in.
#include "test_paths.hpp"

#include "qt_waiting.hpp"
#include "temp_folder.hpp"

#include <QProcess>
#include <QProcessEnvironment>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace velka::app {
namespace quitting_test {

namespace fs = std::filesystem;
using testing::kDeadlineMs;
using testing::TempFolder;

// Waits for a line that holds `text` among what the process printed; keeps what it read.
bool waitForLine(QProcess& process, QString& seen, const QString& text) {
    return QTest::qWaitFor(
        [&] {
            seen += QString::fromUtf8(process.readAllStandardOutput());
            return seen.contains(text) || process.state() == QProcess::NotRunning;
        },
        kDeadlineMs) &&
           seen.contains(text);
}

bool websocketsInstalled() {
    QProcess probe;
    probe.start(QStringLiteral("/usr/bin/python3"), {QStringLiteral("-c"), QStringLiteral("import websockets")});
    return probe.waitForFinished(kDeadlineMs) && probe.exitStatus() == QProcess::NormalExit && probe.exitCode() == 0;
}

TEST(Quitting, EndsTheProcessWhileABoardKeepsTheWorkersStartWaitingAtItsDoor) {
    if (!websocketsInstalled()) GTEST_SKIP() << "Python's websockets package is not installed, so the scripted board cannot run.";
    TempFolder folder;
    fs::create_directories(folder / "run");
    fs::create_directories(folder / "home");

    QProcess board;
    board.start(QStringLiteral("/usr/bin/python3"),
                {QString::fromStdString(std::string(VELKA_TEST_DIR) + "/shell/fixtures/door_peer.py"), QStringLiteral("wait")});
    QString boardSaid;
    ASSERT_TRUE(waitForLine(board, boardSaid, QStringLiteral("\n"))) << boardSaid.toStdString();
    ASSERT_TRUE(boardSaid.startsWith(QStringLiteral("port "))) << boardSaid.toStdString();
    const QString port = boardSaid.mid(5).trimmed();

    QProcessEnvironment environment;
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), QString::fromStdString(folder / "run"));
    environment.insert(QStringLiteral("HOME"), QString::fromStdString(folder / "home"));
    environment.insert(QStringLiteral("PATH"), QStringLiteral("/usr/bin:/bin"));
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    environment.insert(QStringLiteral("VELKA_MACHINE_ID"), QStringLiteral("desk"));
    QProcess desk;
    desk.setProcessEnvironment(environment);
    desk.start(QString::fromUtf8(VELKA_KEEPING_PEER_EXE), {QStringLiteral("--data"), QString::fromStdString(folder / "desk")});
    QString deskSaid;
    ASSERT_TRUE(waitForLine(desk, deskSaid, QStringLiteral("running\n"))) << deskSaid.toStdString();

    desk.write(QStringLiteral("start machine-1 ws://127.0.0.1:%1/api/workers\n").arg(port).toUtf8());
    // The start has said hello and the board keeps it waiting: it will not return by itself.
    ASSERT_TRUE(waitForLine(board, boardSaid, QStringLiteral("knocked"))) << boardSaid.toStdString();
    ASSERT_TRUE(waitForLine(desk, deskSaid, QStringLiteral("starting\n"))) << deskSaid.toStdString();

    desk.write("quit\n");
    ASSERT_TRUE(desk.waitForFinished(kDeadlineMs)) << "the quit waited for a start the board never ends";
    EXPECT_EQ(desk.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(desk.exitCode(), 0);
    deskSaid += QString::fromUtf8(desk.readAllStandardOutput());
    EXPECT_FALSE(deskSaid.contains(QStringLiteral("started"))) << deskSaid.toStdString();

    board.kill();
    board.waitForFinished(kDeadlineMs);
}

}  // namespace quitting_test
}  // namespace velka::app

// Reading the picture file the person chose: a regular file up to the limit whole, a larger one
// by its size alone, and a named pipe never, whether anybody writes to it or not.
#include "host/picture_picker.hpp"

#include <QDir>
#include <QTemporaryDir>

#include "qt_waiting.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <fstream>
#include <string>
#include <thread>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace velka::app {
namespace picture_file_test {

using testing::outcomeOf;

constexpr qint64 kLimit = 6 * 1024 * 1024;

void writeFile(const QString& path, std::size_t length) {
    std::ofstream(path.toStdString(), std::ios::binary) << std::string(length, 'p');
}

TEST(PictureFile, ARegularFileIsReadWholeUpToTheLimitAndALargerOneIsToldBySize) {
    QTemporaryDir folder;
    struct Case {
        qint64 length;
        bool read;
    };
    for (const Case c : {Case{0, true}, Case{1000, true}, Case{kLimit, true}, Case{kLimit + 1, false},
                         Case{64 * 1024 * 1024, false}}) {
        const QString path = folder.filePath(QStringLiteral("photo-%1.png").arg(c.length));
        writeFile(path, std::size_t(c.length));
        const auto outcome = outcomeOf(readPictureFile(path, kLimit));
        ASSERT_TRUE(outcome.value && *outcome.value) << c.length << " " << outcome.failure;
        const PickedPicture& picked = **outcome.value;
        EXPECT_EQ(picked.name, QStringLiteral("photo-%1.png").arg(c.length));
        EXPECT_EQ(picked.size, c.length);
        EXPECT_EQ(picked.bytes.size(), c.read ? c.length : 0) << c.length;
    }
    // A link to a regular file is read as that file.
    const QString link = folder.filePath(QStringLiteral("link.png"));
    ASSERT_EQ(::symlink(folder.filePath(QStringLiteral("photo-1000.png")).toLocal8Bit().constData(),
                        link.toLocal8Bit().constData()),
              0);
    const auto linked = outcomeOf(readPictureFile(link, kLimit));
    ASSERT_TRUE(linked.value && *linked.value) << linked.failure;
    EXPECT_EQ((*linked.value)->bytes.size(), 1000);
}

TEST(PictureFile, ANamedPipeNobodyWritesToIsRefusedWithoutHoldingTheInterface) {
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("pipe.png"));
    ASSERT_EQ(::mkfifo(path.toLocal8Bit().constData(), 0600), 0);
    // Asking returns at once; the answer comes while the interface thread goes on.
    const auto outcome = outcomeOf(readPictureFile(path, kLimit));
    EXPECT_FALSE(outcome.value.has_value());
    EXPECT_EQ(outcome.failure, "The file pipe.png is not a regular file, so it was not read.");
    // A folder named like a picture is no file either.
    ASSERT_TRUE(QDir(folder.path()).mkdir(QStringLiteral("album.png")));
    EXPECT_EQ(outcomeOf(readPictureFile(folder.filePath(QStringLiteral("album.png")), kLimit)).failure,
              "The file album.png is not a regular file, so it was not read.");
}

TEST(PictureFile, APipeSendingFarMoreThanTheLimitIsNeverReadFrom) {
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    ::fcntl(ends[1], F_SETFL, O_NONBLOCK);
    // A writer that would send 64 MiB: it fills the pipe and waits for it to be read.
    constexpr std::size_t kSent = 64 * 1024 * 1024;
    const std::string chunk(64 * 1024, 'p');
    // Something is in the pipe before the file is asked for.
    const ssize_t first = ::write(ends[1], chunk.data(), chunk.size());
    ASSERT_GT(first, 0);
    std::atomic<std::size_t> written{std::size_t(first)};
    std::atomic<bool> stop{false};
    std::thread writer([&] {
        while (!stop && written < kSent) {
            const ssize_t n = ::write(ends[1], chunk.data(), chunk.size());
            if (n > 0) written += std::size_t(n);
            else std::this_thread::yield();
        }
    });
    // The pipe under a name, as a file picker would be given it.
    const QString path = QStringLiteral("/proc/self/fd/%1").arg(ends[0]);
    const auto outcome = outcomeOf(readPictureFile(path, kLimit));
    stop = true;
    writer.join();
    EXPECT_FALSE(outcome.value.has_value());
    EXPECT_EQ(outcome.failure, "The file " + std::to_string(ends[0]) + " is not a regular file, so it was not read.");
    // Everything the writer got into the pipe is still there: nothing was taken from it.
    int waiting = 0;
    ASSERT_EQ(::ioctl(ends[0], FIONREAD, &waiting), 0);
    EXPECT_GT(waiting, 0);
    EXPECT_EQ(std::size_t(waiting), written.load());
    ::close(ends[0]);
    ::close(ends[1]);
}

}  // namespace picture_file_test
}  // namespace velka::app

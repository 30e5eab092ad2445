// Photos through a real engine: velka-server fetches them from a loopback HTTPS server whose
// certificate the engine is told to trust, and each address is asked for once for the run.
#include "components/photos.hpp"

#include "api/board_api.hpp"
#include "api/script_ops.hpp"
#include "test_paths.hpp"

#include "child_process.hpp"
#include "engine_port.hpp"
#include "qt_waiting.hpp"
#include "temp_folder.hpp"

#include <QFile>

#include <gtest/gtest.h>

namespace velka::app {
namespace photos_engine_test {

using velka::testing::Child;
using velka::testing::kDeadlineMs;
using velka::testing::portOf;
using velka::testing::TempFolder;

// Counts the log's lines that equal the text in full, so an address with a query added is not
// counted as the bare one. A log that cannot be opened gives -1, which no expected count matches,
// where 0 would read as "not asked".
int linesHolding(const std::string& path, const std::string& text) {
    QFile log(QString::fromStdString(path));
    if (!log.open(QIODevice::ReadOnly)) return -1;
    int count = 0;
    for (const auto& line : log.readAll().split('\n')) count += line.toStdString() == text;
    return count;
}

TEST(PhotosOnTheEngine, EachAddressIsAskedForOnceAndAnEmptyAnswerIsUnavailable) {
    TempFolder folder;
    const std::string cert = folder / "cert.pem";
    const std::string key = folder / "key.pem";
    Child openssl("/usr/bin/openssl",
                  {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
                   key, "-out", cert, "-days", "2", "-subj", "/CN=127.0.0.1", "-addext",
                   "subjectAltName=IP:127.0.0.1"},
                  {{"PATH", "/usr/bin:/bin"}});
    // The certificate has to be on disk before the next steps: the photo server is started with it
    // and the engine gets it as its authority.
    ASSERT_EQ(openssl.finish().exitCode, 0);
    const std::string log = folder / "requests.log";
    Child server("/usr/bin/python3",
                 {std::string(VELKA_TEST_DIR) + "/../../velka_engine/test/fixtures/photo_server.py", cert, key, log},
                 {{"PATH", "/usr/bin:/bin"}});
    // The server's first line of output is its port. Waiting for the line's end keeps the port
    // from being read half written.
    ASSERT_TRUE(server.waitForOutput("\n")) << server.soFar().err;
    const std::string photoPort = server.soFar().out.substr(0, server.soFar().out.find('\n'));

    Child engine(VELKA_SERVER_EXE, {"--data", folder / "board", "--port", "0"},
                 {{"VELKA_MACHINE_ID", "desk"},
                  {"HOME", folder / "home"},
                  {"PATH", "/usr/bin:/bin"},
                  {"VELKA_OLLAMA_URL", "http://127.0.0.1:9"},
                  // The engine trusts the system's authorities only: this bundle is them here.
                  {"SSL_CERT_FILE", cert},
                  {"TZ", "UTC"}});
    const auto port = portOf(engine);
    ASSERT_FALSE(port.empty()) << engine.soFar().err;
    RemoteOptions options;
    options.address = "ws://127.0.0.1:" + port;
    options.machineId = "desk";
    options.name = "Desk";
    options.platform = "linux";
    AppBoardClient client(remoteBoardMaker(options));
    BoardApi api(client);

    PhotoCache cache;
    // The source holds the api by reference, and the api is built on the client, so both are
    // declared before the pictures that fetch through them.
    const PhotoSupply supply{&cache, [&api](const std::string& address) { return api.photos().get(address); }};
    const QString base = QStringLiteral("https://127.0.0.1:%1").arg(QString::fromStdString(photoPort));
    const QString good = base + "/img/a.png";
    const QString missing = base + "/img/b.png?status=404";
    // One address stands in three pictures here, twice in the first message and once in the
    // second, yet the log is to show a single request for it.
    Photos first(QStringList{good, missing, good}, supply);
    Photos second(QStringList{good}, supply);
    // What the cache holds has two layers: the outer optional says that an answer is kept, the
    // inner one whether that answer brought bytes. A 404 therefore ends as held without a value.
    ASSERT_TRUE(QTest::qWaitFor([&] { return cache.held(good) && cache.held(missing); }, kDeadlineMs));
    ASSERT_TRUE(cache.held(good)->has_value());
    EXPECT_EQ(**cache.held(good), "photo bytes");
    EXPECT_FALSE(cache.held(missing)->has_value());
    EXPECT_TRUE(first.pictures()[1]->failed());
    EXPECT_EQ(first.pictures()[1]->toolTip(), missing);
    EXPECT_EQ(linesHolding(log, "/img/a.png"), 1);

    // Shown again later: from the run's cache, without asking the board.
    Photos third(QStringList{missing, good}, supply);
    // No event is processed between building the third message and this check, so the failure must
    // already be known when the picture is made.
    EXPECT_TRUE(third.pictures()[0]->failed());
    EXPECT_FALSE(cache.isFetching(good));
    EXPECT_EQ(linesHolding(log, "/img/a.png"), 1);
    client.close();
}

}  // namespace photos_engine_test
}  // namespace velka::app

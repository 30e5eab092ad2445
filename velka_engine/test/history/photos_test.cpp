/*
 * Runs PhotoFetcher against a real HTTPS server on this machine and checks its answers, the files
 * it leaves in its cache folder and the requests the server logs. Suite setup makes a self-signed
 * certificate, starts a Python server with it and reads the port from the server's output. Each
 * fixture test then gets its own cache folder and a fetcher that accepts that certificate. The
 * server and its request log are shared by the whole suite, so a path whose requests are counted
 * must not be fetched by another test.
 */
#include "history/photos.hpp"
#include "store/board_store.hpp"

#include "store/data_root.hpp"
#include "store/layout.hpp"
#include "test_paths.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace velka {
namespace photos_test {

namespace asio = boost::asio;
namespace fs = std::filesystem;

// ---- Child processes and files --------------------------------------------------------

pid_t spawnChild(const std::vector<std::string>& args, int* stdoutRead = nullptr) {
    // The pointers refer to the strings in args, which must outlive the spawn call. posix_spawn
    // does not search PATH, so args[0] has to be a full path.
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    int fds[2] = {-1, -1};
    if (stdoutRead) {
        if (pipe(fds) != 0) return -1;
        // File actions run in the child in the order they are added: the write end has to become
        // stdout before both original descriptors are closed.
        posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
        posix_spawn_file_actions_addclose(&actions, fds[0]);
        posix_spawn_file_actions_addclose(&actions, fds[1]);
    }
    pid_t pid = -1;
    const int failed = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (stdoutRead) {
        // With the parent's copy of the write end closed, a reader gets end of file if the child
        // exits without printing, instead of waiting forever. The caller owns the read end.
        close(fds[1]);
        *stdoutRead = fds[0];
    }
    // posix_spawn returns an error number rather than setting errno, so any nonzero result becomes
    // -1 here.
    return failed ? -1 : pid;
}

// Waits for the program to end and returns its exit code. A failed spawn and a death by signal
// both give -1, so comparing with 0 covers them all.
int runChild(const std::vector<std::string>& args) {
    const pid_t pid = spawnChild(args);
    if (pid < 0) return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A file that cannot be opened reads as no bytes, without an error.
std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Replaces existing contents but does not create the folder. The stream is flushed and closed on
// return, so the bytes can be read back at once.
void writeFile(const fs::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary);
    out << bytes;
}

// SHA-256 straight from OpenSSL, to check the cache's file names.
std::string sha256Hex(const std::string& text) {
    // The buffer fits the longest digest OpenSSL has; length comes back as 32 for SHA-256, giving
    // 64 hex digits. Each byte is padded to two, so 10 becomes "0a".
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(text.data(), text.size(), digest, &length, EVP_sha256(), nullptr);
    std::string out;
    char hex[3];
    for (unsigned int i = 0; i < length; ++i) {
        std::snprintf(hex, sizeof hex, "%02x", digest[i]);
        out += hex;
    }
    return out;
}

// ---- The test server ------------------------------------------------------------------

// One HTTPS server for the whole suite, with a certificate for 127.0.0.1 made for it.
class PhotoServer : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        char pattern[] = "/tmp/velka-photos-XXXXXX";
        // mkdtemp writes the final name into pattern itself, which is why pattern is a writable
        // array.
        ASSERT_NE(mkdtemp(pattern), nullptr);
        folder = pattern;
        const std::string cert = (folder / "cert.pem").string();
        const std::string key = (folder / "key.pem").string();
        // Being self-signed, the certificate can serve as its own authority in caPem. Clients
        // check a numeric host against the IP entries of subjectAltName, so that entry is needed
        // for 127.0.0.1. The key is left unencrypted, so no passphrase is asked for.
        ASSERT_EQ(runChild({"/usr/bin/openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt",
                            "ec_paramgen_curve:prime256v1", "-nodes", "-keyout", key, "-out", cert, "-days", "2",
                            "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1"}),
                  0);
        caPem = readFile(cert);
        ASSERT_NE(caPem.find("BEGIN CERTIFICATE"), std::string::npos);

        logFile = folder / "requests.log";
        // The log is written here once and not reset between tests, so request counts run over the
        // whole suite.
        writeFile(logFile, "");
        int out = -1;
        serverPid = spawnChild({"/usr/bin/python3", std::string(VELKA_TEST_DIR) + "/fixtures/photo_server.py", cert, key,
                                logFile.string()},
                               &out);
        ASSERT_GT(serverPid, 0);
        FILE* lines = fdopen(out, "r");
        char line[32] = {};
        // Blocks until the server prints its first line, which must be the port. If the server
        // exits first, fgets returns null and setup fails.
        ASSERT_NE(std::fgets(line, sizeof line, lines), nullptr) << "the photo server did not start";
        // This also closes the pipe's read end, so a later write by the server to its stdout would
        // meet a broken pipe.
        std::fclose(lines);
        // atoi gives 0 for text that is not a number, which the next check rejects.
        port = std::atoi(line);
        ASSERT_GT(port, 0);
    }

    static void TearDownTestSuite() {
        // The guard matters because serverPid starts at -1, and kill with -1 would signal every
        // process this user may signal. Waiting afterwards reaps the child before its folder is
        // removed.
        if (serverPid > 0) {
            kill(serverPid, SIGTERM);
            waitpid(serverPid, nullptr, 0);
        }
        std::error_code ec;
        fs::remove_all(folder, ec);
    }

    void SetUp() override {
        // Test names are unique within the suite, so no test sees another's cached photos. The
        // folder is not created here.
        cache = folder / ::testing::UnitTest::GetInstance()->current_test_info()->name();
        fetcher = open({caPem});
    }

    // The time limit defaults to 20 seconds, so only tests about slowness pass their own. Fetchers
    // opened within one test share its cache folder.
    std::unique_ptr<PhotoFetcher> open(std::vector<std::string> cas,
                                       std::chrono::milliseconds limit = std::chrono::seconds(20)) {
        return PhotoFetcher::open(PhotoFetchOptions{cache.string(), std::move(cas), limit});
    }

    static std::string at(const std::string& path) { return "https://127.0.0.1:" + std::to_string(port) + path; }

    // How many requests the server has had for exactly this path.
    static int requests(const std::string& path) {
        // The query is part of the comparison: a request for "/img/a.png?status=404" does not
        // count for "/img/a.png".
        std::istringstream log(readFile(logFile));
        int n = 0;
        for (std::string line; std::getline(log, line);) n += line == path;
        return n;
    }

    static std::vector<std::string> fetchAll(PhotoFetcher& f, const std::vector<std::string>& addresses) {
        asio::io_context io;
        std::vector<std::string> answers(addresses.size(), "<none>");
        for (std::size_t i = 0; i < addresses.size(); ++i)
            asio::co_spawn(io, f.fetchPhoto(addresses[i]), [&answers, i](std::exception_ptr e, std::string answer) {
                answers[i] = e ? "<failed>" : answer;
            });
        io.run();
        return answers;
    }

    static std::string fetch(PhotoFetcher& f, const std::string& address) { return fetchAll(f, {address}).front(); }

    std::vector<fs::path> cacheFiles() const {
        std::vector<fs::path> files;
        // With the error code, a folder that does not exist yet gives an empty list instead of an
        // exception. The listing order is unspecified, so tests compare names only when one file
        // is expected.
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator(cache, ec)) files.push_back(entry.path().filename());
        return files;
    }

    // Static because suite setup and teardown run without a fixture object; cache and fetcher
    // below are new for each test.
    static inline fs::path folder;
    static inline fs::path logFile;
    static inline std::string caPem;
    static inline pid_t serverPid = -1;
    static inline int port = 0;
    fs::path cache;
    std::unique_ptr<PhotoFetcher> fetcher;
};

// "photo bytes" in Base64.
const std::string kPng = "data:image/png;base64,cGhvdG8gYnl0ZXM=";

TEST(PhotoAddresses, OnlyHttpsWithAHostIsFetchable) {
    struct Case {
        const char* address;
        bool fetchable;
    };
    for (const Case& c : std::initializer_list<Case>{{"https://x.test/a.png", true},
                                                     {"HTTPS://x.test:8443/a", true},
                                                     {"https://[::1]/a.png", true},
                                                     {"http://x.test/a.png", false},
                                                     {"/a.png", false},
                                                     {"a.png", false},
                                                     {"https:///a.png", false},
                                                     {"https:a.png", false},
                                                     {"https://x.test/a b.png", false},
                                                     {"", false}})
        EXPECT_EQ(fetchable(c.address), c.fetchable) << c.address;
}

TEST_F(PhotoServer, FetchesAndKeepsAPhoto) {
    const std::string address = at("/img/first.png");
    EXPECT_EQ(fetch(*fetcher, address), kPng);
    EXPECT_EQ(requests("/img/first.png"), 1);
    // The name is the SHA-256 of the full address plus an extension for the media type. The
    // address contains the port, so the name must be computed on each run. The file holds the raw
    // bytes; Base64 is applied only to the answer.
    EXPECT_EQ(cacheFiles(), std::vector<fs::path>{sha256Hex(address) + ".png"});
    EXPECT_EQ(readFile(cache / (sha256Hex(address) + ".png")), "photo bytes");
    // The second time comes from the cache.
    EXPECT_EQ(fetch(*fetcher, address), kPng);
    EXPECT_EQ(requests("/img/first.png"), 1);
}

TEST_F(PhotoServer, PhotosAreKeptInTheDataFoldersPhotoCacheByDefault) {
    auto store = std::make_unique<Store>((cache / "data").string());
    auto inDataFolder = PhotoFetcher::open(PhotoFetchOptions{.cacheFolder = "", .extraCertificateAuthorities = {caPem}, .store = store.get()});
    const std::string address = at("/img/in-data-folder.png");
    EXPECT_EQ(fetch(*inDataFolder, address), kPng);
    // The store is gone before the file is read, so the check sees what remains on disk.
    store.reset();
    EXPECT_EQ(readFile(cache / "data" / ".photos" / (sha256Hex(address) + ".png")), "photo bytes");
}

TEST_F(PhotoServer, CachedCopyIsAnsweredWithoutTraffic) {
    // The server would now answer a JPEG; the cache holds a PNG.
    const std::string address = at("/img/cached.jpg?type=image/jpeg");
    // The fetcher has not run yet, so the folder must be made before writeFile can put a file in
    // it. The bytes "cached" differ from the server's "photo bytes", so the answer shows its
    // source, and its type follows the file's extension, not the address.
    fs::create_directories(cache);
    writeFile(cache / (sha256Hex(address) + ".png"), "cached");
    EXPECT_EQ(fetch(*fetcher, address), "data:image/png;base64,Y2FjaGVk");
    EXPECT_EQ(requests("/img/cached.jpg?type=image/jpeg"), 0);

    // JPEG comes first in the order of the accepted types.
    writeFile(cache / (sha256Hex(address) + ".jpg"), "jpg");
    EXPECT_EQ(fetch(*fetcher, address), "data:image/jpeg;base64,anBn");
    EXPECT_EQ(requests("/img/cached.jpg?type=image/jpeg"), 0);
}

TEST_F(PhotoServer, AddressesThatAreNotFetchableCauseNoTraffic) {
    // The first address names the right host and port, so only its scheme keeps it from being
    // fetched.
    for (const std::string& address : {"http://127.0.0.1:" + std::to_string(port) + "/img/plain.png",
                                       std::string("/img/plain.png"), std::string("https:///img/plain.png"),
                                       std::string("https:img/plain.png")})
        EXPECT_EQ(fetch(*fetcher, address), "") << address;
    EXPECT_EQ(requests("/img/plain.png"), 0);
}

TEST_F(PhotoServer, MediaTypeIsReadUpToItsParameters) {
    const std::string address = at("/img/upper.jpg?type=image/JPEG;%20charset=binary");
    EXPECT_EQ(fetch(*fetcher, address), "data:image/jpeg;base64,cGhvdG8gYnl0ZXM=");
    EXPECT_EQ(cacheFiles(), std::vector<fs::path>{sha256Hex(address) + ".jpg"});
}

TEST_F(PhotoServer, StatusesAndTypesThatAreNotAPhotoAnswerNothing) {
    struct Case {
        std::string path;
        std::string answer;
    };
    // The plus sign in the SVG type is sent as %2B, since a bare plus in a query is commonly
    // decoded as a space. The four photos kept are the WebP, GIF, AVIF and status 203 cases.
    for (const Case& c : std::vector<Case>{
             {"/img/a.webp?type=image/webp", "data:image/webp;base64,cGhvdG8gYnl0ZXM="},
             {"/img/a.gif?type=image/gif", "data:image/gif;base64,cGhvdG8gYnl0ZXM="},
             {"/img/a.avif?type=image/avif", "data:image/avif;base64,cGhvdG8gYnl0ZXM="},
             {"/img/b.png?status=203", kPng},
             // A 204 has no body, whatever the server sends after it.
             {"/img/c.png?status=204", ""},
             {"/img/a.html?type=text/html", ""},
             {"/img/a.svg?type=image/svg%2Bxml", ""},
             {"/img/a.png?type=", ""},
             {"/img/a.png?status=404", ""},
             {"/img/a.png?status=500", ""},
             {"/nothing/here.png", ""},
             {"/empty", ""},
         })
        EXPECT_EQ(fetch(*fetcher, at(c.path)), c.answer) << c.path;
    // Only the photos were kept.
    EXPECT_EQ(cacheFiles().size(), 4u);
}

TEST_F(PhotoServer, FailedFetchLeavesNothingAndIsTriedAgain) {
    EXPECT_EQ(fetch(*fetcher, at("/img/gone.png?status=404")), "");
    EXPECT_EQ(fetch(*fetcher, at("/img/gone.png?status=404")), "");
    // Failures are not remembered: the same fetcher asks the server again the second time.
    EXPECT_EQ(requests("/img/gone.png?status=404"), 2);
    EXPECT_TRUE(cacheFiles().empty());
}

TEST_F(PhotoServer, FollowsFiveRedirectsButNotSix) {
    // Odd steps redirect relatively, even steps to a full https address.
    EXPECT_EQ(fetch(*fetcher, at("/redirect/5")), kPng);
    // Five redirects make six requests, as /redirect/0 delivers the photo.
    for (const char* step : {"/redirect/5", "/redirect/4", "/redirect/3", "/redirect/2", "/redirect/1", "/redirect/0"})
        EXPECT_EQ(requests(step), 1) << step;
    // The photo is kept under the address asked for, not the last one.
    EXPECT_EQ(cacheFiles(), std::vector<fs::path>{sha256Hex(at("/redirect/5")) + ".png"});

    // The fifth redirect leads to /redirect/1, where the fetch gives up. The count for /redirect/0
    // therefore stays at 1 from the first fetch. The photo cached for /redirect/5 does not help,
    // although the chain passes through that address.
    EXPECT_EQ(fetch(*fetcher, at("/redirect/6")), "");
    EXPECT_EQ(requests("/redirect/0"), 1);  // the sixth redirect was not followed
}

TEST_F(PhotoServer, RedirectsToHttpOrNowhereAnswerNothing) {
    EXPECT_EQ(fetch(*fetcher, at("/to-http")), "");
    // Another test also expects no requests for this path, so no test may fetch it successfully.
    EXPECT_EQ(requests("/img/plain.png"), 0);
    EXPECT_EQ(fetch(*fetcher, at("/no-location")), "");
    EXPECT_TRUE(cacheFiles().empty());
}

TEST_F(PhotoServer, PhotoOfTwelveMebibytesIsTheLargest) {
    const std::string prefix = "data:image/png;base64,";
    const std::string exact = fetch(*fetcher, at("/size/12582912"));
    // 12,582,912 bytes of "x" are 4,194,304 groups of "xxx", each "eHh4" in Base64.
    ASSERT_EQ(exact.size(), prefix.size() + 16'777'216u);
    EXPECT_EQ(exact.substr(0, prefix.size() + 8), prefix + "eHh4eHh4");
    EXPECT_EQ(exact.substr(exact.size() - 4), "eHh4");

    // The limit is inclusive: 12 times 1,048,576 is 12,582,912, and one more byte is refused on
    // both routes. The two files counted below are the two photos of exactly that size.
    EXPECT_EQ(fetch(*fetcher, at("/size/12582913")), "");
    EXPECT_EQ(fetch(*fetcher, at("/chunked/12582913")), "");
    EXPECT_EQ(fetch(*fetcher, at("/chunked/12582912")).size(), prefix.size() + 16'777'216u);
    EXPECT_EQ(cacheFiles().size(), 2u);
}

TEST_F(PhotoServer, ConcurrentRequestsShareOneFetch) {
    const std::string shared = at("/img/shared.png");
    const std::string other = at("/img/other.png?type=image/gif");
    // The different address in the middle shows that sharing goes by address and that answers keep
    // their callers' order.
    const auto answers = fetchAll(*fetcher, {shared, shared, other, shared});
    EXPECT_EQ(answers, (std::vector<std::string>{kPng, kPng, "data:image/gif;base64,cGhvdG8gYnl0ZXM=", kPng}));
    EXPECT_EQ(requests("/img/shared.png"), 1);
    EXPECT_EQ(requests("/img/other.png?type=image/gif"), 1);
}

TEST_F(PhotoServer, ConcurrentRequestsShareAFailureToo) {
    const std::string gone = at("/img/shared-gone.png?status=410");
    EXPECT_EQ(fetchAll(*fetcher, {gone, gone, gone}), (std::vector<std::string>{"", "", ""}));
    // Three overlapping calls cost one request here, while failed calls made one after another
    // each reach the server.
    EXPECT_EQ(requests("/img/shared-gone.png?status=410"), 1);
}

TEST_F(PhotoServer, ServerThatIsNotTrustedAnswersNothing) {
    // Without the test certificate among its authorities, this fetcher has nothing to vouch for a
    // self-signed server.
    auto untrusting = open({});
    EXPECT_EQ(fetch(*untrusting, at("/img/untrusted.png")), "");
    EXPECT_EQ(requests("/img/untrusted.png"), 0);  // the handshake failed before any request
    // The certificate is for 127.0.0.1, not for the name localhost.
    EXPECT_EQ(fetch(*fetcher, "https://localhost:" + std::to_string(port) + "/img/by-name.png"), "");
    EXPECT_EQ(requests("/img/by-name.png"), 0);
}

TEST_F(PhotoServer, SlowAnswersRunOutOfTime) {
    auto impatient = open({caPem}, std::chrono::milliseconds(1000));
    // Nothing after the header: the body's pause outlasts the time that was left.
    EXPECT_EQ(fetch(*impatient, at("/stall")), "");
    // No answer at all.
    EXPECT_EQ(fetch(*impatient, at("/silent")), "");
    EXPECT_TRUE(cacheFiles().empty());
}

TEST_F(PhotoServer, SlowBodyIsTakenWhileEachPauseIsShort) {
    // Eight bytes a quarter second apart: longer in all than the limit, never one long pause.
    auto impatient = open({caPem}, std::chrono::milliseconds(1500));
    // Eight pauses of 250 ms make 2,000 ms, over the 1,500 ms limit, yet each pause is well below
    // it. The Base64 text is eight times the letter "d".
    EXPECT_EQ(fetch(*impatient, at("/drip/8/250")), "data:image/gif;base64,ZGRkZGRkZGQ=");
}

TEST(PhotoFetcherSetup, BadTrustedCertificateIsRefusedWithASentence) {
    try {
        // The certificates are checked on opening, before any fetch.
        PhotoFetcher::open(PhotoFetchOptions{"/tmp/unused", {"not a certificate"}});
        FAIL() << "a bad certificate was accepted";
    } catch (const std::runtime_error& e) {
        // Searching backwards from position 0 can match only at the start, so this tests the
        // prefix and leaves the detail after the parenthesis free.
        EXPECT_EQ(std::string(e.what()).rfind("The certificates trusted for fetching photos could not be loaded (", 0),
                  0u)
            << e.what();
    }
}

}  // namespace photos_test
}  // namespace velka

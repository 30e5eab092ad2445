// Running the unit tests a bot wrote for its plug-in server, in a stand-in Python environment.
#include "runners/plugin_tests.hpp"

#include "runners/ai.hpp"

#include "board_parts.hpp"
#include "cached_board_folder.hpp"
#include "fake_venv.hpp"
#include "runners/runners.hpp"
#include "store/layout.hpp"
#include "store/persistence.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include <filesystem>

namespace velka {
namespace plugin_tests_test {

namespace fs = std::filesystem;
using testing::BoardFolder;
using testing::FakeVenv;

// Runs a coroutine to its end on a private io_context, so a test can call asynchronous code like a
// plain function. io.run() returns once no work is left, and by then the completion handler has
// filled either failure or out. On an exception co_spawn hands over a default-made T, which is why
// the value is taken only when e is null.
template <typename T>
T await(boost::asio::awaitable<T> work) {
    boost::asio::io_context io;
    std::optional<T> out;
    std::exception_ptr failure;
    boost::asio::co_spawn(io, std::move(work), [&](std::exception_ptr e, T value) {
        failure = e;
        if (!e) out = std::move(value);
    });
    io.run();
    // Rethrowing outside the handler keeps the exception's type, which the test that catches
    // WorkError relies on.
    if (failure) std::rethrow_exception(failure);
    return std::move(*out);
}

class PluginTestsTest : public ::testing::Test {
protected:
    void SetUp() override {
        persistence::ready(folder.board());
        venv = std::make_unique<FakeVenv>(folder.dir.str());
    }

    // Gives only the path. Tests that need a working server write the file themselves, and one
    // leaves it out on purpose.
    std::string server() { return ai::serverFile(parts.runnerParts(), "weather"); }

    ai::TestRun run(const std::string& tests, std::vector<std::string> packages = {}) {
        return await(ai::runTests(parts.runnerParts(), server(), tests, std::move(packages)));
    }

    // Declared first because parts is initialised from its path, and members are built in this
    // order and destroyed in reverse.
    BoardFolder folder;
    testing::BoardParts parts{folder.dir.str()};
    std::unique_ptr<FakeVenv> venv;
};

// Ends inside the class body, so a test can append another method indented by four spaces. It
// passes only if today() returns "sunny".
const std::string kPassing = R"(import unittest
import weather

class Forecast(unittest.TestCase):
    def test_sunny(self):
        self.assertEqual(weather.today(), "sunny")
)";

TEST_F(PluginTestsTest, PassingTestsAreWrittenBesideTheServerAndCounted) {
    testing::writeFile(server(), "def today():\n    return 'sunny'\n");
    const auto result = run(kPassing + "   \n\n");
    EXPECT_TRUE(result.ok) << result.summary;
    EXPECT_EQ(result.summary, "1 unit test(s) passed.");
    // The blanks added to the tests are gone from the file: it ends in a single line break,
    // exactly as kPassing does.
    EXPECT_EQ(testing::readFile(fs::path(server()).parent_path() / "test_weather.py"), kPassing);
    EXPECT_EQ(result.toJson(), Json({{"ok", true}, {"summary", "1 unit test(s) passed."}, {"steps", Json::array()}}));
}

TEST_F(PluginTestsTest, FailuresAreReportedByTheirSummaryLine) {
    testing::writeFile(server(), "def today():\n    return 'rain'\n");
    const auto failing = run(kPassing + R"(
    def test_known(self):
        self.assertTrue(True)
)");
    EXPECT_FALSE(failing.ok);
    // The appended method joins Forecast, so two tests run: test_sunny fails on 'rain' and
    // test_known passes.
    EXPECT_EQ(failing.summary, "2 test(s) ran, FAILED (failures=1).");

    // Output with no summary line: its last 400 characters.
    const auto crashed = run("import os, sys\nsys.stdout.write('x' * 300 + 'y' * 300)\nsys.stdout.flush()\nos._exit(3)\n");
    EXPECT_FALSE(crashed.ok);
    // os._exit ends Python before unittest can print a summary, and it does not flush, hence the
    // explicit flush. Of the 600 characters, the last 400 are all 300 y's and the 100 x's before
    // them.
    EXPECT_EQ(crashed.summary, "Tests failed:\n" + std::string(100, 'x') + std::string(300, 'y'));
}

TEST_F(PluginTestsTest, NoTestsIsSaidWithoutRunningAnything) {
    const auto result = run("  \n ");
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.summary, "The bot wrote no tests.");
    EXPECT_FALSE(fs::exists(fs::path(server()).parent_path() / "test_weather.py"));
}

TEST_F(PluginTestsTest, TestsAreNeverWrittenOutsideThePluginsFolder) {
    const std::string root = layout::pluginRoot(folder.dir.str());
    const std::string outside = folder / "elsewhere/weather.py";
    // An unrelated folder, the plug-in root itself, a path that enters the plugins folder and
    // climbs out again, and an absolute path. The third shows that comparing the start of the text
    // would not be enough.
    for (const std::string& path : {outside, root, folder / "plugins/../tasks/weather.py", std::string("/tmp/weather.py")}) {
        try {
            await(ai::runTests(parts.runnerParts(), path, kPassing, {}));
            // Without this line an accepted path would pass unnoticed, since the only expectation
            // in the loop sits in the catch block.
            ADD_FAILURE() << path << " was accepted";
        } catch (const WorkError& refused) {
            EXPECT_STREQ(refused.what(), "Refusing to write outside the server directory.") << path;
        }
    }
    // Not even the parent folder may appear, so the refusal has to come before any folder is made.
    EXPECT_FALSE(fs::exists(folder / "elsewhere"));
    EXPECT_FALSE(fs::exists(folder / "tasks/test_weather.py"));
    EXPECT_TRUE(venv->installed().empty());
}

TEST_F(PluginTestsTest, AMissingModuleIsInstalledOnlyWhenTheServerDeclaredIt) {
    testing::writeFile(server(), "def today():\n    return 'sunny'\n");
    // Declared with a version: the declared install brings no module of that name, so the run
    // misses it, and the bare name is installed once before the tests run again.
    const auto declared = run("import fancylib\n" + kPassing, {"fancylib==1.0"});
    EXPECT_TRUE(declared.ok) << declared.summary;
    EXPECT_EQ(venv->installed(), (std::vector<std::string>{"fancylib==1.0", "fancylib"}));
    EXPECT_EQ(declared.steps, (std::vector<std::string>{"Installed fancylib==1.0.", "Installed fancylib."}));

    // A module the server never declared is not fetched for the tests.
    const auto undeclared = run("import sneaky.sub\n" + kPassing, {"fancylib==1.0"});
    EXPECT_FALSE(undeclared.ok);
    // The import names sneaky.sub, but the message and any install concern the top-level name,
    // sneaky.
    EXPECT_EQ(undeclared.summary, "Tests could not run: sneaky is missing and could not be installed.");
    // The list still holds the installs of the first run, so it is searched for the name instead
    // of being compared whole.
    for (const auto& spec : venv->installed()) EXPECT_EQ(spec.find("sneaky"), std::string::npos) << spec;
}

TEST_F(PluginTestsTest, AtMostThreeMissingModulesAreInstalled) {
    testing::writeFile(server(), "def today():\n    return 'sunny'\n");
    const auto result = run("import alpha, beta, gamma, delta\n" + kPassing,
                            {"alpha==1", "beta==1", "gamma==1", "delta==1"});
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.summary, "Tests could not run: delta is missing and could not be installed.");
    // Python stops at the first import it misses, so each run reveals one name: alpha, beta, then
    // gamma are installed, and the fourth run stops at delta. The four declared installs do not
    // count towards the three.
    EXPECT_EQ(venv->installed(), (std::vector<std::string>{"alpha==1", "beta==1", "gamma==1", "delta==1", "alpha",
                                                           "beta", "gamma"}));
}

TEST_F(PluginTestsTest, TheServersOwnModuleIsNeverInstalled) {
    // No server file: the tests miss the server itself, which no install can bring.
    const auto result = run(kPassing, {"weather==2"});
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.summary, "Tests could not run: weather is missing and could not be installed.");
    // weather is declared, so the declaration alone would allow a second install by bare name. The
    // single entry shows that the server's own name is excluded before that.
    EXPECT_EQ(venv->installed(), (std::vector<std::string>{"weather==2"}));
}

TEST_F(PluginTestsTest, APythonThatCannotStartIsSaid) {
    // Without the execute permission the process cannot be started at all, which is reported
    // differently from tests that ran and failed.
    fs::permissions(venvPython(folder.dir.str()), fs::perms::owner_read | fs::perms::owner_write);
    testing::writeFile(server(), "def today():\n    return 'sunny'\n");
    const auto result = run(kPassing);
    EXPECT_FALSE(result.ok);
    EXPECT_TRUE(result.summary.starts_with("Could not run the tests: ")) << result.summary;
}

TEST(DeclaredPackages, MatchAModuleByTheirNameAlone) {
    // The specs carry an extra, versions, stray blanks, capitals and a marker, all of which have
    // to be ignored when names are compared.
    const std::vector<std::string> declared{"httpx[http2]>=0.27", " Py-Yaml ==6", "requests ; python_version > '3'"};
    EXPECT_TRUE(ai::_declares(declared, "httpx"));
    // "Py-Yaml" and "py_yaml" count as one name: case is ignored, and a hyphen equals an
    // underscore.
    EXPECT_TRUE(ai::_declares(declared, "py_yaml"));
    EXPECT_TRUE(ai::_declares(declared, "requests"));
    // The whole name has to match, so a mere beginning of "httpx" is not enough, and an empty name
    // matches nothing.
    EXPECT_FALSE(ai::_declares(declared, "http"));
    EXPECT_FALSE(ai::_declares(declared, ""));
    EXPECT_FALSE(ai::_declares({}, "httpx"));
    EXPECT_EQ(ai::_missingModule("E\nModuleNotFoundError: No module named 'yaml.loader'\n"), "yaml");
    // The module was found here and only a name inside it is missing, so there is nothing to
    // install.
    EXPECT_EQ(ai::_missingModule("ImportError: cannot import name 'x'"), std::nullopt);
}

}  // namespace plugin_tests_test
}  // namespace velka

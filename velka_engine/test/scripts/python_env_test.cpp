/*
 * Checks how the Python used by scripts and plug-ins is chosen, made and kept in step with the
 * requirements file in a data folder. The early tests take the pieces one at a time: path choice,
 * the parsing of package names, the recording of requirements, and child runs with a limit. The
 * long test near the end then uses a real environment and locally built wheels, and its steps
 * build on each other: the file, the marker and the count of log lines carry over from one to the
 * next. The fixture supplies the environment variables the engine sees and collects its log lines,
 * which is how the tests tell an install that ran from one that was skipped.
 */
#include "scripts/python_env.hpp"
#include "store/board_store.hpp"

#include "base/log.hpp"
#include "child_process.hpp"
#include "platform/crypto.hpp"
#include "fresh_engine.hpp"
#include "platform/platform.hpp"
#include "loop_runner.hpp"
#include "run_together.hpp"
#include "store/data_root.hpp"
#include "store/layout.hpp"
#include "temp_folder.hpp"
#include "test_paths.hpp"

#include <gtest/gtest.h>

#include <optional>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

namespace velka {
namespace python_env_test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::TempFolder;
using testing::readFile;
using testing::writeFile;

// The operation's value once it has run to its end on an event loop of its own.
template <typename T>
T runOnLoop(boost::asio::awaitable<T> work) {
    // A fresh loop for each call, so no work left from one operation can run during the next.
    boost::asio::io_context io;
    return testing::runOnLoop(io, std::move(work));
}

// A data folder for the plug-in root, an environment of the test's choosing, and the
// engine's log lines kept.
class PythonEnvTest : public ::testing::Test {
protected:
    void SetUp() override {
        store.emplace(data.str());
        useEnvironment({});
        // The sinks in place before are kept and put back in `TearDown`, since these new ones
        // write into this fixture's `logged`.
        _log = setLogSink([this](std::string_view line) { logged.emplace_back(line); });
        _warn = setWarnSink([this](std::string_view line) { logged.emplace_back(line); });
    }
    void TearDown() override {
        setLogSink(_log);
        setWarnSink(_warn);
        store.reset();
    }

    // The system's own Python first on the PATH; no index for pip, only the given folder.
    void useEnvironment(platform::Environment extra) {
        // Each call starts again from this base set, so variables from an earlier call are
        // dropped. Entries in `extra` replace those of the same name, which is how one test points
        // `PATH` at a folder without Python.
        platform::Environment env{{"PATH", "/usr/bin:/bin"}, {"HOME", data.str()}, {"PIP_NO_INDEX", "1"},
                                  {"PIP_DISABLE_PIP_VERSION_CHECK", "1"}};
        for (auto& [k, v] : extra) env[k] = v;
        environment = std::move(env);
    }

    // Counts by the start of the line, so a short prefix such as "[python] installing" also finds
    // the longer lines that begin with it.
    std::size_t loggedStarting(std::string_view prefix) const {
        return static_cast<std::size_t>(std::count_if(logged.begin(), logged.end(), [&](const std::string& line) {
            return line.rfind(prefix, 0) == 0;
        }));
    }

    // Builds a small package with the fixture script, which prints the path of the wheel it made.
    // The line ending is cut off so that the path can be used as a line of the requirements file.
    std::string wheel(const std::string& folder, const std::string& name, const std::string& version) {
        auto made = testing::runChild("/usr/bin/python3",
                                      {std::string(VELKA_TEST_DIR) + "/fixtures/scripts/make_wheel.py", folder, name, version},
                                      {{"PATH", "/usr/bin:/bin"}});
        EXPECT_EQ(made.exitCode, 0) << made.err;
        std::string path = made.out;
        while (!path.empty() && (path.back() == '\n' || path.back() == '\r')) path.pop_back();
        return path;
    }

    // The engine's view reads this member whenever it is asked for the environment, so
    // `useEnvironment` takes effect on an engine that already exists.
    platform::Environment environment;
    // The engine the test runs in, seeing `environment`; made before and gone after everything else here.
    testing::FreshEngine engine{MachineView{.environment = [this] { return environment; }}};
    TempFolder data;
    // Optional so that `SetUp` can build it on the data folder's path and `TearDown` can close it
    // before that folder is removed.
    std::optional<Store> store;
    // The scripts' Python of this test's engine.
    ScriptPython python;
    std::vector<std::string> logged;

private:
    LineSink _log;
    LineSink _warn;
};

TEST_F(PythonEnvTest, BoardPythonPrefersTheSettingThenTheEnvironment) {
    EXPECT_EQ(venvDirectory(data.str()), data / "plugins/.venv");
    EXPECT_EQ(requirementsFile(data.str()), data / "plugins/requirements.txt");
    EXPECT_EQ(_marker(data.str()), data / "plugins/.venv/.requirements.sha256");

    useEnvironment({{"VELKA_PYTHON", "   "}});
    EXPECT_EQ(boardPython(data.str()), "python3");  // blanks count as unset
    // An empty file is enough, because the choice depends on the interpreter's path existing and
    // not on whether it runs.
    writeFile(venvPython(data.str()), "");
    EXPECT_EQ(boardPython(data.str()), venvPython(data.str()));
    // The variable is trimmed and wins even though the environment's interpreter now exists.
    useEnvironment({{"VELKA_PYTHON", "  /opt/py/bin/python3 "}});
    EXPECT_EQ(boardPython(data.str()), "/opt/py/bin/python3");
}

TEST_F(PythonEnvTest, RequirementNamesTable) {
    struct Case {
        const char* spec;
        // The name as written, with outer blanks, extras and version cut off.
        const char* bare;
        // The form used to compare names: lower case, with each run of dashes, dots and
        // underscores turned into one dash. So "Foo.Bar__baz-qux" becomes "foo-bar-baz-qux".
        const char* canonical;
        // Whether the whole text is a name with optional extras and versions. Options, paths,
        // links, environment markers and unfinished versions such as "pkg>=" are not.
        bool form;
    } cases[] = {
        {"requests", "requests", "requests", true},
        {"Requests>=2.0", "Requests", "requests", true},
        {"  Pillow[jpeg, png] >= 10, <11 ", "Pillow", "pillow", true},
        {"Foo.Bar__baz-qux==1.0.*", "Foo.Bar__baz-qux", "foo-bar-baz-qux", true},
        {"x~=1.2", "x", "x", true},
        {"a!=3", "a", "a", true},
        {"pkg===1.0+local", "pkg", "pkg", true},
        {"-r /etc/passwd", "-r", "-r", false},
        {"--index-url=http://example.com/simple", "--index-url", "-index-url", false},
        {"https://example.com/x.whl", "https://example.com/x.whl", "https://example-com/x-whl", false},
        {"./local", "./local", "-/local", false},
        {"/abs/path", "/abs/path", "/abs/path", false},
        {"pkg @ https://example.com/pkg.zip", "pkg", "pkg", false},
        {"pkg; python_version < '3.8'", "pkg;", "pkg;", false},
        {"git+https://example.com/repo.git", "git+https://example.com/repo.git", "git+https://example-com/repo-git",
         false},
        {"name[", "name", "name", false},
        {"", "", "", false},
        {"pkg>=", "pkg", "pkg", false},
    };
    for (const auto& c : cases) {
        // Cutting out a name does not judge the text: "-r /etc/passwd" still yields "-r". Refusing
        // such input is left to `isRequirementSpec`.
        EXPECT_EQ(_bareName(c.spec), c.bare) << c.spec;
        EXPECT_EQ(_canonical(_bareName(c.spec)), c.canonical) << c.spec;
        EXPECT_EQ(isRequirementSpec(c.spec), c.form) << c.spec;
    }
}

TEST_F(PythonEnvTest, RecordingRequirementsAddsOnlyNewNames) {
    InstallLog log;
    recordRequirements(data.str(), {"numpy"}, log);  // no requirements file: none is made
    EXPECT_FALSE(fs::exists(requirementsFile(data.str())));
    EXPECT_TRUE(log.empty());

    writeFile(requirementsFile(data.str()), "Requests>=2 # for http\nfoo-bar\n\n# a comment\n\n");
    // "requests" matches "Requests", while "Foo_Bar" and "foo.bar==2" both compare equal to
    // "foo-bar". The blank entry is skipped, and "NumPy" repeats the "numpy" added earlier in the
    // same call. That leaves numpy and scipy, the latter trimmed but with its version kept.
    recordRequirements(data.str(), {"requests", "Foo_Bar", "foo.bar==2", "  ", "numpy", " scipy>=1 ", "NumPy"}, log);
    // Blank lines at the end of the file are dropped before the new names are added; the one
    // between entries and the comments stay as they were.
    EXPECT_EQ(readFile(requirementsFile(data.str())), "Requests>=2 # for http\nfoo-bar\n\n# a comment\nnumpy\nscipy>=1\n");
    EXPECT_EQ(log, (InstallLog{"Added numpy, scipy>=1 to requirements.txt."}));

    log.clear();
    recordRequirements(data.str(), {"requests", "  "}, log);
    EXPECT_TRUE(log.empty());
}

TEST_F(PythonEnvTest, SpecificationsOutsideTheNameAndVersionFormAreNotInstalled) {
    for (const char* bad : {"-r /etc/passwd", "--index-url=http://example.com", "https://example.com/x.whl",
                            "../pkg", "pkg @ https://example.com/pkg.zip"}) {
        InstallLog log;
        // One unacceptable entry refuses the whole call, so the valid "requests" beside it is not
        // installed either.
        EXPECT_FALSE(runOnLoop(installPackages(data.str(), {"requests", bad}, log))) << bad;
        EXPECT_EQ(log, (InstallLog{std::string("Could not install requests, ") + bad + ": " + bad +
                                   " is not a package name with an optional version."}))
            << bad;
    }
    InstallLog log;
    // Blank entries are dropped first, and an empty request counts as success with nothing logged.
    EXPECT_TRUE(runOnLoop(installPackages(data.str(), {"  ", ""}, log)));  // nothing to install
    EXPECT_TRUE(log.empty());
}

TEST_F(PythonEnvTest, AChildRunKeepsTheTailAndGivesUpAtItsLimit) {
    const Said slow = runOnLoop(_run("/bin/sleep", {"20"}, 1s));
    EXPECT_FALSE(slow.ok);
    EXPECT_TRUE(slow.output.ends_with("(gave up: took too long)")) << slow.output;

    // The child prints 9,000 x's, "END" and a newline, 9,004 bytes in all. The last 4,000 are
    // kept, so the end of the output survives, which is where an error message usually stands.
    const Said loud = runOnLoop(_run("/usr/bin/python3", {"-c", "import sys; print('x' * 9000 + 'END'); sys.exit(2)"}, 20s));
    EXPECT_FALSE(loud.ok);
    EXPECT_EQ(loud.output.size(), 4000u);
    EXPECT_TRUE(loud.output.ends_with("xEND\n"));

    // A program that cannot be started comes back as a failed result with a reason, not as an
    // exception.
    const Said missing = runOnLoop(_run(data / "nothing-here", {}, 5s));
    EXPECT_FALSE(missing.ok);
    EXPECT_FALSE(missing.output.empty());
}

TEST_F(PythonEnvTest, WithoutAPython3NothingIsMadeAndTheReasonIsGiven) {
    // The folder is never made, so the search for an interpreter finds nothing.
    useEnvironment({{"PATH", data / "empty-bin"}});
    EXPECT_EQ(runOnLoop(basePython()), std::nullopt);
    const EnvironmentCheck check = runOnLoop(python.ensure(data.str()));
    EXPECT_EQ(check, (EnvironmentCheck{false, "no Python 3 found on this machine — install it (winget install "
                                              "Python.Python.3.12)"}));
    InstallLog log;
    EXPECT_FALSE(runOnLoop(ensureVenv(data.str(), log)));
    ASSERT_EQ(log.size(), 1u);
    EXPECT_TRUE(log[0].starts_with("Could not create a virtual environment: ")) << log[0];
    EXPECT_FALSE(fs::exists(venvPython(data.str())));
}

// One real environment, made once by concurrent callers, then kept in step with the board's
// requirements file: an unchanged file is not installed again, a changed one is, a failed
// install leaves the marker, and the plug-ins' installs go through the same environment.
TEST_F(PythonEnvTest, TheScriptsEnvironmentIsMadeOnceAndFollowsTheRequirements) {
    const std::string wheels = data / "wheels";
    fs::create_directories(wheels);
    const std::string probe = wheel(wheels, "velka-tiny-probe", "1.0");
    // The path is not kept: this package is later asked for by name, and pip finds it through the
    // folder given in `PIP_FIND_LINKS`.
    wheel(wheels, "velka-tiny-other", "2.0");
    useEnvironment({{"PIP_FIND_LINKS", wheels}});
    EXPECT_EQ(runOnLoop(basePython()), (PythonCommand{"python3", {}}));

    writeFile(requirementsFile(data.str()), probe + "\n");
    std::vector<boost::asio::awaitable<EnvironmentCheck>> callers;
    // An awaitable does nothing until it is run, so the three callers begin together in
    // `runTogether`. They must share one preparation, which the log counts of one below confirm.
    for (int i = 0; i < 3; ++i) callers.push_back(python.ensure(data.str()));
    const auto checks = testing::runTogether(std::move(callers));
    for (const auto& check : checks) EXPECT_EQ(check, (EnvironmentCheck{true, ""}));
    EXPECT_EQ(loggedStarting("[python] making the scripts' environment in " + venvDirectory(data.str())), 1u);
    EXPECT_EQ(loggedStarting("[python] installing the board's Python packages"), 1u);
    EXPECT_EQ(loggedStarting("[python] the board's Python packages are installed"), 1u);
    ASSERT_TRUE(fs::exists(venvPython(data.str())));
    EXPECT_EQ(boardPython(data.str()), venvPython(data.str()));
    // The marker holds the hash of the requirements file as it was installed. Comparing it with
    // the current file is how a later call decides whether pip has to run.
    EXPECT_EQ(readFile(_marker(data.str())), crypto::sha256Hex(readFile(requirementsFile(data.str()))) + "\n");
    EXPECT_TRUE(runOnLoop(havePackage(data.str(), "velka-tiny-probe>=1")));
    EXPECT_FALSE(runOnLoop(havePackage(data.str(), "velka-tiny-other")));

    // Unchanged: nothing is installed the second time.
    EXPECT_EQ(runOnLoop(python.ensure(data.str())), (EnvironmentCheck{true, ""}));
    EXPECT_EQ(loggedStarting("[python] installing"), 1u);

    // A plug-in's package: installed after "--" and recorded, which changes the file.
    const EnvironmentCheck added = runOnLoop(ensurePackages(data.str(), {"velka-tiny-other", "velka_tiny_probe"}));
    EXPECT_EQ(added, (EnvironmentCheck{true, "Installed velka-tiny-other. Added velka-tiny-other to requirements.txt."}));
    EXPECT_TRUE(runOnLoop(havePackage(data.str(), "velka-tiny-other")));
    EXPECT_EQ(readFile(requirementsFile(data.str())), probe + "\nvelka-tiny-other\n");
    // With the package already there, the call succeeds with an empty message and adds no second
    // line to the file.
    EXPECT_EQ(runOnLoop(ensurePackages(data.str(), {"velka-tiny-other"})), (EnvironmentCheck{true, ""}));

    // The changed file is installed at the next preparation.
    EXPECT_EQ(runOnLoop(python.ensure(data.str())), (EnvironmentCheck{true, ""}));
    // Recording the plug-in's package changed the file's hash, so this preparation ran pip again
    // although the package was already present: one install at first and one now.
    EXPECT_EQ(loggedStarting("[python] installing"), 2u);

    // A failed install keeps the marker, so the next preparation tries again.
    const std::string marker = readFile(_marker(data.str()));
    // No wheel was made under this name and pip has no index to ask, so the install has to fail.
    writeFile(requirementsFile(data.str()), probe + "\nvelka-tiny-missing\n");
    const EnvironmentCheck failed = runOnLoop(python.ensure(data.str()));
    EXPECT_FALSE(failed.ok);
    EXPECT_TRUE(failed.message.starts_with("pip install failed: ")) << failed.message;
    EXPECT_EQ(readFile(_marker(data.str())), marker);
    EXPECT_EQ(loggedStarting("[python] the install failed: "), 1u);
    EXPECT_FALSE(runOnLoop(python.ensure(data.str())).ok);
    // The two installs before, the failed one and its retry make four. Had the failure updated the
    // marker, the retry would have been skipped and the count would be three.
    EXPECT_EQ(loggedStarting("[python] installing"), 4u);

    // An environment that exists is not made again.
    InstallLog log;
    EXPECT_TRUE(runOnLoop(ensureVenv(data.str(), log)));
    EXPECT_TRUE(log.empty());
}

}  // namespace python_env_test
}  // namespace velka

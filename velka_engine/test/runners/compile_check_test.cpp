// The compile check of Python source: its reasons, failing closed when it cannot be made, its
// file private to this account, and nothing left behind.
#include "runners/ai.hpp"
#include "board_parts.hpp"

#include "loop_runner.hpp"
#include "fresh_engine.hpp"
#include "platform/platform.hpp"
#include "temp_folder.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

namespace velka::testing {
namespace compile_check_test {

namespace fs = std::filesystem;

// Points the system temporary folder at a place of the test's choosing while it lives.
class TemporaryFolderAt {
public:
    explicit TemporaryFolderAt(const std::string& path) {
        if (const char* old = std::getenv("TMPDIR")) _old = old;
        ::setenv("TMPDIR", path.c_str(), 1);
    }
    ~TemporaryFolderAt() {
        if (_old) ::setenv("TMPDIR", _old->c_str(), 1);
        else ::unsetenv("TMPDIR");
    }

private:
    std::optional<std::string> _old;
};

class CompileCheck : public ::testing::Test {
protected:
    void SetUp() override { usePython("/usr/bin/python3"); }
    void usePython(const std::string& python) {
        environment = {{"PATH", "/usr/bin:/bin"}, {"HOME", home.str()}, {"VELKA_PYTHON", python}};
    }
    // The entries of the temporary folder the checks ran in.
    std::vector<std::string> leftIn(const TempFolder& temp) {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(temp.path())) names.push_back(entry.path().filename().string());
        return names;
    }
    TempFolder home;
    platform::Environment environment;
    // The engine the test runs in, seeing `environment`; made before and gone after everything else here.
    testing::FreshEngine engine{MachineView{.environment = [this] { return environment; }}};
    TempFolder data;
    BoardParts parts{data.str()};

    std::optional<std::string> check(const std::string& source) {
        boost::asio::io_context io;
        return runOnLoop(io, ai::compileError(parts.runnerParts(), source));
    }
};

TEST_F(CompileCheck, SourceThatCompilesHasNoReasonAndBrokenSourceGivesTheLastLines) {
    EXPECT_EQ(check("x = 1\n"), std::nullopt);
    EXPECT_EQ(check(""), std::nullopt);
    EXPECT_EQ(check("def f():\n    return 'é'\n"), std::nullopt);

    const auto broken = check("def tool(:\n    return 1\n");
    ASSERT_TRUE(broken);
    EXPECT_NE(broken->find("SyntaxError"), std::string::npos) << *broken;
    // Three lines at most, joined by blanks.
    EXPECT_EQ(broken->find('\n'), std::string::npos) << *broken;

    const auto indented = check("if True:\nx = 1\n");
    ASSERT_TRUE(indented);
    EXPECT_NE(indented->find("IndentationError"), std::string::npos) << *indented;
}

// A check that cannot be made never says "compiles".
TEST_F(CompileCheck, FailsClosedWhenTheCheckCannotBeMade) {
    TempFolder temp;
    const std::string notAFolder = temp / "plain-file";
    writeFile(notAFolder, "x");
    struct Case {
        std::string python;
        std::string temporaryFolder;
        std::string says;
    };
    const Case cases[] = {
        {"/usr/bin/python3", notAFolder, "the compile check could not run (no private temporary folder could be made)"},
        {"/usr/bin/python3", temp / "missing/deeper", "the compile check could not run (no private temporary folder could be made)"},
        {temp / "no-such-python", temp.str(), "the compile check could not run ("},
        {"no-such-python-anywhere", temp.str(), "the compile check could not run ("},
    };
    for (const auto& each : cases) {
        usePython(each.python);
        TemporaryFolderAt at(each.temporaryFolder);
        const auto reason = check("x = 1\n");
        ASSERT_TRUE(reason) << each.python << " in " << each.temporaryFolder;
        EXPECT_TRUE(reason->starts_with(each.says)) << *reason;
    }
}

// A Python that is killed or fails without a word still fails the check.
TEST_F(CompileCheck, APythonThatFailsSilentlyIsNotACompile) {
    TempFolder temp;
    const std::string silent = temp / "silent-python";
    writeFile(silent, "#!/bin/sh\nexit 3\n");
    fs::permissions(silent, fs::perms::owner_all);
    const std::string killed = temp / "killed-python";
    writeFile(killed, "#!/bin/sh\nkill -9 $$\n");
    fs::permissions(killed, fs::perms::owner_all);
    for (const std::string& python : {silent, killed}) {
        usePython(python);
        EXPECT_EQ(check("x = 1\n"), std::optional<std::string>("it does not compile")) << python;
    }
}

// The file compiled lies in a folder only this account can enter, and the folder with what
// Python wrote beside it ("__pycache__") is gone afterwards, whatever the result.
TEST_F(CompileCheck, TheFileIsPrivateAndNothingIsLeftBehind) {
    TempFolder temp;
    TemporaryFolderAt at(temp.str());
    const std::string seen = temp / "seen.txt";
    const std::string spy = home / "spy-python";
    // Records the rights of the file's folder and of the file, then compiles for real.
    writeFile(spy, "#!/bin/sh\nstat -c %a \"$(dirname \"$3\")\" \"$3\" | tr '\\n' ' ' > " + seen +
                       "\nexec /usr/bin/python3 \"$@\"\n");
    fs::permissions(spy, fs::perms::owner_all);
    usePython(spy);

    EXPECT_EQ(check("x = 1\n"), std::nullopt);
    EXPECT_EQ(readFile(seen), "700 600 ");
    EXPECT_EQ(leftIn(temp), std::vector<std::string>{"seen.txt"});

    EXPECT_TRUE(check("def (\n"));
    EXPECT_EQ(leftIn(temp), std::vector<std::string>{"seen.txt"});

    usePython("/usr/bin/python3");
    EXPECT_EQ(check("y = 2\n"), std::nullopt);
    EXPECT_TRUE(check("def (\n"));
    EXPECT_EQ(leftIn(temp), std::vector<std::string>{"seen.txt"});
}

}  // namespace compile_check_test
}  // namespace velka::testing

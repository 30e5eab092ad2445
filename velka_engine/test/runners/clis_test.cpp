/*
 * Checks the table of command-line tools from three sides: its rows and the lookup by id, the
 * argument lists the rows build, and the search for each tool's program on the disk. The argument
 * tests only compare lists and need no machine. The search tests run on a made-up machine whose
 * variables come from one map shared with the engine, so changing an entry changes what the next
 * lookup sees. They place small program files in a temporary folder and check which one
 * binaryFor() picks. The last test brings table and search together through the listing.
 */
#include "runners/clis.hpp"

#include "fresh_engine.hpp"
#include "platform/platform.hpp"
#include "temp_folder.hpp"

#include <gtest/gtest.h>

#include <filesystem>

namespace velka {
namespace clis_test {

namespace fs = std::filesystem;
using clis::CliArgs;
using clis::CliListing;
using clis::CliModel;
using clis::PromptVia;
using clis::Reads;
using clis::SystemVia;
using Args = std::vector<std::string>;

TEST(CliTable, HasTheFiveToolsInOrderWithTheirModelsAndWays) {
    // Holds the fields that can be compared as plain values; the function that builds a row's
    // arguments is tested further down through its results.
    struct Row {
        std::string id, label;
        std::vector<CliModel> models;
        bool verified;
        Reads reads;
        PromptVia promptVia;
        SystemVia systemVia;
    };
    // The order counts: an unknown id falls back to the first row, and the listing test picks rows
    // by index. An empty model id stands for whatever the tool itself is set to, and the builder
    // tests show that copilot and cursor-agent get no model argument even when one is named.
    const Row expected[] = {
        {"claude-code", "Claude Code",
         {{"claude-opus-5", "Claude Opus 5"}, {"claude-sonnet-5", "Claude Sonnet 5"}},
         true, Reads::streamJson, PromptVia::stdin_, SystemVia::file},
        {"codex", "Codex", {{"gpt-5.6-sol", "GPT-5.6 Sol"}, {"gpt-5.6-codex", "GPT-5.6 Codex"}},
         false, Reads::text, PromptVia::argv, SystemVia::argv},
        {"copilot", "GitHub Copilot CLI", {{"", "Whatever Copilot is signed in to"}},
         false, Reads::text, PromptVia::argv, SystemVia::argv},
        {"cursor-agent", "Cursor Agent", {{"", "Whatever Cursor is set to"}},
         false, Reads::text, PromptVia::argv, SystemVia::argv},
        {"gemini", "Gemini CLI", {{"gemini-3-pro", "Gemini 3 Pro"}, {"gemini-3-flash", "Gemini 3 Flash"}},
         false, Reads::text, PromptVia::argv, SystemVia::argv},
    };
    const auto& table = clis::clis();
    // This has to stop the test on a mismatch, since the loop uses the table's size to index
    // expected.
    ASSERT_EQ(table.size(), std::size(expected));
    for (std::size_t i = 0; i < table.size(); ++i) {
        const auto& tool = table[i];
        const auto& row = expected[i];
        EXPECT_EQ(tool.id, row.id);
        EXPECT_EQ(tool.label, row.label) << row.id;
        EXPECT_EQ(tool.models, row.models) << row.id;
        EXPECT_EQ(tool.verified, row.verified) << row.id;
        EXPECT_EQ(tool.reads, row.reads) << row.id;
        EXPECT_EQ(tool.promptVia, row.promptVia) << row.id;
        EXPECT_EQ(tool.systemVia, row.systemVia) << row.id;
    }
}

TEST(CliTable, AnUnknownIdGivesClaudeCodeAndAKnownOneItsOwnRow) {
    // Ids are matched exactly: a capital letter, a trailing blank or an empty id is enough to fall
    // back to the first row, and no error is raised.
    for (const char* id : {"claude", "", "Codex", "gemini "}) EXPECT_EQ(clis::cliById(id).id, "claude-code") << id;
    for (const char* id : {"claude-code", "codex", "copilot", "cursor-agent", "gemini"})
        EXPECT_EQ(clis::cliById(id).id, id);
}

// The tool is looked up by id, so a misspelt one would quietly test Claude Code's builder. The
// name is only printed when a case fails.
struct BuilderCase {
    std::string name;
    std::string tool;
    CliArgs args;
    Args expected;
};

// Json has to keep keys in the order they were written: here "type" stands before "properties",
// and a dump sorted by name would not match kSchemaText.
const Json kSchema = Json::parse(R"({"type":"object","properties":{"summary":{"type":"string"}}})");
const std::string kSchemaText = R"({"type":"object","properties":{"summary":{"type":"string"}}})";

TEST(CliArgumentBuilders, GiveExactlyTheToolsArgumentLists) {
    // The Claude cases never show the prompt, since it goes through standard input. A system file
    // wins over the system text, plan takes the place of the flag that skips permissions, and an
    // empty model leaves its flag out. Several tools follow one flag, but each folder gets a flag
    // of its own. An empty schema or system text is still passed.
    const BuilderCase cases[] = {
        {"claude, one folder and a system file", "claude-code",
         CliArgs{.prompt = "do it", .model = "", .system = "be brief", .systemFile = "/run/system-prompt.txt",
                 .reach = {"/repos"}, .schema = kSchema},
         {"-p", "--dangerously-skip-permissions", "--output-format", "stream-json", "--verbose", "--add-dir",
          "/repos", "--json-schema", kSchemaText, "--append-system-prompt-file", "/run/system-prompt.txt"}},
        {"claude, everything named, system in the arguments", "claude-code",
         CliArgs{.prompt = "do it", .model = "claude-sonnet-5", .system = "be brief", .mcpConfig = "/run/plugin.json",
                 .allow = {"Read", "mcp__mail"}, .deny = {"Bash"}, .reach = {"/a", "/b"}, .schema = kSchema,
                 .plan = true},
         {"-p", "--permission-mode", "plan", "--output-format", "stream-json", "--verbose", "--mcp-config",
          "/run/plugin.json", "--model", "claude-sonnet-5", "--allowed-tools", "Read", "mcp__mail",
          "--disallowed-tools", "Bash", "--add-dir", "/a", "--add-dir", "/b", "--json-schema", kSchemaText,
          "--append-system-prompt", "be brief"}},
        {"claude, empty schema still passed", "claude-code", CliArgs{.prompt = "p", .system = ""},
         {"-p", "--dangerously-skip-permissions", "--output-format", "stream-json", "--verbose", "--json-schema",
          "{}", "--append-system-prompt", ""}},
        {"codex, model and two folders", "codex",
         CliArgs{.prompt = "do it", .model = "gpt-5.6-sol", .system = "be brief", .mcpConfig = "/run/plugin.json",
                 .allow = {"Read"}, .reach = {"/first", "/second"}, .schema = kSchema},
         {"exec", "--dangerously-bypass-approvals-and-sandbox", "--skip-git-repo-check", "-m", "gpt-5.6-sol",
          "--cd", "/first", "be brief\n\n---\n\ndo it"}},
        {"codex, no model and no folder", "codex", CliArgs{.prompt = "do it", .system = ""},
         {"exec", "--dangerously-bypass-approvals-and-sandbox", "--skip-git-repo-check", "\n\n---\n\ndo it"}},
        {"copilot never takes a model", "copilot",
         CliArgs{.prompt = "do it", .model = "gpt-5.6-sol", .system = "sys", .reach = {"/r"}, .plan = true},
         {"-p", "sys\n\n---\n\ndo it"}},
        {"cursor agent", "cursor-agent", CliArgs{.prompt = "do it", .model = "m", .system = "sys"},
         {"-p", "sys\n\n---\n\ndo it"}},
        {"gemini with a model", "gemini", CliArgs{.prompt = "do it", .model = "gemini-3-pro", .system = "sys"},
         {"-m", "gemini-3-pro", "-p", "sys\n\n---\n\ndo it"}},
        {"gemini without a model", "gemini", CliArgs{.prompt = "do it", .system = "sys", .reach = {"/r"}},
         {"-p", "sys\n\n---\n\ndo it"}},
    };
    // The other tools get system text and prompt as one last argument, joined by a line of dashes
    // even if the system text is empty. Codex takes only the first folder, as --cd, so "/second"
    // doesn't appear. Fields such as allow and schema, which these tools' lists don't carry, are
    // dropped without an error.
    for (const auto& c : cases) EXPECT_EQ(clis::cliById(c.tool).args(c.args), c.expected) << c.name;
}

// A board machine's home and search path made up in a temporary folder.
class ExecutableSearch : public ::testing::Test {
protected:
    // Only these two variables exist at first, so USERPROFILE, APPDATA and PATHEXT count as unset
    // until a test adds them, whatever the real machine has.
    void SetUp() override {
        env = {{"HOME", home()}, {"PATH", bin()}};
    }

    std::string home() const { return folder / "home"; }
    std::string bin() const { return folder / "bin"; }

    // Returns the path it was given, so a test can keep it as the expected answer. Mode 0755 lets
    // the file be run; 0644 leaves out the execute bits and makes a file the search must pass
    // over.
    static std::string program(const std::string& path, bool executable = true) {
        testing::writeFile(path, "#!/bin/sh\n");
        fs::permissions(path, executable ? fs::perms(0755) : fs::perms(0644));
        return path;
    }

    platform::Environment env;
    // The engine the test runs in, seeing `env`; made before and gone after everything else here.
    testing::FreshEngine engine{MachineView{.environment = [this] { return env; }}};
    testing::TempFolder folder;
};

TEST_F(ExecutableSearch, TriesTheHomeCandidatesBeforeTheSearchPath) {
    // The files are added from the weakest place to the strongest and none is removed, so each new
    // answer shows that the later place wins over those before it.
    const auto onPath = program(bin() + "/claude");
    EXPECT_EQ(clis::binaryFor("claude-code"), onPath);
    const auto local = program(home() + "/.local/bin/claude");
    EXPECT_EQ(clis::binaryFor("claude-code"), local);
    const auto mise = program(home() + "/.local/share/mise/installs/claude/latest/claude");
    EXPECT_EQ(clis::binaryFor("claude-code"), mise);
    // An unknown id searches for the first row's tool.
    EXPECT_EQ(clis::binaryFor("claude"), mise);
}

TEST_F(ExecutableSearch, LooksForCodexUnderTheRoamingFolder) {
    const auto fallback = program(home() + "/AppData/Roaming/npm/codex");
    EXPECT_EQ(clis::binaryFor("codex"), fallback);
    // Once APPDATA is set it replaces the folder under home and is not just tried first: the file
    // made above still exists, yet nothing is found.
    env["APPDATA"] = folder / "appdata";
    EXPECT_EQ(clis::binaryFor("codex"), std::nullopt);
    const auto roaming = program(folder / "appdata/npm/codex");
    EXPECT_EQ(clis::binaryFor("codex"), roaming);
}

TEST_F(ExecutableSearch, TriesEachEndingOfPathextInOrder) {
    env["PATHEXT"] = ".EXE;.CMD";
    // Again added from last choice to first: .cmd is found alone, gives way to .exe, and both give
    // way to the bare name. The files have small letters while PATHEXT has capitals, so the
    // endings are lowered before they are tried.
    const auto cmd = program(bin() + "/codex.cmd");
    EXPECT_EQ(clis::binaryFor("codex"), cmd);
    const auto exe = program(bin() + "/codex.exe");
    EXPECT_EQ(clis::binaryFor("codex"), exe);
    const auto bare = program(bin() + "/codex");
    EXPECT_EQ(clis::binaryFor("codex"), bare);

    EXPECT_EQ(clis::_namesToTry("/b/codex"), (Args{"/b/codex", "/b/codex.exe", "/b/codex.cmd"}));
    // A name that already has one of the endings, in capitals or not, is tried alone and keeps its
    // spelling, so "codex.exe.exe" is never looked for.
    EXPECT_EQ(clis::_namesToTry("/b/Codex.EXE"), (Args{"/b/Codex.EXE"}));
    EXPECT_EQ(clis::_namesToTry("/b/codex.Cmd"), (Args{"/b/codex.Cmd"}));
    // Without PATHEXT a built-in list of four endings is used, in the order shown below.
    env.erase("PATHEXT");
    EXPECT_EQ(clis::_namesToTry("/b/gemini"),
              (Args{"/b/gemini", "/b/gemini.exe", "/b/gemini.com", "/b/gemini.bat", "/b/gemini.cmd"}));
}

TEST_F(ExecutableSearch, SkipsEmptyPiecesOfTheSearchPathAndFilesThatCannotRun) {
    // This splits into two empty pieces, the other folder, bin and one more empty piece. A shell
    // would take an empty piece as the working folder; the search leaves it out.
    env["PATH"] = "::" + (folder / "other") + ":" + bin() + ":";
    program(folder / "other/gemini", false);
    // A folder usually has its execute bits set, so checking those alone would take it for a
    // program; the search must also see that it is a file.
    fs::create_directories(folder / "other/copilot");
    EXPECT_EQ(clis::binaryFor("gemini"), std::nullopt);
    EXPECT_EQ(clis::binaryFor("copilot"), std::nullopt);
    // The file that can't run still stands earlier in the path, so this shows that the search goes
    // on to the next folder after a match it can't use.
    const auto gemini = program(bin() + "/gemini");
    EXPECT_EQ(clis::binaryFor("gemini"), gemini);
}

TEST_F(ExecutableSearch, TheHomeFolderFallsBackToTheProfileThenTheWorkingFolder) {
    // The whole map is replaced, so HOME and PATH are gone as well and the program can only be
    // found through the profile folder.
    env = {{"USERPROFILE", folder / "profile"}};
    EXPECT_EQ(clis::_homeFolder(), folder / "profile");
    const auto local = program(folder / "profile/.local/bin/cursor-agent");
    EXPECT_EQ(clis::binaryFor("cursor-agent"), local);
    env.clear();
    EXPECT_EQ(clis::_homeFolder(), fs::current_path().string());
}

TEST_F(ExecutableSearch, ListsEveryToolAndWhetherItIsInstalled) {
    // With no search path and nothing in the made-up home, no tool can be found, but the listing
    // must still work.
    env.erase("PATH");
    for (const auto& listing : clis::listClis()) EXPECT_FALSE(listing.installed) << listing.id;

    env["PATH"] = bin();
    program(bin() + "/gemini");
    const auto listings = clis::listClis();
    // The loop above would also pass on an empty list, so the count is checked here, before rows
    // are picked by index.
    ASSERT_EQ(listings.size(), 5u);
    std::vector<std::string> installed;
    for (const auto& l : listings) {
        if (l.installed) installed.push_back(l.id);
    }
    EXPECT_EQ(installed, Args{"gemini"});
    // The tool at index 2 is copilot, which is listed although it isn't installed. The comparison
    // is exact, so it also shows that the ways of passing the prompt and reading the answer are
    // not part of the listing.
    EXPECT_EQ(listings[2].toJson(),
              Json::parse(R"({"id":"copilot","label":"GitHub Copilot CLI",
                  "models":[{"id":"","name":"Whatever Copilot is signed in to"}],
                  "verified":false,"installed":false})"));
    // The round trip uses gemini, the one installed tool: its flag is true, so a flag lost on the
    // way and left at false would show.
    EXPECT_EQ(CliListing::fromJson(listings[4].toJson()), listings[4]);
    EXPECT_EQ(listings[4].toJson()["installed"], true);
}

}  // namespace clis_test
}  // namespace velka

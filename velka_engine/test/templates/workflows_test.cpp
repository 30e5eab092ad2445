/*
 * Checks how workflow files are read and written, and how a script's plug-in is chosen. The first
 * tests give JSON text straight to Workflow::fromJson; the next go through saveWorkflow and
 * loadWorkflows in a temporary folder, where each workflow lives in a folder named by its id.
 * Reading is lenient, but what was saved must load as an equal workflow and be written again as
 * the same bytes. The last test runs resolvePlugin on workflows and plug-ins held in memory.
 */
#include "templates/workflows.hpp"

#include "store/json_files.hpp"
#include "temp_folder.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <random>

namespace velka::testing {
namespace workflows_test {

namespace fs = std::filesystem;

// The id is passed beside the JSON, as the name of the workflow's folder is when one is loaded.
Workflow read(const char* json, const char* id = "mail") { return Workflow::fromJson(id, parseJson(json)); }

TEST(WorkflowFile, EmptyObjectGivesDefaults) {
    const Workflow w = read("{}");
    EXPECT_EQ(w, (Workflow{.version = 1, .id = "mail", .name = "mail"}));
    // JSON that is not an object reads like an empty one.
    EXPECT_EQ(read("[1, 2]"), w);
    // The id is the folder's; one inside the file is not read.
    EXPECT_EQ(read(R"({"id": "other", "name": "Mail"})").id, "mail");
}

TEST(WorkflowFile, VersionReadsAsAWholeNumberOrOne) {
    // Fractions are cut towards zero: 2.7 gives 2 and -3.9 gives -3. A string counts only if it is
    // a whole number once its blanks are trimmed, so "2.5" gives 1. A result of zero also gives 1,
    // as for 0.4, while negative versions stay.
    const std::pair<const char*, std::int64_t> rows[] = {
        {"2", 2},  {"2.7", 2},   {"-3.9", -3}, {"\" 3 \"", 3}, {"\"x\"", 1},    {"0", 1},
        {"true", 1}, {"null", 1}, {"\"2.5\"", 1}, {"\"\"", 1}, {"[4]", 1},      {"0.4", 1},
    };
    for (const auto& [given, version] : rows)
        EXPECT_EQ(read((std::string(R"({"version": )") + given + "}").c_str()).version, version) << given;
}

TEST(WorkflowFile, KeysOfAnotherKindReadAsMissing) {
    const Workflow w = read(R"({
        "version": 2, "name": 5, "description": "Files the mail",
        "scripts": ["sort", 3, "file"], "recordings": "r1", "skills": ["s"], "bots": [null], "tasks": ["t1"], "watchers": ["w"],
        "needs": {
            "plugins": {
                "MAILBOX": {"kind": "imap", "label": "Mailbox"},
                "Mailbox": {"kind": "imap"},
                "ARCHIVE": {"label": "no kind"},
                "SHARE": "smb",
                "MAILBOX_2": {"kind": "imap", "label": 4}
            },
            "secrets": ["script.mail.KEY", 1]
        },
        "bindings": {"MAILBOX": "imap_work", "MAILBOX_2": "", "SHARE": 7}
    })");
    // Lists keep their strings and drop the rest: scripts loses 3, and bots is left empty. ARCHIVE
    // has no kind and SHARE is not an object, so neither is a need. MAILBOX_2 has a label of the
    // wrong type and takes its kind, "imap", instead. Bindings that are empty or not strings are
    // dropped.
    const Workflow expected{
        .version = 2,
        .id = "mail",
        .name = "mail",
        .description = "Files the mail",
        .scripts = {"sort", "file"},
        .skills = {"s"},
        .tasks = {"t1"},
        .watchers = {"w"},
        .needs = WorkflowNeeds{.plugins = {{"MAILBOX", PluginNeed{"imap", "Mailbox"}}, {"MAILBOX_2", PluginNeed{"imap", "imap"}}},
                               .secrets = {"script.mail.KEY"}},
        .bindings = {{"MAILBOX", "imap_work"}},
    };
    EXPECT_EQ(w, expected);
}

TEST(WorkflowFile, SavedFileRoundTripsByteForByte) {
    TempFolder data;
    // The written form, by hand: keys in order, two spaces, one final line break.
    const std::string file = R"({
  "version": 3,
  "name": "Mail → archive",
  "description": "Sorts the mail",
  "scripts": [
    "sort"
  ],
  "recordings": [],
  "skills": [],
  "bots": [
    "sam"
  ],
  "tasks": [],
  "watchers": [],
  "needs": {
    "plugins": {
      "MAILBOX": {
        "kind": "imap",
        "label": "Mailbox"
      }
    },
    "secrets": [
      "script.sort.KEY"
    ]
  },
  "bindings": {
    "MAILBOX": "imap_work"
  },
  "id": "mail"
}
)";
    writeFile(data / "workflows/mail/workflow.json", file);
    auto loaded = loadWorkflows(data.str());
    ASSERT_EQ(loaded.size(), 1u);
    // With the file gone, the bytes read below can only come from the save.
    fs::remove(data / "workflows/mail/workflow.json");
    saveWorkflow(data.str(), loaded[0]);
    EXPECT_EQ(readFile(data / "workflows/mail/workflow.json"), file);

    const Workflow rebound = loaded[0].copyWith({{"MAILBOX", "imap_home"}});
    EXPECT_EQ(rebound.bindings, (std::vector<std::pair<std::string, std::string>>{{"MAILBOX", "imap_home"}}));
    // Putting the first bindings back must give an equal workflow, so copyWith may not lose any
    // other member.
    EXPECT_EQ(rebound.copyWith(loaded[0].bindings), loaded[0]);
}

TEST(WorkflowFile, LoadingSkipsWhatCannotBeRead) {
    TempFolder data;
    // A data folder without a workflows folder is an empty list, not an error.
    EXPECT_TRUE(loadWorkflows(data.str()).empty());
    // "b" is written before "a", so the expected order comes from the folder names and not from
    // the order of writing.
    writeFile(data / "workflows/b/workflow.json", R"({"name": "B"})");
    writeFile(data / "workflows/a/workflow.json", R"({"name": "A"})");
    writeFile(data / "workflows/c/workflow.json", "{ not json");
    writeFile(data / "workflows/.hidden/workflow.json", "{}");
    writeFile(data / "workflows/d.removed/workflow.json", "{}");
    writeFile(data / "workflows/e/other.json", "{}");
    writeFile(data / "workflows/f", "a file, not a folder");
    std::vector<std::string> names;
    for (const auto& w : loadWorkflows(data.str())) names.push_back(w.name);
    EXPECT_EQ(names, (std::vector<std::string>{"A", "B"}));
}

TEST(WorkflowFile, SavingRefusesAnIdThatLeavesTheWorkflowsFolder) {
    TempFolder data;
    // An empty id or "." would mean the workflows folder itself, and ".." the folder above it; the
    // other two hold a slash, and an id must be a single folder name.
    for (const char* id : {"", ".", "..", "../escape", "a/b"}) {
        Workflow w{.id = id, .name = "x"};
        EXPECT_THROW(saveWorkflow(data.str(), w), FileError) << id;
    }
    EXPECT_FALSE(fs::exists(data.path().parent_path() / "escape"));
    // A folder that is a link leading out is not written through.
    TempFolder outside;
    fs::create_directories(data / "workflows");
    fs::create_symlink(outside.path(), data / "workflows/linked");
    // The id "linked" is a plain name that would otherwise be accepted; it is where the link leads
    // that makes the save fail.
    EXPECT_THROW(saveWorkflow(data.str(), Workflow{.id = "linked", .name = "x"}), FileError);
    EXPECT_FALSE(fs::exists(outside / "workflow.json"));
}

// Random workflows saved and loaded again from disk are the workflows that were saved, and
// saving what was loaded writes the same bytes.
TEST(WorkflowFile, RandomWorkflowsSurviveSavingAndLoading) {
    TempFolder data;
    // The seed is fixed, so a failing round comes up again on the next run.
    std::mt19937 random(20261214);
    const std::vector<std::string> words = {"a", "mail", "Ünïcode ✓", "", " spaced ", "x\"y", "line\nbreak", "MAILBOX"};
    const auto pick = [&] { return words[random() % words.size()]; };
    const auto list = [&] {
        std::vector<std::string> out(random() % 4);
        for (auto& w : out) w = pick();
        return out;
    };
    std::map<std::string, Workflow> saved;
    for (int round = 0; round < 60; ++round) {
        Workflow w;
        // Twelve ids over sixty rounds make many saves replace an earlier workflow; the map keeps
        // the last one saved under each id.
        w.id = "wf" + std::to_string(random() % 12);
        // Versions run from 1 to 5, because a 0 would be read back as 1 and the comparison would
        // fail.
        w.version = static_cast<std::int64_t>(random() % 5) + 1;
        w.name = pick() + "n";
        w.description = pick();
        w.scripts = list();
        w.recordings = list();
        w.skills = list();
        w.bots = list();
        w.tasks = list();
        w.watchers = list();
        // Counting down adds ROLE_2 before ROLE_1. Needs and bindings are compared in order, so
        // loading has to keep the order of the file and not sort the roles.
        for (std::size_t i = random() % 3; i > 0; --i) {
            const std::string role = "ROLE_" + std::to_string(i);
            w.needs.plugins.emplace_back(role, PluginNeed{pick(), pick()});
            w.bindings.emplace_back(role, "plugin_" + std::to_string(random() % 5));
        }
        w.needs.secrets = list();
        saveWorkflow(data.str(), w);
        saved[w.id] = w;

        const auto loaded = loadWorkflows(data.str());
        ASSERT_EQ(loaded.size(), saved.size());
        std::size_t i = 0;
        for (const auto& [id, expected] : saved) {
            // Folder order is the ids' order here ("wf10" before "wf2").
            EXPECT_EQ(loaded[i], expected) << "round " << round << " " << id;
            ++i;
        }
        const std::string path = data / ("workflows/" + w.id + "/workflow.json");
        const std::string bytes = readFile(path);
        saveWorkflow(data.str(), Workflow::fromJson(w.id, readJson(path)));
        EXPECT_EQ(readFile(path), bytes);
    }
}

TEST(ResolvingPlugins, EveryAnswerAndProblem) {
    const std::vector<Workflow> workflows = {
        Workflow{.id = "a", .name = "Mail", .scripts = {"sort", "both"}, .bindings = {{"MAILBOX", "imap_old"}, {"SHARE", "smb_home"}}},
        Workflow{.id = "b", .name = "Archive", .scripts = {"both", "file"}, .bindings = {{"MAILBOX", "imap_home"}}},
        Workflow{.id = "c", .name = "Empty", .scripts = {"lonely"}},
    };
    // The numbers of each kind matter: two imap plug-ins make a choice necessary, while smb and
    // git have one each. "notes" has no kind and can be found only by its id. imap_old is left out
    // on purpose, since the first workflow binds it.
    const std::vector<PluginKind> kinds = {
        {"imap_home", "imap"}, {"imap_work", "imap"}, {"smb_home", "smb"}, {"notes", std::nullopt}, {"git_main", "git"},
    };
    // wanted is either a plug-in's id or a kind. Each row sets either plugin or problem and leaves
    // the other null.
    struct Row {
        const char* script;
        const char* role;
        const char* wanted;
        const char* plugin;
        const char* problem;
    } rows[] = {
        // The wanted id itself wins over any binding.
        {"sort", "MAILBOX", "imap_work", "imap_work", nullptr},
        {"sort", "NOTES", "notes", "notes", nullptr},
        // A binding to a plug-in that was removed, even with others of the kind on the board.
        {"sort", "MAILBOX", "imap", nullptr, "the Mail workflow's MAILBOX plugin, imap_old, is not on this board"},
        {"sort", "SHARE", "smb", "smb_home", nullptr},
        // The first workflow in folder order that holds the script decides.
        {"both", "MAILBOX", "imap", nullptr, "the Mail workflow's MAILBOX plugin, imap_old, is not on this board"},
        {"file", "MAILBOX", "imap", "imap_home", nullptr},
        // No binding: the only plug-in of the kind.
        {"file", "REPO", "git", "git_main", nullptr},
        {"stray", "SHARE", "smb", "smb_home", nullptr},
        {"lonely", "MAILBOX", "imap", nullptr,
         "2 imap plugins could fill MAILBOX and none has been chosen — choose one for MAILBOX under Settings → Workflows → Empty"},
        {"stray", "MAILBOX", "imap", nullptr, "2 imap plugins could fill MAILBOX and none has been chosen"},
        {"lonely", "DRIVE", "gdrive", nullptr,
         "this board has no gdrive plugin for DRIVE — choose one for DRIVE under Settings → Workflows → Empty"},
        {"stray", "DRIVE", "gdrive", nullptr, "this board has no gdrive plugin for DRIVE"},
    };
    for (const auto& row : rows) {
        // A plug-in with the wanted id comes first, then the workflow's binding, then the only
        // plug-in of the kind. So "file" gets imap_home for MAILBOX through its binding although
        // there are two imap plug-ins, and git_main for REPO without one. "stray" is in no
        // workflow, so its problems name no place in the settings.
        const PluginResolution r = resolvePlugin(row.script, row.role, row.wanted, workflows, kinds);
        const PluginResolution expected{.plugin = row.plugin ? std::optional<std::string>(row.plugin) : std::nullopt,
                                        .problem = row.problem ? std::optional<std::string>(row.problem) : std::nullopt};
        EXPECT_EQ(r, expected) << row.script << " " << row.role << " " << row.wanted;
    }
}

}  // namespace workflows_test
}  // namespace velka::testing

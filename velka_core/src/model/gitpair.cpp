/*
 * Sorts a plug-in or task title into one of two halves by the words in it, and writes out the task
 * that asks for the opposite half. gitHalf gives a half or nothing, and counterpartCard takes a
 * half and picks one of two texts. The folder passed in reaches only the text about local clones.
 */
#include "model/gitpair.hpp"

#include "base/regex.hpp"
#include "base/text.hpp"

#include <vector>

namespace velka {

namespace {

// Each comma in the list ends a line of the body, and an empty text gives a blank line; string
// pieces with no comma between them join into one line. Dropping or adding a comma therefore
// changes the layout of the task.
Card localClonesCard(std::string_view clonesFolder) {
    // The literals below are joined to it with +, which needs a std::string rather than a view.
    const std::string folder(clonesFolder);
    return {
        .title = "Build a git plugin for local clones",
        .body = joinText({
            "## What needs doing",
            "Build the other half of the GitHub setup: a server that runs git itself against clones on this "
            "machine, so bots can read, change and test code rather than only read it through the API.",
            "",
            "Shell out to the git binary, and read the working copy directly. Every repository is a folder under " +
                folder +
                ", one per repository, shared by every bot — a developer writes the code and a tester checks that "
                "same checkout.",
            "",
            "Take the repository by name and resolve the path yourself; never accept an absolute path from the "
            "caller, and never read outside the repository folder. Use the GitHub token already in the vault for "
            "private repositories.",
            "",
            "Not decided: nothing.",
            "",
            "## Dev complete when",
            "- Git tools exist: clone, pull, checkout/branch, status, diff, add/commit, push.",
            "- Reading tools exist, which matter just as much: list the files in a repository or a folder within "
            "it, read a named file, and search the contents for a string. Without these a bot can clone a "
            "repository and then cannot see a single line of it.",
            "- A read is capped and says when it was cut, skips anything git ignores, and skips binaries rather "
            "than returning them as text.",
            "",
            "## What needs testing",
            "- Clone a repository into " + folder + " through the server.",
            "- List its files, then read one of them back.",
            "- Commit a change on a branch and push it.",
            "- Run status and diff against the working copy.",
            "",
            "## Testing complete when",
            "- A repository can be cloned into " + folder + ".",
            "- Its files can be listed and a named file read back.",
            "- A change can be committed on a branch and pushed.",
            "- Status and diff report what is actually in the working copy.",
        }, "\n"),
    };
}

// Takes no folder because its text names none. The headings are the same as in the other card and
// stand in the same order.
Card githubApiCard() {
    return {
        .title = "Build a GitHub API plugin",
        .body = joinText({
            "## What needs doing",
            "Build the other half of the git setup: a server that talks to the GitHub REST API, so bots can see "
            "repositories, issues and pull requests rather than only the files in a clone. Call the API with the "
            "token already in the vault.",
            "",
            "Not decided: nothing.",
            "",
            "## Dev complete when",
            "- Tools exist to list the repositories the token can see, identify who the token belongs to, read a "
            "repository and its files, list and read issues and pull requests, comment, and merge.",
            "- A tool that needs an owner defaults to the account the token belongs to rather than making the "
            "caller supply it.",
            "",
            "## What needs testing",
            "- List the repositories without supplying an owner.",
            "- Read a named repository, then its issues and its pull requests.",
            "",
            "## Testing complete when",
            "- The repositories the token can see are listed without an owner being given.",
            "- A named repository, its issues and its pull requests can be read.",
        }, "\n"),
    };
}

}  // namespace

// The order of the tests decides: "github clone" is localGit, "github issues" is githubApi, "git
// tools" is localGit and "digital" is none.
std::optional<GitHalf> gitHalf(std::string_view first, std::string_view second) {
    static const Regex cloneWords = Regex::constant(R"(\b(clone|worktree|checkout)\b)");
    // Any neighbour but a to z ends the word, so git_tools and git2 match where a plain word
    // boundary would not, while github and digit do not match.
    static const Regex gitWord = Regex::constant(R"((^|[^a-z])git([^a-z]|$))");
    // Lowered first because the patterns name only lower case letters. The space keeps the end of
    // one text from running into the start of the other.
    const std::string text = lowerUnicode(std::string(first) + " " + std::string(second));
    // Clone words win: a GitHub plug-in that clones is the local half.
    if (cloneWords.test(text)) return GitHalf::localGit;
    if (text.find("github") != std::string::npos) return GitHalf::githubApi;
    if (gitWord.test(text)) return GitHalf::localGit;
    return std::nullopt;
}

// The half given is the one that exists, so the cases are crossed: githubApi yields the task for
// local clones.
Card counterpartCard(GitHalf half, std::string_view clonesFolder) {
    switch (half) {
        case GitHalf::githubApi: return localClonesCard(clonesFolder);
        case GitHalf::localGit: return githubApiCard();
    }
    return githubApiCard();
}

}  // namespace velka

#include "model/gitpair.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace velka {
namespace gitpair_test {

TEST(GitHalf, CloneWordsThenGithubThenTheWordGit) {
    struct Case {
        std::string first;
        std::string second;
        std::optional<GitHalf> half;
    };
    const std::vector<Case> cases = {
        {"github-tools", "", GitHalf::githubApi},
        {"GitHub", "clone repos", GitHalf::localGit},
        {"git", "", GitHalf::localGit},
        {"digital", "gitter", std::nullopt},
        {"my_git", "", GitHalf::localGit},
        {"", "Build a GitHub API plugin server", GitHalf::githubApi},
        {"", "Build a git plugin for local clones", GitHalf::localGit},
        {"repo_worktree", "", std::nullopt},  // "_" is a word character: no boundary before "worktree"
        {"repo-worktree", "", GitHalf::localGit},
        {"checkouts", "GitHub", GitHalf::githubApi},    // "checkouts" is not the word "checkout"
        {"GIT-ops", "", GitHalf::localGit},
        {"legit", "", std::nullopt},
        {"git2", "", GitHalf::localGit},                // a digit ends the word "git"
        {"postmark", "Postmark", std::nullopt},
        {"", "", std::nullopt},
        {"gitlab", "", std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(gitHalf(c.first, c.second), c.half) << c.first << " / " << c.second;
    }
}

std::size_t lineCount(const std::string& text) { return std::count(text.begin(), text.end(), '\n') + 1; }

TEST(CounterpartCard, TheLocalHalfAsksForTheGithubApiCard) {
    const Card card = counterpartCard(GitHalf::localGit, "/data/repos");
    EXPECT_EQ(card.title, "Build a GitHub API plugin");
    const std::string expected = R"(## What needs doing
Build the other half of the git setup: a server that talks to the GitHub REST API, so bots can see repositories, issues and pull requests rather than only the files in a clone. Call the API with the token already in the vault.

Not decided: nothing.

## Dev complete when
- Tools exist to list the repositories the token can see, identify who the token belongs to, read a repository and its files, list and read issues and pull requests, comment, and merge.
- A tool that needs an owner defaults to the account the token belongs to rather than making the caller supply it.

## What needs testing
- List the repositories without supplying an owner.
- Read a named repository, then its issues and its pull requests.

## Testing complete when
- The repositories the token can see are listed without an owner being given.
- A named repository, its issues and its pull requests can be read.)";
    EXPECT_EQ(card.body, expected);
    EXPECT_EQ(lineCount(card.body), 16u);
    EXPECT_EQ(card.body.find("/data/repos"), std::string::npos);
}

TEST(CounterpartCard, TheGithubHalfAsksForTheLocalClonesCardNamingTheFolder) {
    const Card card = counterpartCard(GitHalf::githubApi, "/home/me/velka/repos");
    EXPECT_EQ(card.title, "Build a git plugin for local clones");
    const std::string expected = R"(## What needs doing
Build the other half of the GitHub setup: a server that runs git itself against clones on this machine, so bots can read, change and test code rather than only read it through the API.

Shell out to the git binary, and read the working copy directly. Every repository is a folder under /home/me/velka/repos, one per repository, shared by every bot — a developer writes the code and a tester checks that same checkout.

Take the repository by name and resolve the path yourself; never accept an absolute path from the caller, and never read outside the repository folder. Use the GitHub token already in the vault for private repositories.

Not decided: nothing.

## Dev complete when
- Git tools exist: clone, pull, checkout/branch, status, diff, add/commit, push.
- Reading tools exist, which matter just as much: list the files in a repository or a folder within it, read a named file, and search the contents for a string. Without these a bot can clone a repository and then cannot see a single line of it.
- A read is capped and says when it was cut, skips anything git ignores, and skips binaries rather than returning them as text.

## What needs testing
- Clone a repository into /home/me/velka/repos through the server.
- List its files, then read one of them back.
- Commit a change on a branch and push it.
- Run status and diff against the working copy.

## Testing complete when
- A repository can be cloned into /home/me/velka/repos.
- Its files can be listed and a named file read back.
- A change can be committed on a branch and pushed.
- Status and diff report what is actually in the working copy.)";
    EXPECT_EQ(card.body, expected);
    EXPECT_EQ(lineCount(card.body), 25u);
}

}  // namespace gitpair_test
}  // namespace velka

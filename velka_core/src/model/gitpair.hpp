#pragma once
// A git plug-in comes in two halves: one that works with local clones and one that talks to
// the GitHub API. These rules tell which half a plug-in is and describe the task that builds
// the other.

#include <optional>
#include <string>
#include <string_view>

namespace velka {

enum class GitHalf { localGit, githubApi };

// A task to file.
struct Card {
    std::string title;
    // Several lines joined by "\n", no line break at the end.
    std::string body;
    bool operator==(const Card&) const = default;
};

// Which half the two texts (a plug-in's id and name, or "" and a task's title) name, if any.
std::optional<GitHalf> gitHalf(std::string_view first, std::string_view second);

// The task that builds the other half; `clonesFolder` holds the board's repository clones.
Card counterpartCard(GitHalf half, std::string_view clonesFolder);

}  // namespace velka

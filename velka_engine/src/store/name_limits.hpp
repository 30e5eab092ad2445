#pragma once
// The names the store makes from ids must be names every file system takes: a bot's, skill's
// or plug-in's folder, a plug-in's module and a task's file. An id that cannot be given such
// a name, or that would share a folder with another id, is refused with a sentence before
// anything changes, in memory or on disk.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace velka::name_limits {

// The longest name of one file or folder the usual file systems take, in bytes.
inline constexpr std::size_t kNameLimit = 255;

// The longest name the store makes from an id, in bytes (names made from ids are ASCII):
// the limit of one name less room for what is added to a name later (".<pid>.w.tmp"
// while it is written, ".invalid", ".removed.<n>").
inline constexpr std::size_t kLongestName = 239;

// What kind of item an id names, for the sentence.
enum class Kind { bot, skill, plugin, script, recording };

// Whether the id is already the name of its own folder, as the store lists that kind: the
// naming rule leaves it as it is, it fits `kLongestName`, and the listing does not pass it
// over. Two such ids never share a folder, and the folder always lists under the id. A
// script's name is lower-case letters, digits and "_", other than "lib"; any other kind's is
// what `layout::safeSegment` leaves unchanged, without ".removed" (set-aside folders).
bool isOwnName(Kind kind, std::string_view id);

// Throws std::invalid_argument, "\"<id>\" is not a <kind> name" and what such a name is made
// of, unless `isOwnName`: an id is refused, never made into another name that an other id
// could share.
void requireOwnName(Kind kind, std::string_view id);

// Throws std::invalid_argument when the folder of the id (and, for a plug-in, the module in
// it) would have too long a name.
void requireFolderName(Kind kind, std::string_view id);

// Throws std::invalid_argument when two of the ids (the same id twice included) would share
// one folder. `checked` says which of them to check against all the others; the others may
// already share a folder among themselves (a board from before this rule).
void requireOwnFolders(Kind kind, const std::vector<std::string>& ids, const std::vector<bool>& checked);

// The longest file name a task with this id and number can take: the one it takes when
// another task already holds the names of both its number and its id.
std::size_t longestTaskFileName(std::string_view id, std::string_view number);

// Throws std::invalid_argument when a task with this id and number could take too long a
// file name.
void requireTaskFileName(std::string_view id, std::string_view number);

}  // namespace velka::name_limits

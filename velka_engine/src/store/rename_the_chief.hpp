#pragma once
// The former chief of staff: a board whose chief still has the old id "zad" gives it the
// current id "velka", in the bots, the tasks, the bot's folder and the stored conversations.

#include "store/store.hpp"

#include <string>

namespace velka {

// Whether it changed the board or moved the bot's folder. The conversations and the folder
// are brought across on disk here; the caller writes the board when this gives true.
bool renameTheChief(const std::string& dataFolder, Config& board);

}  // namespace velka

#pragma once
// Where the board's data folder is: the folder its store was given (see store/board_store.hpp)
// by the host that made it (the engine's start, a test); everything else asks `dataDirectory`.

#include <optional>
#include <string>

namespace velka {

// The data folder. Throws std::logic_error while no store lives.
std::string dataDirectory();
// The data folder, or none while no store lives.
std::optional<std::string> namedDataDirectory();

// Whether a file can be created and deleted in the data folder; false on any failure.
bool dataDirectoryWritable();

}  // namespace velka

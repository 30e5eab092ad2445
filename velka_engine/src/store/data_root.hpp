#pragma once
// Where the board's data folder is. The host (the engine's start, the worker, the desktop
// application) names it once during start-up; everything else asks `dataDirectory`.

#include <functional>
#include <optional>
#include <string>

namespace velka {

// Makes `folder` the current engine's data folder from now on and forgets the one read before.
void setDataRoot(std::string folder);
// The same with a function asked once, at the next `dataDirectory`.
void setDataRoot(std::function<std::string()> provider);

// The data folder. Throws std::logic_error when no host has named one yet.
std::string dataDirectory();
// The data folder, or none while no host has named one.
std::optional<std::string> namedDataDirectory();

// Whether a file can be created and deleted in the data folder; false on any failure.
bool dataDirectoryWritable();

}  // namespace velka

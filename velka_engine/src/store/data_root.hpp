#pragma once
// What the start asks of the data folder it was given before it holds the board there.

#include <string>

namespace velka {

// Whether a file can be created and deleted in the data folder; false on any failure.
bool dataDirectoryWritable(const std::string& dataFolder);

}  // namespace velka

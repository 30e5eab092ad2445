#pragma once
// Whole data folders for tests: copying a fixture folder, and a folder's files as a map of
// relative path to content, to compare with a hand-made expected folder.

#include "base/json.hpp"
#include "test_paths.hpp"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <string>

namespace velka::testing {

// Every plain file under `root` (hidden ones included, links not followed), by its path
// relative to `root` with "/" between segments.
inline std::map<std::string, std::string> filesOf(const std::filesystem::path& root) {
    namespace fs = std::filesystem;
    std::map<std::string, std::string> files;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
        if (!it->is_regular_file(/*no follow*/) || it->is_symlink()) continue;
        std::ifstream in(it->path(), std::ios::binary);
        files[fs::relative(it->path(), root).generic_string()] =
            std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    return files;
}

// The same with each file that holds JSON given in its compact form, so that a hand-made
// expected file may be laid out freely while keys, their order and values still count;
// files named in `skip` (relative paths) are left out.
inline std::map<std::string, std::string> contentsOf(const std::filesystem::path& root,
                                                     const std::set<std::string>& skip = {}) {
    std::map<std::string, std::string> out;
    for (auto& [name, bytes] : filesOf(root)) {
        if (skip.contains(name)) continue;
        const bool looksJson = !bytes.empty() && (bytes.front() == '{' || bytes.front() == '[');
        auto parsed = looksJson ? tryParseJson(bytes) : std::nullopt;
        out[name] = parsed ? dumpCompact(*parsed) : bytes;
    }
    return out;
}

// Every folder under `root`, by its relative path.
inline std::set<std::string> foldersOf(const std::filesystem::path& root) {
    namespace fs = std::filesystem;
    std::set<std::string> folders;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
        if (it->is_directory() && !it->is_symlink()) folders.insert(fs::relative(it->path(), root).generic_string());
    }
    return folders;
}

// The last change time of every plain file, to show that nothing was written.
inline std::map<std::string, std::filesystem::file_time_type> changeTimesOf(const std::filesystem::path& root) {
    namespace fs = std::filesystem;
    std::map<std::string, fs::file_time_type> times;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
        if (it->is_regular_file() && !it->is_symlink())
            times[fs::relative(it->path(), root).generic_string()] = it->last_write_time();
    }
    return times;
}

// Copies the fixture folder `from` into `to` (which may exist).
inline void copyFolder(const std::filesystem::path& from, const std::filesystem::path& to) {
    namespace fs = std::filesystem;
    fs::create_directories(to);
    fs::copy(from, to, fs::copy_options::recursive | fs::copy_options::overwrite_existing);
}

// The fixture folder of this name under the test folder.
inline std::filesystem::path fixture(const std::string& relative) {
    return std::filesystem::path(VELKA_TEST_DIR) / "fixtures" / relative;
}

}  // namespace velka::testing

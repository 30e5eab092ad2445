/*
 * Gives a test its own directory and reads and writes whole files as bytes. The folder exists from
 * construction to destruction, and its operator/ hands out the plain path strings that writeFile
 * and readFile take.
 */
#pragma once
// A fresh folder under the system's temporary folder, removed with everything in it.

#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include <unistd.h>

namespace velka::testing {

class TempFolder {
public:
    TempFolder() {
        std::random_device rd;
        _path = std::filesystem::temp_directory_path() /
                ("velka-test-" + std::to_string(::getpid()) + "-" + std::to_string(rd()));
        std::filesystem::create_directories(_path);
    }
    ~TempFolder() {
        std::error_code ec;
        // A failed removal is reported in ec and ignored, since an exception leaving a destructor
        // would end the test process.
        std::filesystem::remove_all(_path, ec);
    }
    // A copy would hold the same path, and whichever was destroyed first would delete the folder
    // under the other.
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::filesystem::path& path() const { return _path; }
    std::string str() const { return _path.string(); }
    std::string operator/(const std::string& name) const { return (_path / name).string(); }

private:
    std::filesystem::path _path;
};

inline void writeFile(const std::string& path, const std::string& bytes) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

inline std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace velka::testing

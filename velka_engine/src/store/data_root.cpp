#include "store/data_root.hpp"

#include "platform/platform.hpp"

#include <filesystem>
#include <cstdio>

namespace velka {

bool dataDirectoryWritable(const std::string& dataFolder) {
    try {
        // A forward slash on every platform: the probe is a plain text path.
        const std::string probe = dataFolder + "/.write-probe-" + std::to_string(platform::processId());
        std::error_code ec;
        // One a crash left behind goes; anything else standing there means no probe can be made.
        if (std::filesystem::is_regular_file(std::filesystem::symlink_status(probe, ec))) std::filesystem::remove(probe, ec);
        std::FILE* out = platform::createPrivateFile(probe);
        if (!out) return false;
        if (std::fclose(out) != 0) return false;
        return std::filesystem::remove(probe, ec) && !ec;
    } catch (...) {
        return false;
    }
}

}  // namespace velka

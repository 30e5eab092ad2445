#include "store/data_root.hpp"

#include "platform/engine_state.hpp"
#include "platform/platform.hpp"

#include <filesystem>
#include <cstdio>
#include <mutex>
#include <stdexcept>

namespace velka {

namespace {

struct DataRoot {
    std::mutex mutex;
    std::function<std::string()> provider;
    std::string cached;
};

DataRoot& root() {
    return EngineState::current().slot<DataRoot>();
}

}  // namespace

void setDataRoot(std::string folder) {
    setDataRoot(std::function<std::string()>([folder = std::move(folder)] { return folder; }));
}

// Each `root()` looks the slot up in the engine's state: once per call here, since every
// change of the board asks for the folder several times.
void setDataRoot(std::function<std::string()> provider) {
    DataRoot& data = root();
    std::lock_guard lock(data.mutex);
    data.provider = std::move(provider);
    data.cached.clear();
}

std::optional<std::string> namedDataDirectory() {
    DataRoot& data = root();
    std::lock_guard lock(data.mutex);
    if (!data.cached.empty()) return data.cached;
    if (!data.provider) return std::nullopt;
    data.cached = data.provider();
    return data.cached;
}

std::string dataDirectory() {
    if (auto folder = namedDataDirectory()) return std::move(*folder);
    throw std::logic_error("the data directory was read before a host set it; call setDataRoot() during startup");
}

bool dataDirectoryWritable() {
    try {
        // A forward slash on every platform: the probe is a plain text path.
        const std::string probe = dataDirectory() + "/.write-probe-" + std::to_string(platform::processId());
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

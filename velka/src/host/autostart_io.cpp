/*
 * Manages one desktop entry file whose presence is the whole state: nothing is remembered in
 * memory, so each question or change goes to the disk. `forProcess` settles which file and which
 * program, `desktopRunCommand` quotes the program, and registering wraps that command in the
 * entry's text and replaces the file.
 */
#include "host/autostart_io.hpp"

#include "base/environment.hpp"
#include "host/host_posix.hpp"
#include "store/json_files.hpp"

#include <filesystem>
#include <stdexcept>
#include <utility>

namespace velka::app {

namespace fs = std::filesystem;

namespace {

// The command is inserted unchanged, so it must already be escaped and hold no line break, which
// would start a new key.
std::string entryText(const std::string& runCommand) {
    return "[Desktop Entry]\n"
           "Type=Application\n"
           "Name=velka\n"
           "Comment=Keeps this machine working for its board\n"
           "Exec=" +
           runCommand +
           "\n"
           "Terminal=false\n"
           "X-GNOME-Autostart-enabled=true\n";
}

}  // namespace

Autostart Autostart::forProcess(const host_posix::EnvironmentReader& env,
                                const std::string& runningExecutable) {
    const fs::path config = userConfigFolder(env).value_or((fs::path(".") / ".config").string());
    // Inside an AppImage the running executable lies in a temporary mount that is gone at the next
    // login, so the image file itself is preferred.
    return Autostart((config / "autostart" / "velka.desktop").string(),
                     setAndNotEmpty(env, "APPIMAGE").value_or(runningExecutable));
}

Autostart::Autostart(std::string entryPath, std::string executable)
    : _entryPath(std::move(entryPath)), _executable(std::move(executable)) {}

std::string Autostart::desktopRunCommand(const std::string& executable) {
    // Inside the quotes '"', '`', '$' and '\' take a backslash; '%' is doubled; then the
    // entry's own string escape doubles every backslash.
    std::string quoted = "\"";
    for (char c : executable) {
        // Without the cast, bytes of non-ASCII UTF-8 would be negative where char is signed, and
        // such paths would be refused as control characters.
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
            throw std::invalid_argument("the program's path holds a control character, which a start at login cannot name.");
        if (c == '\\') {
            // One backslash becomes four: quoting makes it two, and the string escape doubles
            // each.
            quoted += "\\\\\\\\";
        } else if (c == '"' || c == '`' || c == '$') {
            // The quoting backslash is itself doubled by the string escape, so `$` is written as
            // two backslashes and `$`.
            quoted += "\\\\";
            quoted += c;
        } else if (c == '%') {
            quoted += "%%";
        } else {
            quoted += c;
        }
    }
    return quoted + "\" --background";
}

void Autostart::registerAutostart() const {
    // Everything thrown inside, including the invalid_argument for an unusable path, leaves as one
    // runtime_error with the same opening words.
    try {
        if (_executable.empty()) throw std::runtime_error("the program's own path is not known.");
        const std::string text = entryText(desktopRunCommand(_executable));
        std::error_code error;
        fs::create_directories(fs::path(_entryPath).parent_path(), error);
        if (error) throw std::runtime_error("cannot make the folder " + fs::path(_entryPath).parent_path().string() +
                                            ": " + error.message());
        writeFileAtomic(_entryPath, text, FileAccess::usual);
    } catch (const std::exception& failure) {
        throw std::runtime_error(std::string("Could not add velka to the programs started at login: ") + failure.what());
    }
}

void Autostart::removeAutostart() const {
    std::error_code error;
    fs::remove(_entryPath, error);
    if (error && error != std::errc::no_such_file_or_directory)
        throw std::runtime_error("Could not stop velka starting at login: " + _entryPath + ": " + error.message());
}

bool Autostart::autostartRegistered() const {
    std::error_code error;
    // The link itself is examined, not its target, so a dangling link still counts as registered.
    // A status that cannot be read counts as not registered.
    return fs::exists(fs::symlink_status(_entryPath, error));
}

}  // namespace velka::app

#pragma once
// The start at login: an XDG autostart entry "velka.desktop" that runs the application with
// "--background". Registered means the entry exists.

#include "host/host_posix.hpp"

#include <string>

namespace velka::app {

class Autostart {
public:
    // The entry in "$XDG_CONFIG_HOME/autostart" (else "~/.config/autostart"), running the file
    // named by "APPIMAGE" when set and not empty, else the running executable.
    static Autostart forProcess(const host_posix::EnvironmentReader& env,
                                const std::string& runningExecutable);

    Autostart(std::string entryPath, std::string executable);

    // Writes the entry with the current run command. Throws std::runtime_error with a sentence.
    void registerAutostart() const;
    // Deletes the entry; one that is not there is no failure. Throws std::runtime_error with a
    // sentence when it cannot be deleted.
    void removeAutostart() const;
    bool autostartRegistered() const;

    const std::string& entryPath() const { return _entryPath; }

    // The entry's command: the executable quoted as the desktop entry rules want, then
    // "--background". Throws std::invalid_argument for a path no entry can hold.
    static std::string desktopRunCommand(const std::string& executable);

private:
    std::string _entryPath;
    std::string _executable;
};

}  // namespace velka::app

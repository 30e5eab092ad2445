#pragma once
// The machine as the application sees it: its name, its id and a board named in the
// environment. The same rules as the engine's, so that the engine admits the application as
// this machine.

#include <memory>
#include <optional>
#include <string>

namespace velka {

class Host {
public:
    virtual ~Host() = default;
    // The name shown for this machine.
    virtual std::string machineName() const = 0;
    // The id this machine says in its hello.
    virtual std::string machineId() const = 0;
    // "VELKA_BOARD" as it is set (an empty value included); none when it is not set.
    virtual std::optional<std::string> boardFromEnvironment() const = 0;
};

// The host of the running platform.
std::unique_ptr<Host> makeHost();

// The process's one host, made by `makeHost` on first use and never replaced.
const Host& host();

}  // namespace velka

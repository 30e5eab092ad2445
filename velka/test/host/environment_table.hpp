#pragma once
// Environment variables from a table, in place of the process's own.

#include "host/host_posix.hpp"

#include <map>
#include <optional>
#include <string>

namespace velka::testing {

inline host_posix::EnvironmentReader environmentOf(std::map<std::string, std::string> variables) {
    return [variables = std::move(variables)](const char* name) -> std::optional<std::string> {
        auto it = variables.find(name);
        if (it == variables.end()) return std::nullopt;
        return it->second;
    };
}

}  // namespace velka::testing

#pragma once
// The plug-ins' Python environment as a stand-in: its "python" runs the machine's python3
// with a folder of installed modules on its path, and its "pip install" writes down what it
// was asked for and installs a bare module name as an empty module there (a name with a
// version installs nothing, as a package whose module is named otherwise would).

#include "scripts/python_env.hpp"
#include "temp_folder.hpp"

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

namespace velka::testing {

class FakeVenv {
public:
    // Made where the board's data folder `dataFolder` keeps its environment.
    explicit FakeVenv(const std::string& dataFolder) {
        const std::filesystem::path python = venvPython(dataFolder);
        _site = (python.parent_path().parent_path() / "site").string();
        _log = (python.parent_path().parent_path() / "pip.log").string();
        std::filesystem::create_directories(_site);
        writeFile(python.string(),
                  "#!/bin/sh\n"
                  "if [ \"$1\" = -m ] && [ \"$2\" = pip ]; then\n"
                  "  shift 2\n"
                  "  for spec in \"$@\"; do\n"
                  "    case \"$spec\" in -*|install) continue;; esac\n"
                  "    echo \"$spec\" >> '" + _log + "'\n"
                  "    case \"$spec\" in *[=\\<\\>]*) ;; *) : > '" + _site + "'/\"$spec\".py;; esac\n"
                  "  done\n"
                  "  exit 0\n"
                  "fi\n"
                  "PYTHONPATH='" + _site + "' exec python3 \"$@\"\n");
        std::filesystem::permissions(python, std::filesystem::perms::owner_all);
    }

    // Every specification pip was asked to install, in order.
    std::vector<std::string> installed() const {
        std::vector<std::string> out;
        std::istringstream lines(readFile(_log));
        for (std::string line; std::getline(lines, line);) out.push_back(line);
        return out;
    }

private:
    static std::string readFile(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    std::string _site;
    std::string _log;
};

}  // namespace velka::testing

#include "store/json_files.hpp"

#include "store/file_writer.hpp"
#include "store/write_plan.hpp"
#include "base/log.hpp"
#include "platform/platform.hpp"
#include "base/text.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <vector>

namespace velka {

namespace fs = std::filesystem;

namespace {

std::string baseName(const std::string& path) { return fs::path(path).filename().string(); }

std::string errnoText(int error) { return std::strerror(error); }

// The process's id never changes while it runs: asked once, not at every write. The writer's
// threads take a name of their own: a write made at once on the event loop may meet theirs on
// the same file (the writer never runs two writes of one file together).
const std::string& temporarySuffix() {
    static const std::string suffix = "." + std::to_string(platform::processId()) + ".tmp";
    static const std::string writers = "." + std::to_string(platform::processId()) + ".w.tmp";
    return onWriterThread() ? writers : suffix;
}

// A temporary file for a secret is made afresh: one a crash left behind (or anything else
// under that name) is removed first, so its rights cannot carry over.
int writeTemporary(const std::string& tmp, std::string_view bytes, FileAccess access) {
    switch (access) {
        case FileAccess::usual: return platform::writeNewFile(tmp, bytes, platform::NewFile::usual);
        case FileAccess::ownerOnly: {
            int error = platform::writeNewFile(tmp, bytes, platform::NewFile::ownerOnly);
            if (error != EEXIST) return error;
            std::error_code ignored;
            // A folder standing there is never removed for a temporary file: the write
            // fails as a plain one would.
            if (fs::is_directory(fs::symlink_status(tmp, ignored))) return EISDIR;
            fs::remove(tmp, ignored);
            return platform::writeNewFile(tmp, bytes, platform::NewFile::ownerOnly);
        }
    }
    return EINVAL;
}

void writeWhole(const std::string& tmp, const std::string& target, std::string_view bytes, FileAccess access) {
    // On disk before the rename, so even a power cut cannot leave a renamed empty file.
    const int error = writeTemporary(tmp, bytes, access);
    if (error != 0) throw FileError("could not write " + target + ": " + errnoText(error));
}

// One line of the front matter: its key and value, when the line is one of the three kept.
std::optional<std::pair<std::string, std::string>> frontMatterLine(std::string_view line) {
    for (std::string_view key : {"name", "description", "when"}) {
        if (line.size() > key.size() && line.substr(0, key.size()) == key && line[key.size()] == ':') {
            std::string value = trimJs(line.substr(key.size() + 1));
            auto isQuote = [](char c) { return c == '"' || c == '\''; };
            if (!value.empty() && isQuote(value.front())) value.erase(0, 1);
            if (!value.empty() && isQuote(value.back())) value.pop_back();
            return std::pair{std::string(key), value};
        }
    }
    return std::nullopt;
}

struct FrontMatter {
    std::vector<std::string_view> lines;  // the inner lines, line breaks removed
    std::size_t end = 0;                  // the byte after the closing "---" and its line break
};

// A "---" line at the very start, as few lines as possible, then a "---" line.
std::optional<FrontMatter> findFrontMatter(std::string_view text) {
    auto lineAt = [&text](std::size_t start, std::size_t& next) {
        std::size_t nl = text.find('\n', start);
        std::size_t stop = nl == std::string_view::npos ? text.size() : nl;
        next = nl == std::string_view::npos ? text.size() : nl + 1;
        std::string_view line = text.substr(start, stop - start);
        bool broken = nl != std::string_view::npos;
        if (broken && !line.empty() && line.back() == '\r') line.remove_suffix(1);
        return std::pair{line, broken};
    };
    std::size_t pos = 0;
    auto [first, firstBroken] = lineAt(0, pos);
    if (first != "---" || !firstBroken) return std::nullopt;
    FrontMatter fm;
    while (pos < text.size()) {
        std::size_t next = 0;
        auto [line, broken] = lineAt(pos, next);
        if (line == "---") {
            fm.end = next;
            return fm;
        }
        fm.lines.push_back(line);
        pos = next;
        if (!broken) break;
    }
    return std::nullopt;
}

}  // namespace

void writeFileAtomic(const std::string& path, std::string_view bytes, FileAccess access) {
    if (WritePlan* plan = collecting()) {
        // The folder a change makes sure of stays a step of its own: the writer orders writes by
        // their own paths only, so a write made to carry its folder would let another write
        // into that folder run before the folder exists.
        plan->push_back(FileOp{.kind = FileOp::Kind::write, .path = path, .bytes = std::string(bytes), .access = access});
        return;
    }
    const std::string tmp = path + temporarySuffix();
    try {
        writeWhole(tmp, path, bytes, access);
        const bool placed = placeInOrder(path, [&tmp, &path] {
            std::error_code ec;
            fs::rename(tmp, path, ec);
            if (ec) throw FileError("could not write " + path + ": " + ec.message());
        });
        // A newer version of the file is in place already: this one is not wanted any more.
        if (!placed) removeQuietly(tmp);
    } catch (...) {
        std::error_code ignored;
        fs::remove(tmp, ignored);
        throw;
    }
}

void writeJson(const std::string& path, const Json& value, FileAccess access) {
    writeFileAtomic(path, dumpFile(value), access);
}

std::string readTextFile(const std::string& path) {
    std::FILE* f = platform::openRegularFile(path);
    if (!f) {
        const int error = errno;
        throw FileError("could not read " + path + ": " + (error ? errnoText(error) : std::string("it is not a regular file")));
    }
    std::string out;
    char buf[65536];
    std::size_t n = 0;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
    bool failed = std::ferror(f) != 0;
    int error = errno;
    std::fclose(f);
    if (failed) throw FileError("could not read " + path + ": " + errnoText(error));
    return out;
}

std::optional<std::string> readFileIfAny(const std::string& path) {
    try {
        return readTextFile(path);
    } catch (...) {
        return std::nullopt;
    }
}

Json readJson(const std::string& path) {
    std::string text = readTextFile(path);
    constexpr std::string_view bom = "\xEF\xBB\xBF";
    std::string_view body(text);
    if (body.substr(0, bom.size()) == bom) body.remove_prefix(bom.size());
    // The parser would skip a further mark by itself; only one belongs before the JSON.
    if (body.substr(0, bom.size()) == bom) {
        throw JsonParseError("the text is not valid JSON: it begins with a second byte order mark");
    }
    return parseJson(body);
}

std::optional<Json> readJsonObject(const std::string& path) {
    Json value = readJson(path);
    if (!value.is_object()) return std::nullopt;
    return value;
}

void quarantine(const std::string& path, std::string_view reason) {
    const std::string base = baseName(path);
    std::error_code ec;
    fs::rename(path, path + ".invalid", ec);
    if (ec) {
        warn(base + " was invalid and could not be backed up");
        return;
    }
    warn(base + " was invalid (" + std::string(reason) + "); kept a copy alongside it");
}

bool existsChecked(const std::filesystem::path& path) {
    std::error_code ec;
    std::filesystem::file_status status = std::filesystem::symlink_status(path, ec);
    if (ec && ec != std::errc::no_such_file_or_directory && ec != std::errc::not_a_directory) {
        throw FileError("could not check " + path.string() + ": " + ec.message());
    }
    return std::filesystem::exists(status);
}

void removeQuietly(const std::string& path) {
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
}

std::string joinPath(const std::string& folder, std::string_view name) {
    // A relative name onto a named folder is plain joining: the path type would split both
    // into parts first, at every change of the board.
    if (!folder.empty() && !name.empty() && name.front() != '/') {
        std::string joined;
        joined.reserve(folder.size() + 1 + name.size());
        joined += folder;
        if (joined.back() != '/') joined += '/';
        joined += name;
        return joined;
    }
    return (std::filesystem::path(folder) / std::string(name)).string();
}

bool isFolder(const std::filesystem::path& path) {
    std::error_code ec;
    return std::filesystem::is_directory(std::filesystem::symlink_status(path, ec));
}

void setAside(const std::string& path) {
    try {
        std::string candidate = path + ".removed";
        for (int counter = 2;; ++counter) {
            // A dangling link still takes the name.
            if (!fs::exists(fs::symlink_status(candidate))) break;
            candidate = path + ".removed." + std::to_string(counter);
        }
        fs::rename(path, candidate);
    } catch (const fs::filesystem_error& e) {
        warn("could not set aside " + baseName(path) + ": " + e.code().message());
    } catch (const std::exception& e) {
        warn("could not set aside " + baseName(path) + ": " + e.what());
    }
}

std::map<std::string, std::string> readFrontMatter(std::string_view text) {
    std::map<std::string, std::string> out;
    auto fm = findFrontMatter(text);
    if (!fm) return out;
    for (std::string_view line : fm->lines) {
        if (auto entry = frontMatterLine(trimJs(line))) out[entry->first] = entry->second;
    }
    return out;
}

std::string withoutFrontMatter(std::string_view text) {
    auto fm = findFrontMatter(text);
    return trimJs(fm ? text.substr(fm->end) : text);
}

}  // namespace velka

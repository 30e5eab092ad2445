// Plug-in, skill and bot folders: one folder per item, named by the safe segment of its id.

#include "store/persistence.hpp"

#include "store/json_files.hpp"
#include "store/board_store.hpp"
#include "store/layout.hpp"
#include "store/name_limits.hpp"
#include "store/write_plan.hpp"
#include "base/log.hpp"
#include "base/text.hpp"

#include <exception>
#include <filesystem>
#include <set>

namespace velka::persistence {

namespace fs = std::filesystem;

namespace {

bool isFile(const std::string& path) {
    std::error_code ec;
    return fs::is_regular_file(path, ec);
}

// Well-formed UTF-8: no stray continuation bytes, no overlong forms, no surrogates, nothing
// above U+10FFFF.
bool isUtf8(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        auto byte = static_cast<unsigned char>(text[i]);
        std::size_t extra = 0;
        char32_t code = 0;
        char32_t least = 0;
        if (byte < 0x80) {
            ++i;
            continue;
        } else if ((byte & 0xE0) == 0xC0) {
            extra = 1, code = byte & 0x1F, least = 0x80;
        } else if ((byte & 0xF0) == 0xE0) {
            extra = 2, code = byte & 0x0F, least = 0x800;
        } else if ((byte & 0xF8) == 0xF0) {
            extra = 3, code = byte & 0x07, least = 0x10000;
        } else {
            return false;
        }
        if (i + extra >= text.size()) return false;
        for (std::size_t k = 1; k <= extra; ++k) {
            auto next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0) != 0x80) return false;
            code = (code << 6) | (next & 0x3F);
        }
        if (code < least || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return false;
        i += extra + 1;
    }
    return true;
}

// The front matter keeps each value on one line, and its reader strips one quote character
// from each end. A line break becomes a space; a value that begins or ends with a quote is
// wrapped in double quotes so that it reads back unchanged.
std::string frontMatterValue(std::string_view value) {
    std::string out;
    out.reserve(value.size());
    for (std::size_t i = 0; i < value.size(); ++i) {
        char c = value[i];
        if (c == '\r' || c == '\n') {
            if (c == '\r' && i + 1 < value.size() && value[i + 1] == '\n') ++i;
            out += ' ';
        } else if (value.substr(i, 3) == "\u2028" || value.substr(i, 3) == "\u2029") {
            out += ' ';
            i += 2;
        } else {
            out += c;
        }
    }
    auto isQuote = [](char c) { return c == '"' || c == '\''; };
    if (!out.empty() && (isQuote(out.front()) || isQuote(out.back()))) out = "\"" + out + "\"";
    return out;
}

std::vector<std::string> whenEntries(const std::string& line) {
    std::vector<std::string> entries;
    std::size_t start = 0;
    while (start <= line.size()) {
        std::size_t comma = line.find(',', start);
        std::size_t stop = comma == std::string::npos ? line.size() : comma;
        std::string piece = trimJs(std::string_view(line).substr(start, stop - start));
        if (!piece.empty()) entries.push_back(std::move(piece));
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    return entries;
}

// Sets aside every listed folder of `root` that is not in `kept` and holds `marker`: a folder
// without it is not one of ours to move.
// Runs once the folders' files written before it are on disk.
void setAsideOthers(const std::string& root, const std::set<std::string>& kept, const std::string& marker) {
    whenWritten([root, kept, marker] {
        for (const auto& name : layout::entries(root, layout::EntryKind::folders)) {
            if (kept.contains(name)) continue;
            const std::string folder = joinPath(root, name);
            if (isFile(joinPath(folder, marker))) setAside(folder);
        }
    });
}

}  // namespace

// ---- plug-ins ----

std::vector<PluginRecord> readPlugins(Store& store) {
    const std::string root = layout::pluginRoot(store.dataRoot());
    std::vector<PluginRecord> plugins;
    for (const auto& name : layout::entries(root, layout::EntryKind::folders)) {
        const std::string path = joinPath(joinPath(root, name), "server.json");
        if (!isFile(path)) continue;
        try {
            auto object = readJsonObject(path);
            if (!object) {
                quarantine(path, "not a JSON object");
                continue;
            }
            plugins.push_back(PluginRecord::fromJson(*object, name));
        } catch (const std::exception& e) {
            quarantine(path, e.what());
        }
    }
    return plugins;
}

void writePlugin(Store& store, const Config& config) {
    const std::string root = layout::pluginRoot(store.dataRoot());
    layout::ensureDirectory(root);
    std::set<std::string> kept;
    for (const auto& plugin : config.plugins) {
        std::string folderName = layout::safeSegment(plugin.id);
        if (folderName != layout::moduleId(folderName)) {
            warn("plugin id " + folderName +
                 " is not a Python module name; a generated server under it could not be imported by "
                 "its tests");
        }
        kept.insert(folderName);
        const std::string folder = layout::pluginDirectory(store.dataRoot(), plugin.id);
        layout::ensureDirectory(folder);
        writeJson(joinPath(folder, "server.json"), plugin.toJson());
    }
    setAsideOthers(root, kept, "server.json");
}

// ---- skills ----

std::string skillFileText(const StoredSkill& skill) {
    std::string text = "---\n";
    text += "name: " + frontMatterValue(skill.name) + "\n";
    text += "description: " + frontMatterValue(skill.description) + "\n";
    if (!skill.when.empty()) {
        std::string joinedWhen;
        for (std::size_t i = 0; i < skill.when.size(); ++i) {
            if (i > 0) joinedWhen += ", ";
            joinedWhen += skill.when[i];
        }
        text += "when: " + frontMatterValue(joinedWhen) + "\n";
    }
    text += "---\n\n";
    text += trimJs(skill.body) + "\n";
    return text;
}

StoredSkill skillFromFile(const std::string& folderName, const std::string& text) {
    auto frontMatter = readFrontMatter(text);
    auto value = [&](const char* key) {
        auto it = frontMatter.find(key);
        return it == frontMatter.end() ? std::string() : it->second;
    };
    std::string name = value("name");
    return StoredSkill{
        .id = folderName,
        .name = name.empty() ? folderName : name,
        .description = value("description"),
        .when = whenEntries(value("when")),
        .body = trimJs(withoutFrontMatter(text)),
    };
}

std::vector<StoredSkill> readSkills(Store& store) {
    const std::string root = layout::skillsRoot(store.dataRoot());
    std::vector<StoredSkill> skills;
    for (const auto& name : layout::entries(root, layout::EntryKind::folders)) {
        const std::string path = joinPath(joinPath(root, name), "SKILL.md");
        if (!isFile(path)) continue;
        // A skill is a person's hand-edited text: one that cannot be read is skipped and left
        // where it is.
        try {
            std::string text = readTextFile(path);
            if (!isUtf8(text)) continue;
            skills.push_back(skillFromFile(name, text));
        } catch (const std::exception&) {
        }
    }
    return skills;
}

void writeSkills(Store& store, const Config& config) {
    const std::string root = layout::skillsRoot(store.dataRoot());
    layout::ensureDirectory(root);
    std::set<std::string> kept;
    for (const auto& skill : config.skills) {
        kept.insert(layout::safeSegment(skill.id));
        const std::string folder = layout::skillDirectory(store.dataRoot(), skill.id);
        layout::ensureDirectory(folder);
        writeFileAtomic(joinPath(folder, "SKILL.md"), skillFileText(skill));
    }
    setAsideOthers(root, kept, "SKILL.md");
}

// ---- bots ----

void writeBotFolders(Store& store, const Config& config) {
    layout::ensureDirectory(layout::botsRoot(store.dataRoot()));
    // A bot whose folder cannot be made (an id too long for a folder name, from a board made
    // before such ids were refused) must not keep the board from loading or the other bots
    // from being saved: it is warned about and the rest is served.
    for (const auto& bot : config.bots) {
        // Known before any write is tried, so a change written later, off the event loop,
        // does not fail on it either.
        if (layout::safeSegment(bot.id).size() > name_limits::kNameLimit) {
            warn("could not make a bot's folder; that bot keeps no notes or logs: its id is too long for a folder name");
            continue;
        }
        try {
            layout::ensureDirectory(layout::botDirectory(store.dataRoot(), bot.id));
        } catch (const std::exception& e) {
            warn(std::string("could not make a bot's folder; that bot keeps no notes or logs: ") + e.what());
        }
    }
}

}  // namespace velka::persistence

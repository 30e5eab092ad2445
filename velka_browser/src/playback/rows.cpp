#include "playback/rows.hpp"

#include "base/regex.hpp"
#include "base/text.hpp"
#include "playback/paths.hpp"
#include "store/json_files.hpp"
#include "store/layout.hpp"

#include <filesystem>
#include <unordered_map>

namespace fs = std::filesystem;

namespace velka::browser {

using paths::namedBy;
using paths::newestMatching;
using paths::writtenBy;

namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

std::string_view withoutMark(std::string_view text) {
    if (text.substr(0, kByteOrderMark.size()) == kByteOrderMark) text.remove_prefix(kByteOrderMark.size());
    return text;
}

bool isNote(std::string_view key) { return key.substr(0, 2) == "__"; }

std::string lowerAscii(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

std::optional<std::size_t> wholeIndex(std::string_view part) {
    if (part.empty() || part.size() > 18) return std::nullopt;
    std::size_t n = 0;
    for (char c : part) {
        if (c < '0' || c > '9') return std::nullopt;
        n = n * 10 + static_cast<std::size_t>(c - '0');
    }
    return n;
}

// The plain text of a value inside an example: texts without quotes, objects as their entries.
std::string plainText(const Json& value) {
    switch (value.type()) {
        case Json::value_t::null: return "null";
        case Json::value_t::string: return value.get<std::string>();
        case Json::value_t::object: {
            std::vector<std::string> entries;
            for (const auto& [key, item] : value.items()) entries.push_back(key + ": " + plainText(item));
            return "{" + joinText(entries, ", ") + "}";
        }
        case Json::value_t::array: {
            std::vector<std::string> items;
            for (const auto& item : value) items.push_back(plainText(item));
            return "[" + joinText(items, ", ") + "]";
        }
        default: return detail::_jsString(value);
    }
}

void allowedOrRefuse(const std::string& dataFolder, const std::string& file, const LoadRecordings& recordings) {
    std::error_code ec;
    const fs::path resolved = fs::weakly_canonical(fs::path(file), ec);
    const std::string& root = dataFolder;
    if (!ec && !root.empty() && layout::isInside(root, resolved.string())) return;
    if (!ec && recordings) {
        for (const auto& recording : recordings()) {
            if (!recording.saveTo || recording.saveTo->empty()) continue;
            if (namedBy(resolved, writtenBy(dataFolder, recording.id, *recording.saveTo))) return;
        }
    }
    throw RowsError(file + " is neither in the data folder nor a file a recording writes, so it is not read.");
}

}  // namespace

Json FileField::toJson() const { return Json{{"name", name}, {"example", example}}; }

Json FilePeek::toJson() const {
    Json list = Json::array();
    for (const auto& f : fields) list.push_back(f.toJson());
    return Json{{"file", file}, {"rows", rows}, {"fields", std::move(list)}};
}

Json parseCsv(std::string_view input) {
    const std::string_view text = withoutMark(input);
    std::vector<std::vector<std::string>> rows;
    std::vector<std::string> row;
    std::string cell;
    bool quoted = false;
    const auto endRow = [&] {
        row.push_back(std::move(cell));
        cell.clear();
        if (row.size() > 1 || !row.front().empty()) rows.push_back(std::move(row));
        row.clear();
    };
    const std::size_t size = text.size();
    for (std::size_t i = 0; i < size; ++i) {
        const char c = text[i];
        if (quoted) {
            if (c == '"') {
                if (i + 1 < size && text[i + 1] == '"') {
                    cell += '"';
                    ++i;
                } else {
                    quoted = false;
                }
            } else {
                // Runs of ordinary characters are copied at once.
                std::size_t j = i;
                while (j < size && text[j] != '"') ++j;
                cell.append(text.data() + i, j - i);
                i = j - 1;
            }
            continue;
        }
        switch (c) {
            case '"': quoted = true; break;
            case ',':
                row.push_back(std::move(cell));
                cell.clear();
                break;
            case '\r':
                endRow();
                if (i + 1 < size && text[i + 1] == '\n') ++i;
                break;
            case '\n': endRow(); break;
            default: {
                std::size_t j = i;
                while (j < size && text[j] != '"' && text[j] != ',' && text[j] != '\r' && text[j] != '\n') ++j;
                cell.append(text.data() + i, j - i);
                i = j - 1;
            }
        }
    }
    if (!cell.empty() || !row.empty()) endRow();
    Json out = Json::array();
    if (rows.empty()) return out;
    // A header name used twice keeps its first place and takes the later column's value.
    const auto& header = rows.front();
    std::vector<std::string> names;
    std::vector<std::size_t> slotOf(header.size());
    std::unordered_map<std::string, std::size_t> seen;
    for (std::size_t column = 0; column < header.size(); ++column) {
        auto [it, fresh] = seen.emplace(header[column], names.size());
        if (fresh) names.push_back(header[column]);
        slotOf[column] = it->second;
    }
    std::vector<const std::string*> values(names.size());
    static const std::string kEmpty;
    auto& list = out.get_ref<Json::array_t&>();
    list.reserve(rows.size() - 1);
    for (std::size_t r = 1; r < rows.size(); ++r) {
        auto& cells = rows[r];
        std::fill(values.begin(), values.end(), &kEmpty);
        for (std::size_t column = 0; column < header.size(); ++column)
            if (column < cells.size()) values[slotOf[column]] = &cells[column];
        Json object = Json::object();
        auto& entries = object.get_ref<Json::object_t&>();
        entries.reserve(names.size());
        for (std::size_t slot = 0; slot < names.size(); ++slot)
            entries.emplace_back(names[slot], values[slot] == &kEmpty ? Json(std::string())
                                                                      : Json(std::move(*const_cast<std::string*>(values[slot]))));
        list.push_back(std::move(object));
    }
    return out;
}

Json readRowsFile(const std::string& path) {
    const std::string text = readTextFile(path);
    if (lowerAscii(fs::path(path).extension().string()) == ".csv") {
        if (!isValidUtf8(text)) throw JsonParseError(path + " is not UTF-8 text.");
        return parseCsv(text);
    }
    return parseJson(withoutMark(text));
}

std::optional<Json> dig(const Json& value, std::string_view path) {
    const Json* current = &value;
    std::size_t start = 0;
    while (true) {
        const auto end = path.find('.', start);
        const std::string_view part = path.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        if (current->is_array()) {
            const auto index = wholeIndex(part);
            if (!index || *index >= current->size()) return std::nullopt;
            current = &(*current)[*index];
        } else if (current->is_object()) {
            auto it = current->find(std::string(part));
            if (it == current->end()) return std::nullopt;
            current = &*it;
        } else {
            return std::nullopt;
        }
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    return *current;
}

Json _named(const Json& object) {
    Json out = Json::object();
    if (!object.is_object()) return out;
    for (const auto& [key, value] : object.items())
        if (!isNote(key)) out[key] = value;
    return out;
}

std::optional<Json> rowsIn(const Json& decoded, const std::optional<std::string>& path) {
    if (path && !path->empty()) return dig(decoded, *path);
    if (auto data = dig(decoded, "data")) {
        if (data->is_array()) return data;
        if (data->is_object()) {
            std::vector<std::string> keys;
            for (const auto& [key, value] : data->items())
                if (!isNote(key) && value.is_array()) keys.push_back(key);
            if (keys.size() == 1) return (*data)[keys.front()];
            if (keys.size() > 1)
                throw RowsError("that file holds more than one list (" + joinText(keys, ", ") + "). Say which one to work through.");
        }
    }
    if (decoded.is_array()) return decoded;
    return std::nullopt;
}

std::string _example(const Json& value) {
    if (value.is_null()) return "";
    if (value.is_array()) {
        if (value.empty()) return "";
        return _example(value.front()) + " (+" + std::to_string(value.size() - 1) + ")";
    }
    static const Regex blanks = Regex::constant(R"(\s+)");
    std::string text = trimJs(blanks.replace(plainText(value), " "));
    if (utf16Length(text) > 70) text = utf16Cut(text, 69) + "…";
    return text;
}

FilePeek peek(const std::string& dataFolder, std::string_view pattern, const std::optional<std::string>& path,
              const LoadRecordings& recordings) {
    const std::string file = newestMatching(pattern).value_or(std::string(pattern));
    allowedOrRefuse(dataFolder, file, recordings);
    const Json decoded = readRowsFile(file);
    const auto rows = rowsIn(decoded, path);
    if (!rows || !rows->is_array()) {
        std::string why = file + " does not hold a list of rows";
        if (path && !path->empty()) why += " at \"" + *path + "\"";
        throw RowsError(why + ". A file written by another recording keeps them under \"data\".");
    }
    FilePeek out;
    out.file = file;
    out.rows = static_cast<std::int64_t>(rows->size());
    std::size_t looked = 0;
    for (const auto& row : *rows) {
        if (looked++ == 20) break;
        if (!row.is_object()) continue;
        for (const auto& [key, value] : row.items()) {
            if (isNote(key)) continue;
            const bool known = std::any_of(out.fields.begin(), out.fields.end(), [&](const FileField& f) { return f.name == key; });
            if (!known) out.fields.push_back({key, _example(value)});
        }
    }
    return out;
}

std::optional<std::string> newestFrom(const std::string& dataFolder, const std::string& recordingId,
                                      const LoadRecording& load) {
    if (!load) return std::nullopt;
    auto recording = load(recordingId);
    if (!recording || !recording->saveTo || recording->saveTo->empty()) return std::nullopt;
    return newestMatching(writtenBy(dataFolder, recording->id, *recording->saveTo));
}

}  // namespace velka::browser

#pragma once
// The one JSON type of the system and the helpers every reader and writer shares.

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace velka {

using Json = nlohmann::ordered_json;

// Outside input nested deeper than this is refused: copying and dumping recurse.
inline constexpr int kMaxJsonDepth = 64;

// A value of the wrong JSON type met by a strict reader; the sentence names the key.
class TypeError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Text that is not JSON, or JSON nested too deep; the sentence says which.
class JsonParseError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Parses outside input with the depth limit; throws JsonParseError.
Json parseJson(std::string_view text);
// The same, giving none for text that cannot be read.
std::optional<Json> tryParseJson(std::string_view text);

// Compact form, no blanks between tokens (the wire form).
std::string dumpCompact(const Json& value);
// The file form: two spaces per level and a final line break.
std::string dumpFile(const Json& value);

// The value under `key` when `object` is an object that has it; null counts as absent.
const Json* field(const Json& object, std::string_view key);

// The value under `key`, or a null value when it is absent (null counts as absent).
const Json& valueAt(const Json& object, std::string_view key);
// Throws the TypeError of a strict reader: "\"key\" should be <expected>, not <type>".
[[noreturn]] void throwWrongType(std::string_view key, std::string_view expected, const Json& got);
// A key that must be a list when present: the list, or nullptr when absent or null;
// another JSON type throws TypeError.
const Json* strictList(const Json& object, std::string_view key);

// Strict readers: absent or null gives the default, another JSON type throws TypeError.
std::string strictText(const Json& object, std::string_view key, std::string_view fallback = "");
std::optional<std::string> strictOptText(const Json& object, std::string_view key);
bool strictBool(const Json& object, std::string_view key, bool fallback = false);

// Lenient readers: absent, null or another JSON type gives the default.
std::string textOr(const Json& object, std::string_view key, std::string_view fallback = "");
std::optional<std::string> optText(const Json& object, std::string_view key);
// A text that is present and not empty, else none.
std::optional<std::string> nonEmptyText(const Json& object, std::string_view key);
// True only for the JSON value true.
bool isTrue(const Json& object, std::string_view key);
// The boolean when the value is a boolean, else the default.
bool boolOr(const Json& object, std::string_view key, bool fallback);
// The list when the value is a list, else an empty list.
const Json& listOr(const Json& object, std::string_view key);
// The object when the value is an object, else an empty object.
const Json& objectOr(const Json& object, std::string_view key);
// The texts of a list value, skipping elements that are not texts.
std::vector<std::string> textsOf(const Json& list);

// The JSON form of a list of texts.
Json toJsonList(const std::vector<std::string>& texts);

// The value under `key` as it was read (null when absent), for records that keep a field
// they do not interpret.
Json keptAsRead(const Json& object, std::string_view key);

// A text, or null when there is none.
inline Json textOrNull(const std::optional<std::string>& text) { return text ? Json(*text) : Json(nullptr); }

// The JSON form of a list of records.
template <typename T>
Json listJson(const std::vector<T>& items) {
    Json out = Json::array();
    for (const T& item : items) out.push_back(item.toJson());
    return out;
}

// Short names of JSON types for error sentences ("text", "number", ...).
std::string jsonTypeName(const Json& value);

}  // namespace velka

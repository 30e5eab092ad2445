/*
 * Reads outside text into Json and gives callers one shared way to pick values out of it.
 * parseJson measures the nesting before the library parses, so recursive work on the result stays
 * within kMaxJsonDepth. Apart from keptAsRead, the readers that take a key build on field, which
 * treats a missing key, a null and a non-object alike; the strict ones then throw TypeError on
 * another type, the lenient ones fall back.
 */
#include "base/json.hpp"

namespace velka {

namespace {

const Json& emptyList() {
    // Held for the life of the process, because listOr hands out a reference to it and a temporary
    // would dangle.
    static const Json value = Json::array();
    return value;
}

const Json& emptyObject() {
    static const Json value = Json::object();
    return value;
}

}  // namespace

namespace {

// Whether a list or object of the text opens inside `kMaxJsonDepth` others, brackets inside
// texts left aside. One pass over the bytes: the library's parser with a callback, the other
// way to see the depth, looks through the whole of a list each time one of its objects ends,
// which makes a list of many objects take time in the square of its length.
bool nestedTooDeep(std::string_view text) {
    int depth = 0;
    bool inText = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (inText) {
            // Steps over the escaped character, so the quote in \" does not end the text.
            if (c == '\\') ++i;
            else if (c == '"') inText = false;
            continue;
        }
        switch (c) {
            case '"': inText = true; break;
            case '[':
            case '{':
                // Depth counts the lists and objects already open: the 64th nested bracket passes
                // and the 65th is refused.
                if (depth >= kMaxJsonDepth) return true;
                ++depth;
                break;
            case ']':
            case '}':
                // A stray closing bracket must not take the count below zero, or later nesting
                // would be undercounted; the parser refuses the bracket itself.
                if (depth > 0) --depth;
                break;
            default: break;
        }
    }
    return false;
}

}  // namespace

Json parseJson(std::string_view text) {
    // Runs first, so text that is both too deep and malformed is reported as too deep.
    if (nestedTooDeep(text)) throw JsonParseError("the JSON is nested more than 64 levels deep");
    try {
        return Json::parse(text.begin(), text.end());
    } catch (const Json::exception& e) {
        // Library exceptions become JsonParseError, the one type tryParseJson catches.
        throw JsonParseError(std::string("the text is not valid JSON: ") + e.what());
    }
}

std::optional<Json> tryParseJson(std::string_view text) {
    try {
        return parseJson(text);
    } catch (const JsonParseError&) {
        return std::nullopt;
    }
}

std::string dumpCompact(const Json& value) {
    // Bytes that are not valid UTF-8 are written as the replacement character, where the library's
    // default would throw. Other non-ASCII text stays unescaped.
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::string dumpFile(const Json& value) {
    return value.dump(2, ' ', false, Json::error_handler_t::replace) + "\n";
}

const Json* field(const Json& object, std::string_view key) {
    if (!object.is_object()) return nullptr;
    auto it = object.find(key);
    if (it == object.end() || it->is_null()) return nullptr;
    // The pointer goes into `object` itself and holds only while that value lives unchanged.
    return &*it;
}

std::string jsonTypeName(const Json& value) {
    switch (value.type()) {
        case Json::value_t::null: return "null";
        case Json::value_t::object: return "object";
        case Json::value_t::array: return "list";
        case Json::value_t::string: return "text";
        case Json::value_t::boolean: return "boolean";
        // The library's three number kinds share one name, as JSON text has one number type.
        case Json::value_t::number_integer:
        case Json::value_t::number_unsigned:
        case Json::value_t::number_float: return "number";
        case Json::value_t::binary: return "binary";
        case Json::value_t::discarded: return "discarded";
    }
    return "unknown";
}

const Json& valueAt(const Json& object, std::string_view key) {
    // One shared null, so the returned reference outlives the call.
    static const Json null;
    const Json* v = field(object, key);
    return v ? *v : null;
}

void throwWrongType(std::string_view key, std::string_view expected, const Json& got) {
    throw TypeError("\"" + std::string(key) + "\" should be " + std::string(expected) + ", not " +
                    jsonTypeName(got));
}

const Json* strictList(const Json& object, std::string_view key) {
    const Json* v = field(object, key);
    if (!v) return nullptr;
    if (!v->is_array()) throwWrongType(key, "a list", *v);
    return v;
}

std::string strictText(const Json& object, std::string_view key, std::string_view fallback) {
    const Json* v = field(object, key);
    if (!v) return std::string(fallback);
    if (!v->is_string()) throwWrongType(key, "a text", *v);
    return v->get<std::string>();
}

std::optional<std::string> strictOptText(const Json& object, std::string_view key) {
    const Json* v = field(object, key);
    if (!v) return std::nullopt;
    if (!v->is_string()) throwWrongType(key, "a text", *v);
    return v->get<std::string>();
}

bool strictBool(const Json& object, std::string_view key, bool fallback) {
    const Json* v = field(object, key);
    if (!v) return fallback;
    if (!v->is_boolean()) throwWrongType(key, "true or false", *v);
    return v->get<bool>();
}

std::string textOr(const Json& object, std::string_view key, std::string_view fallback) {
    const Json* v = field(object, key);
    if (!v || !v->is_string()) return std::string(fallback);
    return v->get<std::string>();
}

std::optional<std::string> optText(const Json& object, std::string_view key) {
    const Json* v = field(object, key);
    if (!v || !v->is_string()) return std::nullopt;
    return v->get<std::string>();
}

std::optional<std::string> nonEmptyText(const Json& object, std::string_view key) {
    auto text = optText(object, key);
    if (text && text->empty()) return std::nullopt;
    return text;
}

bool isTrue(const Json& object, std::string_view key) {
    const Json* v = field(object, key);
    // The number 1 and the text "true" both give false.
    return v && v->is_boolean() && v->get<bool>();
}

bool boolOr(const Json& object, std::string_view key, bool fallback) {
    const Json* v = field(object, key);
    if (!v || !v->is_boolean()) return fallback;
    return v->get<bool>();
}

const Json& listOr(const Json& object, std::string_view key) {
    const Json* v = field(object, key);
    // Refers into `object` or to the shared empty list without copying, so `object` must outlive
    // the use of the result.
    return v && v->is_array() ? *v : emptyList();
}

const Json& objectOr(const Json& object, std::string_view key) {
    const Json* v = field(object, key);
    return v && v->is_object() ? *v : emptyObject();
}

std::vector<std::string> textsOf(const Json& list) {
    std::vector<std::string> out;
    if (!list.is_array()) return out;
    for (const auto& item : list)
        if (item.is_string()) out.push_back(item.get<std::string>());
    return out;
}

Json toJsonList(const std::vector<std::string>& texts) {
    Json out = Json::array();
    for (const auto& t : texts) out.push_back(t);
    return out;
}

Json keptAsRead(const Json& object, std::string_view key) {
    if (!object.is_object()) return nullptr;
    auto it = object.find(key);
    // A value of any type is copied unchanged; an absent key and a stored null both come out as
    // null.
    return it == object.end() ? Json(nullptr) : *it;
}

}  // namespace velka

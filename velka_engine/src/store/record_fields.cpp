#include "store/record_fields.hpp"

#include "store/store.hpp"

#include <algorithm>
#include <string_view>

namespace velka::record_fields {

const Json* Reader::find(const char* key) const {
    auto it = _fields.find(key);
    return it == _fields.end() ? nullptr : &*it;
}

void Reader::operator()(const char* key, std::string& target) const {
    if (const Json* value = find(key); value && value->is_string()) target = value->get<std::string>();
}

void Reader::operator()(const char* key, bool& target) const {
    if (const Json* value = find(key); value && value->is_boolean()) target = value->get<bool>();
}

namespace {

template <class Optional>
void readOptional(const Json* value, Optional& target) {
    if (!value) return;
    if (value->is_string()) target = value->get<std::string>();
    else target.reset();
}

// Whether an optional text stands in its record's JSON at all (as itself, or as null).
template <class Optional>
bool standsIn(const Optional& value, WhenNone whenNone) {
    switch (whenNone) {
        case WhenNone::null: return true;
        case WhenNone::omitted: return value && !value->empty();
        case WhenNone::absent: return value.has_value();
    }
    return false;
}

template <class Optional>
void writeOptional(Json& out, const char* key, const Optional& value, WhenNone whenNone) {
    if (!standsIn(value, whenNone)) return;
    if (value) out[key] = *value;
    else out[key] = nullptr;
}

Json commentsJson(const std::vector<StoredComment>& comments) {
    Json list = Json::array();
    for (const auto& comment : comments) list.push_back(comment.toJson());
    return list;
}

}  // namespace

void Reader::operator()(const char* key, std::optional<std::string>& target, WhenNone) const {
    readOptional(find(key), target);
}

void Reader::operator()(const char* key, OptionalText& target, WhenNone) const { readOptional(find(key), target); }

void Reader::operator()(const char* key, Json& target) const {
    if (const Json* value = find(key)) target = *value;
}

void Reader::operator()(const char* key, std::vector<StoredComment>& target) const {
    if (const Json* value = find(key); value && value->is_array()) target = commentsFrom(*value);
}

void Reader::operator()(const char* key, TextMap& target) const {
    if (_references == References::ignored) return;
    if (const Json* value = find(key)) target = TextMap::fromJson(*value);
}

void Reader::operator()(const char* key, VaultRef<std::optional<std::string>> target) const {
    if (_references == References::ignored) return;
    readOptional(find(key), target.key);
}

void Writer::operator()(const char* key, const std::optional<std::string>& value, WhenNone whenNone) const {
    writeOptional(_out, key, value, whenNone);
}

void Writer::operator()(const char* key, const OptionalText& value, WhenNone whenNone) const {
    writeOptional(_out, key, value, whenNone);
}

void Writer::operator()(const char* key, const std::vector<StoredComment>& comments) const {
    _out[key] = commentsJson(comments);
}

void Writer::operator()(const char* key, const TextMap& references) const {
    if (_referencesAs) _referencesAs(_out);
    else _out[key] = references.toJson();
}

void Writer::operator()(const char* key, VaultRef<const std::optional<std::string>> reference) const {
    if (_referencesAs) _referencesAs(_out);
    else writeOptional(_out, key, reference.key, WhenNone::absent);
}

// ---- the file's text ----

namespace {

// A JSON string as `dumpFile` prints it. Text of plain printable ASCII, most of what a board
// holds, is copied as it is; anything else is printed by the JSON library itself, so escapes and
// the replacement of bytes that are not UTF-8 stay exactly its own.
void appendString(std::string& out, std::string_view text) {
    const bool plain = std::all_of(text.begin(), text.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte >= 0x20 && byte < 0x7f && c != '"' && c != '\\';
    });
    if (!plain) {
        out += dumpCompact(Json(text));
        return;
    }
    out += '"';
    out += text;
    out += '"';
}

// A value one level inside the file's object, indented as `dumpFile` indents it there. A JSON
// text holds a line break only between its tokens (one inside a string is escaped), so each
// gains the two spaces of the level.
void appendNested(std::string& out, const Json& value) {
    const std::string text = value.dump(2, ' ', false, Json::error_handler_t::replace);
    for (char c : text) {
        out += c;
        if (c == '\n') out += "  ";
    }
}

}  // namespace

void TextWriter::open(const char* key) {
    _out += _first ? "{\n  " : ",\n  ";
    _first = false;
    appendString(_out, key);
    _out += ": ";
}

void TextWriter::operator()(const char* key, const std::string& value) {
    open(key);
    appendString(_out, value);
}

void TextWriter::operator()(const char* key, bool value) {
    open(key);
    _out += value ? "true" : "false";
}

template <class Optional>
void TextWriter::optional(const char* key, const Optional& value, WhenNone whenNone) {
    if (!standsIn(value, whenNone)) return;
    open(key);
    if (value) appendString(_out, *value);
    else _out += "null";
}

void TextWriter::operator()(const char* key, const std::optional<std::string>& value, WhenNone whenNone) {
    optional(key, value, whenNone);
}

void TextWriter::operator()(const char* key, const OptionalText& value, WhenNone whenNone) {
    optional(key, value, whenNone);
}

void TextWriter::operator()(const char* key, const Json& value) {
    open(key);
    appendNested(_out, value);
}

void TextWriter::operator()(const char* key, const std::vector<StoredComment>& comments) {
    open(key);
    if (comments.empty()) {
        _out += "[]";
        return;
    }
    appendNested(_out, commentsJson(comments));
}

void TextWriter::operator()(const char* key, const TextMap& references) {
    open(key);
    if (references.empty()) {
        _out += "{}";
        return;
    }
    appendNested(_out, references.toJson());
}

void TextWriter::finish() {
    _out += _first ? "{}\n" : "\n}\n";
    _first = false;
}

}  // namespace velka::record_fields

#include "store/record_fields.hpp"

#include "store/store.hpp"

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

template <class Optional>
void writeOptional(Json& out, const char* key, const Optional& value, WhenNone whenNone) {
    switch (whenNone) {
        case WhenNone::null:
            if (value) out[key] = *value;
            else out[key] = nullptr;
            return;
        case WhenNone::omitted:
            if (value && !value->empty()) out[key] = *value;
            return;
    }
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

void Writer::operator()(const char* key, const std::optional<std::string>& value, WhenNone whenNone) const {
    writeOptional(_out, key, value, whenNone);
}

void Writer::operator()(const char* key, const OptionalText& value, WhenNone whenNone) const {
    writeOptional(_out, key, value, whenNone);
}

void Writer::operator()(const char* key, const std::vector<StoredComment>& comments) const {
    Json list = Json::array();
    for (const auto& comment : comments) list.push_back(comment.toJson());
    _out[key] = std::move(list);
}

void Writer::operator()(const char* key, const TextMap& references) const {
    if (_referencesAs) _referencesAs(_out);
    else _out[key] = references.toJson();
}

}  // namespace velka::record_fields

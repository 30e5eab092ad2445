/*
 * Reads single values out of the model's JSON answer. Each reader goes through presentValue, which
 * folds a non-object, a missing key and a null into one absent case. They differ on a value of the
 * wrong kind: the text readers and _optFlag throw through wrongKind, while the others fall back to
 * absent, false or an empty list.
 */
#include "review/answer_readers.hpp"

#include "base/numbers.hpp"
#include "runners/runners.hpp"

namespace velka::review {

namespace {

// The question fails as a whole: a half-read answer could change the recording wrongly.
[[noreturn]] void wrongKind(std::string_view key, std::string_view wanted, const Json& value) {
    throw WorkError("The model answered \"" + std::string(key) + "\" with " + jsonTypeName(value) + " instead of " +
                    std::string(wanted) + ", so its answer could not be read. Ask again.");
}

const Json* presentValue(const Json& object, std::string_view key) {
    const Json* value = object.is_object() ? field(object, key) : nullptr;
    return value && !value->is_null() ? value : nullptr;
}

}  // namespace

std::string _text(const Json& object, std::string_view key) { return _optText(object, key).value_or(""); }

std::optional<std::string> _optText(const Json& object, std::string_view key) {
    const Json* value = presentValue(object, key);
    if (!value) return std::nullopt;
    if (!value->is_string()) wrongKind(key, "text", *value);
    return value->get<std::string>();
}

// A wrong kind is no error here. A fraction is rounded, so 2.5 gives 3, and a null is already
// absent before jsonRounded is called.
std::optional<std::int64_t> _whole(const Json& object, std::string_view key) {
    const Json* value = presentValue(object, key);
    return value ? jsonRounded(*value) : std::nullopt;
}

bool _literalTrue(const Json& object, std::string_view key) {
    const Json* value = presentValue(object, key);
    // The string "true" and the number 1 both read as false. The kind is checked first because
    // get<bool>() throws on any other kind.
    return value && value->is_boolean() && value->get<bool>();
}

std::optional<bool> _optFlag(const Json& object, std::string_view key) {
    const Json* value = presentValue(object, key);
    if (!value) return std::nullopt;
    if (!value->is_boolean()) wrongKind(key, "true or false", *value);
    return value->get<bool>();
}

std::vector<Json> _objectEntries(const Json& object, std::string_view key) {
    std::vector<Json> out;
    const Json* value = presentValue(object, key);
    if (!value || !value->is_array()) return out;
    for (const Json& entry : *value)
        if (entry.is_object()) out.push_back(entry);
    return out;
}

std::vector<std::string> _names(const Json& object, std::string_view key) {
    std::vector<std::string> out;
    const Json* value = presentValue(object, key);
    if (!value || !value->is_array()) return out;
    // No entry is dropped, so the result is as long as the list: ["a", 7] gives "a" and "7".
    for (const Json& entry : *value) out.push_back(entry.is_string() ? entry.get<std::string>() : dumpCompact(entry));
    return out;
}

}  // namespace velka::review

/*
 * Turns the board's JSON answers into plain values under two policies. The lenient readers test
 * the kind first, fall back to an empty value, none or false, and skip list elements of the wrong
 * kind. The strict ones accept null as empty but throw on any other mismatch, so a caller sees a
 * failure instead of a made-up value.
 */
#include "api/board_readers.hpp"

#include "base/numbers.hpp"
#include "client/board_client.hpp"

namespace velka::board_readers {

Json object(const Json& answer) { return answer.is_object() ? answer : Json::object(); }

std::optional<Json> objectOrNone(const Json& answer) {
    if (!answer.is_object()) return std::nullopt;
    return answer;
}

std::vector<Json> objects(const Json& answer) {
    std::vector<Json> out;
    if (!answer.is_array()) return out;
    for (const auto& element : answer)
        if (element.is_object()) out.push_back(element);
    return out;
}

std::vector<std::string> texts(const Json& answer) {
    std::vector<std::string> out;
    if (!answer.is_array()) return out;
    for (const auto& element : answer)
        if (element.is_string()) out.push_back(element.get<std::string>());
    return out;
}

bool yes(const Json& answer) { return answer.is_boolean() && answer.get<bool>(); }

// Elements that are not objects are skipped, but one object with a bad "id" or "name" ends the
// whole reading; no partial list comes back.
std::vector<Category> categories(const Json& answer) {
    return records<Category>(answer, [](const Json& element) {
        Category category;
        category.id = strictText(element, "id");
        category.name = strictText(element, "name");
        return category;
    });
}

// Null has to be tested before the conversion, or it would end in the throw. 3.7 gives 3, while
// the text "3" fails.
std::int64_t count(const Json& answer) {
    if (answer.is_null()) return 0;
    if (auto whole = jsonTruncated(answer)) return *whole;
    throw BoardException("the board answered with " + jsonTypeName(answer) + " where a number was expected.");
}

std::string text(const Json& answer) {
    if (answer.is_null()) return "";
    if (answer.is_string()) return answer.get<std::string>();
    throw BoardException("the board answered with " + jsonTypeName(answer) + " where a text was expected.");
}

}  // namespace velka::board_readers

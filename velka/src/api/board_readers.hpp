#pragma once
// How the typed board API reads the board's answers. A wrong shape reads as empty or none;
// only the readers that say so fail on a value of the wrong kind.

#include "base/json.hpp"
#include "model/types.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace velka::board_readers {

// A JSON object as it is; anything else an empty object.
Json object(const Json& answer);
// A JSON object as it is; anything else none.
std::optional<Json> objectOrNone(const Json& answer);
// The elements of a JSON array that are objects, in order; anything else an empty list.
std::vector<Json> objects(const Json& answer);
// The elements of a JSON array that are texts, in order; anything else an empty list.
std::vector<std::string> texts(const Json& answer);
// True only for the JSON value true.
bool yes(const Json& answer);

// Each object of the answer read by the record's own reader, whose failures travel on.
template <typename Record, typename Reader>
std::vector<Record> records(const Json& answer, Reader read) {
    std::vector<Record> out;
    for (const auto& element : objects(answer)) out.push_back(read(element));
    return out;
}

// The reader of an answer that is a list of records, each read by `read`.
template <typename Record, typename Reader>
auto recordsOf(Reader read) {
    return [read](const Json& answer) { return records<Record>(answer, read); };
}

// Categories from the objects' "id" and "name": missing or null is empty text, any other
// kind than text fails the reading.
std::vector<Category> categories(const Json& answer);
// A number cut to a whole number, null as 0; any other kind fails the reading.
std::int64_t count(const Json& answer);
// A text as it is, null as empty text; any other kind fails the reading.
std::string text(const Json& answer);

}  // namespace velka::board_readers

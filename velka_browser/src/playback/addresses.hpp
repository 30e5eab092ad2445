#pragma once
// Which addresses a "fetch" step saves: the value its "urls" names, looked up across the rows
// a reading stored, among the values read, or resolved as a value source.

#include "base/json.hpp"
#include "formats/recording_format.hpp"

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velka::browser {

// The row of the run an address was read from: entry `key` of `data` (or of `values` when
// `inValues`), item `index` of that list.
struct RowPlace {
    bool inValues = false;
    std::string key;
    std::size_t index = 0;
    bool operator==(const RowPlace&) const = default;
};

struct AddressPair {
    std::optional<RowPlace> row;  // none when the address was not read off a row
    std::string url;
    bool operator==(const AddressPair&) const = default;
};

// What the addresses are looked up in: the top row of the pass collecting rows (none outside
// such a pass), the run's data and its values.
struct ReadValues {
    const Json* topRow = nullptr;
    const Json& data;
    const Json& values;
};

// A "urls" resolved as a value source (its text with the placeholders filled), given by the player.
using SourceResolver = std::function<Json(const ValueSource&)>;

// The name of a text that is one placeholder and nothing else ("{{ photos }}"), or none.
std::optional<std::string> bareName(std::string_view text);

// The name messages show for a step's "urls": its "param", else its value as written, else
// "(nothing named)".
std::string shownName(const std::optional<ValueSource>& urls);

// The address pairs found under a name across the rows of a list in data, then values; an
// empty list when every list of rows there is empty; none otherwise (inside a pass, or when
// the name is a plain value).
std::optional<std::vector<AddressPair>> acrossRows(const std::string& name, const ReadValues& read);

// The value found under a name in the top row, data or values (also inside their maps, and
// gathered across their lists of maps), or none when nothing was found.
std::optional<Json> whatWasRead(const std::string& name, const ReadValues& read);

// The addresses of a step's "urls", or none when nothing was found under it.
std::optional<std::vector<AddressPair>> addressesFor(const std::optional<ValueSource>& urls, const ReadValues& read,
                                                     const SourceResolver& resolve);

}  // namespace velka::browser

/*
 * Turns the value a step's "urls" names into address pairs, each with the row it came from when
 * there is one. addressesFor leads: it takes the name from "param" or a lone placeholder, tries
 * acrossRows, then whatWasRead, and hands text that is no bare name to the resolver. An empty list
 * means the name led to something without addresses, while none means nothing was found.
 */
#include "playback/addresses.hpp"

#include "base/regex.hpp"
#include "playback/rows.hpp"

namespace velka::browser {

namespace {

// An empty array passes too, which is how acrossRows can tell that a reading found no rows.
bool isListOfMaps(const Json& value) {
    if (!value.is_array()) return false;
    for (const Json& item : value)
        if (!item.is_object()) return false;
    return true;
}

// Anything but a non-empty string is dropped without a word, so a row may add no pair.
void addText(std::vector<AddressPair>& pairs, const std::optional<RowPlace>& row, const Json& value) {
    if (value.is_string() && !value.get_ref<const std::string&>().empty()) pairs.push_back({row, value.get<std::string>()});
}

}  // namespace

std::optional<std::string> bareName(std::string_view text) {
    static const Regex pattern = Regex::constant(R"(^\s*\{\{\s*([A-Za-z0-9_.]+)\s*\}\}\s*$)");
    auto match = pattern.search(text);
    if (!match || !match->groups.at(1)) return std::nullopt;
    return *match->groups[1];
}

std::string shownName(const std::optional<ValueSource>& urls) {
    if (!urls) return "(nothing named)";
    if (urls->param) return *urls->param;
    return urls->value;
}

// With data {"items": [{"url": "a"}, {"url": ["b", "c"]}]} and the name "url", the answer is "a"
// at index 0, then "b" and "c" both at index 1.
std::optional<std::vector<AddressPair>> acrossRows(const std::string& name, const ReadValues& read) {
    if (read.topRow) return std::nullopt;
    bool sawRows = false;
    bool sawEmptyOnly = true;
    for (const bool inValues : {false, true}) {
        const Json& container = inValues ? read.values : read.data;
        if (!container.is_object()) continue;
        // A name that is a single value here is not a column of rows.
        if (dig(container, name)) return std::nullopt;
        for (const auto& [key, list] : container.items()) {
            // Entries whose key starts with "__" are passed over, even when they hold rows.
            if (key.rfind("__", 0) == 0 || !isListOfMaps(list)) continue;
            sawRows = true;
            if (list.empty()) continue;
            sawEmptyOnly = false;
            std::vector<AddressPair> pairs;
            for (std::size_t index = 0; index < list.size(); ++index) {
                auto value = dig(list[index], name);
                if (!value) continue;
                const RowPlace place{inValues, key, index};
                if (value->is_array())
                    for (const Json& item : *value) addText(pairs, place, item);
                else
                    addText(pairs, place, *value);
            }
            // The first list that gives an address wins; lists after it are not merged in.
            if (!pairs.empty()) return pairs;
        }
    }
    // A list with rows but no address under the name clears sawEmptyOnly, so the answer is none
    // and addressesFor goes on to whatWasRead.
    if (sawRows && sawEmptyOnly) return std::vector<AddressPair>{};
    return std::nullopt;
}

std::optional<Json> whatWasRead(const std::string& name, const ReadValues& read) {
    // The order is the precedence: the top row of a pass hides the same name in data, and data
    // hides it in values.
    const Json* containers[] = {read.topRow, &read.data, &read.values};
    for (const Json* container : containers) {
        if (!container || !container->is_object()) continue;
        if (auto found = dig(*container, name)) return found;
        for (const auto& [key, value] : container->items())
            if (value.is_object())
                if (auto found = dig(value, name)) return found;
        for (const auto& [key, value] : container->items()) {
            if (!value.is_array()) continue;
            Json gathered = Json::array();
            for (const Json& item : value) {
                if (!item.is_object()) continue;
                auto found = dig(item, name);
                // Nulls are left out and arrays flattened by one level, so rows holding "a", null
                // and ["b", "c"] gather to "a", "b", "c".
                if (!found || found->is_null()) continue;
                if (found->is_array())
                    for (const Json& each : *found) gathered.push_back(each);
                else
                    gathered.push_back(*found);
            }
            if (!gathered.empty()) return gathered;
        }
    }
    return std::nullopt;
}

std::optional<std::vector<AddressPair>> addressesFor(const std::optional<ValueSource>& urls, const ReadValues& read,
                                                     const SourceResolver& resolve) {
    std::optional<std::string> name;
    if (urls && urls->param)
        name = *urls->param;
    else if (urls)
        name = bareName(urls->value);
    if (name)
        if (auto pairs = acrossRows(*name, read)) return pairs;

    std::optional<Json> value;
    if (name)
        value = whatWasRead(*name, read);
    else
        value = urls && resolve ? resolve(*urls) : Json("");
    if (!value || value->is_null()) return std::nullopt;

    std::vector<AddressPair> pairs;
    // Addresses from a plain list carry no row; unlike addText, this branch keeps empty strings.
    if (value->is_array()) {
        for (const Json& item : *value)
            if (item.is_string()) pairs.push_back({std::nullopt, item.get<std::string>()});
        return pairs;
    }
    addText(pairs, std::nullopt, *value);
    return pairs;
}

}  // namespace velka::browser

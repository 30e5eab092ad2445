#pragma once
// What the recorder page script reports, as the application reads it: one action (`RawEvent`),
// the element it was done to (`RawElement`) and a drawn rectangle (`RawRegion`).

#include "base/json.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velka::browser {

struct RawElement {
    std::optional<std::string> tag;
    std::optional<std::string> type;
    std::optional<std::string> role;
    std::optional<std::string> ariaLabel;
    std::optional<std::string> text;
    std::optional<std::string> alt;
    std::optional<std::string> title;
    std::optional<std::string> testid;
    std::optional<std::string> id;
    std::optional<std::string> name;
    std::optional<std::string> placeholder;
    std::optional<std::string> href;
    std::optional<std::string> cssPath;
    std::string xpath;

    // Throws TypeError when "tag" or "xpath" is of the wrong type.
    static RawElement fromJson(const Json& json);
    Json toJson() const;
    bool operator==(const RawElement&) const = default;
};

struct RawRegion {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;

    static RawRegion fromJson(const Json& json);
    Json toJson() const;
    bool operator==(const RawRegion&) const = default;
};

struct RawEvent {
    std::string kind;
    std::int64_t at = 0;
    std::string frameUrl;
    std::optional<std::string> key;
    std::optional<std::string> value;
    std::optional<bool> secret;
    std::optional<bool> oneTimeCode;
    std::optional<bool> checked;
    std::optional<double> scrollBy;
    std::optional<bool> atEnd;
    std::optional<bool> pageScroll;
    std::optional<std::vector<std::string>> fileNames;
    std::optional<std::string> sample;
    std::optional<std::string> shape;
    std::optional<std::vector<std::string>> handles;
    std::optional<std::vector<std::string>> wide;
    std::optional<std::vector<std::string>> paths;
    std::optional<RawRegion> region;
    std::optional<bool> fits;
    RawElement element;
    std::string label;
    std::int64_t stamp = 0;
    std::vector<std::string> classes;

    // Throws TypeError when a key the event cannot do without holds the wrong JSON type.
    static RawEvent fromJson(const Json& json);
    Json toJson() const;
    bool operator==(const RawEvent&) const = default;
};

// The event in one binding call's text; none for text that is not JSON, JSON that is not an
// object, or an event that does not read. Such calls are dropped without a message.
std::optional<RawEvent> readRawEvent(std::string_view text);

}  // namespace velka::browser

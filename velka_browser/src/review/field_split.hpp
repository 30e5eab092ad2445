#pragma once
// Splitting a highlighted block, read back as one long string, into one field per fact: the
// model names each fact and the sketch line holding it; applying finds each inside the block.

#include "base/json.hpp"
#include "formats/recording_format.hpp"
#include "review/think.hpp"

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace velka::review {

struct SplitField {
    std::string name;
    std::int64_t line = -1;
    std::string read = "text";
    std::optional<bool> many;
    std::optional<std::string> says;
    std::optional<std::int64_t> nth;

    static SplitField fromJson(const Json& json);
    Json toJson() const;
    static const Json& schema();
    bool operator==(const SplitField&) const = default;
};

struct FieldSplit {
    std::vector<SplitField> fields;
    std::string reason;

    static FieldSplit fromJson(const Json& json);
    Json toJson() const;
    static const Json& schema();
    bool operator==(const FieldSplit&) const = default;
};

std::string splitCase(const std::string& readBack, const std::string& sketch);
boost::asio::awaitable<FieldSplit> proposeFields(std::string readBack, std::string sketch, Asker asker);

// The recording with field `index` of step `stepId` replaced by the split's fields, each
// found inside the block. Never fails; stores nothing.
Recording applyFieldSplit(const Recording& recording, const std::string& stepId, std::int64_t index,
                          const FieldSplit& split);

}  // namespace velka::review

#pragma once
// What a recording should read back, proposed by the model from the person's words, the
// steps, the page as the recording left it and the JSON the page fetched: from the page or
// from one of those answers, which fields, found how, and after which step.

#include "base/json.hpp"
#include "formats/recording_format.hpp"
#include "review/page_seen.hpp"
#include "review/think.hpp"

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velka::review {

inline constexpr std::string_view kPageNotLoaded =
    "The page had not finished loading when the recording stopped — there was nothing on it to read, only the "
    "site's loading screen. Nothing has been changed. Record it again and press Done once the page you want is "
    "actually on screen.";

struct ProposedExtractField {
    std::string name;
    std::optional<std::int64_t> line;
    std::optional<std::string> selector;
    std::string read = "text";
    std::optional<bool> many;
    std::optional<std::string> says;
    std::optional<std::int64_t> nth;
    std::optional<bool> save_files;
    std::optional<std::string> path;

    static ProposedExtractField fromJson(const Json& json);
    Json toJson() const;
    static const Json& schema();
    bool operator==(const ProposedExtractField&) const = default;
};

struct ProposedExtract {
    std::string into;
    std::string description;
    std::string source = "dom";
    std::optional<std::string> urlContains;
    std::optional<std::string> rowsPath;
    std::optional<std::string> itemSelector;
    std::vector<ProposedExtractField> fields;
    std::vector<std::string> missing;
    std::string afterStepId;
    std::string reason;

    static ProposedExtract fromJson(const Json& json);
    Json toJson() const;
    static const Json& schema();
    bool operator==(const ProposedExtract&) const = default;
};

// The case text; fails with kPageNotLoaded for a page of under 40 characters.
std::string extractCase(const Recording& recording, const std::string& words, const std::string& pageText,
                        const std::vector<CapturedResponse>& responses, const std::string& sketch);
boost::asio::awaitable<ProposedExtract> proposeExtract(Recording recording, std::string words, std::string pageText,
                                                       std::vector<CapturedResponse> responses, std::string sketch,
                                                       Asker asker);

}  // namespace velka::review

#pragma once
// The keep-or-drop question on scraped rows: the person's words, each row's text and its
// photograph as a file beside the model, and one verdict per row back.

#include "base/json.hpp"
#include "playback/player_services.hpp"
#include "review/think.hpp"

#include <boost/asio/awaitable.hpp>

#include <string>
#include <vector>

namespace velka::review {

using browser::SiftImage;
using browser::SiftRow;
using browser::SiftVerdict;

// The answer: one verdict per row. JSON {"verdicts": [...]}.
struct SiftVerdicts {
    std::vector<SiftVerdict> verdicts;

    static SiftVerdicts fromJson(const Json& json);
    Json toJson() const;
    static const Json& schema();
    bool operator==(const SiftVerdicts&) const = default;
};

// One verdict's reading: "n" an integer (0 when absent), "keep" only for true, "why" text.
SiftVerdict siftVerdictFromJson(const Json& json);
Json siftVerdictJson(const SiftVerdict& verdict);

// The case text for the words and rows.
std::string siftCase(const std::string& words, const std::vector<SiftRow>& rows);

// Asks which rows match the words; no rows asks nothing and gives no verdicts.
boost::asio::awaitable<SiftVerdicts> siftRows(std::string words, std::vector<SiftRow> rows, Asker asker);
// The same, as the player's slot takes it.
boost::asio::awaitable<std::vector<SiftVerdict>> siftVerdictsFor(std::string words, std::vector<SiftRow> rows,
                                                                 Asker asker);

}  // namespace velka::review

#include "playback/sift.hpp"

#include "base/regex.hpp"
#include "base/text.hpp"

#include <algorithm>
#include <map>
#include <stdexcept>
#include <utility>

namespace velka::browser {

namespace {

// The first `count` characters of a UTF-8 text (a cut never splits one).
std::string firstCharacters(std::string_view text, std::size_t count) {
    std::size_t characters = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
        if (characters == count) return std::string(text.substr(0, i));
        ++characters;
    }
    return std::string(text);
}

std::string itemText(const Json& item) { return item.is_null() ? "" : detail::_jsString(item); }

std::string siftPadded(std::int64_t number) {
    std::string text = std::to_string(number);
    if (text.size() < 3) text.insert(0, 3 - text.size(), '0');
    return text;
}

}  // namespace

bool looksLikeImage(const Json& value) {
    static const Regex imageAddress = Regex::constant("^(https?:|data:image/|/)");
    static const Regex imageName = Regex::constant(R"(\.(jpe?g|png|webp|gif)(\?|$))", RegexFlags{.ignoreCase = true});
    const Json* candidate = &value;
    if (value.is_array()) {
        if (value.empty()) return false;
        candidate = &value.front();
    }
    if (!candidate->is_string()) return false;
    const std::string& text = candidate->get_ref<const std::string&>();
    return imageAddress.test(text) && imageName.test(text);
}

std::string describeRow(const Step& step, const Json& row) {
    std::vector<std::string> names;
    if (step.fields && !step.fields->empty())
        for (const ExtractField& field : *step.fields) names.push_back(field.name);
    else if (row.is_object())
        for (const auto& [key, value] : row.items()) names.push_back(key);

    std::vector<std::string> lines;
    for (const std::string& name : names) {
        if (!row.is_object() || !row.contains(name)) continue;
        const Json& value = row[name];
        if (value.is_null() || value == Json("") || looksLikeImage(value)) continue;
        std::string text;
        if (value.is_array()) {
            std::vector<std::string> items;
            for (const Json& item : value) items.push_back(itemText(item));
            text = joinText(items, ", ");
        } else {
            text = detail::_jsString(value);
        }
        if (trimJs(text).empty()) continue;
        lines.push_back("  " + name + ": " + firstCharacters(text, 200));
    }
    if (lines.empty()) return "  (nothing was read off this row)";
    return joinText(lines, "\n");
}

boost::asio::awaitable<std::optional<SiftImage>> picture(const Json& row, std::int64_t number, const SiftRun& run) {
    if (!row.is_object()) co_return std::nullopt;
    std::optional<std::string> candidate;
    for (const auto& [key, value] : row.items()) {
        if (!looksLikeImage(value)) continue;
        candidate = (value.is_array() ? value.front() : value).get<std::string>();
        break;
    }
    if (!candidate) co_return std::nullopt;
    auto address = absoluteAddress(*candidate, run.pageAddress);
    if (!address || !safeToFetch(*address, run.pageAddress)) co_return std::nullopt;
    std::optional<Fetched> fetched;
    try {
        fetched = co_await fetchBytes(run.page, *address);
    } catch (const std::exception&) {
        co_return std::nullopt;
    }
    if (fetched->status < 200 || fetched->status > 299) co_return std::nullopt;
    auto extension = extensionFor(fetched->type);
    if (!extension || fetched->bytes.empty() || fetched->size > kMaxSiftPhotoBytes || fetched->bytes.size() > kMaxSiftPhotoBytes)
        co_return std::nullopt;
    co_return SiftImage{siftPadded(number) + *extension, std::move(fetched->bytes)};
}

std::string siftNote(const Step& step, std::int64_t rows, std::int64_t kept, const std::vector<std::string>& reasons) {
    // Counted in order of first appearance so equal counts keep a steady order.
    std::vector<std::pair<std::string, int>> counts;
    for (const std::string& reason : reasons) {
        std::string key = firstCharacters(lowerUnicode(trimJs(reason)), 40);
        if (key.empty()) key = "no reason given";
        auto found = std::find_if(counts.begin(), counts.end(), [&](const auto& c) { return c.first == key; });
        if (found == counts.end())
            counts.emplace_back(key, 1);
        else
            ++found->second;
    }
    std::stable_sort(counts.begin(), counts.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
    std::vector<std::string> written;
    for (std::size_t i = 0; i < counts.size() && i < 8; ++i)
        written.push_back(counts[i].second == 1 ? counts[i].first : counts[i].first + " x" + std::to_string(counts[i].second));

    const std::string into = step.into && !step.into->empty() ? *step.into : "the reading";
    std::string note = into + ": kept " + std::to_string(kept) + " of " + std::to_string(rows);
    const std::int64_t dropped = rows - kept;
    if (dropped > 0) note += " — dropped " + std::to_string(dropped) + " (" + joinText(written, ", ") + ")";
    return note;
}

boost::asio::awaitable<Json> sifted(const Step& step, Json reading, const SiftRun& run) {
    const std::string words = step.keep ? trimJs(*step.keep) : "";
    if (words.empty()) co_return reading;
    std::vector<Json> rows;
    if (reading.is_array()) {
        for (const Json& item : reading)
            if (item.is_object()) rows.push_back(item);
    } else if (reading.is_object()) {
        rows.push_back(reading);
    }
    if (rows.empty()) co_return reading;
    const std::int64_t count = static_cast<std::int64_t>(rows.size());
    if (count > kMaxSiftedRows)
        throw std::runtime_error("this reading found " + std::to_string(count) +
                                 " rows and the keep rule would put every one of them to a model. That is past the " +
                                 std::to_string(kMaxSiftedRows) +
                                 " this will do in one run — narrow the search itself, or take the words out of the keep box.");

    std::vector<SiftRow> asked;
    for (std::int64_t n = 1; n <= count; ++n) {
        auto image = co_await picture(rows[n - 1], n, run);
        asked.push_back(SiftRow{n, describeRow(step, rows[n - 1]), std::move(image)});
    }

    std::map<std::int64_t, std::pair<bool, std::string>> verdicts;
    for (std::size_t start = 0; start < asked.size(); start += kSiftBatch) {
        const std::size_t end = std::min(asked.size(), start + kSiftBatch);
        std::vector<SiftRow> batch(asked.begin() + static_cast<std::ptrdiff_t>(start), asked.begin() + static_cast<std::ptrdiff_t>(end));
        std::string batchWords = words;
        std::vector<SiftVerdict> answer = co_await run.review(batchWords, std::move(batch));
        for (const SiftVerdict& verdict : answer) verdicts[verdict.n] = {verdict.keep, verdict.why};
    }

    // Only verdicts for the rows asked about count as answers.
    std::vector<std::int64_t> missing;
    std::int64_t answered = 0;
    for (std::int64_t n = 1; n <= count; ++n) {
        if (verdicts.count(n))
            ++answered;
        else
            missing.push_back(n);
    }
    if (!missing.empty()) {
        std::vector<std::string> named;
        for (std::size_t i = 0; i < missing.size() && i < 5; ++i) named.push_back("#" + std::to_string(missing[i]));
        throw std::runtime_error("the keep rule was answered for " + std::to_string(answered) + " of " + std::to_string(count) +
                                 " rows — " + joinText(named, ", ") + (missing.size() > 5 ? " and others" : "") +
                                 " came back with no verdict. Nothing was dropped or kept on a guess; run it again.");
    }

    Json kept = Json::array();
    std::vector<std::string> reasons;
    for (std::int64_t n = 1; n <= count; ++n) {
        const auto& [keep, why] = verdicts[n];
        if (keep)
            kept.push_back(rows[n - 1]);
        else
            reasons.push_back(why);
    }
    if (run.note) run.note(siftNote(step, count, static_cast<std::int64_t>(kept.size()), reasons));
    if (reading.is_array()) co_return kept;
    co_return kept.empty() ? Json() : kept.front();
}

}  // namespace velka::browser

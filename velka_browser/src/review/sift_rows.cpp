/*
 * Puts scraped rows before the model and brings back keep-or-drop verdicts. siftRows builds one
 * question from the schema, the fixed instruction, the text from siftCase and the rows'
 * photographs, then reads the answer through SiftVerdicts::fromJson. siftVerdictsFor wraps it for
 * callers that want the bare list. Text and files must come from the same rows, since the text
 * points to each photograph by file name.
 */
#include "review/sift_rows.hpp"

#include "base/text.hpp"
#include "review/answer_readers.hpp"
#include "review/instructions.hpp"
#include "review/schema_builders.hpp"
#include "review/think.hpp"

namespace velka::review {

// An absent number reads as 0 and an absent keep as a drop, so an incomplete verdict never keeps a
// row.
SiftVerdict siftVerdictFromJson(const Json& json) {
    return SiftVerdict{.n = _whole(json, "n").value_or(0), .keep = _literalTrue(json, "keep"), .why = _text(json, "why")};
}

Json siftVerdictJson(const SiftVerdict& verdict) {
    return {{"n", verdict.n}, {"keep", verdict.keep}, {"why", verdict.why}};
}

SiftVerdicts SiftVerdicts::fromJson(const Json& json) {
    SiftVerdicts out;
    for (const Json& entry : _objectEntries(json, "verdicts")) out.verdicts.push_back(siftVerdictFromJson(entry));
    return out;
}

Json SiftVerdicts::toJson() const {
    Json list = Json::array();
    for (const auto& verdict : verdicts) list.push_back(siftVerdictJson(verdict));
    return {{"verdicts", std::move(list)}};
}

const Json& SiftVerdicts::schema() {
    static const Json built = _object(
        {{"verdicts", _array(_object({{"n", _integer()}, {"keep", _boolean()}, {"why", _string()}}))}});
    return built;
}

std::string siftCase(const std::string& words, const std::vector<SiftRow>& rows) {
    std::vector<std::string> blocks;
    std::size_t pictured = 0;
    for (const SiftRow& row : rows) {
        // Uses the row's own number, not its place in the list, because the verdict's n refers
        // back to it.
        std::string block = "Row " + std::to_string(row.number) + ":\n" + row.text + "\n";
        if (row.image) {
            ++pictured;
            // The name must equal that of the file siftRows attaches; both are taken from
            // row.image.
            block += "Its photograph is the file ./" + row.image->name;
        } else {
            block += "It has no photograph.";
        }
        blocks.push_back(std::move(block));
    }
    // With three rows of which two have pictures, the text says "There are 3 rows." and ends with
    // "Open all 2 of those files"; with no pictures it asks for a judgement on the text instead.
    const std::string photographs =
        pictured == 0 ? std::string("None of them came with a photograph; judge them on their text.")
                      : "Open all " + std::to_string(pictured) +
                            " of those files with Read before answering — they are in the directory you are standing "
                            "in, and the point of them is that you look at them.";
    return joinText({"What they are after, in their words:", "", trimJs(words), "",
                     "There are " + std::to_string(rows.size()) + " rows.", "", joinText(blocks, "\n\n"), "",
                     photographs},
                    "\n");
}

boost::asio::awaitable<SiftVerdicts> siftRows(std::string words, std::vector<SiftRow> rows, Asker asker) {
    if (rows.empty()) co_return SiftVerdicts{};
    // Built as a full Question, not through _think like the other proposals, because it carries
    // its kind and files.
    Question question{.kind = QuestionKind::sift,
                      .schema = SiftVerdicts::schema(),
                      .instruction = siftInstruction(),
                      .caseText = siftCase(words, rows),
                      .files = {}};
    for (const SiftRow& row : rows)
        if (row.image) question.files.push_back(*row.image);
    const Json answer = co_await ask(std::move(question), std::move(asker));
    co_return SiftVerdicts::fromJson(answer);
}

boost::asio::awaitable<std::vector<SiftVerdict>> siftVerdictsFor(std::string words, std::vector<SiftRow> rows,
                                                                 Asker asker) {
    SiftVerdicts answered = co_await siftRows(std::move(words), std::move(rows), std::move(asker));
    // The explicit move is needed because a member of a local is not moved by itself; without it
    // the list would be copied.
    co_return std::move(answered.verdicts);
}

}  // namespace velka::review

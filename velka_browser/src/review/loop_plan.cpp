/*
 * Turns the person's words and the files that recordings have written into one question for the
 * model, and the JSON answer into a LoopPlan. proposeLoop drives it: with nothing to ask about it
 * answers by itself, otherwise it hands _think the schema, the instruction, the text from
 * loopCase, and fromJson to read the reply. The schema, fromJson and toJson spell the same nine
 * keys by hand, so a key renamed in one must be renamed in the others.
 */
#include "review/loop_plan.hpp"

#include "base/text.hpp"
#include "review/answer_readers.hpp"
#include "review/instructions.hpp"
#include "review/schema_builders.hpp"
#include "review/think.hpp"

namespace velka::review {

// An answer without a whole number for cap reads as 0, the same value the schema asks for when
// there is no file, so a caller cannot tell the two apart.
LoopPlan LoopPlan::fromJson(const Json& json) {
    return {.source = _text(json, "source"),
            .field = _text(json, "field"),
            .cap = _whole(json, "cap").value_or(0),
            .into = _text(json, "into"),
            .filesTo = _text(json, "filesTo"),
            .saveTo = _text(json, "saveTo"),
            .skipWhen = _text(json, "skipWhen"),
            .skipBy = _text(json, "skipBy"),
            .reason = _text(json, "reason")};
}

Json LoopPlan::toJson() const {
    return {{"source", source}, {"field", field},       {"cap", cap},     {"into", into},     {"filesTo", filesTo},
            {"saveTo", saveTo}, {"skipWhen", skipWhen}, {"skipBy", skipBy}, {"reason", reason}};
}

// Built on the first call and shared after that. No optional keys are passed to _object, so all
// nine are required: the model says "not asked for" with an empty text or 0, not by leaving a key
// out.
const Json& LoopPlan::schema() {
    static const Json built = _object({
        {"source", _string("the id of the recording whose file to work through, exactly as listed; empty when the "
                           "words do not ask for a file at all")},
        {"field", _string("the name of the field in that file holding the address to open, exactly as listed; empty "
                          "when there is no file")},
        {"cap", _number("the most rows to work through in one run, as asked for; 20 when no number is given and a "
                        "file was asked for; 0 when there is no file")},
        {"into", _string("a short lower_snake_case name for what the reading comes back as — listing_details, "
                         "conversations, invoices. Empty to leave it as it is")},
        {"filesTo", _string("the folder each row's own files go in, as a path with {recording}, {id} and {row} where "
                            "they belong — \"output/{recording}/{id}\" is the usual one. Empty when the words do not "
                            "ask for a folder per row")},
        {"saveTo", _string("the file each run is written to. A run keeps its own folder, so "
                           "\"recordings/{recording}/runs/{date}-{time}/<recording name>-output.json\" is the usual "
                           "one. Empty when the words do not ask to save a file")},
        {"skipWhen", _string("a folder that means \"this row has already been done\", as a path with {id} where the "
                             "name of the row belongs — \"output/marketplace/{id}\" is the usual one. Empty when the "
                             "words do not ask to skip anything")},
        {"skipBy", _string("the name of the field that names each row, for the {id} in skipWhen — the field holding "
                           "the address or the id, exactly as listed. Empty when nothing is being skipped")},
        {"reason", _string("one line on what you read, or why nothing was asked for")},
    });
    return built;
}

std::string loopCase(const std::string& words, const std::vector<LoopCandidate>& candidates) {
    std::vector<std::string> lines{"This is what they wrote:", "", _cut(words, 4000), "",
                                   "And these are the recordings that have written a file, with what is in it:", ""};
    for (const LoopCandidate& candidate : candidates) {
        // Printed uncut, because the schema wants source to repeat the id exactly as listed.
        lines.push_back("id: " + candidate.recordingId);
        lines.push_back("name: " + candidate.recordingName);
        lines.push_back("file: " + candidate.file + " (" + std::to_string(candidate.rows) + " rows)");
        lines.push_back("fields:");
        // A field price holding $20 becomes the line: price  e.g. "$20". Examples stop at 70
        // UTF-16 units with a mark, but the name stays whole since the answer has to repeat it.
        for (const LoopField& field : candidate.fields)
            lines.push_back("  " + field.name + "  e.g. " + dumpCompact(Json(_cutMarked(field.example, 70))));
        lines.push_back("");
    }
    return joinText(lines, "\n");
}

// The arguments are taken by value so that the coroutine owns them while it is suspended.
boost::asio::awaitable<LoopPlan> proposeLoop(std::string words, std::vector<LoopCandidate> candidates, Asker asker) {
    // Trimming only serves this test, so words made of blanks count as empty; loopCase gets the
    // words untrimmed.
    if (trimJs(words).empty() || candidates.empty()) co_return LoopPlan{.reason = "nothing to work through"};
    // A copy, so that moving it into _think leaves the shared static schema intact for the next
    // question.
    Json schema = LoopPlan::schema();
    std::string instruction = loopInstruction();
    std::string caseText = loopCase(words, candidates);
    co_return co_await _think(std::move(schema), &LoopPlan::fromJson, std::move(instruction), std::move(caseText), std::move(asker));
}

}  // namespace velka::review

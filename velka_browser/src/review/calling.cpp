/*
 * Asks the model how a recording should be described to bots. proposeCalling sends the fixed
 * instruction, the answer's schema and a case text made by callingCase, and Calling::fromJson
 * reads the reply. The keys in schema(), fromJson and toJson have to agree: a key renamed in the
 * schema alone would read back as empty text or an empty list.
 */
#include "review/calling.hpp"

#include "base/text.hpp"
#include "review/answer_readers.hpp"
#include "review/instructions.hpp"
#include "review/schema_builders.hpp"
#include "review/think.hpp"

namespace velka::review {

CallingParam CallingParam::fromJson(const Json& json) {
    return {.name = _text(json, "name"), .description = _text(json, "description"), .example = _text(json, "example")};
}

Json CallingParam::toJson() const { return {{"name", name}, {"description", description}, {"example", example}}; }

// Entries of params that are not objects are skipped, but a text of the wrong kind, even inside
// one entry, throws and fails the whole answer.
Calling Calling::fromJson(const Json& json) {
    return {.description = _text(json, "description"),
            .params = _objects<CallingParam>(json, "params"),
            .reason = _text(json, "reason")};
}

Json Calling::toJson() const { return {{"description", description}, {"params", listJson(params)}, {"reason", reason}}; }

const Json& Calling::schema() {
    // Built on the first call and shared from then on, so callers that need to hand it over take a
    // copy.
    static const Json built = _object({
        {"description", _string("what this recording is for and when a bot should reach for it, as a plain sentence or "
                                "two addressed to whoever is choosing between tools")},
        {"params", _array(_object({
                              {"name", _string("the name of an argument, exactly as listed")},
                              {"description", _string("what to pass, for somebody who cannot see the page — what it "
                                                      "is and what shape it takes")},
                              {"example", _string("one value that would work, as it would be typed")},
                          }),
                          "one entry per argument the recording takes; leave out any you cannot describe")},
        {"reason", _string("one line on anything in the words you could not place")},
    });
    return built;
}

std::string callingCase(const std::string& words, const std::vector<CallingArgument>& arguments) {
    // Only the person's words are cut; the argument list follows in full, so long words cannot
    // push it out. An argument city of type string becomes "  city  (string)".
    std::vector<std::string> lines{"This is what they wrote:", "", _cut(words, 4000), ""};
    if (arguments.empty()) {
        lines.push_back("It takes no arguments.");
    } else {
        lines.push_back("And these are the arguments it takes:");
        for (const auto& [name, type] : arguments) lines.push_back("  " + name + "  (" + type + ")");
    }
    return joinText(lines, "\n");
}

boost::asio::awaitable<Calling> proposeCalling(std::string words, std::vector<CallingArgument> arguments, Asker asker) {
    // Words of nothing but white space count as empty too, and return before the asker is used.
    if (trimJs(words).empty()) co_return Calling{.description = "", .params = {}, .reason = "nothing said"};
    Json schema = Calling::schema();
    std::string instruction = callingInstruction();
    std::string caseText = callingCase(words, arguments);
    co_return co_await _think(std::move(schema), &Calling::fromJson, std::move(instruction), std::move(caseText), std::move(asker));
}

}  // namespace velka::review

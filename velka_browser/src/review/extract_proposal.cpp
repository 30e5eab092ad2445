/*
 * Turns a finished recording into one question for the model and the model's JSON answer into a
 * typed proposal of what to read back. extractCase writes the variable part of the question and
 * refuses a page with almost no text; proposeExtract pairs it with the fixed instruction and the
 * answer schema and awaits the result. The schema, fromJson and toJson of each type describe the
 * same keys, so a new member has to be added to all three. Nothing here changes the recording: the
 * proposal is only returned.
 */
#include "review/extract_proposal.hpp"

#include "base/text.hpp"
#include "review/answer_readers.hpp"
#include "review/instructions.hpp"
#include "review/outline.hpp"
#include "review/schema_builders.hpp"
#include "review/steps_listing.hpp"
#include "review/think.hpp"
#include "runners/runners.hpp"

namespace velka::review {

// Optional members stay unset when their reader yields nothing, which keeps "not given" distinct
// from a given value. Only read gets a fallback: an answer holding just a name of price and a says
// pattern becomes a field with no line, no selector and read set to "text". The designated
// initialisers must stay in the order in which the struct declares its members.
ProposedExtractField ProposedExtractField::fromJson(const Json& json) {
    return {.name = _text(json, "name"),
            .line = _whole(json, "line"),
            .selector = _optText(json, "selector"),
            .read = _optText(json, "read").value_or("text"),
            .many = _optFlag(json, "many"),
            .says = _optText(json, "says"),
            .nth = _whole(json, "nth"),
            .save_files = _optFlag(json, "save_files"),
            .path = _optText(json, "path")};
}

// Writes name and read every time and the other keys only when they hold a value, so an unset
// member is left out rather than written as null.
Json ProposedExtractField::toJson() const {
    Json out{{"name", name}};
    if (line) out["line"] = *line;
    if (selector) out["selector"] = *selector;
    out["read"] = read;
    // Tests whether a value is present, not whether it is true: many set to false is still written
    // as false, and only an unset many disappears. The same goes for save_files, and for a line or
    // nth of 0.
    if (many) out["many"] = *many;
    if (says) out["says"] = *says;
    if (nth) out["nth"] = *nth;
    if (save_files) out["save_files"] = *save_files;
    if (path) out["path"] = *path;
    return out;
}

// Built once and shared; ProposedExtract::schema embeds it as the item type of its fields array.
// The list of names at the end matches the members declared as std::optional, so a member that
// changes between optional and plain must move in or out of that list too. The descriptions are
// part of what the model is told, which makes rewording them a change to the question.
const Json& ProposedExtractField::schema() {
    static const Json built = _object(
        {
            {"name", _string()},
            {"line", _number("the [number] of the sketch line holding this — always use this when the sketch is "
                             "numbered, and never write a selector instead")},
            {"selector", _string("a CSS selector relative to one row")},
            {"read", _string("\"text\", \"html\", or \"attr:src\" / \"attr:href\" and the like")},
            {"many", _boolean("true to collect EVERY match as a list rather than only the first — photos, reactions, "
                              "every message in a thread")},
            {"says", _string("a regular expression recognising this value by its shape, when it has a recognisable "
                             "one — \"^\\$[0-9,]+$\" for a price, \"^Joined Facebook in\", \"out of 5 stars\". Matched "
                             "against an element's own words and its aria-label. Give this whenever you can: it "
                             "survives the page changing shape, and the line number does not")},
            {"nth", _number("which match of \"says\" to take, counting from 1 — 2 for the struck-through old price "
                            "where 1 is the asking price. Leave out for the first")},
            {"save_files", _boolean("true when the files at these addresses should be downloaded and kept, not just "
                                    "their addresses — photographs of the thing being described")},
            {"path", _string("dotted path to this field inside a row")},
        },
        {"line", "selector", "many", "says", "nth", "save_files", "path"});
    return built;
}

// Source is normalised rather than copied: only the exact text "network" selects the network, and
// anything else, including "Network" or an empty value, becomes "dom". Later code can therefore
// rely on one of two values. Each entry of fields goes through ProposedExtractField's own reader.
ProposedExtract ProposedExtract::fromJson(const Json& json) {
    return {.into = _text(json, "into"),
            .description = _text(json, "description"),
            .source = _text(json, "source") == "network" ? "network" : "dom",
            .urlContains = _optText(json, "urlContains"),
            .rowsPath = _optText(json, "rowsPath"),
            .itemSelector = _optText(json, "itemSelector"),
            .fields = _objects<ProposedExtractField>(json, "fields"),
            .missing = _names(json, "missing"),
            .afterStepId = _text(json, "afterStepId"),
            .reason = _text(json, "reason")};
}

// The three keys that locate rows appear only when set, while fields and missing are written even
// when they are empty, so a reader of this JSON can tell an empty list from an absent setting.
Json ProposedExtract::toJson() const {
    Json out{{"into", into}, {"description", description}, {"source", source}};
    if (urlContains) out["urlContains"] = *urlContains;
    if (rowsPath) out["rowsPath"] = *rowsPath;
    if (itemSelector) out["itemSelector"] = *itemSelector;
    out["fields"] = listJson(fields);
    out["missing"] = toJsonList(missing);
    out["afterStepId"] = afterStepId;
    out["reason"] = reason;
    return out;
}

// The enumeration allows the same two sources that fromJson can produce. The names listed at the
// end are the three optional members; fields and missing are not among them, so a proposal with no
// gaps is expressed by an empty missing list.
const Json& ProposedExtract::schema() {
    static const Json built = _object(
        {
            {"into", _string("lower_snake_case name for what this reads back")},
            {"description", _string("what it is, for whoever calls the tool — and, when nobody said what they wanted, "
                                    "this is also what gets shown back to them as the answer, so write it as a plain "
                                    "sentence describing what the recording will return")},
            {"source", _enumOf({"dom", "network"})},
            {"urlContains", _string("a fragment of the response address to match")},
            {"rowsPath", _string("dotted path to the array of rows inside the response")},
            {"itemSelector", _string("a CSS selector matching one row of the list")},
            {"fields", _array(ProposedExtractField::schema())},
            {"missing", _array(_string(), "anything asked for that this page does not carry, in the words it was "
                                          "asked for")},
            {"afterStepId", _string("the step this reading should happen after")},
            {"reason", _string("one line on why this source was chosen over the other")},
        },
        {"urlContains", "rowsPath", "itemSelector"});
    return built;
}

namespace {

// Takes the place of the person's request when the words are empty or only white space, so the
// model still gets a task instead of a heading with nothing under it.
constexpr std::string_view kNothingSaid =
    "Nobody has said what it should read back. Work it out from what the recording does and what is on the page, "
    "and read the whole of each item rather than a summary of it.";
constexpr std::string_view kPageAsLeft =
    "The page AS THE RECORDING LEFT IT — what was on screen when the person stopped. First its visible text, then a "
    "sketch of how it is built. Build every selector from the sketch: it lists the roles, test hooks and labels "
    "actually present. Do not use a role, attribute or structure that does not appear there:";

// Lists the captured responses in their given order, each as the step it followed, its address and
// the outline of its body, with a blank line between entries. With no responses it returns a short
// note, so the heading above it in the case text is never left without content.
std::string responsesShown(const std::vector<CapturedResponse>& responses) {
    if (responses.empty()) return "(the pages fetched no JSON)";
    // Keeps the last twelve responses: with 15 captured, reading starts at index 3 and covers 3 to
    // 14. The size is compared first because the subtraction is unsigned and would wrap to a huge
    // number for a shorter list.
    const std::size_t from = responses.size() > 12 ? responses.size() - 12 : 0;
    std::vector<std::string> shown;
    for (std::size_t i = from; i < responses.size(); ++i)
        shown.push_back("after " + responses[i].afterStepId + "  " + responses[i].url + "\n" +
                        outline(responses[i].body));
    return joinText(shown, "\n\n");
}

}  // namespace

// Assembles the case as a list of lines joined by single line breaks, in which empty entries
// become blank lines. The long parts have separate limits, 4000 for the words, 5000 for the page
// text and 20000 for the sketch, so a very long page cannot crowd out the request or the responses
// after it.
std::string extractCase(const Recording& recording, const std::string& words, const std::string& pageText,
                        const std::vector<CapturedResponse>& responses, const std::string& sketch) {
    // Comes before any other work, so an unloaded page costs no question to the model. Surrounding
    // white space is not counted: a page with 39 UTF-16 units left after trimming is refused, and
    // one with 40 goes through.
    if (utf16Length(trimJs(pageText)) < 40) throw WorkError(std::string(kPageNotLoaded));
    std::vector<std::string> lines{"The recording is \"" + recording.name + "\".",
                                   recording.description.empty() ? std::string()
                                                                 : "It is described as: " + recording.description,
                                   ""};
    if (trimJs(words).empty()) {
        lines.emplace_back(kNothingSaid);
    } else {
        lines.emplace_back("What is wanted:");
        // Trimming only decides whether anything was said; the words themselves are passed on with
        // their own spacing, up to the limit.
        lines.push_back(_cut(words, 4000));
    }
    // The explicit std::string is needed because the list holds strings and a string_view does not
    // convert to one implicitly.
    lines.insert(lines.end(), {"", "The steps:", "", stepsForModel(recording), "", std::string(kPageAsLeft), "",
                               _cut(pageText, 5000), ""});
    // Without a sketch the heading is left out too, so the model is not promised numbered lines
    // that do not follow.
    if (sketch.empty()) {
        lines.emplace_back();
    } else {
        lines.emplace_back("HOW IT IS BUILT, one numbered line per element:");
        lines.push_back(_cut(sketch, 20000));
    }
    lines.insert(lines.end(),
                 {"", "The JSON the pages fetched, as shapes rather than contents:", "", responsesShown(responses)});
    return joinText(lines, "\n");
}

// Takes its arguments by value because a coroutine can outlive the expression that started it, and
// references to a caller's temporaries could dangle once it suspends. A page refused by
// extractCase surfaces as a WorkError when the result is awaited, before the asker is used.
boost::asio::awaitable<ProposedExtract> proposeExtract(Recording recording, std::string words, std::string pageText,
                                                       std::vector<CapturedResponse> responses, std::string sketch, Asker asker) {
    std::string caseText = extractCase(recording, words, pageText, responses, sketch);
    // The schema and the instruction are copied out of their shared statics, so the moves below
    // empty only these copies and later questions still find the originals intact.
    Json schema = ProposedExtract::schema();
    std::string instruction = extractInstruction();
    co_return co_await _think(std::move(schema), &ProposedExtract::fromJson, std::move(instruction),
                              std::move(caseText), std::move(asker));
}

}  // namespace velka::review

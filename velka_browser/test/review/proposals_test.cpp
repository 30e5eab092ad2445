// The five questions about a recording, asked of a stand-in that records what it was given:
// the case texts and schemas compared with hand-written files, each schema checked by a real
// JSON Schema validator on sample answers, the answers read leniently, and the questions that
// are answered without asking.

#include "review/calling.hpp"
#include "review/extract_proposal.hpp"
#include "review/field_split.hpp"
#include "review/instructions.hpp"
#include "review/loop_plan.hpp"
#include "review/param_proposal.hpp"
#include "review/sift_rows.hpp"

#include "model/outcome.hpp"

#include "child_process.hpp"
#include "review_asker.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace velka::review {
namespace proposals_test {

namespace fs = std::filesystem;
using review_asker::fixture;
using review_asker::fixtureJson;

// Checks what each kind of review question sends and how its answer is read back, with a fake
// asker in place of the model. A test sets the canned answer, runs a proposing call on the
// fixture's loop, then looks at the recorded question and at the struct built from the answer.
// Questions pile up over a test, so an index into them counts calls from the test's start, and an
// empty list proves that nothing was asked. The schemas are also run through a Python validator
// where one is installed, and the instructions are searched for fixed phrases.
class Proposing : public review_asker::FakeAsker {};

// ---------------------------------------------------------------------------------------
// The schemas, against a real validator

// "valid" or "invalid" per sample, from Debian's python3-jsonschema.
std::vector<std::string> validated(const Json& schema, const Json& samples) {
    // The job file lives in this folder, so the folder has to stay in scope until the child has
    // finished reading it.
    velka::testing::TempFolder folder;
    const fs::path job = fs::path(folder.path()) / "job.json";
    {
        // The inner block closes the stream before the child starts. Without it the text could
        // still sit in the buffer, and the checker would read a short or empty file.
        std::ofstream out(job, std::ios::binary);
        out << dumpCompact(Json{{"schema", schema}, {"instances", samples}});
    }
    const fs::path checker = fs::path(VELKA_TEST_DIR) / "../../velka_core/test/validate_schema.py";
    const velka::testing::ChildResult result =
        velka::testing::runChild("/usr/bin/python3", {checker.string(), job.string()}, {{"PATH", "/usr/bin:/bin"}});
    // This does not stop the function. After a failed run the output is still split into lines, so
    // the caller's comparison normally fails as well, with the child's error text already reported
    // here.
    EXPECT_EQ(result.exitCode, 0) << result.err;
    std::vector<std::string> verdicts;
    std::istringstream lines(result.out);
    // One line of output is one verdict, in the order the checker prints them. The caller compares
    // the whole list, so a missing or additional line fails too.
    for (std::string line; std::getline(lines, line);) verdicts.push_back(line);
    return verdicts;
}

// Tries the import in a child and goes by the exit code: Python ends with a non-zero code when the
// module cannot be imported, so a missing package shows up as false.
bool haveJsonSchema() {
    return velka::testing::runChild("/usr/bin/python3", {"-c", "import jsonschema"}, {{"PATH", "/usr/bin:/bin"}}).exitCode == 0;
}

// A sample, the same with an unknown property at `pointer`, and the same less `required` there.
Json threeSamples(const Json& sample, const std::string& pointer, const std::string& required) {
    // Each variant starts from its own copy of the sample, so it differs from the valid one in a
    // single way and a rejection can only come from that change.
    Json extra = sample;
    // The pointer picks the object to spoil: "/params/0" is the first entry of params, and an
    // empty pointer is the whole sample. It has to lead to an object, since a named property is
    // added there.
    extra[Json::json_pointer(pointer)]["unexpected"] = 1;
    Json missing = sample;
    // Erasing a name that is not there changes nothing, and the third sample would then be as
    // valid as the first. The name given must therefore be present in the sample at that place.
    missing[Json::json_pointer(pointer)].erase(required);
    return Json::array({sample, extra, missing});
}

// Two checks for each schema: its text against a hand-written file, which needs no Python, and its
// effect on three samples, which does. The samples show that the object at the pointer refuses
// unknown properties and insists on the named one.
TEST(AnswerSchemas, AreWrittenAsDesignedAndHoldTheirAnswersToTheirShape) {
    struct Case {
        std::string file;
        Json schema;
        Json sample;
        std::string pointer;
        std::string required;
    };
    // Every sample must satisfy its schema as it stands, because the first verdict expected is
    // "valid". The pointers reach into the first list entry where there is a list; the loop plan
    // is flat, so its pointer is empty and the whole answer is altered.
    const std::vector<Case> cases{
        {"sift_verdicts_schema.json", SiftVerdicts::schema(),
         parseJson(R"({"verdicts": [{"n": 1, "keep": true, "why": "a tower"}]})"), "/verdicts/0", "why"},
        {"calling_schema.json", Calling::schema(),
         parseJson(R"({"description": "d", "params": [{"name": "q", "description": "d", "example": "oak"}], "reason": ""})"),
         "/params/0", "example"},
        {"loop_plan_schema.json", LoopPlan::schema(),
         parseJson(R"({"source": "r1", "field": "url", "cap": 20, "into": "", "filesTo": "", "saveTo": "",
                       "skipWhen": "", "skipBy": "", "reason": "r"})"),
         "", "cap"},
        {"field_split_schema.json", FieldSplit::schema(),
         parseJson(R"({"fields": [{"name": "price", "line": 3, "read": "text", "says": "^\\$[0-9,]+$", "nth": 2}], "reason": ""})"),
         "/fields/0", "line"},
        {"proposed_extract_schema.json", ProposedExtract::schema(),
         parseJson(R"({"into": "items", "description": "d", "source": "dom", "itemSelector": "li",
                       "fields": [{"name": "photo", "line": 4, "read": "attr:src", "many": true, "save_files": true}],
                       "missing": ["colour"], "afterStepId": "s2", "reason": "r"})"),
         "/fields/0", "read"},
        {"param_proposal_schema.json", ParamProposal::schema(),
         parseJson(R"({"toolName": "search_shop", "description": "d",
                       "params": [{"name": "q", "type": "string[]", "description": "d", "required": true,
                                   "stepIds": ["s2"], "reason": "r"}],
                       "fixed": [{"stepId": "s1", "reason": "r"}]})"),
         "/params/0", "stepIds"},
    };
    // Asked once before the loop, since the probe starts a process and its result holds for all
    // the cases.
    const bool validator = haveJsonSchema();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        // Comparing the dumped text and not only the values also pins the order of the keys, so
        // moving a property in a schema means changing its fixture too.
        EXPECT_EQ(dumpCompact(c.schema), dumpCompact(fixtureJson(c.file)));
        EXPECT_FALSE(c.schema.contains("$schema"));
        // Leaves out just the validator's part. The comparisons above have already run for this
        // case, and the loop goes on to the next.
        if (!validator) continue;
        // The order follows threeSamples: the sample itself, then the one with an unknown
        // property, then the one with a property missing.
        EXPECT_EQ(validated(c.schema, threeSamples(c.sample, c.pointer, c.required)),
                  (std::vector<std::string>{"valid", "invalid", "invalid"}));
    }
    // Comes after the loop because it returns from the test; placed earlier it would skip the text
    // comparisons as well. GoogleTest still reports a failure from the loop as a failure, not as a
    // skip.
    if (!validator) GTEST_SKIP() << "python3-jsonschema is not installed (scripts/install-deps installs it)";
}

// Spells out the helper's whole output for two plain properties, so a change to the helper that
// the other schemas share shows up here, down to the order of its keys.
TEST(AnswerSchemas, TheCoreSchemasStayAsTheyWere) {
    // The optional list is new; without it every property is still required.
    EXPECT_EQ(dumpCompact(detail::_object(Json{{"a", Json{{"type", "string"}}}, {"b", Json{{"type", "string"}}}})),
              R"({"type":"object","properties":{"a":{"type":"string"},"b":{"type":"string"}},"required":["a","b"],)"
              R"("additionalProperties":false})");
}

// ---------------------------------------------------------------------------------------
// Calling text

TEST_F(Proposing, CallingSendsTheWordsAndTheArgumentsAndReadsTheAnswer) {
    // The answer is faulty on purpose: the first parameter has no example, the second entry is a
    // bare 7, and there is no reason. The checks below expect the 7 to be dropped and the gaps to
    // read as empty text.
    answer = parseJson(R"({"description": "Searches the shop.", "params": [{"name": "query", "description": "what to find"}, 7]})");
    const Calling calling = run(proposeCalling("Find chairs in the shop.\n", {{"query", "string"}, {"max_price", "number"}}, asker()));
    // An assertion that stops the test, because the next lines index into the list and would read
    // past its end if nothing had been asked.
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].caseText, fixture("calling_case.txt"));
    EXPECT_EQ(asked[0].instruction, callingInstruction());
    EXPECT_EQ(asked[0].kind, QuestionKind::draft);
    EXPECT_EQ(calling.description, "Searches the shop.");
    ASSERT_EQ(calling.params.size(), 1u);
    EXPECT_EQ(calling.params[0], (CallingParam{"query", "what to find", ""})) << "a missing example reads empty";
    // Writing back fills in what the answer lacked: example and reason come out as empty strings,
    // not as missing keys.
    EXPECT_EQ(dumpCompact(calling.toJson()),
              R"({"description":"Searches the shop.","params":[{"name":"query","description":"what to find","example":""}],"reason":""})");
    // An answer with no params key at all reads as an empty list and does not fail.
    EXPECT_TRUE(Calling::fromJson(parseJson(R"({"description": "d"})")).params.empty());
}

TEST_F(Proposing, CallingWithoutWordsAsksNothingAndLongWordsAreCut) {
    // Spaces, a line break and a tab count as no words, even though an argument is passed. The
    // result comes back with its own reason and the model is not consulted.
    const Calling nothing = run(proposeCalling(" \n\t ", {{"query", "string"}}, asker()));
    EXPECT_EQ(nothing, (Calling{"", {}, "nothing said"}));
    EXPECT_TRUE(asked.empty());

    // 10000 letters go in and 4000 come out in the case text. The list of questions was empty
    // until here, so the count of one below belongs to this call.
    run(proposeCalling(std::string(10000, 'w'), {}, asker()));
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].caseText, "This is what they wrote:\n\n" + std::string(4000, 'w') + "\n\nIt takes no arguments.");
}

// ---------------------------------------------------------------------------------------
// Loop plan

LoopCandidate searchFile() {
    // The lengths matter: the title has 71 characters and the price 70, one apart, and the fixture
    // holds how each of them is shown. Changing either text means checking loop_case.txt again.
    return LoopCandidate{.recordingId = "r-search",
                         .recordingName = "Marketplace search",
                         .file = "recordings/r-search/runs/2026-01-01-0900/output.json",
                         .rows = 48,
                         .fields = {{"url", "https://www.facebook.com/marketplace/item/1234567890/"},
                                    {"title", std::string(71, 't')},
                                    {"price", std::string(70, 'p')}}};
}

TEST_F(Proposing, LoopPlanShowsEachCandidateWithCutExamplesAndReadsItsCap) {
    answer = parseJson(R"({"source": "r-search", "field": "url", "cap": 20.6, "reason": "each listing"})");
    // A candidate with one row and no fields, so the fixture also covers how a file with nothing
    // to choose from is presented.
    const LoopCandidate bare{.recordingId = "r-empty", .recordingName = "Empty", .file = "out.json", .rows = 1, .fields = {}};
    const LoopPlan plan = run(proposeLoop("Open each listing the search found, up to 20.", {searchFile(), bare}, asker()));
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].caseText, fixture("loop_case.txt"));
    EXPECT_EQ(asked[0].instruction, loopInstruction());
    // The answer's 20.6 becomes 21: a fractional cap is rounded to the nearest whole number, where
    // cutting off the fraction would give 20.
    EXPECT_EQ(plan.cap, 21);
    EXPECT_EQ(plan.source, "r-search");
    EXPECT_EQ(plan.skipBy, "");
    // A missing cap reads as 0, so 0 is what a plan holds when the model named no limit.
    EXPECT_EQ(LoopPlan::fromJson(Json::object()).cap, 0);
    EXPECT_EQ(dumpCompact(plan.toJson()),
              R"({"source":"r-search","field":"url","cap":21,"into":"","filesTo":"","saveTo":"","skipWhen":"",)"
              R"("skipBy":"","reason":"each listing"})");
}

TEST_F(Proposing, LoopPlanWithoutCandidatesOrWordsAsksNothing) {
    // Either lack is enough to stop the question: here there are words but no candidates, and in
    // the next call a candidate but only blanks for words. Both give the same reason.
    const LoopPlan none = run(proposeLoop("Open each listing.", {}, asker()));
    EXPECT_EQ(none, (LoopPlan{.reason = "nothing to work through"}));
    EXPECT_EQ(run(proposeLoop("   ", {searchFile()}, asker())).reason, "nothing to work through");
    EXPECT_TRUE(asked.empty());
}

// ---------------------------------------------------------------------------------------
// Field split

TEST_F(Proposing, FieldSplitSendsTheBlockAndItsSketchAndReadsTheFields) {
    // The first field leaves out read and many, the second leaves out name, line, says and nth.
    // Together they show the default of each property of a field.
    answer = parseJson(R"({"fields": [{"name": "price", "line": 2.4, "says": "^\\$[0-9,]+$", "nth": 1},
        {"read": "attr:src", "many": true}], "reason": "left out the button"})");
    const FieldSplit split = run(proposeFields("Oak chair $40 Used", "[0] div\n[1]   h2  \"Oak chair\"\n[2]   span  \"$40\"", asker()));
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].caseText,
              "This is what the block read back:\n\nOak chair $40 Used\n\n"
              "And this is what is inside it, one numbered line per element:\n\n"
              "[0] div\n[1]   h2  \"Oak chair\"\n[2]   span  \"$40\"");
    EXPECT_EQ(asked[0].instruction, splitInstruction());
    ASSERT_EQ(split.fields.size(), 2u);
    EXPECT_EQ(split.fields[0], (SplitField{"price", 2, "text", std::nullopt, "^\\$[0-9,]+$", 1}));
    // A missing line reads as -1 and not 0, because 0 is a real line of the sketch: "[0] div".
    EXPECT_EQ(split.fields[1], (SplitField{"", -1, "attr:src", true, std::nullopt, std::nullopt}));
    // Unset optional values are left out when written back, while name and line are written even
    // when they hold their defaults, "" and -1.
    EXPECT_EQ(dumpCompact(split.toJson()),
              R"({"fields":[{"name":"price","line":2,"read":"text","says":"^\\$[0-9,]+$","nth":1},)"
              R"({"name":"","line":-1,"read":"attr:src","many":true}],"reason":"left out the button"})");
}

// The limit of the lenient reading: a missing property gets a default, but one of these present
// with the wrong kind of value fails the whole question. The sentence names the property, the kind
// found and the kind wanted, with a JSON array called a list.
TEST_F(Proposing, AWrongKindOfValueFailsTheQuestion) {
    struct Case {
        std::string answer;
        std::string sentence;
    };
    const std::vector<Case> cases{
        {R"({"fields": [{"name": 3}]})",
         "The model answered \"name\" with number instead of text, so its answer could not be read. Ask again."},
        {R"({"fields": [{"name": "photos", "many": "yes"}]})",
         "The model answered \"many\" with text instead of true or false, so its answer could not be read. Ask again."},
        {R"({"fields": [], "reason": ["a"]})",
         "The model answered \"reason\" with list instead of text, so its answer could not be read. Ask again."},
    };
    for (const Case& c : cases) {
        answer = parseJson(c.answer);
        EXPECT_EQ(failureOf(proposeFields("x", "[0] div", asker())), c.sentence);
    }
}

// ---------------------------------------------------------------------------------------
// Page reading

Recording shopRecording() {
    // Built anew and returned by value, so a test can change its copy, as several below do,
    // without touching the others. The step's id, s1, is the one the captured responses refer to.
    Recording recording;
    recording.name = "Shop search";
    recording.description = "Searches the shop.";
    Step open;
    open.id = "s1";
    open.action = ActionKind::navigate;
    open.label = "Open the shop";
    open.url = "https://shop.example/";
    recording.steps = {open};
    return recording;
}

// Well over the 40 characters that a page needs before it is asked about, so tests using it reach
// the question. The fixtures are compared with it word for word.
const std::string kShopPage = "Results for oak chair — 3 found. Oak chair $40. Pine chair $25. Teak chair $90.";

TEST_F(Proposing, PageReadingShowsStepsPageSketchAndTheLastTwelveResponsesAsOutlines) {
    answer = parseJson(R"({"into": "chairs", "source": "Network", "missing": ["colour", 3],
        "fields": [{"name": "price", "line": 4.0, "save_files": false}]})");
    std::vector<CapturedResponse> responses;
    // Fifteen responses are three more than the twelve the case text is to show, which leaves
    // numbers 4 to 15. The number is in both the address and the body, so a wrong choice is
    // visible in either.
    for (int i = 1; i <= 15; ++i)
        responses.push_back({.afterStepId = "s1", .url = "https://shop.example/api/" + std::to_string(i),
                             .body = Json{{"n", i}}});
    // Replaces the body of response 15 after the loop has filled it. The nested list, the number
    // and the long title give the outline more to show than the small bodies of the others.
    responses.back().body = parseJson(R"({"items": [{"price": 4.0, "title": "an oak chair, solid, with a woven seat, barely used"}], "total": 1})");
    const ProposedExtract proposed =
        run(proposeExtract(shopRecording(), "the price of each chair", kShopPage, responses, "[0] main\n[1]   li  \"Oak chair\"", asker()));
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].caseText, fixture("extract_case.txt"));
    EXPECT_EQ(asked[0].instruction, extractInstruction());
    EXPECT_EQ(proposed.source, "dom") << "only \"network\" exactly reads as network";
    // The number 3 in the list is turned into the text "3". Entries of this list are converted,
    // unlike a field's name, where a number fails the question.
    EXPECT_EQ(proposed.missing, (std::vector<std::string>{"colour", "3"}));
    ASSERT_EQ(proposed.fields.size(), 1u);
    EXPECT_EQ(proposed.fields[0].line, 4);
    // save_files was answered with false and is written back, whereas many was not answered and is
    // absent. The optional value keeps "said no" apart from "said nothing".
    EXPECT_EQ(dumpCompact(proposed.toJson()),
              R"({"into":"chairs","description":"","source":"dom","fields":[{"name":"price","line":4,"read":"text",)"
              R"("save_files":false}],"missing":["colour","3"],"afterStepId":"","reason":""})");
}

TEST_F(Proposing, PageReadingWithoutWordsSketchOrResponsesSaysSo) {
    Recording recording = shopRecording();
    recording.description = "";
    // The canned answer is left as the empty object and the result is not looked at: this test is
    // only about the wording of the case text when the description, the request, the responses and
    // the sketch are all empty.
    run(proposeExtract(recording, "", kShopPage, {}, "", asker()));
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].caseText, fixture("extract_case_bare.txt"));
}

TEST_F(Proposing, APageThatHadNotLoadedFailsBeforeAsking) {
    const std::string sentence =
        "The page had not finished loading when the recording stopped — there was nothing on it to read, only the "
        "site's loading screen. Nothing has been changed. Record it again and press Done once the page you want is "
        "actually on screen.";
    // The text is 42 characters long with its blanks, 2 + 39 + 1, but 39 without them. It fails,
    // so the length is measured after trimming; measured whole, it would pass the mark of 40.
    EXPECT_EQ(failureOf(proposeExtract(shopRecording(), "", "  " + std::string(39, 'x') + "\n", {}, "", asker())), sentence);
    EXPECT_TRUE(asked.empty());
    // Exactly 40 characters are enough, which fixes the limit from the other side. The text in
    // brackets is what the helper returns when nothing was thrown.
    EXPECT_EQ(failureOf(proposeExtract(shopRecording(), "", std::string(40, 'x'), {}, "", asker())), "(no failure)");
    // The one question comes from the second call, as the list was still empty after the first.
    EXPECT_EQ(asked.size(), 1u);
}

// ---------------------------------------------------------------------------------------
// Parameters

TEST_F(Proposing, ParamsShowTheRecordingAndReadTheProposal) {
    // Mixes sound and unsound values: an unknown type, "yes" where true or false belongs, a number
    // among the step ids, and a bare "x" among the fixed steps. None of them fails the question.
    answer = parseJson(R"({"toolName": "search_shop", "params": [{"name": "query", "type": "list of things",
        "required": "yes", "stepIds": ["s2", 3]}, {"name": "tags", "type": "string[]", "required": true}],
        "fixed": [{"stepId": "s1"}, "x"]})");
    Recording recording = shopRecording();
    recording.startUrl = "https://shop.example/";
    Step typed;
    typed.id = "s2";
    typed.action = ActionKind::type;
    typed.label = "Search";
    // Only the literal value is set. The typed text appears in the case text in quotes, below the
    // step's own line.
    typed.text = ValueSource{.value = "oak chair", .param = std::nullopt, .secret = std::nullopt};
    recording.steps.push_back(typed);
    const ParamProposal proposal = run(proposeParams(recording, asker()));
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].caseText,
              "The recording is called \"Shop search\".\nIt starts at https://shop.example/.\n\n"
              "These are the steps as recorded:\n\n"
              "s1  navigate  \"Open the shop\"\n  page: https://shop.example/\n\n"
              "s2  type  \"Search\"\n  typed: \"oak chair\"");
    EXPECT_EQ(asked[0].instruction, paramsInstruction());
    ASSERT_EQ(proposal.params.size(), 2u);
    EXPECT_EQ(proposal.params[0].type, RecordingParamType::string) << "an unknown type reads as text";
    // The text "yes" is not taken for true; the parameter is left as not required.
    EXPECT_FALSE(proposal.params[0].required);
    EXPECT_EQ(proposal.params[0].stepIds, (std::vector<std::string>{"s2", "3"}));
    EXPECT_EQ(proposal.params[1].type, RecordingParamType::stringList);
    // The "x" is dropped because it is not an object; the entry for s1 stays, with an empty
    // reason.
    ASSERT_EQ(proposal.fixed.size(), 1u);
    EXPECT_EQ(dumpCompact(proposal.toJson()),
              R"({"toolName":"search_shop","description":"","params":[{"name":"query","type":"string","description":"",)"
              R"("required":false,"stepIds":["s2","3"],"reason":""},{"name":"tags","type":"string[]","description":"",)"
              R"("required":true,"stepIds":[],"reason":""}],"fixed":[{"stepId":"s1","reason":""}]})");

    // With no start address the sentence "It starts at" disappears and the steps follow the name
    // directly. This is the second question of the test, so it is at index 1.
    recording.startUrl = "";
    run(proposeParams(recording, asker()));
    // Searching backwards from position 0 can only match at the very start, so this checks the
    // beginning of the text and ignores the rest.
    EXPECT_EQ(asked[1].caseText.rfind("The recording is called \"Shop search\".\n\nThese are the steps as recorded:", 0), 0u);
}

TEST(Instructions, KeepThePhrasesTheyAreBuiltAround) {
    struct Case {
        // A reference, copied as such into the vector. Each instruction function must therefore
        // return a string that lives on after the call; a temporary would be gone before the loop
        // reads it.
        const std::string& text;
        std::vector<std::string> phrases;
    };
    // The phrases are matched exactly, including capitals and punctuation, so rewording an
    // instruction means changing its list here. Backslashes are doubled for C++: "^\\([0-9]+\\)$"
    // looks for ^\([0-9]+\)$ in the text.
    const std::vector<Case> cases{
        {siftInstruction(), {"a photograph, in a file beside you named for that row's number",
                             "as a person would, not as a keyword filter", "HOW TO DECIDE", "BOUNDS", "at most a dozen words"}},
        {callingInstruction(), {"a description of when to reach for this", "WHO IS READING", "THE ARGUMENTS ARE FIXED",
                                "Do not invent", "The example is what somebody tries first.",
                                "WHAT NOT TO PUT IN THE DESCRIPTION", "What it is for, what it needs, what it gives back."}},
        {loopInstruction(), {"This is the only question.", "WHAT ASKING FOR IT LOOKS LIKE", "WHAT IT DOES NOT LOOK LIKE",
                             "That is the ordinary case: most recordings open one page.", "CHOOSE FROM WHAT IS THERE",
                             "a field that is not in the file matches nothing", "leave it as it is",
                             "AND THREE THINGS ABOUT WHERE THE ANSWER GOES", "WORK ALREADY DONE",
                             "start again from scratch every time", "HOW MANY", "up to 20", "20 per run",
                             "no more than 20", "output/{recording}/{id}", "output/marketplace/{id}"}},
        {splitInstruction(), {"SAY WHICH LINE. DO NOT WRITE SELECTORS", "NOT the page's", "HOLDS",
                              "NAME THE KIND OF THING, NOT THIS ONE", "WHAT TO SPLIT AND WHAT TO LEAVE WHOLE",
                              "See more", "Send seller a message", "SAY HOW TO RECOGNISE IT, AS WELL AS WHERE IT IS",
                              "^\\$[0-9,]+$", "(ago$|^Just listed$)", "^Joined Facebook in", "on Marketplace$",
                              "^\\([0-9]+\\)$", "out of 5 stars", "^(New|Refurbished|Open box.*|Used - .+)$",
                              "MATCH THE WHOLE VALUE, NOT THE WORD IT STARTS WITH",
                              "A pattern that would match half the page is worse than none",
                              "A PATTERN THAT SAYS \"NOT THAT\" MUST ALSO SAY WHAT IT IS", "(?!(?:\\$[0-9,]+\\s*)+$)",
                              "(?=.*[A-Za-z])", "A field pointing at the wrong line is worse than a field nobody has."}},
        {extractInstruction(), {"Prefer the JSON whenever it holds the same data.", "For a list, give a selector matching ONE row",
                                "For a single reading, leave the item selector out.",
                                "AND A LIST OF RESULTS IS NOT A LIST OF WHAT IS IN THE GRID", "/marketplace/item/...",
                                "utm_medium=paid", "a[href^=\"/marketplace/item/\"]",
                                "THE SAME WORDS ARE ON THE PAGE MORE THAN ONCE", "Chats", "div[role=\"main\"]",
                                "SAY WHICH LINE, WHEN THE SKETCH IS NUMBERED",
                                "Only when the sketch has no numbers is a selector the right answer.",
                                "SAY HOW TO RECOGNISE IT, AS WELL AS WHERE IT IS",
                                "USE WHAT IS IN THE SKETCH, NOT WHAT USUALLY WORKS", "PHOTOGRAPHS ARE FILES, NOT ADDRESSES",
                                "ONE FIELD FOR ONE SET OF PICTURES", "EVERYTHING DOES NOT MEAN THE MARKUP",
                                "Never read raw HTML unless somebody asked for markup in so many words.",
                                "WRITE ABOUT THE KIND OF THING, NOT THE ONE THAT WAS RECORDED",
                                "Say in one line why you chose the source you did."}},
        {paramsInstruction(), {"When a typed value could go either way", "A CHOICE IS DIFFERENT, AND COSTS THE CALLER NOTHING",
                               "chooses:", "would somebody calling this reasonably want a DIFFERENT one of these?",
                               "reply_to_messages", "marketplace_flow_1",
                               "WRITE ABOUT THE KIND OF THING, NOT THE ONE THAT WAS RECORDED",
                               "SOME STEPS CANNOT TAKE AN ARGUMENT AT ALL", "…/item/{{item.id}}"}},
    };
    // A missing phrase does not end the loop, so one run names all the phrases that have gone.
    for (const Case& c : cases)
        for (const std::string& phrase : c.phrases) EXPECT_NE(c.text.find(phrase), std::string::npos) << phrase;
}

}  // namespace proposals_test
}  // namespace velka::review

/*
 * Checks how one recording's inputs and its links to other recordings are worked out, by comparing
 * results with exact expected values. Each test turns JSON, either inline or from a fixture on
 * disk, into Recording or RecordingParam objects and passes them to inputSchema, schemaFor,
 * loadSteps or checkHandoff. The handoff tests share one fixed list of source recordings, so a
 * change to that list can alter the expected messages of many cases at once. Problem lists are
 * compared whole, so their order and the exact wording count as well as their number.
 */
#include "formats/recording_format.hpp"
#include "test_paths.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

namespace velka {
namespace recording_handoff_test {

// A file that cannot be opened adds nothing to the stream, so parseJson is then handed an empty
// string.
Json readFixture(const std::string& name) {
    std::ifstream in(std::string(VELKA_TEST_DIR) + "/fixtures/recording_inputs/" + name);
    std::stringstream text;
    text << in.rdbuf();
    return parseJson(text.str());
}

// Keys a literal leaves out are left for fromJson to settle, and several cases below depend on
// that, such as a recording with no saveTo.
Recording rec(std::string_view json) { return Recording::fromJson(parseJson(json)); }

TEST(RecordingInputs, SchemaOffersParametersThenTheRowsOfLoadSteps) {
    const auto recording = Recording::fromJson(readFixture("recording.json"));
    // Two entries carry the id r-search under different names, so a lookup by id has two
    // candidates and the order of this list matters.
    const std::vector<Recording> all{rec(R"({"id":"r-other","name":"Other"})"),
                                     rec(R"({"id":"r-search","name":"Search"})"),
                                     rec(R"({"id":"r-search","name":"Second of that id"})")};
    EXPECT_EQ(inputSchema(recording, all), readFixture("schema.json"));
}

TEST(RecordingInputs, SchemaOfOneParameterByType) {
    struct SchemaCase {
        const char* param;
        const char* schema;
    };
    // The rows also fix the defaults. A parameter without a type becomes a string, one without a
    // description is described by its own name, and an object[] without fields still gets empty
    // properties and required lists. Fields not marked as required are listed as required all the
    // same, as a and b show.
    const SchemaCase cases[] = {
        {R"({"name":"q"})", R"({"type":"string","description":"q"})"},
        {R"({"name":"n","type":"number","description":"How many"})", R"({"type":"number","description":"How many"})"},
        {R"({"name":"b","type":"boolean"})", R"({"type":"boolean","description":"b"})"},
        {R"({"name":"l","type":"string[]"})", R"({"type":"array","items":{"type":"string"},"description":"l"})"},
        {R"({"name":"o","type":"object[]","fields":[{"name":"a","type":"number"},{"name":"b"}]})",
         R"({"type":"array","description":"o","items":{"type":"object","properties":{"a":{"type":"number","description":"a"},"b":{"type":"string","description":"b"}},"required":["a","b"]}})"},
        {R"({"name":"o","type":"object[]"})",
         R"({"type":"array","description":"o","items":{"type":"object","properties":{},"required":[]}})"},
    };
    // The schemas are compared as text, so key order counts: string[] has items before
    // description, object[] has them the other way round. The parameter is printed on failure
    // because all rows share this one check.
    for (const auto& c : cases)
        EXPECT_EQ(dumpCompact(schemaFor(RecordingParam::fromJson(parseJson(c.param)))), c.schema) << c.param;
}

TEST(RecordingInputs, LoadStepsAreTheLiveNamedLoadsInWalkOrder) {
    const auto recording = Recording::fromJson(readFixture("recording.json"));
    std::vector<std::string> ids;
    // Keeping just the ids makes the check about which steps are chosen and in what order, not
    // about their other fields.
    for (const auto& s : loadSteps(recording)) ids.push_back(s.id);
    EXPECT_EQ(ids, (std::vector<std::string>{"s1", "s3", "s5", "s8", "s9"}));
}

// The recordings other recordings read from.
const std::vector<Recording>& sources() {
    // Built on the first call and kept until the program ends, so the returned reference stays
    // valid. "Two" counts as writing a and b: x3 counts although it sits inside a repeat, while x4
    // is disabled and x5 is a load, not an extract. An empty saveTo and a missing one both mean
    // that nothing is saved. "Imposter" shares the id self with a recording under test named "Me",
    // so a message naming "Me" proves that the recording itself wins over the list.
    static const std::vector<Recording> all{
        rec(R"({"id":"r-search","name":"Search","saveTo":"out/search.json","steps":[
            {"id":"x1","action":"extract","into":"listings","fields":[{"name":"title"},{"name":"url"}]}]})"),
        rec(R"({"id":"r-two","name":"Two","saveTo":"out/two.json","steps":[
            {"id":"x1","action":"extract","into":"a","fields":[{"name":"x"}]},
            {"id":"x2","action":"repeat","steps":[{"id":"x3","action":"extract","into":"b"}]},
            {"id":"x4","action":"extract","into":"c","disabled":true},
            {"id":"x5","action":"load","into":"d"}]})"),
        rec(R"({"id":"r-none","name":"Nothing","saveTo":"out/none.json","steps":[{"id":"x1","action":"navigate"}]})"),
        rec(R"({"id":"r-nosave","name":"No save","saveTo":"","steps":[{"id":"x1","action":"extract","into":"a"}]})"),
        rec(R"({"id":"r-nosave2","name":"Never saves"})"),
        rec(R"({"id":"self","name":"Imposter"})"),
    };
    return all;
}

struct HandoffCase {
    // JSON text of the recording under test, also printed when its case fails.
    const char* recording;
    // The complete expected answer in order; an empty list means that nothing may be reported.
    std::vector<HandoffProblem> problems;
};

// The first cases follow a load to its source. A load is checked only if it is enabled and has an
// into, so the last case reports nothing. A pick may be written as "listings" or "data.listings",
// but "rows.listings" is refused. Without a pick, two lists are an error because the choice is
// unclear, while a source that writes no list passes.
TEST(RecordingHandoff, EveryProblemHasItsSentence) {
    // Placeholders count as use, and "n.first" counts for n. So do limitParam, over.param and the
    // param of text, urls and choice; the param of saveTo, file or skipWhen does not, hence s, f
    // and k. A disabled step's own text is ignored, which leaves w unused, yet n counts because r1
    // is not itself disabled, only the repeat around it.
    const std::string unused = ". Take it off the Inputs tab, or wire it to the step that should be using it.";
    // Row checks apply inside an enabled repeat over the input that a load fills. The row goes by
    // item unless "as" renames it, so under "row" the check flags row.cost and passes over
    // item.price. The inner repeat n5 has no "over", and n6 inside it is still checked against the
    // outer rows. Repeat T works through "other", which no load fills, so its placeholders are not
    // judged. A dotted name is reported in full, as with address.city.
    const HandoffCase cases[] = {
        {R"({"steps":[{"id":"L","action":"load","into":"rows","fromRecording":"r-gone"},
                      {"id":"M","action":"load","into":"rows","file":{"value":"a.csv"}}]})",
         {{"L", true,
           "This reads from a recording called \"r-gone\", and there is no recording by that name. Open the steps "
           "and point it at one that exists."}}},
        {R"({"steps":[{"id":"L","action":"load","into":"rows","fromRecording":"r-nosave"},
                      {"id":"M","action":"load","into":"rows","fromRecording":"r-nosave2"}]})",
         {{"L", true,
           "\"No save\" does not write its data to a file, so there is nothing here to read. Open it, fill in where it "
           "saves to, and run it once."},
          {"M", true,
           "\"Never saves\" does not write its data to a file, so there is nothing here to read. Open it, fill in where "
           "it saves to, and run it once."}}},
        {R"({"steps":[{"id":"L","action":"load","into":"rows","fromRecording":"r-search","pick":"data.listings"},
                      {"id":"M","action":"load","into":"rows","fromRecording":"r-search","pick":"listings"}]})",
         {}},
        {R"({"steps":[{"id":"L","action":"load","into":"rows","fromRecording":"r-search","pick":"rows.listings"},
                      {"id":"M","action":"load","into":"rows","fromRecording":"r-none","pick":"x"},
                      {"id":"N","action":"load","into":"rows","fromRecording":"r-two","pick":"c"}]})",
         {{"L", true,
           "This reads \"rows.listings\" out of \"Search\", which writes nothing by that name. It writes: listings."},
          {"M", true, "This reads \"x\" out of \"Nothing\", which writes nothing by that name. It writes: nothing."},
          {"N", true, "This reads \"c\" out of \"Two\", which writes nothing by that name. It writes: a, b."}}},
        {R"({"steps":[{"id":"L","action":"load","into":"rows","fromRecording":"r-two"},
                      {"id":"M","action":"load","into":"rows","fromRecording":"r-none"}]})",
         {{"L", true,
           "\"Two\" writes more than one list (a, b), so a run cannot tell which of them to work through. Say which "
           "one."}}},
        // Each row is asked only for the fields the source writes.
        {R"({"steps":[{"id":"L","action":"load","into":"rows","fromRecording":"r-search"},
            {"id":"R","action":"repeat","over":{"kind":"input","param":"rows"},"steps":[
              {"id":"n1","action":"navigate","url_to":{"value":"https://x.example/{{ item.price }}"}},
              {"id":"n2","action":"type","text":{"value":"{{ item.title }} {{item.url}}"}},
              {"id":"n3","action":"type","text":{"value":"{{ item.address.city }}"}},
              {"id":"n4","action":"type","disabled":true,"text":{"value":"{{ item.zzz }}"}},
              {"id":"n5","action":"repeat","steps":[{"id":"n6","action":"click","targets":[{"value":"{{ item.price }}"}]}]}]},
            {"id":"S","action":"repeat","as":"row","over":{"kind":"input","param":"rows"},"steps":[
              {"id":"m1","action":"type","text":{"value":"{{ item.price }} {{ row.title }} {{ row.cost }}"}}]},
            {"id":"T","action":"repeat","over":{"kind":"input","param":"other"},"steps":[
              {"id":"o1","action":"type","text":{"value":"{{ item.price }}"}}]},
            {"id":"U","action":"repeat","disabled":true,"over":{"kind":"input","param":"rows"},"steps":[
              {"id":"u1","action":"type","text":{"value":"{{ item.price }}"}}]}]})",
         {{"n1", true,
           "This asks each row for \"price\", and the rows from \"Search\" do not carry it. They carry: title, url."},
          {"n3", true,
           "This asks each row for \"address.city\", and the rows from \"Search\" do not carry it. They carry: title, "
           "url."},
          {"n6", true,
           "This asks each row for \"price\", and the rows from \"Search\" do not carry it. They carry: title, url."},
          {"m1", true,
           "This asks each row for \"cost\", and the rows from \"Search\" do not carry it. They carry: title, url."}}},
        // A load from the recording itself reads its own lists.
        {R"({"id":"self","name":"Me","saveTo":"out/me.json","steps":[
            {"id":"e","action":"extract","into":"mine","fields":[{"name":"k"}]},
            {"id":"L","action":"load","into":"rows","fromRecording":"self"},
            {"id":"R","action":"repeat","over":{"kind":"input","param":"rows"},"steps":[
              {"id":"n1","action":"type","text":{"value":"{{ item.k }}{{ item.j }}"}}]}]})",
         {{"n1", true, "This asks each row for \"j\", and the rows from \"Me\" do not carry it. They carry: k."}}},
        // Inputs nothing uses.
        {R"({"params":[{"name":"q"},{"name":"w"},{"name":"req","required":true},{"name":"n"},{"name":"lim"},
                       {"name":"s"},{"name":"t"},{"name":"p"},{"name":"u"},{"name":"c"},{"name":"f"},{"name":"k"}],
            "steps":[
              {"id":"a","action":"navigate","url_to":{"value":"https://x.example/?q={{ q }}"}},
              {"id":"b","action":"type","disabled":true,"text":{"value":"{{ w }}"}},
              {"id":"r","action":"repeat","disabled":true,"steps":[{"id":"r1","action":"type","text":{"value":"{{ n.first }}"}}]},
              {"id":"c1","action":"repeat","over":{"kind":"count","limitParam":"lim"}},
              {"id":"d","action":"extract","saveTo":{"value":"x","param":"s"},"file":{"value":"","param":"f"}},
              {"id":"e","action":"type","text":{"value":"","param":"t"}},
              {"id":"g","action":"repeat","over":{"kind":"input","param":"p"}},
              {"id":"h","action":"fetch","urls":{"value":"","param":"u"},"choice":{"value":"","param":"c"}},
              {"id":"i","action":"click","skipWhen":{"value":"","param":"k"}}]})",
         {{"", false, "Nothing uses the \"w\" argument" + unused},
          {"", false, "Nothing uses the \"req\" argument, and every caller has to supply it" + unused},
          {"", false, "Nothing uses the \"s\" argument" + unused},
          {"", false, "Nothing uses the \"f\" argument" + unused},
          {"", false, "Nothing uses the \"k\" argument" + unused}}},
        // Fatal problems come first, then the warnings.
        {R"({"params":[{"name":"z"}],"steps":[{"id":"L","action":"load","into":"rows","fromRecording":"r-gone"}]})",
         {{"L", true,
           "This reads from a recording called \"r-gone\", and there is no recording by that name. Open the steps "
           "and point it at one that exists."},
          {"", false, "Nothing uses the \"z\" argument" + unused}}},
        {R"({"steps":[{"id":"L","action":"load","into":"rows","fromRecording":"r-gone","disabled":true},
                      {"id":"M","action":"load","fromRecording":"r-gone"}]})",
         {}},
    };
    // sources() does not hold the recording under test, so the case that loads from "self" gets
    // its list k from its own extract step.
    for (const auto& c : cases) EXPECT_EQ(checkHandoff(rec(c.recording), sources()), c.problems) << c.recording;
}

TEST(RecordingHandoff, LoosePlaceholderNamesAreFoundInOnePass) {
    // Two opening braces, then anything up to the first closing brace, which must be one of
    // two; the name is what lies between without the white space around it.
    const std::string blanks(2000, ' ');
    Json steps = Json::array();
    // Nothing here measures time. With 2000 blanks, cubic work is about 8,000,000,000 steps, so
    // such growth would show as a very long run and not as a failed comparison.
    const std::vector<std::string> texts{
        "{{ a b }}",                 // a name with a blank in it
        "{{{x}}",                    // the extra brace belongs to the name
        "{{   }}",                   // only blanks: the last of them
        "{{x}y}} {{ late }}",        // a lone closing brace ends the first; the second is found
        "{{}} {{ y }}",              // an empty pair is no placeholder
        "{{" + blanks,               // never closed: once took seconds, growing with the cube
        "{{" + blanks + "}",         // closed by one brace only
        "{{\t" + blanks + "z\n}}",   // white space of every kind around the name
    };
    // The doubled braces around value make text an object with one key, the same shape as in the
    // literals above.
    for (std::size_t i = 0; i < texts.size(); ++i)
        steps.push_back(Json{{"id", "s" + std::to_string(i)}, {"action", "type"}, {"text", {{"value", texts[i]}}}});
    Json params = Json::array();
    // An input is reported only when no placeholder names it, so the silence about the first six
    // shows that each of those names was read exactly, blanks and extra brace included.
    for (const char* name : {"a b", "{x", " ", "late", "y", "z", "x", "never"}) params.push_back(Json{{"name", name}});
    const Recording recording = Recording::fromJson(Json{{"params", params}, {"steps", steps}});

    const std::string unused = ". Take it off the Inputs tab, or wire it to the step that should be using it.";
    // "x" stays unused because "{{{x}}" yields the name "{x" and "{{x}y}}" yields no name at all;
    // "never" appears in none of the texts.
    EXPECT_EQ(checkHandoff(recording, sources()),
              (std::vector<HandoffProblem>{{"", false, "Nothing uses the \"x\" argument" + unused},
                                           {"", false, "Nothing uses the \"never\" argument" + unused}}));
}

TEST(RecordingHandoff, ProblemWritesItsThreeKeys) {
    // The comparison is on text, so the order where, fatal, message is fixed too. The braces fill
    // the struct by position in that same order, which every expected problem above relies on.
    EXPECT_EQ(dumpCompact(HandoffProblem{"s1", true, "Broken."}.toJson()),
              R"({"where":"s1","fatal":true,"message":"Broken."})");
}

}  // namespace recording_handoff_test
}  // namespace velka

/*
 * Pins down the JSON codec of the board frames from both sides. Rows of kDecodeCases go through
 * decode, which must give an equal frame, std::nullopt, or a thrown TypeError; a second table
 * compares the output of encode with an exact text. The split between the two refusals is part of
 * the contract: a text that is no usable frame gives nothing, while a recognised frame with a
 * wrongly typed strict field throws. Smaller tests cover the nesting limit, decodeJson on values
 * that are already parsed, and a round trip of an empty hello.
 */
#include "protocol/protocol.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace velka {
namespace protocol_test {

// none stands for a returned std::nullopt and typeError for a thrown TypeError. A caller of decode
// has to handle both, so a row must not blur them.
enum class Expect { none, frame, typeError };

struct DecodeCase {
    const char* text;
    Expect expect;
    // Compared only when expect is frame; the default lets the other rows leave it out.
    Frame frame = PingFrame{};
};

// Called while kDecodeCases is being initialised, so its argument has to be well-formed JSON;
// malformed input belongs in a row's text instead.
Json parsed(const char* text) { return Json::parse(text); }

// Has to stay above kDecodeCases: objects at namespace scope in one file are initialised in the
// order of their definitions, and several rows read this one.
const Hello kEmptyHello{};

// Numbers lose their fraction toward zero (7.9 gives 7, -3.5 gives -3), and 1e30 is held at the
// largest int64. A null strict text reads like an absent one, so a null name gives "". Order
// matters too: an answer with id "3" and error 5 gives none, because the bad id settles it before
// the error is looked at, while id 3 with error 5 throws. With ok true the error isn't examined,
// so even an object there passes.
const DecodeCase kDecodeCases[] = {
    // Requests: a numeric id and a text op are required; args only as a list.
    {R"({"t":"req","id":7.9,"op":"tasks:patch"})", Expect::frame, ReqFrame{7, "tasks:patch", Json::array()}},
    {R"({"t":"req","id":-7.9,"op":"x","args":[1,"a",null,{"k":[]}]})", Expect::frame,
     ReqFrame{-7, "x", parsed(R"([1,"a",null,{"k":[]}])")}},
    {R"({"t":"req","id":1,"op":"x","args":{"a":1}})", Expect::frame, ReqFrame{1, "x", Json::array()}},
    {R"({"t":"req","id":1,"op":"x","args":"[1]"})", Expect::frame, ReqFrame{1, "x", Json::array()}},
    {R"({"t":"req","id":1e30,"op":"x"})", Expect::frame,
     ReqFrame{std::numeric_limits<std::int64_t>::max(), "x", Json::array()}},
    {R"({"t":"req","id":"7","op":"x"})", Expect::none},
    {R"({"t":"req","id":7})", Expect::none},
    {R"({"t":"req","id":7,"op":5})", Expect::none},
    {R"({"t":"req","id":null,"op":"x"})", Expect::none},
    {R"({"t":"req","id":true,"op":"x"})", Expect::none},
    {R"({"t":"req","op":"x"})", Expect::none},

    // Answers: a numeric id is required; only the JSON value true means success.
    {R"({"t":"res","id":3,"ok":"true","value":1})", Expect::frame, ResFrame{false, 3, Json(), "failed"}},
    {R"({"t":"res","id":3,"ok":true,"value":1})", Expect::frame, ResFrame{true, 3, Json(1), ""}},
    {R"({"t":"res","id":3,"ok":true})", Expect::frame, ResFrame{true, 3, Json(), ""}},
    {R"({"t":"res","id":3,"ok":true,"value":{"a":[1,2]},"error":{}})", Expect::frame,
     ResFrame{true, 3, parsed(R"({"a":[1,2]})"), ""}},
    {R"({"t":"res","id":3,"ok":1,"error":"boom"})", Expect::frame, ResFrame{false, 3, Json(), "boom"}},
    {R"({"t":"res","id":3,"ok":false,"value":1,"error":"no"})", Expect::frame, ResFrame{false, 3, Json(), "no"}},
    {R"({"t":"res","id":3,"error":null})", Expect::frame, ResFrame{false, 3, Json(), "failed"}},
    {R"({"t":"res","id":2.5,"ok":false})", Expect::frame, ResFrame{false, 2, Json(), "failed"}},
    {R"({"t":"res","id":3,"ok":false,"error":{}})", Expect::typeError},
    {R"({"t":"res","id":3,"error":5})", Expect::typeError},
    {R"({"t":"res","ok":true,"value":1})", Expect::none},
    {R"({"t":"res","id":"3","error":5})", Expect::none},

    // Subscriptions: the text items of "topics"; "since" only when it is a number.
    {R"({"t":"sub","topics":["board:changed",5,null,"board:runs"],"since":"12"})", Expect::frame,
     SubFrame{{"board:changed", "board:runs"}, std::nullopt}},
    {R"({"t":"sub","topics":"board:changed","since":12.5})", Expect::frame, SubFrame{{}, 12}},
    {R"({"t":"sub","since":0})", Expect::frame, SubFrame{{}, 0}},
    {R"({"t":"sub","topics":["a"],"since":null})", Expect::frame, SubFrame{{"a"}, std::nullopt}},
    {R"({"t":"unsub","topics":["a",{"b":1},"c"]})", Expect::frame, UnsubFrame{{"a", "c"}}},
    {R"({"t":"unsub"})", Expect::frame, UnsubFrame{}},

    {R"({"t":"ping","extra":1})", Expect::frame, PingFrame{}},
    {R"({"t":"pong"})", Expect::frame, PongFrame{}},

    // Hello: always a frame; its four fields are strict texts.
    {R"({"t":"hello"})", Expect::frame, HelloFrame{kEmptyHello}},
    {R"({"t":"hello","client":{"machineId":"m1","name":"Desk","platform":"linux","token":"tok","x":1}})",
     Expect::frame, HelloFrame{Hello{"m1", "Desk", "linux", "tok"}}},
    {R"({"t":"hello","client":"m1"})", Expect::frame, HelloFrame{kEmptyHello}},
    {R"({"t":"hello","client":{"name":null,"token":"t"}})", Expect::frame, HelloFrame{Hello{"", "", "", "t"}}},
    {R"({"t":"hello","client":{"machineId":1}})", Expect::typeError},
    {R"({"t":"hello","client":{"platform":["linux"]}})", Expect::typeError},

    // Server frames with strict fields.
    {R"({"t":"welcome"})", Expect::frame, WelcomeFrame{"", 0, {}}},
    {R"({"t":"welcome","board":"Home","seq":41.9,"operations":["a:b",1,"c:d"]})", Expect::frame,
     WelcomeFrame{"Home", 41, {"a:b", "c:d"}}},
    {R"({"t":"welcome","board":"Home","operations":"a:b"})", Expect::frame, WelcomeFrame{"Home", 0, {}}},
    {R"({"t":"welcome","board":5})", Expect::typeError},
    {R"({"t":"welcome","seq":"4"})", Expect::typeError},
    {R"({"t":"waiting","board":"Home"})", Expect::frame, WaitingFrame{"Home"}},
    {R"({"t":"waiting"})", Expect::frame, WaitingFrame{""}},
    {R"({"t":"waiting","board":[]})", Expect::typeError},
    {R"({"t":"ev","topic":"board:changed","seq":5,"at":"2026-03-01T09:30:05.123Z","payload":{"family":"tasks"}})",
     Expect::frame, EvFrame{"board:changed", 5, "2026-03-01T09:30:05.123Z", parsed(R"({"family":"tasks"})")}},
    {R"({"t":"ev"})", Expect::frame, EvFrame{"", 0, "", Json()}},
    {R"({"t":"ev","payload":[1,2],"seq":-3.5})", Expect::frame, EvFrame{"", -3, "", parsed("[1,2]")}},
    {R"({"t":"ev","topic":1})", Expect::typeError},
    {R"({"t":"ev","seq":true})", Expect::typeError},
    {R"({"t":"ev","at":{}})", Expect::typeError},
    {R"({"t":"error"})", Expect::frame, ErrorFrame{"error"}},
    {R"({"t":"error","error":"nope"})", Expect::frame, ErrorFrame{"nope"}},
    {R"({"t":"error","error":{}})", Expect::typeError},

    // Not a frame at all.
    {R"({"t":5})", Expect::none},
    {R"({"t":"Hello"})", Expect::none},
    {R"({"t":null})", Expect::none},
    {R"({"t":"tunnel-hello"})", Expect::none},
    {R"({"t":"mux","ch":1,"frame":{"t":"ping"}})", Expect::none},
    {R"({})", Expect::none},
    {R"([1,2])", Expect::none},
    {R"("text")", Expect::none},
    {"42", Expect::none},
    {"true", Expect::none},
    {"null", Expect::none},
    {"{", Expect::none},
    {R"({"t":"ping"} x)", Expect::none},
    {"", Expect::none},
    {"\xff\xfe{}", Expect::none},
};

// One loop serves the whole table, so covering a new rule of decode takes a new row and no new
// code.
TEST(BoardFrameDecoding, EachCaseGivesTheFrameNoneOrATypeError) {
    for (const auto& c : kDecodeCases) {
        // Adds the row's text to a failure message; without it, a failure would name only a source
        // line that the rows share.
        SCOPED_TRACE(c.text);
        switch (c.expect) {
            case Expect::none: EXPECT_EQ(decode(c.text), std::nullopt); break;
            // The braces are needed: got is initialised here, and C++ forbids a jump to the later
            // typeError label past an initialisation in the same scope.
            case Expect::frame: {
                auto got = decode(c.text);
                // ASSERT leaves the test function at once, so an empty optional is not
                // dereferenced below. The price is that the rows after a failing one don't run,
                // unlike after a failed EXPECT.
                ASSERT_TRUE(got.has_value());
                // The streamed encode runs only when the comparison fails, and shows the decoded
                // frame as JSON.
                EXPECT_EQ(*got, c.frame) << encode(*got);
                break;
            }
            case Expect::typeError: EXPECT_THROW(decode(c.text), TypeError); break;
        }
    }
}

// The bounds are loose on purpose of the numbers used: the outer object plus 70 arrays makes 71
// levels and is refused, while 10 arrays make 11 levels and pass. A change of the limit between
// those depths would not show here.
TEST(BoardFrameDecoding, NestingDeeperThanTheLimitIsNotAFrame) {
    // The brackets balance, so the text is valid JSON and depth is the only ground for refusing
    // it.
    std::string deep = R"({"t":"req","id":1,"op":"x","args":)" + std::string(70, '[') + std::string(70, ']') + "}";
    EXPECT_EQ(decode(deep), std::nullopt);
    // Differs from the deep text in the bracket count alone, which shows that the request itself
    // is acceptable.
    std::string shallow = R"({"t":"req","id":1,"op":"x","args":)" + std::string(10, '[') + std::string(10, ']') + "}";
    EXPECT_TRUE(decode(shallow).has_value());
}

// decodeJson starts from a parsed value, so what is tested here is the check of the value's kind
// and not the parsing.
TEST(BoardFrameDecoding, DecodeJsonTakesOnlyObjects) {
    EXPECT_EQ(decodeJson(Json::array({1})), std::nullopt);
    // The text equals a valid frame type, yet a bare string must not be taken for a frame of that
    // type.
    EXPECT_EQ(decodeJson(Json("ping")), std::nullopt);
    EXPECT_EQ(decodeJson(parsed(R"({"t":"ping"})")), Frame(PingFrame{}));
}

// Compares whole texts, so a changed key order or an added blank fails even though the JSON would
// mean the same. Nested values keep the order they were given, as in {"b":1,"a":2}. An absent
// since drops its key, while since 0 is written. A successful answer writes value, even null, and
// drops its error text; a failed one writes error and drops the value. Accented letters and
// symbols go out unescaped, while quotes and newlines are escaped.
TEST(BoardFrameEncoding, KeysStandInTheirOrderWithNoBlanks) {
    const std::pair<Frame, const char*> cases[] = {
        {HelloFrame{}, R"({"t":"hello","client":{"machineId":"","name":"","platform":"","token":""}})"},
        {HelloFrame{Hello{"m1", "Desk", "windows", "tok"}},
         R"({"t":"hello","client":{"machineId":"m1","name":"Desk","platform":"windows","token":"tok"}})"},
        {ReqFrame{7, "tasks:patch", parsed(R"(["t1",{"b":1,"a":2}])")},
         R"({"t":"req","id":7,"op":"tasks:patch","args":["t1",{"b":1,"a":2}]})"},
        {ReqFrame{-1, "x", Json::array()}, R"({"t":"req","id":-1,"op":"x","args":[]})"},
        {SubFrame{{"a", "b"}, std::nullopt}, R"({"t":"sub","topics":["a","b"]})"},
        {SubFrame{{"a"}, 0}, R"({"t":"sub","topics":["a"],"since":0})"},
        {UnsubFrame{}, R"({"t":"unsub","topics":[]})"},
        {PingFrame{}, R"({"t":"ping"})"},
        {WelcomeFrame{"Home", 12, {"a:b", "c:d"}}, R"({"t":"welcome","board":"Home","seq":12,"operations":["a:b","c:d"]})"},
        {WaitingFrame{"Home"}, R"({"t":"waiting","board":"Home"})"},
        {ResFrame{true, 3, Json(), "ignored"}, R"({"t":"res","id":3,"ok":true,"value":null})"},
        {ResFrame{true, 3, parsed(R"([1,"x"])"), ""}, R"({"t":"res","id":3,"ok":true,"value":[1,"x"]})"},
        {ResFrame{false, 4, Json(1), "no handler for x"}, R"({"t":"res","id":4,"ok":false,"error":"no handler for x"})"},
        {EvFrame{"board:changed", 5, "2026-03-01T09:30:05.123Z", parsed(R"({"family":"tasks","op":"tasks:patch"})")},
         R"({"t":"ev","topic":"board:changed","seq":5,"at":"2026-03-01T09:30:05.123Z","payload":{"family":"tasks","op":"tasks:patch"}})"},
        {PongFrame{}, R"({"t":"pong"})"},
        {ErrorFrame{"that was not a message"}, R"({"t":"error","error":"that was not a message"})"},
        {ErrorFrame{"caf\u00e9 \u2713 \"q\"\n"}, "{\"t\":\"error\",\"error\":\"caf\u00e9 \u2713 \\\"q\\\"\\n\"}"},
    };
    // Needs no trace, because a mismatch prints the expected text, which identifies the row.
    for (const auto& [frame, text] : cases) EXPECT_EQ(encode(frame), text);
}

// Passes a default HelloFrame through both directions, so the empty texts that encode writes must
// be accepted by decode and stay empty.
TEST(BoardFrameEncoding, AnEmptyHelloReadsBackAsFourEmptyTexts) {
    auto back = decode(encode(HelloFrame{}));
    // Guards the dereference in the next statement.
    ASSERT_TRUE(back);
    // std::get throws std::bad_variant_access if another kind of frame came back, which also fails
    // the test.
    EXPECT_EQ(std::get<HelloFrame>(*back).client, kEmptyHello);
}

}  // namespace protocol_test
}  // namespace velka

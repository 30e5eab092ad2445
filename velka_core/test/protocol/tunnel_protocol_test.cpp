/*
 * Checks the codec of the tunnel frames with the same table scheme: decodeTunnel must give a
 * frame, std::nullopt or a TypeError, and encodeTunnel an exact text. A mux frame wraps a whole
 * board frame as a nested object, so the outcome of the inner frame decides that of the outer one.
 * Board frames standing alone are refused here.
 */
#include "protocol/tunnel_protocol.hpp"

#include <gtest/gtest.h>

namespace velka {
namespace tunnel_protocol_test {

// typeError means that the call throws, while none means that it returns an empty optional.
enum class Expect { none, frame, typeError };

struct TunnelCase {
    const char* text;
    Expect expect;
    // A filler for rows that expect no frame; the loop doesn't read it for them.
    TunnelFrame frame = TunnelWelcome{};
};

// Channel numbers are cut toward zero (3.7 gives 3, -2.5 gives -2) and may be negative. The
// channel is judged before the other fields: mux-open with ch "9" and from 7 gives none, but ch 9
// with from 7 throws. Inside a mux, an unusable inner frame gives none and an inner type error
// comes through as a throw. The inner frame must be an object; JSON packed into a string is
// refused.
const TunnelCase kTunnelCases[] = {
    {R"({"t":"mux","ch":3.7,"frame":{"t":"ping"}})", Expect::frame, Mux{3, PingFrame{}}},
    {R"({"t":"mux","ch":3,"frame":{"t":"req","id":1,"op":"tasks:load","args":[2]}})", Expect::frame,
     Mux{3, ReqFrame{1, "tasks:load", Json::array({2})}}},
    {R"({"t":"mux","ch":-1,"frame":{"t":"hello","client":5}})", Expect::frame, Mux{-1, HelloFrame{}}},
    {R"({"t":"mux","ch":3,"frame":"{\"t\":\"ping\"}"})", Expect::none},
    {R"({"t":"mux","ch":"3","frame":{"t":"ping"}})", Expect::none},
    {R"({"t":"mux","ch":3,"frame":{"t":"nope"}})", Expect::none},
    {R"({"t":"mux","ch":3,"frame":{"t":"req","id":"1","op":"x"}})", Expect::none},
    {R"({"t":"mux","ch":3,"frame":[{"t":"ping"}]})", Expect::none},
    {R"({"t":"mux","ch":3})", Expect::none},
    {R"({"t":"mux","frame":{"t":"ping"}})", Expect::none},
    {R"({"t":"mux","ch":3,"frame":{"t":"welcome","board":5}})", Expect::typeError},
    {R"({"t":"mux","ch":3,"frame":{"t":"hello","client":{"token":false}}})", Expect::typeError},

    {R"({"t":"mux-open","ch":9})", Expect::frame, MuxOpen{9, ""}},
    {R"({"t":"mux-open","ch":9,"from":"203.0.113.5:4411"})", Expect::frame, MuxOpen{9, "203.0.113.5:4411"}},
    {R"({"t":"mux-open","ch":9,"from":null})", Expect::frame, MuxOpen{9, ""}},
    {R"({"t":"mux-open","from":"x"})", Expect::none},
    {R"({"t":"mux-open","ch":"9","from":7})", Expect::none},
    {R"({"t":"mux-open","ch":9,"from":7})", Expect::typeError},

    {R"({"t":"mux-close","ch":-2.5})", Expect::frame, MuxClose{-2}},
    {R"({"t":"mux-close","ch":4})", Expect::frame, MuxClose{4}},
    {R"({"t":"mux-close"})", Expect::none},
    {R"({"t":"mux-close","ch":[4]})", Expect::none},

    {R"({"t":"tunnel-hello"})", Expect::frame, TunnelHello{"", ""}},
    {R"({"t":"tunnel-hello","token":"s3cret","board":"Home","x":[]})", Expect::frame, TunnelHello{"s3cret", "Home"}},
    {R"({"t":"tunnel-hello","board":null})", Expect::frame, TunnelHello{"", ""}},
    {R"({"t":"tunnel-hello","token":1})", Expect::typeError},
    {R"({"t":"tunnel-hello","board":{}})", Expect::typeError},
    {R"({"t":"tunnel-welcome","board":{}})", Expect::frame, TunnelWelcome{}},

    {R"({"t":"ping"})", Expect::none},
    {R"({"t":"Mux","ch":1,"frame":{"t":"ping"}})", Expect::none},
    {R"({"ch":1})", Expect::none},
    {R"({"t":7})", Expect::none},
    {"[]", Expect::none},
    {"nope", Expect::none},
    {"", Expect::none},
};

// Rows are independent of each other, since decodeTunnel gets nothing but the row's text.
TEST(TunnelFrameDecoding, EachCaseGivesTheFrameNoneOrATypeError) {
    for (const auto& c : kTunnelCases) {
        // Names the failing row in the output.
        SCOPED_TRACE(c.text);
        switch (c.expect) {
            case Expect::none: EXPECT_EQ(decodeTunnel(c.text), std::nullopt); break;
            case Expect::frame: {
                auto got = decodeTunnel(c.text);
                // Ends the whole test on an empty result, before got is dereferenced.
                ASSERT_TRUE(got.has_value());
                EXPECT_EQ(*got, c.frame) << encodeTunnel(*got);
                break;
            }
            case Expect::typeError: EXPECT_THROW(decodeTunnel(c.text), TypeError); break;
        }
    }
}

// The mux rows show the board frame written as an object in place, not as an escaped string, and
// with its own rules kept: the failed answer carries error and no value. Empty texts in a
// tunnel-hello are still written.
TEST(TunnelFrameEncoding, KeysStandInTheirOrderAndTheBoardFrameIsNested) {
    const std::pair<TunnelFrame, const char*> cases[] = {
        {Mux{2, PingFrame{}}, R"({"t":"mux","ch":2,"frame":{"t":"ping"}})"},
        {Mux{5, ResFrame{false, 8, Json(), "busy"}}, R"({"t":"mux","ch":5,"frame":{"t":"res","id":8,"ok":false,"error":"busy"}})"},
        {TunnelHello{}, R"({"t":"tunnel-hello","token":"","board":""})"},
        {TunnelHello{"tok", "Home"}, R"({"t":"tunnel-hello","token":"tok","board":"Home"})"},
        {TunnelWelcome{}, R"({"t":"tunnel-welcome"})"},
        {MuxOpen{9, "198.51.100.7"}, R"({"t":"mux-open","ch":9,"from":"198.51.100.7"})"},
        {MuxClose{4}, R"({"t":"mux-close","ch":4})"},
    };
    // An exact comparison, so key order counts.
    for (const auto& [frame, text] : cases) EXPECT_EQ(encodeTunnel(frame), text);
}

}  // namespace tunnel_protocol_test
}  // namespace velka

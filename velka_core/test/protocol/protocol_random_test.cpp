// Generated frames and texts against both decoders: every well-formed frame reads back
// as itself, and nothing but a type error ever escapes a decoder.

#include "protocol/protocol.hpp"
#include "protocol/tunnel_protocol.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <random>

namespace velka {
namespace protocol_random_test {

// Draws frames, JSON values and near-miss messages from one random engine. As all methods advance
// the same engine, adding or reordering a draw changes everything generated after it for a given
// seed.
class Gen {
public:
    explicit Gen(std::uint64_t seed) : _rng(seed) {}

    // Gives 0 to n - 1. `n` has to be at least 1, since the distribution has no valid range
    // otherwise.
    int below(int n) { return std::uniform_int_distribution<int>(0, n - 1)(_rng); }
    bool chance(int percent) { return below(100) < percent; }

    // A quarter of the numbers lie from -10 to 10 and a quarter are one of the two ends of the
    // 64-bit range, where a detour through a double would lose digits. The rest are spread over
    // the non-negative range, which is what the distribution covers by default.
    std::int64_t whole() {
        switch (below(4)) {
            case 0: return below(21) - 10;
            case 1: return chance(50) ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
            default: return std::uniform_int_distribution<std::int64_t>()(_rng);
        }
    }

    // Valid UTF-8 with the characters that need escaping or several bytes.
    std::string text() {
        static const char* const kPieces[] = {"a", "Z", "0", " ", "\"", "\\", "/", "\n", "\t", "\x01", "\x7f",
                                              ":", "{", "}", "[", "]", ",", "t", "\u00e9", "\u2713", "\U0001F600",
                                              "\u2028", "null", "true"};
        std::string out;
        int n = below(8);
        // Pieces are added whole, so a character of several bytes is never split and the text
        // stays valid. About one text in eight is empty.
        for (int i = 0; i < n; ++i) out += kPieces[below(static_cast<int>(std::size(kPieces)))];
        return out;
    }

    std::vector<std::string> texts() {
        std::vector<std::string> out(below(4));
        for (auto& t : out) t = text();
        return out;
    }

    Json value(int depth = 0) {
        // The last two kinds are the list and the object. From depth 3 on they can no longer be
        // drawn, so nesting ends there and the recursion always stops.
        int kinds = depth >= 3 ? 6 : 8;
        switch (below(kinds)) {
            case 0: return Json();
            case 1: return chance(50);
            case 2: return whole();
            // Covers the numbers above the signed 64-bit maximum, which `whole` cannot give.
            case 3: return std::uniform_int_distribution<std::uint64_t>()(_rng);
            // The range is finite, so no infinity or NaN arises; JSON has no form for them, and a
            // NaN would not even equal itself.
            case 4: return std::uniform_real_distribution<double>(-1e12, 1e12)(_rng);
            case 5: return text();
            case 6: {
                Json list = Json::array();
                for (int i = below(4); i > 0; --i) list.push_back(value(depth + 1));
                return list;
            }
            default: {
                Json object = Json::object();
                // A text drawn twice overwrites the earlier entry, so the object may hold fewer
                // entries than were drawn.
                for (int i = below(4); i > 0; --i) object[text()] = value(depth + 1);
                return object;
            }
        }
    }

    Frame frame() {
        switch (below(11)) {
            case 0: return HelloFrame{Hello{text(), text(), text(), text()}};
            case 1: {
                Json args = Json::array();
                for (int i = below(4); i > 0; --i) args.push_back(value());
                return ReqFrame{whole(), text(), args};
            }
            case 2: return SubFrame{texts(), chance(50) ? std::optional(whole()) : std::nullopt};
            case 3: return UnsubFrame{texts()};
            case 4: return PingFrame{};
            case 5: return WelcomeFrame{text(), whole(), texts()};
            case 6: return WaitingFrame{text()};
            // A success keeps its error empty and a failure keeps its value null, so no generated
            // frame carries both at once.
            case 7: return chance(50) ? ResFrame{true, whole(), value(), ""} : ResFrame{false, whole(), Json(), text()};
            case 8: return EvFrame{text(), whole(), text(), value()};
            case 9: return PongFrame{};
            default: return ErrorFrame{text()};
        }
    }

    TunnelFrame tunnelFrame() {
        switch (below(5)) {
            case 0: return TunnelHello{text(), text()};
            case 1: return TunnelWelcome{};
            case 2: return MuxOpen{whole(), text()};
            // Wraps any of the board's frames, which sends the nested encoding through the tunnel
            // decoder as well.
            case 3: return Mux{whole(), frame()};
            default: return MuxClose{whole()};
        }
    }

    // A message a peer might send: often nearly a frame, with keys of any type.
    std::string message() {
        // Adds "Ping" with a capital and the empty text to the real kinds, to try names that come
        // close to a kind or say nothing.
        static const char* const kKinds[] = {"hello", "req", "sub", "unsub", "ping", "welcome", "waiting", "res",
                                             "ev", "pong", "error", "tunnel-hello", "tunnel-welcome", "mux-open",
                                             "mux", "mux-close", "Ping", ""};
        static const char* const kKeys[] = {"client", "id", "op", "args", "topics", "since", "board", "seq",
                                            "operations", "ok", "value", "error", "topic", "at", "payload",
                                            "token", "ch", "from", "frame", "machineId", "name", "platform"};
        // Objects with likely keys take two of the six draws; plain text, a random value, raw
        // bytes and a damaged encoding take one each.
        switch (below(6)) {
            case 0: return text();
            case 1: return dumpCompact(value());
            case 2: {
                // Up to eleven bytes of any value, so the text may be invalid UTF-8 or contain
                // zero bytes.
                std::string bytes(below(12), '\0');
                for (auto& b : bytes) b = static_cast<char>(below(256));
                return bytes;
            }
            case 3: {
                // A well-formed encoding with a few bytes changed, dropped or cut.
                std::string s = chance(50) ? encode(frame()) : encodeTunnel(tunnelFrame());
                // Makes one to three changes and stops once the text is empty, as there is no
                // position left to draw then.
                for (int i = below(3) + 1; i > 0 && !s.empty(); --i) {
                    auto at = static_cast<std::size_t>(below(static_cast<int>(s.size())));
                    switch (below(3)) {
                        // The literal has 13 characters, so index 13 picks its terminating zero,
                        // and a zero byte is among the replacements.
                        case 0: s[at] = "{}[]\":,0a-.e "[below(14)]; break;
                        case 1: s.erase(at, 1); break;
                        // Cuts off everything from the drawn position on; position 0 leaves
                        // nothing and ends the loop.
                        default: s.resize(at); break;
                    }
                }
                return s;
            }
            default: {
                Json object = Json::object();
                // One object in twenty has no "t" at all. Of the others, nine in ten name a kind
                // from the list and the rest carry any value there.
                if (!chance(5)) object["t"] = chance(90) ? Json(kKinds[below(static_cast<int>(std::size(kKinds)))]) : value();
                for (int i = below(5); i > 0; --i) {
                    std::string key = kKeys[below(static_cast<int>(std::size(kKeys)))];
                    // Purely random values would seldom get past the outer checks, so the keys
                    // that hold objects often get something close to a frame, and "ok" is often a
                    // real true.
                    if (key == "client" || key == "frame") object[key] = chance(60) ? nearlyFrame() : value();
                    else if (key == "ok") object[key] = chance(50) ? Json(true) : value();
                    else object[key] = value();
                }
                return dumpCompact(object);
            }
        }
    }

private:
    // Starts from a valid frame and swaps about three in ten of its fields for random values. "t"
    // is spared, so the kind stays known and the decoder goes on to the damaged fields.
    Json nearlyFrame() {
        Json json = velka::toJson(frame());
        for (auto& [key, v] : json.items())
            if (key != "t" && chance(30)) v = value();
        // The loop above may have replaced the client by something else, so it is changed one
        // level deeper only if it is still an object.
        if (json.contains("client") && json["client"].is_object() && chance(50)) json["client"][chance(50) ? "machineId" : "token"] = value();
        return json;
    }

    std::mt19937_64 _rng;
};

constexpr int kRounds = 100'000;

// A type error names the strict key it met, and only kinds with strict keys raise one.
void expectNamedStrictKey(const TypeError& e, const std::string& text) {
    // The names include their quotation marks, so a message has to begin with the complete key and
    // not just with a word that starts the same.
    static const char* const kStrict[] = {"\"machineId\"", "\"name\"", "\"platform\"", "\"token\"",
                                          "\"board\"",     "\"seq\"",  "\"error\"",    "\"topic\"",
                                          "\"at\"",        "\"from\""};
    std::string what = e.what();
    // Searching backwards from position 0 can match only at the very start, which makes this a
    // test for a prefix.
    bool named = std::any_of(std::begin(kStrict), std::end(kStrict),
                             [&](const char* key) { return what.rfind(key, 0) == 0; });
    EXPECT_TRUE(named) << what << " for " << text;
    // Parses the text again on its own: a type error is acceptable only for text that is valid
    // JSON and an object, since anything else should have given no frame.
    auto json = tryParseJson(text);
    ASSERT_TRUE(json && json->is_object()) << text;
    std::string kind = textOr(*json, "t");
    for (const char* lenient : {"req", "sub", "unsub", "ping", "pong", "tunnel-welcome", "mux-close"})
        EXPECT_NE(kind, lenient) << what << " for " << text;
}

TEST(ProtocolRandomized, EveryWellFormedFrameReadsBackAsItself) {
    Gen gen(20260301);
    for (int i = 0; i < kRounds; ++i) {
        Frame frame = gen.frame();
        std::string text = encode(frame);
        auto back = decode(text);
        // Stops the test before the next line dereferences an empty result.
        ASSERT_TRUE(back.has_value()) << text;
        ASSERT_EQ(*back, frame) << text;

        TunnelFrame tunnel = gen.tunnelFrame();
        std::string tunnelText = encodeTunnel(tunnel);
        auto tunnelBack = decodeTunnel(tunnelText);
        ASSERT_TRUE(tunnelBack.has_value()) << tunnelText;
        ASSERT_EQ(*tunnelBack, tunnel) << tunnelText;
    }
}

// Nothing but TypeError may leave a decoder; whatever decodes encodes to a text that
// decodes to the same frame again.
TEST(ProtocolRandomized, PeerTextsGiveAFrameNoneOrATypeErrorOnly) {
    Gen gen(4242);
    // Counts what `decode` makes of each text; the tunnel decoder gets the same texts but is not
    // counted.
    int frames = 0, nones = 0, typeErrors = 0;
    for (int i = 0; i < kRounds; ++i) {
        std::string text = gen.message();
        try {
            auto frame = decode(text);
            if (frame) {
                ++frames;
                // The frame is compared with its second reading, not with the peer's text, because
                // a lenient reading may have dropped or replaced parts of that text.
                auto again = decode(encode(*frame));
                ASSERT_TRUE(again.has_value()) << text;
                ASSERT_EQ(*again, *frame) << text;
            } else {
                ++nones;
            }
        } catch (const TypeError& e) {
            ++typeErrors;
            expectNamedStrictKey(e, text);
        } catch (const std::exception& e) {
            FAIL() << "decode let " << e.what() << " escape for " << text;
        }
        // Has its own block, so a text that `decode` refused with a type error still reaches the
        // tunnel decoder.
        try {
            auto tunnel = decodeTunnel(text);
            if (tunnel) {
                auto again = decodeTunnel(encodeTunnel(*tunnel));
                ASSERT_TRUE(again.has_value()) << text;
                ASSERT_EQ(*again, *tunnel) << text;
            }
        } catch (const TypeError& e) {
            expectNamedStrictKey(e, text);
        } catch (const std::exception& e) {
            FAIL() << "decodeTunnel let " << e.what() << " escape for " << text;
        }
    }
    // The generator must reach all three outcomes, or the run proves little.
    EXPECT_GT(frames, kRounds / 20);
    EXPECT_GT(nones, kRounds / 20);
    // With 100,000 rounds the floors are 5,000 frames, 5,000 texts without a frame and 200 type
    // errors. The last is lower because such an error needs a known kind together with a wrong
    // type in one of its strict keys.
    EXPECT_GT(typeErrors, kRounds / 500);
}

}  // namespace protocol_random_test
}  // namespace velka

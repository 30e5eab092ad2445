// Recordings made at random, mostly well formed with values of the wrong type mixed in:
// the reader either reads one or refuses it with its documented errors, and what it reads
// is written and read again as the same recording.

#include "formats/recording_format.hpp"

#include <gtest/gtest.h>

#include <random>
#include <string>

namespace velka {
namespace recording_random_test {

// Builds one JSON recording per call to recording(), with the other methods supplying its parts.
// They all draw from the same generator, so adding, removing or reordering a single draw changes
// the recordings that follow it. A seed repeats its sequence with the same standard library, but
// the distributions may give other values with another one.
class RecordingMaker {
public:
    explicit RecordingMaker(std::uint64_t seed) : _rng(seed) {}

    // Top-level keys are drawn in a fixed order, and most of them may be absent, so an empty
    // object is a possible result too.
    Json recording() {
        Json r = Json::object();
        put(r, "version", [&] { return number(); });
        for (const char* key : {"id", "name", "description", "recordedAt", "updatedAt", "startUrl", "handoff",
                                "readBack", "calling", "saveTo", "filesTo"})
            put(r, key, [&] { return text(); });
        put(r, "seed", [&] { return flag(); });
        put(r, "prepared", [&] { return flag(); });
        put(r, "params", [&] { return list([&] { return param(); }); });
        put(r, "outputs", [&] { return list([&] { return Json{{"name", text()}, {"description", text()}}; }); });
        // About one list of steps in a hundred is replaced by a single chain of 28 to 36 levels,
        // because the steps drawn below stop at four levels. Both returns give a Json, which a
        // lambda without a stated return type needs.
        put(r, "steps", [&] {
            if (chance(0.01)) return Json::array({chain(between(28, 36))});
            return list([&] { return step(1); });
        });
        put(r, "kept", [&] { return list([&] { return kept(); }); });
        return r;
    }

private:
    // The only state of the maker. Each draw advances it, which is why the drawing methods are not
    // const.
    std::mt19937_64 _rng;

    bool chance(double p) { return std::bernoulli_distribution(p)(_rng); }
    // Both ends are included, so between(0, 4) has five outcomes.
    int between(int low, int high) { return std::uniform_int_distribution<int>(low, high)(_rng); }
    // The list must not be empty, or the upper bound would be -1. The result refers into the list,
    // so when the list is a temporary the caller has to copy the item within the same statement,
    // as the callers here do.
    template <typename T>
    const T& pick(const std::vector<T>& items) {
        return items[static_cast<std::size_t>(between(0, static_cast<int>(items.size()) - 1))];
    }

    // Most keys are left out or hold the right kind of value; some hold anything at all.
    template <typename Make>
    void put(Json& object, const char* key, Make make) {
        // A key is present 55 times in 100. With 4 in 100 of those turned to junk, about 53 in 100
        // hold what make() gives.
        if (chance(0.45)) return;
        // Both arms need a common type, which is why makers that pick a string wrap it in Json.
        object[key] = chance(0.04) ? junk(2) : make();
    }

    // Gives zero to four entries. One entry in ten is junk, so a well-formed list can still hold a
    // bad entry; this is separate from the junk that put() may store in place of the whole list.
    template <typename Make>
    Json list(Make make) {
        Json out = Json::array();
        int n = between(0, 4);
        for (int i = 0; i < n; ++i) out.push_back(chance(0.1) ? junk(1) : make());
        return out;
    }

    // Seven texts in ten come from the pool, which mixes words with a meaning in recordings,
    // placeholders and text that looks like numbers. Purely random characters would hardly ever
    // hit one of those.
    Json text() {
        static const std::vector<std::string> pool{
            "", "a", "Search", "{{ q }}", "{{ item.title }}", "{{ row.price }} and {{x}}", "{{ not a name }}",
            "https://shop.example/?q={{ q }}", "12", " 0x1F ", "1e3", "NaN", "Infinity", "-2.5", "true",
            "attr:href", "attr:", "html", "value", "input", "data.rows", "rows", "item", "css", "role",
            "not_matches", "notMatches", "shift-enter", "network", "dom", "input", "elements", "count",
            "string[]", "object[]", "number", "boolean", "click", "repeat", "load", "extract", "wait_for"};
        if (chance(0.7)) return pick(pool);
        std::string out;
        int n = between(0, 12);
        for (int i = 0; i < n; ++i) appendUtf8(out, codePoint());
        return out;
    }

    // The ranges cover control characters and the UTF-8 lengths from one to four bytes. They leave
    // out the surrogates, so the text built from them is valid UTF-8.
    char32_t codePoint() {
        switch (between(0, 4)) {
            case 0: return static_cast<char32_t>(between(0x20, 0x7E));
            case 1: return static_cast<char32_t>(between(0x00, 0x1F));
            case 2: return static_cast<char32_t>(between(0xA0, 0x2FF));
            case 3: return static_cast<char32_t>(between(0x4E00, 0x4FFF));
            default: return static_cast<char32_t>(between(0x1F600, 0x1F64F));
        }
    }

    // The first byte tells the length and holds the highest bits, and each further byte holds six
    // more. Surrogates are not checked for here; codePoint() does not make them.
    static void appendUtf8(std::string& out, char32_t c) {
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            // For 0x1F600 the four bytes are F0, 9F, 98 and 80.
            out += static_cast<char>(0xF0 | (c >> 18));
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }

    // Four draws in ten fall to the default, a small whole number, so that ordinary values stay
    // frequent among the extremes. One in ten is text, to try the reading of numbers from strings.
    Json number() {
        switch (between(0, 9)) {
            case 0: return between(-5, 5);
            // Without arguments the distribution runs from 0 to the largest signed 64-bit value,
            // so it gives no negative numbers.
            case 1: return std::uniform_int_distribution<std::int64_t>()(_rng);
            case 2: return std::uniform_real_distribution<double>(-1e4, 1e4)(_rng);
            // The last entry is 2 to the power of 63, one more than the largest signed 64-bit
            // integer, so a conversion without a range check would overflow.
            case 3: return pick(std::vector<double>{2.0, 2.5, -2.5, 0.5, -0.0, 1e300, -1e300, 1e-300, 9.2233720368547758e18});
            // Fits an unsigned 64-bit integer but not a signed one.
            case 4: return std::numeric_limits<std::uint64_t>::max();
            case 5:
                return pick(std::vector<std::string>{"12", " 0x1F ", "1e3", "NaN", "Infinity", "-0", "+5", "1.",
                                                     ".5", "0x", "99999999999999999999", "0xFFFFFFFFFFFFFFFFFF",
                                                     "-0x8000000000000000", "1500.4", "soon", " ", "1e400"});
            default: return between(0, 3000);
        }
    }

    Json flag() { return chance(0.5); }

    // Depth limits the recursion: at 0 only cases 0 to 5 can be drawn, and those do not call
    // junk() again. From put() the depth is 2, so lists and objects nest at most three deep.
    Json junk(int depth) {
        switch (between(0, depth > 0 ? 7 : 5)) {
            case 0: return nullptr;
            case 1: return flag();
            case 2: return number();
            case 3: return text();
            case 4: return Json::array();
            case 5: return Json::object();
            case 6: {
                Json out = Json::array();
                // The count is drawn once, when the loop starts.
                for (int i = between(0, 3); i > 0; --i) out.push_back(junk(depth - 1));
                return out;
            }
            default: {
                Json out = Json::object();
                // A key drawn twice overwrites the earlier value, so the object may end up with
                // fewer entries than the count. The assignment evaluates its right side first, so
                // the nested value is drawn before its key.
                for (int i = between(0, 3); i > 0; --i) out[pick(std::vector<std::string>{"kind", "value", "name", "x"})] = junk(depth - 1);
                return out;
            }
        }
    }

    Json textList() { return list([&] { return text(); }); }

    Json target() {
        Json t = Json::object();
        put(t, "kind", [&] { return text(); });
        put(t, "value", [&] { return text(); });
        put(t, "matched", [&] { return number(); });
        return t;
    }
    Json targets() { return list([&] { return target(); }); }

    // The three keys are drawn independently, so a source may have none of them or several that
    // compete.
    Json source() {
        Json s = Json::object();
        put(s, "value", [&] { return text(); });
        put(s, "param", [&] { return text(); });
        put(s, "secret", [&] { return text(); });
        return s;
    }

    Json field() {
        Json f = Json::object();
        for (const char* key : {"name", "path", "value", "shape", "sample", "says", "read"})
            put(f, key, [&] { return text(); });
        put(f, "targets", [&] { return targets(); });
        for (const char* key : {"handles", "wide", "paths"}) put(f, key, [&] { return textList(); });
        put(f, "many", [&] { return flag(); });
        put(f, "nth", [&] { return number(); });
        return f;
    }

    Json over() {
        Json o = Json::object();
        // Set directly rather than through put(), so the kind is present and is one of these
        // words; the remaining keys may be missing or junk.
        o["kind"] = pick(std::vector<std::string>{"input", "elements", "count", "rows"});
        put(o, "param", [&] { return text(); });
        put(o, "targets", [&] { return targets(); });
        put(o, "while", [&] { return targets(); });
        put(o, "limit", [&] { return number(); });
        put(o, "limitParam", [&] { return text(); });
        return o;
    }

    Json from() {
        Json f = Json::object();
        put(f, "kind", [&] { return Json(pick(std::vector<std::string>{"network", "dom", "x"})); });
        put(f, "urlContains", [&] { return text(); });
        put(f, "path", [&] { return text(); });
        put(f, "itemTargets", [&] { return targets(); });
        return f;
    }

    Json condition() {
        Json c = Json::object();
        put(c, "value", [&] { return text(); });
        put(c, "is", [&] {
            return Json(pick(std::vector<std::string>{"present", "absent", "truthy", "falsy", "matches",
                                                      "not_matches", "contains", "notMatches"}));
        });
        put(c, "to", [&] { return text(); });
        return c;
    }

    // The depth counts from 1 for a step at the top level and is passed on to nested steps.
    Json step(int depth) {
        Json s = Json::object();
        for (const char* key : {"id", "label", "url", "screenshot", "key", "prompt", "keep", "into", "fromRecording",
                                "pick", "as", "rowName", "lineBreaks", "scroll"})
            put(s, key, [&] { return text(); });
        put(s, "action", [&] {
            return Json(pick(std::vector<std::string>{"navigate", "click", "type", "extract", "load", "repeat",
                                                      "wait_for", "waitFor", "shot"}));
        });
        for (const char* key : {"targets", "within"}) put(s, key, [&] { return targets(); });
        for (const char* key : {"text", "url_to", "choice", "files", "file", "urls", "saveTo", "skipWhen", "saveEach"})
            put(s, key, [&] { return source(); });
        for (const char* key : {"checked", "optional", "onItem", "disabled"}) put(s, key, [&] { return flag(); });
        for (const char* key : {"scrollBy", "ms", "delayMs", "delayVarianceMs"}) put(s, key, [&] { return number(); });
        put(s, "from", [&] { return from(); });
        put(s, "fields", [&] { return list([&] { return field(); }); });
        put(s, "region", [&] {
            // Built without put(), so the four keys are present together, though number() may
            // still give text for one of them.
            return Json{{"x", number()}, {"y", number()}, {"width", number()}, {"height", number()}};
        });
        put(s, "over", [&] { return over(); });
        put(s, "continueIf", [&] { return list([&] { return condition(); }); });
        // Steps at depth 4 get no children, which keeps random trees at four levels or fewer. The
        // list itself is not replaced by junk here, but its entries may be.
        if (depth < 4 && chance(0.25)) s["steps"] = list([&] { return step(depth + 1); });
        return s;
    }

    // A repeat nested `levels` deep, to meet the nesting limit.
    Json chain(int levels) {
        Json s = Json{{"id", "deep"}};
        // The loop starts at 1 because the innermost step already counts as a level: chain(3)
        // gives two repeats around "deep".
        for (int i = 1; i < levels; ++i) s = Json{{"action", "repeat"}, {"steps", Json::array({s})}};
        return s;
    }

    Json param() {
        Json p = Json::object();
        for (const char* key : {"name", "description", "example", "type"}) put(p, key, [&] { return text(); });
        // One time in five the flag is the text "true" instead of a boolean.
        put(p, "required", [&] { return chance(0.8) ? flag() : Json("true"); });
        put(p, "fields", [&] {
            return list([&] { return Json{{"name", text()}, {"type", text()}, {"description", text()}}; });
        });
        return p;
    }

    Json kept() {
        Json k = Json::object();
        put(k, "into", [&] { return text(); });
        put(k, "keep", [&] { return text(); });
        put(k, "fields", [&] { return list([&] { return field(); }); });
        return k;
    }
};

// An empty list has depth 0 and a step without children counts 1, so chain(28) measures 28.
int stepDepth(const std::vector<Step>& steps) {
    int deepest = 0;
    for (const auto& s : steps) deepest = std::max(deepest, 1 + (s.steps ? stepDepth(*s.steps) : 0));
    return deepest;
}

// Each recording ends in one of three accepted ways: read, refused with TypeError or stopped with
// StepsTooDeep. Another exception is a failure, but the loop goes on, so one run can show several
// of them.
TEST(RecordingRandom, WhatIsReadWritesBackAsTheSameRecording) {
    // The fixed seed makes the index in a failure message repeatable. To reach recording i again,
    // those before it have to be made as well.
    RecordingMaker maker(20240501);
    int read = 0, refused = 0, tooDeep = 0;
    for (int i = 0; i < 20000; ++i) {
        const Json json = maker.recording();
        std::optional<Recording> r;
        try {
            r = Recording::fromJson(json);
        } catch (const TypeError& e) {
            ++refused;
            EXPECT_NE(std::string(e.what()), "") << i;
            continue;
        } catch (const StepsTooDeep&) {
            ++tooDeep;
            continue;
        } catch (const std::exception& e) {
            // Handlers are tried in order, so this general one has to stay behind the two specific
            // ones.
            ADD_FAILURE() << "recording " << i << " let through: " << e.what() << "\n" << dumpCompact(json);
            continue;
        }
        ++read;
        const Json written = r->toJson();
        // Outside the try block on purpose: what the writer produced has to be readable, so an
        // exception here fails the test instead of counting as refused.
        const Recording again = Recording::fromJson(written);
        ASSERT_EQ(again, *r) << "recording " << i << "\n" << dumpCompact(json);
        ASSERT_EQ(again.toJson(), written) << "recording " << i;
        // Through text as well, while the nesting stays within what a file may hold.
        if (stepDepth(r->steps) <= 20) {
            // A step level adds two levels of JSON, an object and the list around it, so 20 step
            // levels already make 41 with the root object.
            ASSERT_EQ(Recording::fromJson(parseJson(dumpFile(written))), *r) << "recording " << i;
        }
        // The checks over a read recording never fail.
        EXPECT_NO_THROW(checkHandoff(*r, {*r}));
        EXPECT_NO_THROW(inputSchema(*r, {*r}));
    }
    // The maker must exercise every outcome.
    EXPECT_GT(read, 5000);
    EXPECT_GT(refused, 1000);
    // Of 20,000 recordings about 106 are expected to get a chain (0.55 × 0.96 × 0.01), and some of
    // those may be refused for another reason first.
    EXPECT_GT(tooDeep, 20);
}

}  // namespace recording_random_test
}  // namespace velka

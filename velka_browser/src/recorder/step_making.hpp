#pragma once
// The rules that turn one raw event into a step, merge readings and count delays: plain
// values in, plain values out; the recorder supplies the page's verified targets.

#include "formats/recording_format.hpp"
#include "recorder/raw_event.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velka::browser {

// The longest delay a step carries, in milliseconds.
inline constexpr std::int64_t kLongestDelay = 30000;
// What a picture step saves to.
inline constexpr const char* kPictureFile = "{recording}/{date}/{n}.png";

// Whether the event's element is looked up at all: not for a scroll of the page, nor for a
// picture that does not fit an element.
bool wantsTargets(const RawEvent& event);

// The step of the event under `id` with `delayMs`, or none for a kind that makes no step.
std::optional<Step> stepOf(const RawEvent& event, std::string id, std::int64_t delayMs, const std::vector<Target>& targets);

// The single step `recorder.recordOneStep` returns: a click for any kind it does not know.
Step oneStepOf(const RawEvent& event, std::string id, const std::vector<Target>& targets);

// t − lastStepAt within 0 and 30000; `lastStepAt` moves to t only forward.
std::int64_t delaySince(std::int64_t& lastStepAt, std::int64_t t);

// Whether `reading`'s field has the same targets as the click `last` (a highlight inside a
// link that also clicked it).
bool sameThingClicked(const Step& last, const Step& reading);

// How a reading meets the last step.
struct Merge {
    bool merged = false;         // false: the reading becomes a step of its own
    std::optional<Step> result;  // the changed last step; none when the field was already there
};
Merge mergedIntoLast(const Step& last, const Step& reading);

// Pieces of the above, named for their tests.
std::string _shorten(std::string_view text, std::size_t most = 32);
std::string _targetsKey(const std::optional<std::vector<Target>>& targets);
std::optional<ValueSource> _chose(const RawEvent& event, const std::vector<Target>& targets);

}  // namespace velka::browser

#pragma once
// What the recorder tells its listener and publishes on "recordings:recorded", and what it
// reports about itself (`RecordingState`).

#include "base/json.hpp"
#include "formats/recording_format.hpp"
#include "recorder/page_seen.hpp"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace velka::browser {

// The topic every recorder event is published under.
inline constexpr const char* kRecordedTopic = "recordings:recorded";

class RecorderEvent {
public:
    virtual ~RecorderEvent() = default;
    // {"kind": ..., and the fields of the event}.
    virtual Json toJson() const = 0;
};

// A step was added at `index`.
struct StepRecorded final : RecorderEvent {
    StepRecorded(Step step, std::int64_t index) : step(std::move(step)), index(index) {}
    Step step;
    std::int64_t index = 0;
    Json toJson() const override;
};

// The steps changed other than by adding one (a merge, a dropped click).
struct StepsChanged final : RecorderEvent {
    explicit StepsChanged(std::vector<Step> steps) : steps(std::move(steps)) {}
    std::vector<Step> steps;
    Json toJson() const override;
};

struct Navigated final : RecorderEvent {
    explicit Navigated(std::string url) : url(std::move(url)) {}
    std::string url;
    Json toJson() const override;
};

struct PausedChanged final : RecorderEvent {
    explicit PausedChanged(bool paused) : paused(paused) {}
    bool paused = false;
    Json toJson() const override;
};

// The session ended: saved, or thrown away (`discarded`).
struct Stopped final : RecorderEvent {
    Stopped(Recording recording, bool discarded) : recording(std::move(recording)), discarded(discarded) {}
    Recording recording;
    bool discarded = false;
    Json toJson() const override;
};

struct Problem final : RecorderEvent {
    explicit Problem(std::string message) : message(std::move(message)) {}
    std::string message;
    Json toJson() const override;
};

using RecorderListener = std::function<void(const RecorderEvent&)>;

// Whether anything is being recorded, and what.
struct RecordingState {
    bool recording = false;
    bool paused = false;
    std::optional<std::string> recordingId;
    std::string name;
    std::vector<Step> steps;
    std::string startUrl;
    std::vector<CapturedResponse> responses;

    Json toJson() const;
    bool operator==(const RecordingState&) const = default;
};

}  // namespace velka::browser

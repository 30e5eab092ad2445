/*
 * Turns the recorder's events and its state into JSON objects; each event carries a `kind` string
 * that tells it from the others, next to its own fields.
 */
#include "recorder/recorder_events.hpp"

namespace velka::browser {

Json StepRecorded::toJson() const { return Json{{"kind", "step"}, {"step", step.toJson()}, {"index", index}}; }

Json StepsChanged::toJson() const { return Json{{"kind", "steps"}, {"steps", listJson(steps)}}; }

Json Navigated::toJson() const { return Json{{"kind", "navigated"}, {"url", url}}; }

Json PausedChanged::toJson() const { return Json{{"kind", "paused"}, {"paused", paused}}; }

Json Stopped::toJson() const { return Json{{"kind", "stopped"}, {"recording", recording.toJson()}, {"discarded", discarded}}; }

Json Problem::toJson() const { return Json{{"kind", "problem"}, {"message", message}}; }

// Unlike the events it has no `kind`. `recordingId` is written as null when there is none, so the
// key is present either way; both branches are `Json` to give the conditional one type.
Json RecordingState::toJson() const {
    return Json{{"recording", recording}, {"paused", paused},
                {"recordingId", recordingId ? Json(*recordingId) : Json(nullptr)},
                {"name", name}, {"steps", listJson(steps)}, {"startUrl", startUrl}, {"responses", listJson(responses)}};
}

}  // namespace velka::browser

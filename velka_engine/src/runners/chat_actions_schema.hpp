#pragma once
// The JSON Schemas that describe each kind of chat action to the model: a constant "type" naming
// the kind, then the action's fields with their types, whether null is allowed, and the text that
// tells the model what to put there. Those texts are the board's own instructions to the model and
// live here, in one place, exactly as the model is to read them.
//
// Every schema here is built once, on first use, and shared by every reply schema afterwards.

#include "base/json.hpp"

namespace velka::chat::detail {

// The twenty action schemas in their fixed order, from "none" to "ask_details".
const Json& _actions();

// The sub-schemas the actions share.
// A credential a task needs: "name", "label", "secret".
const Json& _credentialSchema();
// One field of a short form put to the person: "name", "label", "hint".
const Json& _detailSchema();
// One time a task runs: "every", "unit", "at".
const Json& _scheduleSchema();
// How often a task runs by itself: "schedules", "jitterMinutes", "graceMinutes". The one node
// serves both task actions that carry a recurrence.
const Json& _recurrenceSchema();

}  // namespace velka::chat::detail

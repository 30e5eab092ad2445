#pragma once
// Wiring accepted arguments into a recording's steps and rebuilding its argument list.

#include "formats/recording_format.hpp"
#include "review/param_proposal.hpp"

#include <optional>
#include <string>
#include <vector>

namespace velka::review {

// The first non-empty recorded value wired to the parameter, depth first; none without one.
std::optional<std::string> _firstRecordedValue(const std::vector<Step>& steps, const std::string& name);

// The recording with the proposal's arguments wired into its steps and its argument list
// rebuilt from them. Never fails; stores nothing.
Recording applyParams(const Recording& recording, const ParamProposal& proposal);

}  // namespace velka::review

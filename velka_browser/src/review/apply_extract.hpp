#pragma once
// Writing an accepted page reading into a recording: one reading step after the chosen step,
// a download step for each field whose files are kept, the declared output, and the fields'
// targets resolved from the sketch of the page the recording left. Patterns the person
// already relies on are kept.

#include "base/clock.hpp"
#include "formats/recording_format.hpp"
#include "review/extract_proposal.hpp"
#include "review/page_seen.hpp"

#include <optional>
#include <vector>

namespace velka::review {

// The readings of the current extract steps (with a name and at least one field), depth first.
std::vector<KeptReading> _readingNow(const Recording& recording);

// The recording with the reading written in; `clock` stamps the new steps' ids. Never fails.
Recording applyExtract(const Recording& recording, const ProposedExtract& proposal, const std::optional<PageSeen>& page,
                       const Clock& clock);

}  // namespace velka::review

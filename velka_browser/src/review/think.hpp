#pragma once
// One structured question to the model about a recording: a fixed instruction, a case text
// built from the recording and the schema its answer must meet, asked once through the
// coding-assistant command line and read into a record. Nothing is retried and nothing is
// written here; a failure reaches the caller with its sentence unchanged.

#include "base/json.hpp"
#include "playback/player_services.hpp"
#include "runners/runners.hpp"

#include <boost/asio/awaitable.hpp>

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace velka::review {

// The sentence of a question that passes its five minutes.
inline constexpr std::string_view kThinkTimedOut =
    "reading through the recording took longer than five minutes and was given up on. Claude's API is usually the "
    "reason — nothing is wrong with the recording, and \"Look again\" asks once more.";

enum class QuestionKind { draft, sift };

// What goes to the command line for one question.
struct Question {
    QuestionKind kind = QuestionKind::draft;
    Json schema;
    std::string instruction;
    std::string caseText;
    // Files placed beside the model (the rows' photographs); only for sifting.
    std::vector<browser::SiftImage> files;
};

// Asks a question and gives the answer object. Every question is given one: the command line
// of the engine's runners (`commandLine`), or a test's that answers without a model.
using Asker = std::function<boost::asio::awaitable<Json>(Question question)>;

// Asks the command line through the runners of `parts`: `draftViaCli`, or `siftViaCli` for a
// sift.
Asker commandLine(runners::RunnerParts parts);

// Asks through `asker`.
boost::asio::awaitable<Json> ask(Question question, Asker asker);

// One drafted question, read by the record's reader. A reader's failure fails the question.
template <class T>
boost::asio::awaitable<T> _think(Json schema, T (*reader)(const Json&), std::string instruction, std::string caseText,
                                 Asker asker) {
    // Named, not a temporary: g++ 12 destroys a temporary argument of a co_await twice.
    Question question{.kind = QuestionKind::draft,
                      .schema = std::move(schema),
                      .instruction = std::move(instruction),
                      .caseText = std::move(caseText),
                      .files = {}};
    const Json answer = co_await ask(std::move(question), std::move(asker));
    co_return reader(answer);
}

}  // namespace velka::review

/*
 * Carries a Question to the command line, as a sift with its files or as a draft with a timeout
 * sentence, behind an Asker that tests can replace.
 */
#include "review/think.hpp"

#include "runners/cli_runner.hpp"

#include <cassert>

namespace velka::review {

namespace {

boost::asio::awaitable<Json> askCommandLine(runners::RunnerParts parts, Question question) {
    if (question.kind == QuestionKind::sift) {
        std::vector<cli_runner::RunFile> files;
        // The question is this coroutine's own copy, so its file bytes can be moved instead of
        // duplicated.
        for (auto& file : question.files) files.push_back({.name = std::move(file.name), .bytes = std::move(file.bytes)});
        co_return co_await cli_runner::siftViaCli(parts, std::move(question.schema), std::move(question.instruction),
                                                  std::move(question.caseText), std::move(files));
    }
    std::optional<std::string> onTimeout{std::string(kThinkTimedOut)};
    co_return co_await cli_runner::draftViaCli(parts, std::move(question.schema), std::move(question.instruction),
                                               std::move(question.caseText), std::move(onTimeout));
}

}  // namespace

Asker commandLine(runners::RunnerParts parts) {
    // The lambda keeps its own parts and passes a copy into each coroutine, which can then outlive
    // the Asker.
    return [parts](Question question) { return askCommandLine(parts, std::move(question)); };
}

boost::asio::awaitable<Json> ask(Question question, Asker asker) {
    // Without assertions, an empty asker throws std::bad_function_call when called below.
    assert(asker && "every question is asked of someone: the command line, or a test's stand-in");
    co_return co_await asker(std::move(question));
}

}  // namespace velka::review

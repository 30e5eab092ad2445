#include "review/think.hpp"

#include "runners/cli_runner.hpp"

namespace velka::review {

boost::asio::awaitable<Json> ask(Question question, Asker asker) {
    if (asker) co_return co_await asker(std::move(question));
    if (question.kind == QuestionKind::sift) {
        std::vector<cli_runner::RunFile> files;
        for (auto& file : question.files) files.push_back({.name = std::move(file.name), .bytes = std::move(file.bytes)});
        co_return co_await cli_runner::siftViaCli(std::move(question.schema), std::move(question.instruction),
                                                  std::move(question.caseText), std::move(files));
    }
    std::optional<std::string> onTimeout{std::string(kThinkTimedOut)};
    co_return co_await cli_runner::draftViaCli(std::move(question.schema), std::move(question.instruction),
                                               std::move(question.caseText), std::move(onTimeout));
}

}  // namespace velka::review

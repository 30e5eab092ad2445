#pragma once
// A stand-in for the model in the review's tests: it records every question (schema,
// instruction, case text and files) and answers with canned JSON. Also the hand-written
// fixtures the questions are compared with.

#include "base/json.hpp"
#include "review/think.hpp"

#include "loop_runner.hpp"
#include "temp_folder.hpp"
#include "test_paths.hpp"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include <filesystem>
#include <string>
#include <vector>

namespace velka::review::review_asker {

// A hand-written fixture, less the final line break the editor leaves.
inline std::string fixture(const std::string& name) {
    std::string text = velka::testing::readFile(std::filesystem::path(VELKA_TEST_DIR) / "review/fixtures" / name);
    if (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
}

inline Json fixtureJson(const std::string& name) { return parseJson(fixture(name)); }

class FakeAsker : public ::testing::Test {
protected:
    // What the test gives each question: its answer is `answer`, the question kept in `asked`.
    Asker asker() {
        return [this](Question question) { return answered(this, std::move(question)); };
    }

    template <typename T>
    T run(boost::asio::awaitable<T> work) {
        return velka::testing::runOnLoop(io, std::move(work));
    }

    // The failure's sentence, or "(no failure)".
    template <typename T>
    std::string failureOf(boost::asio::awaitable<T> work) {
        try {
            run(std::move(work));
        } catch (const std::exception& failure) {
            return failure.what();
        }
        return "(no failure)";
    }

    boost::asio::io_context io;
    std::vector<Question> asked;
    Json answer = Json::object();

private:
    static boost::asio::awaitable<Json> answered(FakeAsker* self, Question question) {
        self->asked.push_back(std::move(question));
        co_return self->answer;
    }
};

}  // namespace velka::review::review_asker

/*
 * Covers turning a failure into a sentence for people: withoutKind strips a leading kind from
 * text, failureSentence does so for a caught exception, and failureText keeps the message whole.
 */
#include "base/failure.hpp"

#include <gtest/gtest.h>

#include <array>
#include <stdexcept>
#include <string>
#include <utility>

namespace velka {
namespace failure_test {

TEST(FailureSentence, RemovesOneLeadingKind) {
    // A kind counts only at the very start and with its trailing space, and one is removed per
    // call: "Exception: StateError: twice" keeps "StateError: twice".
    const std::pair<std::string, std::string> cases[] = {
        {"Bad state: the model is gone", "the model is gone"},
        {"FormatException: Unexpected character", "Unexpected character"},
        {"Exception: StateError: twice", "StateError: twice"},
        {"ArgumentError: x", "x"},
        {"plain words", "plain words"},
        {"Bad state:no space", "Bad state:no space"},
        {" Exception: x", " Exception: x"},
        {"Exception: ", ""},
        {"", ""},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(withoutKind(in), out) << in;
}

TEST(FailureSentence, AListOfItsOwnIsHonoured) {
    // A list passed in replaces the built-in one, so "Bad state: " stays.
    static constexpr std::array<std::string_view, 1> kOnly = {"TimeoutException after "};
    EXPECT_EQ(withoutKind("TimeoutException after 30s", kOnly), "30s");
    EXPECT_EQ(withoutKind("Bad state: kept", kOnly), "Bad state: kept");
}

TEST(FailureSentence, ACaughtFailureIsItsMessageLessItsKind) {
    EXPECT_EQ(failureSentence(std::make_exception_ptr(std::runtime_error("Bad state: busy")), "failed"), "busy");
    // An int carries no message, so the fallback is used, as for the null pointer below.
    EXPECT_EQ(failureSentence(std::make_exception_ptr(42), "the run failed"), "the run failed");
    EXPECT_EQ(failureSentence(nullptr, "nothing failed"), "nothing failed");
    EXPECT_EQ(failureText(std::make_exception_ptr(std::runtime_error("Exception: kept")), "x"), "Exception: kept");
}

}  // namespace failure_test
}  // namespace velka

#pragma once
// The one sentence a caught failure carries for the person.

#include <array>
#include <exception>
#include <span>
#include <string>
#include <string_view>

namespace velka {

// The kinds a failure's message may start with, each with the ": " after it: they name the
// failure for a programmer and are no words for the person.
inline constexpr std::array<std::string_view, 5> kFailureKinds = {"Exception: ", "StateError: ", "Bad state: ",
                                                                  "ArgumentError: ", "FormatException: "};

// The failure's what() when it is an exception; `otherwise` for any other thrown value and
// for no failure at all.
std::string failureText(std::exception_ptr failure, std::string_view otherwise = "an unknown failure");
// The message less one leading kind of `kinds`.
std::string withoutKind(std::string_view message, std::span<const std::string_view> kinds = kFailureKinds);
// A caught failure as the person reads it: `failureText` less one leading kind.
std::string failureSentence(std::exception_ptr failure, std::string_view otherwise = "an unknown failure");

}  // namespace velka

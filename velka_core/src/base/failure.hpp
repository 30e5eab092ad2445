#pragma once
// The one sentence a caught failure carries for the person.

#include <exception>
#include <string>
#include <string_view>

namespace velka {

// The failure's what() when it is an exception; `otherwise` for any other thrown value and
// for no failure at all.
std::string failureText(std::exception_ptr failure, std::string_view otherwise = "an unknown failure");

}  // namespace velka

/*
 * Turns a caught exception into one sentence by rethrowing it to learn its type, then cutting a
 * leading kind from the text.
 */
#include "base/failure.hpp"

namespace velka {

std::string failureText(std::exception_ptr failure, std::string_view otherwise) {
    if (!failure) return std::string(otherwise);
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return std::string(otherwise);
    }
}

std::string withoutKind(std::string_view message, std::span<const std::string_view> kinds) {
    // Returns at the first match, so "StateError: Bad state: x" becomes "Bad state: x".
    for (const std::string_view kind : kinds)
        if (message.starts_with(kind)) return std::string(message.substr(kind.size()));
    return std::string(message);
}

std::string failureSentence(std::exception_ptr failure, std::string_view otherwise) {
    return withoutKind(failureText(failure, otherwise));
}

}  // namespace velka

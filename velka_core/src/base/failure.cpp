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

}  // namespace velka

/*
 * Turns a model's reply text into a JSON object, or throws a WorkError whose sentence says what
 * was wrong with it.
 */
#include "runners/tool_loop.hpp"

#include "base/text.hpp"

namespace velka::tool_loop {

namespace {

constexpr std::size_t kShownReply = 200;

}  // namespace

Json detail::_replyObject(std::string_view text) {
    std::optional<Json> decoded = tryParseJson(text);
    if (!decoded) {
        const auto open = text.find('{');
        const auto close = text.rfind('}');
        // A closing brace before the first opening one holds no object either; refusing it here
        // also keeps the length below from wrapping round.
        if (open == std::string_view::npos || close == std::string_view::npos || close < open) {
            const auto shown = utf16Length(text) > kShownReply ? utf16Cut(text, kShownReply) : std::string(text);
            throw WorkError("The reply was not valid JSON: " + shown);
        }
        try {
            decoded = parseJson(text.substr(open, close - open + 1));
        } catch (const std::exception& failure) {
            throw WorkError("The reply was not valid JSON — it looks cut off part way through (" +
                            std::string(failure.what()) + "). " + std::to_string(utf16Length(text)) +
                            " characters were returned.");
        }
    }
    // Text that parses whole is not searched for braces, so a reply of [{"a":1}] is refused here
    // as an array.
    if (!decoded->is_object()) throw WorkError("The reply did not match what was asked for: it was not an object.");
    return std::move(*decoded);
}

// Called from the catch block of parseStructured, which returns nothing on that path, so this must
// always throw.
void detail::_readerFailed(const std::exception& failure) {
    throw WorkError("The reply did not match what was asked for: " + std::string(failure.what()));
}

}  // namespace velka::tool_loop

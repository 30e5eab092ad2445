#pragma once
// The bytes of a data URL ("data:image/png;base64,..." or percent-encoded content).

#include <QByteArray>

#include <optional>
#include <string_view>

namespace velka::app {

// None for text that does not begin with "data:" or cannot be read as a data URL; never throws.
std::optional<QByteArray> decodeDataUrl(std::string_view text);

}  // namespace velka::app

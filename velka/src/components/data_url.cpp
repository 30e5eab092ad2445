/*
 * Turns the text of a data URL into its bytes. The header, between the scheme and the first comma,
 * only decides how the rest is read: as base64 when it ends in ";base64", otherwise as
 * percent-encoded text; its media type is neither checked nor returned.
 */
#include "components/data_url.hpp"

#include <QString>

namespace velka::app {

std::optional<QByteArray> decodeDataUrl(std::string_view text) {
    constexpr std::string_view kScheme = "data:";
    if (text.size() < kScheme.size() || QByteArray(text.data(), qsizetype(kScheme.size())).toLower() != "data:")
        return std::nullopt;
    const auto comma = text.find(',');
    if (comma == std::string_view::npos) return std::nullopt;
    const QByteArray header = QByteArray(text.data() + kScheme.size(), qsizetype(comma - kScheme.size())).toLower();
    const QByteArray content(text.data() + comma + 1, qsizetype(text.size() - comma - 1));
    if (header.endsWith(";base64")) {
        // Blanks and line breaks may stand inside the base64 text; anything else that is not
        // of the alphabet makes it unreadable.
        QByteArray packed;
        for (char c : content)
            if (c != ' ' && c != '\n' && c != '\r' && c != '\t') packed.append(c);
        // Percent escapes are undone before the base64 is read, so "%2B" stands for "+" and "%3D"
        // for "=".
        const auto decoded = QByteArray::fromBase64Encoding(QByteArray::fromPercentEncoding(packed),
                                                           QByteArray::AbortOnBase64DecodingErrors);
        if (!decoded) return std::nullopt;
        return *decoded;
    }
    return QByteArray::fromPercentEncoding(content);
}

}  // namespace velka::app

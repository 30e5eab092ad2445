#pragma once
// How a message's text becomes runs: a paragraph's heading, the inline marks (bold, underline,
// code), the @mentions of the bots shown and the https addresses that become links.

#include <QString>
#include <QStringList>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace velka {
class Regex;
}  // namespace velka

namespace velka::app {

enum class SaidMark { none, bold, underline, code };

// One run of text with what sets it apart from the paragraph around it.
struct SaidSpan {
    QString text;
    SaidMark mark = SaidMark::none;
    bool mention = false;
    // The address a tap opens; empty when the run is no link.
    QString link;
    bool operator==(const SaidSpan&) const = default;
};

// A paragraph as shown: its text without the heading's hashes, and whether it is a heading.
struct SaidParagraph {
    QString shown;
    bool heading = false;
    bool operator==(const SaidParagraph&) const = default;
};

// A heading is one line whose first non-blank characters are one to six hashes and a space.
SaidParagraph saidParagraph(const QString& text);

// The marks of a message's paragraphs and list items with the @names of the bots given: the
// pattern of their names is made once for the whole message, not for each piece of it.
class SaidMarks {
public:
    explicit SaidMarks(const QStringList& botNames);

    // The runs of one paragraph or list item: the marks in order, never nested or across lines;
    // mentions and links looked for outside code only.
    std::vector<SaidSpan> spans(const QString& text) const;

private:
    void withMentions(std::vector<SaidSpan>& spans, const std::string& text, SaidMark mark) const;
    // None when no bot is named (or their names make no pattern): no text is a mention.
    std::shared_ptr<const Regex> _mentions;
};

// The runs of one text with these bots' names (a SaidMarks used once).
std::vector<SaidSpan> withMarks(const QString& text, const QStringList& botNames);

// An address found in text without the punctuation that only ends its sentence, and without a
// closing parenthesis that opens nowhere inside it. Its cost grows with the address's length.
std::string cleanAddress(std::string address);

}  // namespace velka::app

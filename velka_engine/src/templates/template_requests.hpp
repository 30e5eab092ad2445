#pragma once
// Whether a chat sentence asks to set up a plug-in server from one of the board's templates
// ("connect my mailbox"), or agrees in a word or two to an earlier sentence that did. Made of
// word lists and a phrase match that forgives one typing error; no model is asked.

#include "model/types.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velka {

// The template the message asks for, or none. `previous` is the person's previous message in
// the conversation (empty when there is none); `pluginIds` are the ids of the board's
// plug-ins. Reads the templates from disk once.
std::optional<TemplateDefinition> templateFor(const std::string& dataFolder, std::string_view message, std::string_view previous,
                                              const std::vector<std::string>& pluginIds);

namespace detail {

// The parts of the test, each on its own (for tests).

// The text in lower case, every run of characters other than a-z and 0-9 one space, split.
std::vector<std::string> _wordsOf(std::string_view text);
// The first of the templates one of whose phrases the text says, or none.
std::optional<TemplateDefinition> _match(std::string_view text, const std::vector<TemplateDefinition>& templates);
// Whether the words hold the phrase's words in a row, each nearly the same.
bool _saysPhrase(const std::vector<std::string>& words, std::string_view phrase);
// Whether a word of the text stands for a word of a phrase: equal, or, for phrase words of
// four characters or more, one letter missing, added or changed.
bool _nearlySame(std::string_view word, std::string_view phraseWord);
// Whether the text is a question.
bool _asksWhether(std::string_view text);
// Whether the text is a short agreement ("yes", "ok do it"), without a "not" or "no".
bool _saysGoAhead(std::string_view text);
// Whether the text asks for one more server even though the board has one of that kind.
bool _asksToCreate(std::string_view text);

}  // namespace detail

}  // namespace velka

#pragma once
// The script editor's colouring: a single left-to-right scan that cuts a Python, JSON or
// YAML text into tokens. It never fails and needs no complete or valid input; the tokens'
// texts joined in order give back the input exactly.

#include <string>
#include <string_view>
#include <vector>

namespace velka {

enum class Language { python, json, yaml, text };
enum class TokenKind { plain, comment, string, key, number, keyword, call };

struct Token {
    TokenKind kind = TokenKind::plain;
    std::string text;
    bool operator==(const Token&) const = default;
};

// By the file name's ending, without regard to case: ".py", ".json", ".yaml"/".yml".
Language languageOf(std::string_view fileName);
std::vector<Token> highlight(std::string_view text, Language language);

}  // namespace velka

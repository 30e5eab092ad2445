#pragma once
// The keyboard of the player: the US keyboard's named keys, the player's short names and
// modifier names, pressing keys through the DevTools protocol, and the rhythm of typing like
// a person.

#include "devtools/cdp.hpp"

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace velka::browser {

enum class KeyLocation { standard = 0, left = 1, right = 2, numpad = 3 };

// One key of the US keyboard: the Windows virtual-key code, the W3C "key" and "code", where
// it sits, the text it types and its shifted form.
struct KeyDefinition {
    int keyCode = 0;
    std::string key;
    std::string code;
    KeyLocation location = KeyLocation::standard;
    std::optional<std::string> text;
    std::optional<std::string> shiftKey;
    std::optional<int> shiftKeyCode;
    bool operator==(const KeyDefinition&) const = default;
};

// The 150 named keys, by their names as written ("KeyA", "NumpadEnter").
const std::vector<std::pair<std::string, KeyDefinition>>& usKeys();
// A named key, the name's letter case and spaces ignored.
std::optional<KeyDefinition> namedKey(const std::string& name);
// The named keys in lower case plus "esc", "return", "del", "up", "down", "left", "right".
const std::map<std::string, KeyDefinition>& keysByName();
// "shift", "control"/"ctrl", "alt", "meta"/"command"/"cmd", in lower case.
std::optional<KeyDefinition> modifierKey(const std::string& lowerName);

// Milliseconds to wait after typing `character`: 60 to 180, plus 300 to 900 after white space
// or . , ! ? ; : with a chance of 0.15. `random` gives numbers in [0, 1).
std::int64_t keyDelay(const std::string& character, const std::function<double()>& random);

// The keys held and pressed on one page.
class Keyboard {
public:
    explicit Keyboard(devtools::PagePtr page) : _page(std::move(page)) {}
    boost::asio::awaitable<void> down(KeyDefinition key);
    boost::asio::awaitable<void> up(KeyDefinition key);
    boost::asio::awaitable<void> press(KeyDefinition key);
    // Types one character: as its key when a key of the table gives it, else as inserted text.
    boost::asio::awaitable<void> type(std::string character);

private:
    int modifierBit(const KeyDefinition& key) const;
    devtools::PagePtr _page;
    int _modifiers = 0;
};

// The characters of a text, a surrogate pair counting as one.
std::vector<std::string> characters(const std::string& text);

}  // namespace velka::browser

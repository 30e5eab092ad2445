/*
 * Holds the key table for a US keyboard and turns key definitions or single characters into
 * DevTools input events. The table is built once, in a fixed order, and two lookup maps are
 * derived from it: one ignores case and spaces, the other adds short names. A `Keyboard` keeps a
 * bit mask of the modifiers held, which `down` and `up` change and `type` reads, so a modifier
 * pressed with `down` affects what follows until its `up`. `type` searches the table for a key
 * that gives the character and falls back to inserting text. `characters` and `keyDelay` serve
 * callers that type a text piece by piece.
 */
#include "playback/typing.hpp"

#include "base/numbers.hpp"
#include "base/regex.hpp"
#include "base/text.hpp"

#include <algorithm>
#include <cctype>

namespace velka::browser {

namespace asio = boost::asio;

namespace {

using L = KeyLocation;

// A key that types nothing by itself: with `text` left empty, `down` sends it as "rawKeyDown"
// unless a shifted form supplies text.
KeyDefinition plain(int keyCode, std::string key, std::string code, L location = L::standard) {
    return KeyDefinition{keyCode, std::move(key), std::move(code), location, std::nullopt, std::nullopt, std::nullopt};
}

// A key whose `key` value is also the text it types. A `shifted` of none means Shift leaves the
// character as it is, as for Space and the numpad operators.
KeyDefinition printable(int keyCode, std::string key, std::string code, std::optional<std::string> shifted,
                        L location = L::standard) {
    // `key` fills two fields, so it is copied here rather than moved.
    KeyDefinition out{keyCode, key, std::move(code), location, key, std::move(shifted), std::nullopt};
    return out;
}

// The order of entries matters: `Keyboard::type` takes the first key that matches, and the maps
// built with `emplace` keep the first of two names that become equal.
std::vector<std::pair<std::string, KeyDefinition>> buildKeys() {
    std::vector<std::pair<std::string, KeyDefinition>> keys;
    const auto add = [&](std::string name, KeyDefinition key) { keys.emplace_back(std::move(name), std::move(key)); };
    add("Power", plain(0, "Power", "Power"));
    add("Eject", plain(0, "Eject", "Eject"));
    add("Abort", plain(3, "Cancel", "Abort"));
    add("Help", plain(47, "Help", "Help"));
    add("Backspace", plain(8, "Backspace", "Backspace"));
    add("Tab", plain(9, "Tab", "Tab"));
    KeyDefinition numpadEnter = plain(13, "Enter", "NumpadEnter", L::numpad);
    // Enter's text is a carriage return while its `key` stays "Enter", so the key press also
    // carries a character. Without it `down` would send a raw key with no text.
    numpadEnter.text = "\r";
    add("NumpadEnter", numpadEnter);
    KeyDefinition enter = plain(13, "Enter", "Enter");
    enter.text = "\r";
    add("Enter", enter);
    add("ShiftLeft", plain(16, "Shift", "ShiftLeft", L::left));
    add("ShiftRight", plain(16, "Shift", "ShiftRight", L::right));
    add("ControlLeft", plain(17, "Control", "ControlLeft", L::left));
    add("ControlRight", plain(17, "Control", "ControlRight", L::right));
    add("AltLeft", plain(18, "Alt", "AltLeft", L::left));
    add("AltRight", plain(18, "Alt", "AltRight", L::right));
    add("Pause", plain(19, "Pause", "Pause"));
    add("CapsLock", plain(20, "CapsLock", "CapsLock"));
    add("Escape", plain(27, "Escape", "Escape"));
    add("Convert", plain(28, "Convert", "Convert"));
    add("NonConvert", plain(29, "NonConvert", "NonConvert"));
    add("Space", printable(32, " ", "Space", std::nullopt));
    add("PageUp", plain(33, "PageUp", "PageUp"));
    add("PageDown", plain(34, "PageDown", "PageDown"));
    add("End", plain(35, "End", "End"));
    add("Home", plain(36, "Home", "Home"));
    add("ArrowLeft", plain(37, "ArrowLeft", "ArrowLeft"));
    add("ArrowUp", plain(38, "ArrowUp", "ArrowUp"));
    add("ArrowRight", plain(39, "ArrowRight", "ArrowRight"));
    add("ArrowDown", plain(40, "ArrowDown", "ArrowDown"));
    add("Select", plain(41, "Select", "Select"));
    add("Open", plain(43, "Execute", "Open"));
    add("PrintScreen", plain(44, "PrintScreen", "PrintScreen"));
    add("Insert", plain(45, "Insert", "Insert"));
    // Numpad digits are stored in their navigation form, with the digit as the shifted form. With
    // Shift held, Numpad0 goes out as "0" with code 96, otherwise as Insert with code 45.
    KeyDefinition numpad0 = plain(45, "Insert", "Numpad0", L::numpad);
    numpad0.shiftKey = "0";
    numpad0.shiftKeyCode = 96;
    add("Numpad0", numpad0);
    add("Delete", plain(46, "Delete", "Delete"));
    KeyDefinition decimal = plain(46, "Delete", "NumpadDecimal", L::numpad);
    decimal.shiftKey = ".";
    decimal.shiftKeyCode = 110;
    add("NumpadDecimal", decimal);
    add("MetaLeft", plain(91, "Meta", "MetaLeft", L::left));
    add("MetaRight", plain(92, "Meta", "MetaRight", L::right));
    add("ContextMenu", plain(93, "ContextMenu", "ContextMenu"));
    add("NumpadMultiply", printable(106, "*", "NumpadMultiply", std::nullopt, L::numpad));
    add("NumpadAdd", printable(107, "+", "NumpadAdd", std::nullopt, L::numpad));
    add("NumpadSubtract", printable(109, "-", "NumpadSubtract", std::nullopt, L::numpad));
    add("NumpadDivide", printable(111, "/", "NumpadDivide", std::nullopt, L::numpad));
    // The codes run on from 112 for F1 to 135 for F24.
    for (int n = 1; n <= 24; ++n) add("F" + std::to_string(n), plain(111 + n, "F" + std::to_string(n), "F" + std::to_string(n)));
    add("NumLock", plain(144, "NumLock", "NumLock"));
    add("ScrollLock", plain(145, "ScrollLock", "ScrollLock"));
    add("AudioVolumeMute", plain(173, "AudioVolumeMute", "AudioVolumeMute"));
    add("AudioVolumeDown", plain(174, "AudioVolumeDown", "AudioVolumeDown"));
    add("AudioVolumeUp", plain(175, "AudioVolumeUp", "AudioVolumeUp"));
    add("MediaTrackNext", plain(176, "MediaTrackNext", "MediaTrackNext"));
    add("MediaTrackPrevious", plain(177, "MediaTrackPrevious", "MediaTrackPrevious"));
    add("MediaStop", plain(178, "MediaStop", "MediaStop"));
    add("MediaPlayPause", plain(179, "MediaPlayPause", "MediaPlayPause"));
    add("Semicolon", printable(186, ";", "Semicolon", ":"));
    add("Equal", printable(187, "=", "Equal", "+"));
    add("NumpadEqual", printable(187, "=", "NumpadEqual", std::nullopt, L::numpad));
    add("Comma", printable(188, ",", "Comma", "<"));
    add("Minus", printable(189, "-", "Minus", "_"));
    add("Period", printable(190, ".", "Period", ">"));
    add("Slash", printable(191, "/", "Slash", "?"));
    add("Backquote", printable(192, "`", "Backquote", "~"));
    add("BracketLeft", printable(219, "[", "BracketLeft", "{"));
    add("Backslash", printable(220, "\\", "Backslash", "|"));
    add("BracketRight", printable(221, "]", "BracketRight", "}"));
    add("Quote", printable(222, "'", "Quote", "\""));
    add("AltGraph", plain(225, "AltGraph", "AltGraph"));
    add("Props", plain(247, "CrSel", "Props"));
    // From here on most names are `key` values rather than physical codes, so "Shift", "Control",
    // "Alt" and "Meta" find the left-hand key. An empty code marks a name with no physical
    // position given.
    add("Cancel", plain(3, "Cancel", "Abort"));
    add("Clear", plain(12, "Clear", "Numpad5", L::numpad));
    add("Shift", plain(16, "Shift", "ShiftLeft", L::left));
    add("Control", plain(17, "Control", "ControlLeft", L::left));
    add("Alt", plain(18, "Alt", "AltLeft", L::left));
    add("Accept", plain(30, "Accept", ""));
    add("ModeChange", plain(31, "ModeChange", ""));
    add("Print", plain(42, "Print", ""));
    add("Execute", plain(43, "Execute", "Open"));
    add("Meta", plain(91, "Meta", "MetaLeft", L::left));
    add("Attn", plain(246, "Attn", ""));
    add("CrSel", plain(247, "CrSel", ""));
    add("ExSel", plain(248, "ExSel", ""));
    add("EraseEof", plain(249, "EraseEof", ""));
    add("Play", plain(250, "Play", ""));
    add("ZoomOut", plain(251, "ZoomOut", ""));
    // Both arrays are indexed by digit minus one and must stay in step. Numpad1 is End with code
    // 35, or "1" with code 97 when shifted; Numpad9 is PageUp with code 33, or "9" with code 105.
    const char* numpadKeys[] = {"End", "ArrowDown", "PageDown", "ArrowLeft", "Clear", "ArrowRight", "Home", "ArrowUp", "PageUp"};
    const int numpadCodes[] = {35, 40, 34, 37, 12, 39, 36, 38, 33};
    for (int n = 1; n <= 9; ++n) {
        KeyDefinition key = plain(numpadCodes[n - 1], numpadKeys[n - 1], "Numpad" + std::to_string(n), L::numpad);
        key.shiftKey = std::to_string(n);
        key.shiftKeyCode = 96 + n;
        add("Numpad" + std::to_string(n), key);
    }
    // Indexed by the digit itself, so ")" for 0 comes first: Digit1 gets "!" and Digit9 gets "(".
    const std::string shiftedDigits = ")!@#$%^&*(";
    for (int n = 0; n <= 9; ++n)
        add("Digit" + std::to_string(n), printable(48 + n, std::to_string(n), "Digit" + std::to_string(n), std::string(1, shiftedDigits[n])));
    // The letter c becomes KeyC with code 67, text "c" and shifted form "C". The virtual-key code
    // is that of the capital in both cases.
    for (char letter = 'a'; letter <= 'z'; ++letter) {
        const std::string upper(1, static_cast<char>(letter - 'a' + 'A'));
        add("Key" + upper, printable(65 + (letter - 'a'), std::string(1, letter), "Key" + upper, upper));
    }
    return keys;
}

// A name with its letter case and spaces taken out.
std::string folded(const std::string& name) {
    std::string out;
    for (char c : name) {
        // Only the plain space is dropped; tabs and other white space stay. The cast to unsigned
        // char is needed because `std::tolower` is undefined for negative values.
        if (c != ' ') out.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
    }
    return out;
}

// Built on first use from `usKeys`, with each name passed through `folded`; a lookup must fold its
// name the same way to match.
const std::map<std::string, KeyDefinition>& foldedKeys() {
    static const std::map<std::string, KeyDefinition> table = [] {
        std::map<std::string, KeyDefinition> out;
        for (const auto& [name, key] : usKeys()) out.emplace(folded(name), key);
        return out;
    }();
    return table;
}

// A value that `roundHalfAway` cannot round counts as 0.
std::int64_t rounded(double value) { return roundHalfAway(value).value_or(0); }

}  // namespace

// Built at the first call and kept for the rest of the program, so references to it stay valid. It
// is a vector, not a map, to keep the order `Keyboard::type` relies on.
const std::vector<std::pair<std::string, KeyDefinition>>& usKeys() {
    static const auto keys = buildKeys();
    return keys;
}

// "Arrow Left" folds to "arrowleft" and finds ArrowLeft. Short names such as "esc" are only in
// `keysByName` and give none here. The result is a copy the caller may change.
std::optional<KeyDefinition> namedKey(const std::string& name) {
    const auto& table = foldedKeys();
    const auto it = table.find(folded(name));
    if (it == table.end()) return std::nullopt;
    return it->second;
}

// Unlike `namedKey`, the caller must lower the name first, and spaces count: "page down" is not
// found, "pagedown" is.
const std::map<std::string, KeyDefinition>& keysByName() {
    static const std::map<std::string, KeyDefinition> table = [] {
        std::map<std::string, KeyDefinition> out;
        for (const auto& [name, key] : usKeys()) out.emplace(lowerUnicode(name), key);
        // The short names are assigned with `[]`, so they would replace a table entry of the same
        // name, where `emplace` would keep it.
        out["esc"] = plain(27, "Escape", "Escape");
        KeyDefinition enter = plain(13, "Enter", "Enter");
        enter.text = "\r";
        out["return"] = enter;
        out["del"] = plain(46, "Delete", "Delete");
        out["up"] = plain(38, "ArrowUp", "ArrowUp");
        out["down"] = plain(40, "ArrowDown", "ArrowDown");
        out["left"] = plain(37, "ArrowLeft", "ArrowLeft");
        out["right"] = plain(39, "ArrowRight", "ArrowRight");
        return out;
    }();
    return table;
}

// Compares exactly, so "Ctrl" gives none. Each result is the left-hand key, whose `key` value is
// what `modifierBit` recognises.
std::optional<KeyDefinition> modifierKey(const std::string& lowerName) {
    if (lowerName == "shift") return plain(16, "Shift", "ShiftLeft", L::left);
    if (lowerName == "control" || lowerName == "ctrl") return plain(17, "Control", "ControlLeft", L::left);
    if (lowerName == "alt") return plain(18, "Alt", "AltLeft", L::left);
    if (lowerName == "meta" || lowerName == "command" || lowerName == "cmd") return plain(91, "Meta", "MetaLeft", L::left);
    return std::nullopt;
}

// Draws one number for an ordinary character, and two or three for white space or punctuation. A
// scripted `random` must supply them in that order.
std::int64_t keyDelay(const std::string& character, const std::function<double()>& random) {
    static const Regex pausing = Regex::constant(R"([\s.,!?;:])");
    std::int64_t delay = rounded(60 + random() * 120);
    // The second draw happens only after a pausing character, the third only when the second is
    // below 0.15. For "," with draws 0.5, 0.1 and 0.5 the delay is 120 + 600 = 720.
    if (pausing.test(character) && random() < 0.15) delay += rounded(300 + random() * 600);
    return delay;
}

// Works on UTF-16 units, so an emoji stored as two surrogates comes out as one entry, while a
// letter followed by a combining mark gives two. A surrogate without its partner is passed on
// alone, and an empty text gives an empty list.
std::vector<std::string> characters(const std::string& text) {
    std::vector<std::string> out;
    const std::u16string units = toUtf16(text);
    for (std::size_t at = 0; at < units.size(); ++at) {
        std::size_t length = 1;
        if (units[at] >= 0xD800 && units[at] <= 0xDBFF && at + 1 < units.size() && units[at + 1] >= 0xDC00 &&
            units[at + 1] <= 0xDFFF)
            length = 2;
        out.push_back(fromUtf16(units.substr(at, length)));
        // Skips the second half of a pair; the loop's own step covers the first.
        at += length - 1;
    }
    return out;
}

// The bits are those the protocol's "modifiers" field expects. Only `key` is compared, so left and
// right variants share a bit, and AltGraph has none.
int Keyboard::modifierBit(const KeyDefinition& key) const {
    if (key.key == "Alt") return 1;
    if (key.key == "Control") return 2;
    if (key.key == "Meta") return 4;
    if (key.key == "Shift") return 8;
    return 0;
}

// The key is taken by value so that it outlives the suspension at `co_await`.
asio::awaitable<void> Keyboard::down(KeyDefinition key) {
    // Set before the event is built, so the press of Shift itself already reports modifiers 8.
    _modifiers |= modifierBit(key);
    // A key without a shifted form is sent unchanged under Shift. With Shift held, KeyA goes out
    // as "A" while Enter stays Enter with its carriage return.
    const bool shifted = (_modifiers & 8) && key.shiftKey;
    const std::string shown = shifted ? *key.shiftKey : key.key;
    std::optional<std::string> text = shifted ? key.shiftKey : key.text;
    if (text && shown.size() == 1 && !key.text) text = shown;
    // A character typed with Control, Alt or Meta held is a shortcut, not text.
    if (_modifiers & 7) text.reset();
    // "keyDown" with text makes the browser produce a character, "rawKeyDown" does not. Control
    // with KeyA is therefore sent raw, with modifiers 2 and key "a".
    Json params{{"type", text ? "keyDown" : "rawKeyDown"},
                {"modifiers", _modifiers},
                {"windowsVirtualKeyCode", shifted && key.shiftKeyCode ? *key.shiftKeyCode : key.keyCode},
                {"code", key.code},
                {"key", shown},
                {"location", static_cast<int>(key.location)},
                {"isKeypad", key.location == L::numpad}};
    if (text) {
        params["text"] = *text;
        params["unmodifiedText"] = *text;
    }
    co_await _page->send("Input.dispatchKeyEvent", params);
}

asio::awaitable<void> Keyboard::up(KeyDefinition key) {
    // Cleared before the event is built, so the release of Shift no longer reports it. Release a
    // shifted key before Shift itself, or its "keyUp" names the unshifted character.
    _modifiers &= ~modifierBit(key);
    const bool shifted = (_modifiers & 8) && key.shiftKey;
    const Json params{{"type", "keyUp"},
                      {"modifiers", _modifiers},
                      {"windowsVirtualKeyCode", shifted && key.shiftKeyCode ? *key.shiftKeyCode : key.keyCode},
                      {"code", key.code},
                      {"key", shifted ? *key.shiftKey : key.key},
                      {"location", static_cast<int>(key.location)}};
    co_await _page->send("Input.dispatchKeyEvent", params);
}

// Modifiers pressed earlier with `down` stay held through this and after it.
asio::awaitable<void> Keyboard::press(KeyDefinition key) {
    co_await down(key);
    co_await up(key);
}

asio::awaitable<void> Keyboard::type(std::string character) {
    for (const auto& [name, key] : usKeys()) {
        // Characters such as "-" and "/" are also on the numpad, whose entries come earlier in the
        // table. Skipping them picks the main keyboard's key.
        if (key.location == L::numpad) continue;
        // `text` is required so that only keys which type something can match.
        const bool plainKey = key.text && key.key == character;
        const bool shiftedKey = key.shiftKey && key.text && *key.shiftKey == character;
        if (!plainKey && !shiftedKey) continue;
        KeyDefinition typed = key;
        // A shifted character is sent without pressing Shift. "A" becomes KeyA with key and text
        // "A" and code 65, and the shifted form is cleared so that `down` sends the same whether
        // or not Shift is held.
        if (shiftedKey) {
            typed.key = character;
            typed.text = character;
            typed.keyCode = key.keyCode;
            typed.shiftKey.reset();
        }
        co_await press(typed);
        co_return;
    }
    // Inserted text would ignore the held modifiers, so the character goes out as a key event with
    // code 0.
    if (_modifiers & 7) {
        // A shortcut with a character no key gives: sent as that key, without text.
        const KeyDefinition shortcut = plain(0, character, "");
        co_await press(shortcut);
        co_return;
    }
    // Reached by characters no key in the table gives, such as "é" or a line break. The text
    // arrives without key events.
    const Json params{{"text", character}};
    co_await _page->send("Input.insertText", params);
}

}  // namespace velka::browser

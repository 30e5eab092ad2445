#pragma once
// An optional text the size of one pointer, for fields that a large table holds in every row
// and that are mostly none: `std::optional<std::string>` takes 40 bytes in each row whether it
// holds a text or not, this takes 8 and keeps a text it holds on the heap. It reads and
// compares as `std::optional<std::string>` does, and converts to and from one.

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace velka {

class OptionalText {
public:
    OptionalText() = default;
    OptionalText(std::nullopt_t) {}
    OptionalText(std::string text) : _text(std::make_unique<std::string>(std::move(text))) {}
    OptionalText(const char* text) : OptionalText(std::string(text)) {}
    OptionalText(const std::optional<std::string>& text) {
        if (text) _text = std::make_unique<std::string>(*text);
    }
    OptionalText(std::optional<std::string>&& text) {
        if (text) _text = std::make_unique<std::string>(std::move(*text));
    }
    OptionalText(const OptionalText& other) : OptionalText(other.optional()) {}
    OptionalText(OptionalText&&) noexcept = default;
    OptionalText& operator=(const OptionalText& other) {
        if (this != &other) *this = OptionalText(other);
        return *this;
    }
    OptionalText& operator=(OptionalText&&) noexcept = default;
    ~OptionalText() = default;

    bool has_value() const { return _text != nullptr; }
    explicit operator bool() const { return has_value(); }
    const std::string& operator*() const { return *_text; }
    std::string& operator*() { return *_text; }
    const std::string* operator->() const { return _text.get(); }
    std::string* operator->() { return _text.get(); }
    const std::string& value() const {
        if (!_text) throw std::bad_optional_access();
        return *_text;
    }
    std::string value_or(std::string_view fallback) const { return _text ? *_text : std::string(fallback); }
    void reset() { _text.reset(); }
    template <class... Args>
    std::string& emplace(Args&&... args) {
        _text = std::make_unique<std::string>(std::forward<Args>(args)...);
        return *_text;
    }

    std::optional<std::string> optional() const { return _text ? std::optional<std::string>(*_text) : std::nullopt; }
    operator std::optional<std::string>() const { return optional(); }

    friend bool operator==(const OptionalText& a, const OptionalText& b) {
        if (!a || !b) return !a && !b;
        return *a == *b;
    }
    friend bool operator==(const OptionalText& a, const std::optional<std::string>& b) {
        if (!a || !b) return !a && !b;
        return *a == *b;
    }
    friend bool operator==(const OptionalText& a, std::nullopt_t) { return !a; }
    friend bool operator==(const OptionalText& a, std::string_view b) { return a && *a == b; }
    friend bool operator==(const OptionalText& a, const std::string& b) { return a && *a == b; }
    friend bool operator==(const OptionalText& a, const char* b) { return a && *a == b; }

private:
    std::unique_ptr<std::string> _text;
};

}  // namespace velka

#pragma once
// A copyWith argument that can be left out, given as none, or given a value.

#include <optional>
#include <utility>

namespace velka {

struct NoneTag {
    explicit constexpr NoneTag() = default;
};
// Pass `none` to clear a field through copyWith.
inline constexpr NoneTag none{};

template <typename T>
class Patch {
public:
    Patch() = default;                       // not given: keep the field
    Patch(NoneTag) : _given(true) {}         // given as none: clear the field
    Patch(std::nullopt_t) : _given(true) {}  // the same, for optional-shaped call sites
    Patch(std::optional<T> value) : _given(true), _value(std::move(value)) {}  // given; none clears
    template <typename U>
        requires std::is_constructible_v<T, U&&>
    Patch(U&& value) : _given(true), _value(std::forward<U>(value)) {}

    bool given() const { return _given; }
    // The field after the patch: kept when not given, else the given value or none.
    std::optional<T> apply(const std::optional<T>& current) const { return _given ? _value : current; }

private:
    bool _given = false;
    std::optional<T> _value;
};

}  // namespace velka

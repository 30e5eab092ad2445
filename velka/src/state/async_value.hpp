#pragma once
// The value of a container that is decided asynchronously: loading, a value or an error. The
// last value stays readable while the container loads again and after a load failed, so a
// view keeps showing what it had.

#include <optional>
#include <string>
#include <utility>

namespace velka::app {

template <typename T>
struct AsyncValue {
    enum class Phase { loading, value, error };

    Phase phase = Phase::loading;
    // The latest value that loaded; none before the first.
    std::optional<T> value;
    // The failure's sentence while the phase is `error`.
    std::string error;

    static AsyncValue loading(std::optional<T> previous = std::nullopt) {
        return AsyncValue{Phase::loading, std::move(previous), {}};
    }
    static AsyncValue of(T value) { return AsyncValue{Phase::value, std::move(value), {}}; }
    static AsyncValue failed(std::string error, std::optional<T> previous = std::nullopt) {
        return AsyncValue{Phase::error, std::move(previous), std::move(error)};
    }

    bool isLoading() const { return phase == Phase::loading; }
    bool hasError() const { return phase == Phase::error; }
    bool hasValue() const { return value.has_value(); }
    // The latest value, or none while nothing ever loaded.
    const T* valueOrNull() const { return value ? &*value : nullptr; }
    T valueOr(T fallback) const { return value ? *value : std::move(fallback); }

    bool operator==(const AsyncValue&) const = default;
};

}  // namespace velka::app

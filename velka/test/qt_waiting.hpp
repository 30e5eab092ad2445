#pragma once
// Waiting on the Qt thread for what the board client brings back, with the event loop running.

#include "base/json.hpp"

#include <QCoreApplication>
#include <QFuture>
#include <QTest>
#include <QThread>

#include <functional>
#include <optional>
#include <string>

namespace velka::testing {

// Many times what a quiet machine needs: starting and stopping a whole engine took more than
// ten seconds with every core busy several times over.
inline constexpr int kDeadlineMs = 60'000;

inline bool onQtThread() { return QThread::currentThread() == QCoreApplication::instance()->thread(); }

template <typename T>
bool settled(const QFuture<T>& future) {
    return QTest::qWaitFor([&future] { return future.isFinished(); }, kDeadlineMs);
}

// The operation's outcome once it settled: its value, or its failure's text.
template <typename T>
struct Outcome {
    std::optional<T> value;
    std::string failure;
};

template <typename T>
Outcome<T> outcomeOf(QFuture<T> future) {
    Outcome<T> outcome;
    if (!settled(future)) {
        outcome.failure = "never settled";
        return outcome;
    }
    try {
        outcome.value = future.result();
    } catch (const std::exception& error) {
        outcome.failure = error.what();
    }
    return outcome;
}

// The failure's text once an operation without a value settled; empty when it succeeded.
inline std::string failureText(QFuture<void> future) {
    if (!settled(future)) return "never settled";
    try {
        future.waitForFinished();
    } catch (const std::exception& error) {
        return error.what();
    }
    return "";
}

}  // namespace velka::testing

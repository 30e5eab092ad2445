#pragma once
// What a settled answer gave, or a fallback when it failed: for answers whose failure a
// dialog shows as nothing (an empty list, no record, a refusal).

#include <QFuture>

namespace velka::app {

template <typename T>
T resultOr(QFuture<T> answer, T fallback = T()) {
    try {
        return answer.result();
    } catch (...) {
        return fallback;
    }
}

}  // namespace velka::app

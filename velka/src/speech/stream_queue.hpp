#pragma once
// Replies kept in the order they came; each asker takes the oldest, or waits for the next one.
// Askers are served in the order they asked. Used on one thread.

#include <QFuture>
#include <QPromise>

#include <deque>
#include <utility>

namespace velka::app {

template <typename T>
class StreamQueue {
public:
    void add(T value) {
        if (_askers.empty()) {
            _values.push_back(std::move(value));
            return;
        }
        QPromise<T> asker = std::move(_askers.front());
        _askers.pop_front();
        asker.addResult(std::move(value));
        asker.finish();
    }

    QFuture<T> next() {
        QPromise<T> asker;
        asker.start();
        QFuture<T> answer = asker.future();
        if (!_values.empty()) {
            asker.addResult(std::move(_values.front()));
            _values.pop_front();
            asker.finish();
            return answer;
        }
        _askers.push_back(std::move(asker));
        return answer;
    }

private:
    std::deque<T> _values;
    std::deque<QPromise<T>> _askers;
};

}  // namespace velka::app

#pragma once
// A function returning QFuture<T> may be a coroutine: it awaits other QFutures with
// `co_await`, resumes on the Qt thread each time, and its value or failure settles the future
// it returned. Sequences of asynchronous steps then read in order.
//
// A coroutine that may outlive its caller takes its parameters by value, and one that uses an
// object across an await checks that it still lives (QPointer) after the await.

#include <QCoreApplication>
#include <QFuture>
#include <QPromise>

#include <coroutine>
#include <exception>
#include <memory>
#include <stdexcept>
#include <utility>

namespace velka::app {

// Awaits a QFuture on the Qt thread: its value, or its failure thrown.
template <typename U>
struct FutureAwaiter {
    QFuture<U> future;

    bool await_ready() const { return future.isFinished(); }
    void await_suspend(std::coroutine_handle<> handle) {
        // A cancelled future skips the continuation and cancels what `then` gives: either way
        // the coroutine goes on exactly once.
        auto* context = QCoreApplication::instance();
        future.then(context, [handle](QFuture<U>) { handle.resume(); }).onCanceled(context, [handle] {
            handle.resume();
        });
    }
    U await_resume() {
        if constexpr (std::is_void_v<U>) {
            future.waitForFinished();  // rethrows the failure
            if (future.isCanceled()) throw std::runtime_error("It stopped before it was done.");
        } else {
            if (future.resultCount() == 0) {
                future.waitForFinished();
                throw std::runtime_error("It stopped before it was done.");
            }
            return future.result();
        }
    }
};

template <typename T>
struct FuturePromiseBase {
    std::shared_ptr<QPromise<T>> promise = std::make_shared<QPromise<T>>();

    QFuture<T> get_return_object() {
        promise->start();
        return promise->future();
    }
    std::suspend_never initial_suspend() noexcept { return {}; }
    std::suspend_never final_suspend() noexcept { return {}; }
    void unhandled_exception() {
        promise->setException(std::current_exception());
        promise->finish();
    }
    // g++ 12 may destroy a temporary of an awaited expression twice: a coroutine awaits a
    // named future (`auto step = call(...); co_await step;`), never a call's result.
    template <typename U>
    FutureAwaiter<U> await_transform(const QFuture<U>& future) {
        return FutureAwaiter<U>{future};
    }
};

template <typename T>
struct FuturePromise : FuturePromiseBase<T> {
    void return_value(T value) {
        this->promise->addResult(std::move(value));
        this->promise->finish();
    }
};

template <>
struct FuturePromise<void> : FuturePromiseBase<void> {
    void return_void() { promise->finish(); }
};

}  // namespace velka::app

template <typename T, typename... Args>
struct std::coroutine_traits<QFuture<T>, Args...> {
    using promise_type = velka::app::FuturePromise<T>;
};

#pragma once
// Network work of the application run away from the Qt thread: a pool thread runs it on an
// event loop of its own, and a future carries its value or its failure as it was raised.

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include <QFuture>
#include <QPromise>
#include <QThreadPool>

#include <exception>
#include <memory>
#include <utility>

namespace velka {

// `work` is called on the pool thread and gives the awaitable to run there.
template <typename T, typename Work>
QFuture<T> offThread(Work work) {
    auto promise = std::make_shared<QPromise<T>>();
    promise->start();
    auto future = promise->future();
    QThreadPool::globalInstance()->start([promise, work = std::move(work)]() mutable {
        boost::asio::io_context io;
        boost::asio::co_spawn(io, work(), [promise](std::exception_ptr failure, auto... value) {
            if (failure) promise->setException(failure);
            else if constexpr (sizeof...(value) > 0) promise->addResult(std::move(value)...);
            promise->finish();
        });
        io.run();
    });
    return future;
}

}  // namespace velka

#pragma once
// Runs several coroutines side by side on one fresh event loop, for tests of operations that
// must hold each other off or share work.

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include <exception>
#include <optional>
#include <utility>
#include <vector>

namespace velka::testing {

// Several coroutines side by side on one loop; their values in the order given.
template <typename T>
std::vector<T> runTogether(std::vector<boost::asio::awaitable<T>> works) {
    boost::asio::io_context io;
    std::vector<std::optional<T>> values(works.size());
    std::exception_ptr failure;
    for (std::size_t i = 0; i < works.size(); ++i)
        boost::asio::co_spawn(io, std::move(works[i]), [&values, &failure, i](std::exception_ptr e, T v) {
            if (e) failure = e;
            else values[i] = std::move(v);
        });
    io.run();
    if (failure) std::rethrow_exception(failure);
    std::vector<T> out;
    for (auto& v : values) out.push_back(std::move(*v));
    return out;
}

}  // namespace velka::testing

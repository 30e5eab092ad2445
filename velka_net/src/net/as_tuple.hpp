#pragma once

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace velka {

// The completion token of an await whose expected endings (peer closed, cancelled, timed out)
// come back as values to test on the spot rather than as exceptions.
inline constexpr auto kTuple = boost::asio::as_tuple(boost::asio::use_awaitable);

}  // namespace velka

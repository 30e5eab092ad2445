#pragma once
// One HTTP/1.1 exchange on a connection: the request written, the answer's status and
// headers read, then its body up to a size cap, all before a deadline.

#include "net/connect.hpp"

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velka::net {

struct HttpRequest {
    std::string method = "GET";
    std::string target = "/";
    std::string host;  // the Host header, written first
    std::vector<std::pair<std::string, std::string>> headers;  // written in this order
    std::optional<std::string> body;  // sent with its Content-Length
};

// The host and port as they stand in a Host header: an IPv6 address in brackets, the port
// only when the address named one.
std::string hostHeader(std::string_view host, std::optional<int> port);

struct HttpHead {
    unsigned status = 0;
    std::vector<std::pair<std::string, std::string>> headers;  // in the order received
    std::optional<std::uint64_t> contentLength;

    // The first header of that name (any letter case); "" when there is none.
    std::string header(std::string_view name) const;
};

// What to do with a body larger than the cap.
enum class PastCap {
    fail,  // the exchange fails (at once when the length is declared)
    stop,  // reading stops; the answer says how large the body was as far as known
};

// When the reading of the body must end.
enum class BodyTime {
    byDeadline,           // everything before the deadline
    eachPauseAsWasLeft,   // each pause in the body may last what was left when the body began
};

struct HttpLimits {
    std::uint64_t maxBody = 0;
    PastCap pastCap = PastCap::fail;
    BodyTime bodyTime = BodyTime::byDeadline;
};

struct HttpAnswer {
    HttpHead head;
    std::string body;
    // The body's size as far as known: more than `body` holds when reading stopped past the cap.
    std::uint64_t size = 0;
    bool bodyRead = false;  // false when the head alone was wanted or the body was past the cap
    std::optional<NetFailure> failure;
};

// Writes the request and reads the answer on `connection`. `wantBody`, when given, sees the
// head first and may decline the body (a redirect, say). Every failure, the deadline and the
// cap included, is in the answer's `failure`, never thrown.
boost::asio::awaitable<HttpAnswer> exchange(Connection& connection, HttpRequest request, Deadline deadline,
                                            HttpLimits limits,
                                            std::function<bool(const HttpHead&)> wantBody = {});

// Connects (`connectWithin`) and runs one exchange on a connection of its own, closed after.
boost::asio::awaitable<HttpAnswer> fetchWithin(Peer peer, HttpRequest request, Deadline deadline, HttpLimits limits,
                                               std::function<bool(const HttpHead&)> wantBody = {});

}  // namespace velka::net

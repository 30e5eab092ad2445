#pragma once
// One HTTPS exchange with the cloud: a POST with its headers and body, its answer's status and
// body, all within a time limit. Passwords and tokens leave this machine only over TLS.

#include "base/json.hpp"
#include "base/uri.hpp"

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace velka::net {
class Authorities;
}

namespace velka {

// How the cloud is reached.
struct CloudReach {
    // The authorities a TLS connection trusts; the system's when none.
    std::shared_ptr<net::Authorities> trust;
    // Every exchange, connecting included, ends within this.
    std::chrono::milliseconds limit{30'000};
};

struct CloudAnswer {
    unsigned status = 0;
    std::string body;
};

// Why no answer came.
struct CloudUnreached {
    bool timedOut = false;
    std::string reason;  // the failure's text when it was not the time limit
};

using CloudHeaders = std::vector<std::pair<std::string, std::string>>;

// Whether the host is this machine ("localhost", 127.0.0.0/8, "::1").
bool isLoopbackHost(const std::string& host);

// Throws BoardException unless the address may carry secrets: "https" or "wss", or "http" and
// "ws" to this machine only.
void refuseCleartext(const Uri& address, const std::string& shown);

class CloudHttp {
public:
    explicit CloudHttp(CloudReach reach = {}) : _reach(std::move(reach)) {}

    const CloudReach& reach() const { return _reach; }

    // POSTs `body` to `url` with the headers. The answer, or why none came. Throws
    // BoardException before sending anything when the address is not a usable "http" or
    // "https" one, or would carry secrets in the clear (see refuseCleartext).
    boost::asio::awaitable<std::pair<std::optional<CloudAnswer>, CloudUnreached>> post(std::string url, CloudHeaders headers,
                                                                                     std::string body) const;

private:
    CloudReach _reach;
};

// The text percent-encoded as one address component: every byte but letters, digits and
// "-", ".", "_", "~".
std::string encodeComponent(const std::string& text);
// The fields as an "application/x-www-form-urlencoded" body.
std::string formBody(const CloudHeaders& fields);

// What a session with no tokens left says.
inline constexpr const char* kSignedOut = "signed out — sign in again";

// An answer's body as a JSON object; text that is not one reads as an empty object.
Json bodyObject(const std::string& body);

}  // namespace velka

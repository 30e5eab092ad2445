#pragma once
// Reaching another machine: its name resolved, a connection made before a deadline and, for
// TLS, the peer's certificate checked against the trusted authorities and the host name. The
// one way out of a process; HTTP and WebSocket speak over what it opens.

#include <boost/asio/awaitable.hpp>
#include <boost/system/error_code.hpp>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velka::net {

using Deadline = std::chrono::steady_clock::time_point;

// The certificate authorities a TLS connection trusts: the system's own and any added.
class Authorities {
public:
    // Throws std::runtime_error with the TLS library's text when the system's authorities or
    // one of `extraPems` cannot be loaded.
    static std::shared_ptr<Authorities> load(const std::vector<std::string>& extraPems = {});
    ~Authorities();
    Authorities(const Authorities&) = delete;
    Authorities& operator=(const Authorities&) = delete;

    // Adds one authority (PEM); the TLS library's text when it holds no certificate. Trust
    // added later counts for connections opened later.
    std::optional<std::string> add(std::string_view pem);

    struct Impl;
    Impl& impl() { return *_impl; }

private:
    explicit Authorities(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> _impl;
};

enum class Security { plain, tls };

// Where an exchange with a peer stopped.
enum class Step { resolving, connecting, securing, upgrading, sending, readingHead, readingBody };

struct NetFailure {
    Step step = Step::resolving;
    // The deadline passed (or the operation was stopped) at that step.
    bool timedOut = false;
    // The library's text of the failure; "" when only the deadline ended a name lookup.
    std::string reason;
    // While securing: why the peer's certificate could not be trusted; "" when that was not
    // the trouble.
    std::string untrusted;
};

// The failure of `step` from the library's error: a timeout or a cancellation counts as the
// deadline passing.
NetFailure failedAt(Step step, const boost::system::error_code& ec);

// One open connection, plain or TLS; closed when destroyed.
class Connection {
public:
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    Security security() const;
    // Closes the socket at once; an operation in progress ends.
    void cutOff();

    struct Impl;
    explicit Connection(std::unique_ptr<Impl> impl);
    Impl& impl() { return *_impl; }

private:
    std::unique_ptr<Impl> _impl;
};

// What to reach.
struct Peer {
    std::string host;  // a name, or an address (an IPv6 one without brackets)
    int port = 0;
    Security security = Security::plain;
    // For TLS: whom to trust; the system's authorities when none.
    std::shared_ptr<Authorities> authorities;
};

// A connection, or why there is none.
struct Connecting {
    std::unique_ptr<Connection> connection;
    NetFailure failure;  // meaningful without a connection
};

// Resolves the host (the lookup raced with the deadline), connects to the first address that
// answers and, for TLS, shakes hands giving the host name (a name, not an address, as SNI) and
// checking the certificate against it; all before `deadline`. The connection is left with no
// time limit of its own.
boost::asio::awaitable<Connecting> connectWithin(Peer peer, Deadline deadline);

// Whether a host is an IP address rather than a name.
bool isIpAddress(std::string_view host);

}  // namespace velka::net

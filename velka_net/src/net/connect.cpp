/*
 * Opens a plain or TLS connection inside one deadline and reports the step where it stopped. Name
 * lookup, connecting and the TLS handshake run in that order as one coroutine, and the time one
 * takes is lost to the next. The caller's `Connection::Impl` is filled along the way, so another
 * holder of it can cut the socket while the coroutine waits. A TLS stream works on a context owned
 * by a shared `Authorities`, which the connection therefore keeps alive. Failures of the lookup,
 * the connect or the handshake come back as a `NetFailure` value.
 */
#include "net/connect.hpp"

#include "net/as_tuple.hpp"
#include "net/streams.hpp"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/asio/ssl/stream_base.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/error.hpp>

#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include <atomic>
#include <memory>
#include <stdexcept>
#include <tuple>
#include <utility>

namespace velka::net {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;

namespace {


// The stream's own expiry gives `timeout`; `operation_aborted` is what a pending operation gets
// when its socket is closed or cancelled, as `cutOff` does.
bool endedByTime(const boost::system::error_code& ec) {
    return ec == beast::error::timeout || ec == asio::error::operation_aborted;
}

}  // namespace

// `reason` is filled even for a timeout, and `untrusted` stays empty, for `connectInto` to add
// after a failed handshake.
NetFailure failedAt(Step step, const boost::system::error_code& ec) {
    return NetFailure{.step = step, .timedOut = endedByTime(ec), .reason = ec.message()};
}

namespace {

// A name lookup and the timer that cancels it at the deadline, shared with the timer's handler
// so that neither dies before the handler has run.
struct Lookup {
    explicit Lookup(const asio::any_io_executor& executor) : resolver(executor), timer(executor) {}
    tcp::resolver resolver;
    asio::steady_timer timer;
    // Atomic because the timer's handler may run on another thread than the coroutine when several
    // threads serve the executor.
    std::atomic<bool> timedOut = false;
};

// The certificate must name the host (or the address) that was asked for; OpenSSL checks it
// while verifying the chain, so a mismatch says what it is. A name also goes out as SNI; an
// address never does.
std::optional<std::string> expectHost(SSL* session, const std::string& host) {
    // The session owns these parameters, so nothing is freed here, and what is set on them holds
    // for this session, not for the shared context.
    X509_VERIFY_PARAM* check = SSL_get0_param(session);
    if (isIpAddress(host)) {
        if (X509_VERIFY_PARAM_set1_ip_asc(check, host.c_str()) != 1) return "the host name could not be given to TLS";
        return std::nullopt;
    }
    if (!SSL_set_tlsext_host_name(session, host.c_str())) return "the host name could not be given to TLS";
    // Refuses patterns such as `w*.example.com`; a whole-label `*.example.com` can still match.
    X509_VERIFY_PARAM_set_hostflags(check, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
    // A length of 0 makes OpenSSL measure the name up to its terminating zero.
    if (X509_VERIFY_PARAM_set1_host(check, host.c_str(), 0) != 1) return "the host name could not be given to TLS";
    return std::nullopt;
}

}  // namespace

Authorities::Authorities(std::unique_ptr<Impl> impl) : _impl(std::move(impl)) {}

// Defined here, where `Impl` is complete, because the `unique_ptr` must be able to delete it;
// `connect.hpp` only declares the type.
Authorities::~Authorities() = default;

std::shared_ptr<Authorities> Authorities::load(const std::vector<std::string>& extraPems) {
    auto impl = std::make_unique<Impl>();
    try {
        impl->context.set_default_verify_paths();
        for (const auto& pem : extraPems) impl->context.add_certificate_authority(asio::buffer(pem));
        impl->context.set_verify_mode(ssl::verify_peer);
    } catch (const boost::system::system_error& e) {
        throw std::runtime_error(e.what());
    }
    // The constructor is private, so `make_shared` could not call it.
    return std::shared_ptr<Authorities>(new Authorities(std::move(impl)));
}

std::optional<std::string> Authorities::add(std::string_view pem) {
    boost::system::error_code ec;
    _impl->context.add_certificate_authority(asio::buffer(pem.data(), pem.size()), ec);
    if (ec) return ec.message();
    return std::nullopt;
}

Connection::Connection(std::unique_ptr<Impl> impl) : _impl(std::move(impl)) {}

Connection::~Connection() = default;

Security Connection::security() const { return _impl->tls ? Security::tls : Security::plain; }

void Connection::cutOff() { _impl->cutOff(); }

// Without a stream `lowest()` would read an empty optional, hence the first test. Shutdown errors
// are dropped because the peer may already have gone, and a second call ends at `is_open`. No TLS
// goodbye is sent.
void Connection::Impl::cutOff() {
    if (!tls && !plain) return;
    boost::system::error_code ignored;
    auto& socket = lowest().socket();
    if (!socket.is_open()) return;
    socket.shutdown(tcp::socket::shutdown_both, ignored);
    socket.close(ignored);
}

bool isIpAddress(std::string_view host) {
    boost::system::error_code ec;
    asio::ip::make_address(std::string(host), ec);
    return !ec;
}

// `impl` is held by reference and must outlive the coroutine; `peer` is taken by value so that it
// lives in the coroutine's frame across the awaits.
asio::awaitable<std::optional<NetFailure>> connectInto(Connection::Impl& impl, Peer peer, Deadline deadline) {
    auto executor = co_await asio::this_coro::executor;

    // The resolver knows no time limit of its own: a timer cancels it at the deadline.
    auto lookup = std::make_shared<Lookup>(executor);
    lookup->timer.expires_at(deadline);
    // Cancelling the timer still runs this handler, with an error set, and then it does nothing
    // but release its share of `lookup`.
    lookup->timer.async_wait([lookup](const boost::system::error_code& ec) {
        if (!ec) {
            lookup->timedOut = true;
            lookup->resolver.cancel();
        }
    });
    const std::string service = std::to_string(peer.port);
    auto resolved = co_await lookup->resolver.async_resolve(peer.host, service, kTuple);
    lookup->timer.cancel();
    // Tested before the resolver's own error, since a lookup cancelled by the timer would
    // otherwise be reported with the text of a cancellation.
    if (lookup->timedOut) co_return NetFailure{.step = Step::resolving, .timedOut = true};
    const boost::system::error_code resolveError = std::get<0>(resolved);
    if (resolveError) co_return failedAt(Step::resolving, resolveError);
    const tcp::resolver::results_type endpoints = std::get<1>(std::move(resolved));

    if (peer.security == Security::tls) {
        if (!peer.authorities) {
            try {
                peer.authorities = Authorities::load();
            } catch (const std::exception& e) {
                co_return NetFailure{.step = Step::securing, .reason = e.what()};
            }
        }
        // Stored before the stream is made. In `Impl` it is also declared ahead of the stream, so
        // it is destroyed after it.
        impl.authorities = peer.authorities;
        impl.tls.emplace(executor, impl.authorities->impl().context);
        impl.tls->set_verify_mode(ssl::verify_peer);
        // Must come before the handshake: the server name goes out in its first message, and the
        // certificate is checked during it.
        const std::optional<std::string> trouble = expectHost(impl.tls->native_handle(), peer.host);
        if (trouble) co_return NetFailure{.step = Step::securing, .reason = *trouble};
    } else {
        impl.plain.emplace(executor);
    }

    auto& socket = impl.lowest();
    // An absolute time set once covers both connecting and the handshake. With 5 s allowed and 2 s
    // spent on the lookup, 3 s remain for the two together.
    socket.expires_at(deadline);
    const auto connected = co_await socket.async_connect(endpoints, kTuple);
    const boost::system::error_code connectError = std::get<0>(connected);
    if (connectError) co_return failedAt(Step::connecting, connectError);
    if (impl.tls) {
        const auto shaken = co_await impl.tls->async_handshake(ssl::stream_base::client, kTuple);
        const boost::system::error_code handshakeError = std::get<0>(shaken);
        if (handshakeError) {
            NetFailure failure = failedAt(Step::securing, handshakeError);
            const long verified = SSL_get_verify_result(impl.tls->native_handle());
            // The verify result stays `X509_V_OK` when the handshake broke for another reason, so
            // `untrusted` is filled only for a certificate that was rejected.
            if (verified != X509_V_OK) failure.untrusted = X509_verify_cert_error_string(verified);
            co_return failure;
        }
    }
    // The expiry stays on the stream until changed, so without this later reads and writes would
    // still be ended by the connect deadline.
    socket.expires_never();
    co_return std::nullopt;
}

// On failure the half-made `Impl` is destroyed with the frame, which closes its socket, and
// `connection` stays null.
asio::awaitable<Connecting> connectWithin(Peer peer, Deadline deadline) {
    auto impl = std::make_unique<Connection::Impl>();
    Connecting result;
    std::optional<NetFailure> failure = co_await connectInto(*impl, std::move(peer), deadline);
    if (failure) {
        result.failure = std::move(*failure);
        co_return result;
    }
    result.connection = std::make_unique<Connection>(std::move(impl));
    co_return result;
}

}  // namespace velka::net

/*
 * Builds a P-256 certificate chain in memory and serves HTTPS with it from coroutines on the
 * caller's io_context. The chain leaves make as PEM text plus a key pin, and the authority's
 * private key is dropped there, so nothing more can be signed under it. The server loads its
 * certificate and key from that text. Its accept loop and connections share one State through
 * shared_ptr, which keeps it alive while a coroutine still holds it. No lock guards that State, so
 * routes and requests should be touched on the thread running the io_context, or while it is not
 * running.
 */
#pragma once
// A certificate authority made for one test with OpenSSL, the certificate it signs for
// 127.0.0.1 and localhost, and a loopback TLS server that answers each path with a canned
// response under that certificate and keeps every request.

#include "loopback_server.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/sha.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace velka::testing {

namespace detail {

// Callers reduce each OpenSSL result to a bool themselves because the success values differ: the
// PEM writers return 1, while X509_sign returns the signature's length, hence the > 0 tests.
inline void check(bool ok, const char* what) {
    if (!ok) throw std::runtime_error(std::string("making the test certificate failed at ") + what);
}

inline std::string pemOf(X509* certificate) {
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), BIO_free);
    check(PEM_write_bio_X509(bio.get(), certificate) == 1, "writing a certificate");
    char* data = nullptr;
    const long size = BIO_get_mem_data(bio.get(), &data);
    // The bytes still belong to the memory BIO, so they are copied into the string before bio
    // frees them on return.
    return std::string(data, static_cast<std::size_t>(size));
}

inline std::string pemOf(EVP_PKEY* key) {
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), BIO_free);
    // The null cipher and passphrase leave the key unencrypted, so the server can load it without
    // a password callback.
    check(PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr) == 1, "writing a key");
    char* data = nullptr;
    const long size = BIO_get_mem_data(bio.get(), &data);
    return std::string(data, static_cast<std::size_t>(size));
}

inline std::string base64(const unsigned char* bytes, std::size_t size) {
    // Base64 turns each started group of 3 bytes into 4 characters, and EVP_EncodeBlock also
    // writes a terminating NUL. For a 32-byte digest that is 4 * 11 + 1 = 45 bytes; the call
    // returns 44, and the resize drops the NUL.
    std::string out(4 * ((size + 2) / 3) + 1, '\0');
    const int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), bytes, static_cast<int>(size));
    out.resize(static_cast<std::size_t>(written));
    return out;
}

inline void addExtension(X509* certificate, X509* issuer, int nid, const char* value) {
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    // Some values are computed from these certificates: "hash" reads the subject's public key, and
    // "keyid" reads the issuer's subject key identifier. Both must therefore be in place before
    // the extension is made.
    X509V3_set_ctx(&context, issuer, certificate, nullptr, nullptr, 0);
    X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
    check(extension != nullptr, value);
    // The certificate takes its own copy, appended at the end for -1, so the extension made here
    // still has to be freed.
    X509_add_ext(certificate, extension, -1);
    X509_EXTENSION_free(extension);
}

using Certificate = std::unique_ptr<X509, decltype(&X509_free)>;
using Key = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;

// Returns an unsigned certificate with no issuer set; the caller adds the issuer name and
// extensions, then signs.
inline Certificate certificateFor(EVP_PKEY* key, const std::string& commonName, long serial) {
    Certificate certificate(X509_new(), X509_free);
    // The version field counts from zero, so 2 means X.509 v3, the version that allows extensions.
    X509_set_version(certificate.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(certificate.get()), serial);
    // Starting an hour in the past tolerates a slightly slow clock. With the end 86400 seconds
    // ahead, the validity spans 25 hours.
    X509_gmtime_adj(X509_getm_notBefore(certificate.get()), -3600);
    X509_gmtime_adj(X509_getm_notAfter(certificate.get()), 86400);
    X509_set_pubkey(certificate.get(), key);
    X509_NAME* name = X509_get_subject_name(certificate.get());
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(commonName.c_str()), -1, -1, 0);
    return certificate;
}

}  // namespace detail

// An authority and one server certificate it signed, by default for 127.0.0.1 and localhost.
struct TestAuthority {
    std::string authorityPem;    // the authority's own certificate: what a client trusts
    std::string certificatePem;  // the server's certificate
    std::string keyPem;          // the server's private key
    std::string serverKeyPin;    // base64 SHA-256 of the server's public key, as Chromium pins it

    // The authority is finished first because the server certificate copies its name and key
    // identifier. In both certificates signing comes last, since the signature covers the names
    // and extensions, and a later change would invalidate it.
    static TestAuthority make(const std::string& name, const std::string& altNames = "DNS:localhost,IP:127.0.0.1") {
        using namespace detail;
        Key authorityKey(EVP_EC_gen("P-256"), EVP_PKEY_free);
        check(authorityKey != nullptr, "the authority's key");
        Certificate authority = certificateFor(authorityKey.get(), name, 1);
        // Issuer equal to subject, together with signing by its own key, makes this a self-signed
        // root.
        X509_set_issuer_name(authority.get(), X509_get_subject_name(authority.get()));
        addExtension(authority.get(), authority.get(), NID_basic_constraints, "critical,CA:TRUE");
        addExtension(authority.get(), authority.get(), NID_key_usage, "critical,keyCertSign,cRLSign");
        addExtension(authority.get(), authority.get(), NID_subject_key_identifier, "hash");
        check(X509_sign(authority.get(), authorityKey.get(), EVP_sha256()) > 0, "signing the authority");

        Key serverKey(EVP_EC_gen("P-256"), EVP_PKEY_free);
        check(serverKey != nullptr, "the server's key");
        Certificate server = certificateFor(serverKey.get(), "localhost", 2);
        X509_set_issuer_name(server.get(), X509_get_subject_name(authority.get()));
        addExtension(server.get(), authority.get(), NID_basic_constraints, "critical,CA:FALSE");
        addExtension(server.get(), authority.get(), NID_ext_key_usage, "serverAuth");
        addExtension(server.get(), authority.get(), NID_subject_alt_name, altNames.c_str());
        addExtension(server.get(), authority.get(), NID_authority_key_identifier, "keyid:always");
        check(X509_sign(server.get(), authorityKey.get(), EVP_sha256()) > 0, "signing the server's certificate");

        // A null pointer makes i2d_PUBKEY allocate the buffer itself, which is why OPENSSL_free
        // follows the hash. The DER covers the algorithm identifier as well as the key bits.
        unsigned char* der = nullptr;
        const int length = i2d_PUBKEY(serverKey.get(), &der);
        check(length > 0, "the server's public key");
        unsigned char digest[SHA256_DIGEST_LENGTH];
        SHA256(der, static_cast<std::size_t>(length), digest);
        OPENSSL_free(der);

        return TestAuthority{pemOf(authority.get()), pemOf(server.get()), pemOf(serverKey.get()),
                             base64(digest, sizeof digest)};
    }
};

// A loopback HTTPS server answering each path with a canned response (whole HTTP text) and
// keeping every request's head.
struct LoopbackTlsServer {
    LoopbackTlsServer(boost::asio::io_context& io, const TestAuthority& authority) : state(std::make_shared<State>(io)) {
        state->tls.use_certificate_chain(boost::asio::buffer(authority.certificatePem));
        state->tls.use_private_key(boost::asio::buffer(authority.keyPem), boost::asio::ssl::context::pem);
        state->acceptor.open(boost::asio::ip::tcp::v4());
        // Port 0 lets the system pick a free port, so several servers can run at once; port()
        // reads the choice back.
        state->acceptor.bind({boost::asio::ip::make_address("127.0.0.1"), 0});
        state->acceptor.listen();
        // The socket is already listening here, so a client may connect before the io_context
        // first runs the loop; the connection waits in the backlog.
        boost::asio::co_spawn(io, serve(state), boost::asio::detached);
    }
    ~LoopbackTlsServer() {
        boost::system::error_code ec;
        // Closing makes a pending accept complete with an error, which ends serve once the
        // io_context runs again. Connections already accepted carry on with their own hold on the
        // state.
        state->acceptor.close(ec);
    }
    int port() const { return state->acceptor.local_endpoint().port(); }
    std::string origin() const { return "https://127.0.0.1:" + std::to_string(port()); }
    // A second answer for the same path replaces the first, and can be set while the server is up.
    void answer(const std::string& path, std::string response) { state->routes[path] = std::move(response); }
    const std::vector<std::string>& requests() const { return state->requests; }

    struct State {
        explicit State(boost::asio::io_context& io) : acceptor(io), tls(boost::asio::ssl::context::tls_server) {}
        boost::asio::ip::tcp::acceptor acceptor;
        boost::asio::ssl::context tls;
        std::map<std::string, std::string> routes;
        std::vector<std::string> requests;
    };
    // Handles one request per connection. A failed handshake, or a connection that ends before the
    // blank line, returns early and leaves nothing in requests.
    static boost::asio::awaitable<void> answerOne(std::shared_ptr<State> state, boost::asio::ip::tcp::socket socket) {
        // Errors come back as values in a tuple instead of being thrown, so a client that hangs up
        // is an ordinary return.
        constexpr auto tuple = boost::asio::as_tuple(boost::asio::use_awaitable);
        boost::asio::ssl::stream<boost::asio::ip::tcp::socket> stream(std::move(socket), state->tls);
        auto [handshakeError] = co_await stream.async_handshake(boost::asio::ssl::stream_base::server, tuple);
        if (handshakeError) co_return;
        boost::asio::streambuf buffer;
        auto [readError, read] = co_await boost::asio::async_read_until(stream, buffer, "\r\n\r\n", tuple);
        if (readError) co_return;
        // The buffer may hold bytes past the blank line, so only the first read bytes are taken.
        // If "GET / HTTP/1.1" and its blank line (18 bytes) arrive with 2 more, 18 are kept.
        std::string request(boost::asio::buffers_begin(buffer.data()), boost::asio::buffers_begin(buffer.data()) + read);
        state->requests.push_back(request);
        std::string response =
            routedAnswer(state->routes, request, "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
        co_await boost::asio::async_write(stream, boost::asio::buffer(response), tuple);
        // Sends the TLS close notice after the response, so the client can tell a complete answer
        // from a cut one. The result is ignored because the connection ends here either way.
        co_await stream.async_shutdown(tuple);
    }
    static boost::asio::awaitable<void> serve(std::shared_ptr<State> state) {
        constexpr auto tuple = boost::asio::as_tuple(boost::asio::use_awaitable);
        for (;;) {
            auto [acceptError, socket] = co_await state->acceptor.async_accept(tuple);
            if (acceptError) co_return;
            // Each connection on its own, so a browser's spare connection never holds up the next.
            boost::asio::co_spawn(state->acceptor.get_executor(), answerOne(state, std::move(socket)), boost::asio::detached);
        }
    }
    std::shared_ptr<State> state;
};

}  // namespace velka::testing

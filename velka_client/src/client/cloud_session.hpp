#pragma once
// The sign-in to a cloud board: an OAuth 2.0 session (password grant, refresh token grant,
// revocation) against the cloud's base address. It refreshes its tokens when they are about
// to expire and reports every change of them, so that its owner can save it.
//
// A session's coroutines run on whichever event loop awaits them, one thread at a time; the
// session is shared by its owner and the cloud board that uses it.

#include "base/clock.hpp"
#include "base/json.hpp"
#include "client/cloud_http.hpp"

#include <boost/asio/awaitable.hpp>

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace velka {

class CloudSession;
// Told of the session after every change of its tokens.
using SessionChanged = std::function<void(const CloudSession&)>;

// The cloud's address when none is chosen.
std::string defaultCloudBase();

class CloudSession : public std::enable_shared_from_this<CloudSession> {
public:
    // A session for `base` (normalised) holding the tokens given. The clock, when given,
    // must outlive the session.
    static std::shared_ptr<CloudSession> make(std::string base, std::string accessToken = "", std::string refreshToken = "",
                                              std::optional<Instant> expiresAt = std::nullopt,
                                              SessionChanged onChanged = {}, CloudReach reach = {},
                                              const Clock* clock = nullptr);
    // The saved form read back; a value of another JSON type than the key's throws TypeError.
    static std::shared_ptr<CloudSession> fromJson(const Json& saved, SessionChanged onChanged = {},
                                                  CloudReach reach = {}, const Clock* clock = nullptr);

    // Trimmed, "https://" when no scheme is given, "wss"/"ws" turned into "https"/"http",
    // only the scheme, host and port kept, no trailing "/". Blank text gives "".
    static std::string normaliseBase(const std::string& address);

    // A new session for `base`, signed in with the password grant.
    static boost::asio::awaitable<std::shared_ptr<CloudSession>> signIn(std::string base, std::string username,
                                                                        std::string password, SessionChanged onChanged = {},
                                                                        CloudReach reach = {}, const Clock* clock = nullptr);

    // A usable access token, refreshed first when it is about to expire; CloudAuthException
    // "signed out — sign in again" when there is none.
    boost::asio::awaitable<std::string> access();
    // Refreshes the tokens with the refresh token grant. A refresh already under way is shared
    // rather than repeated.
    boost::asio::awaitable<void> refresh();
    // Clears the tokens, then revokes the refresh token at the cloud (its failures ignored).
    boost::asio::awaitable<void> signOut();
    // Takes a token answer of the cloud ("access_token", "refresh_token", "expires_in").
    void apply(const Json& answer);

    Json toJson() const;

    const std::string& base() const { return _base; }
    const std::string& accessToken() const { return _accessToken; }
    const std::string& refreshToken() const { return _refreshToken; }
    const std::optional<Instant>& expiresAt() const { return _expiresAt; }
    const CloudHttp& http() const { return _http; }
    bool signedIn() const { return !_accessToken.empty() || !_refreshToken.empty(); }
    // No access token, or one that expires in less than a minute.
    bool expiringSoon() const;
    // The events socket's address: "ws" for an "http" base, "wss" otherwise, path "/api/events".
    std::string eventsUri() const;
    // Replaces the change callback (the application's saver, once it owns the session).
    void setOnChanged(SessionChanged onChanged) { _onChanged = std::move(onChanged); }

    struct Refresh;

    CloudSession(std::string base, CloudHttp http, const Clock* clock);

private:
    boost::asio::awaitable<void> grant(CloudHeaders fields, bool refreshing);
    void changed();
    void clear();

    std::string _base;
    CloudHttp _http;
    std::string _accessToken;
    std::string _refreshToken;
    std::optional<Instant> _expiresAt;
    SessionChanged _onChanged;
    const Clock* _clock;
    std::shared_ptr<Refresh> _refreshing;
};

}  // namespace velka

/*
 * Signs a person in, out or up at the cloud and keeps the resulting session in the token store.
 * Input is checked and copied into plain strings on the calling thread, then a coroutine does the
 * network work through offThread. Sessions made or restored here get the same change callback,
 * which queues a write or a delete onto the store's thread. Store access is therefore kept off the
 * pool threads, and a refusal reaches the caller through the returned future.
 */
#include "api/cloud_login.hpp"

#include "api/off_thread.hpp"
#include "base/json.hpp"
#include "base/text.hpp"
#include "client/board_client.hpp"
#include "client/cloud_http.hpp"

#include <QMetaObject>
#include <QPointer>
#include <QPromise>

namespace velka {

namespace asio = boost::asio;

namespace {

// Gives a future that is already finished with the failure, so a refusal found before any network
// work arrives the same way as one raised during it.
template <typename T>
QFuture<T> failedWith(std::exception_ptr failure) {
    QPromise<T> promise;
    promise.start();
    promise.setException(failure);
    promise.finish();
    return promise.future();
}

std::string trimmed(const QString& text) { return trimJs(text.toStdString()); }

CloudHeaders jsonHeaders() { return {{"content-type", "application/json"}}; }

// Names are trimmed, but both passwords go out exactly as typed, since trimming would change what
// the person chose. An organization that is blank after trimming is left out of the body
// altogether.
Json registrationBody(const Registration& form) {
    Json body{{"firstName", trimmed(form.firstName)}, {"lastName", trimmed(form.lastName)}};
    if (const auto organization = trimmed(form.organization); !organization.empty()) body["organization"] = organization;
    body["username"] = trimmed(form.username);
    body["password"] = form.password.toStdString();
    body["verifyPassword"] = form.verifyPassword.toStdString();
    return body;
}

// The registration's answer read into a session, or its sentence.
std::shared_ptr<CloudSession> sessionFromRegistration(const std::string& base, const CloudAnswer& answer,
                                                      SessionChanged persist, const CloudReach& reach) {
    const auto body = tryParseJson(answer.body);
    // Only status 201 with an object body counts as registered. Without a token object the account
    // exists already, so the sentence sends the person to sign in instead of registering again.
    if (answer.status == 201 && body && body->is_object()) {
        const Json* token = field(*body, "token");
        if (!token || !token->is_object())
            throw RegistrationFailure("The site registered you but gave no sign-in; sign in now.");
        auto session = CloudSession::make(base, "", "", std::nullopt, std::move(persist), reach);
        session->apply(*token);
        return session;
    }
    // A body such as {"error": {"message": "Name taken"}} fails with "Name taken". If any step of
    // that path is missing or of another kind, the status is given instead, for example "the site
    // answered 502".
    if (body && body->is_object()) {
        const Json* error = field(*body, "error");
        if (error && error->is_object()) {
            const Json* message = field(*error, "message");
            if (message && message->is_string()) throw RegistrationFailure(message->get<std::string>());
        }
    }
    throw RegistrationFailure("the site answered " + std::to_string(answer.status));
}

// The change callback of every session made here: a signed-in session is saved, another
// deleted. Callable from any thread; the store is written on its own thread.
SessionChanged persistingTo(SecureTokenStore& store) {
    QPointer<SecureTokenStore> guarded(&store);
    return [guarded](const CloudSession& session) {
        // Both values are taken on the thread that reports the change. The queued lambda carries
        // these copies and does not touch the session, which may be changing again by the time it
        // runs.
        const bool keep = session.signedIn();
        const QString saved = QString::fromStdString(dumpCompact(session.toJson()));
        // Sessions change on the network's threads; the store is the Qt thread's.
        QMetaObject::invokeMethod(
            guarded.data(),
            [guarded, keep, saved] {
                // The store can be destroyed between the queueing and this call.
                if (!guarded) return;
                if (keep) guarded->write(CloudLogin::kSessionKey, saved);
                else guarded->delete_(CloudLogin::kSessionKey);
            },
            Qt::QueuedConnection);
    };
}

// The parameters are values because the coroutine's frame must hold them across the co_await;
// references would depend on the caller's objects staying alive.
asio::awaitable<std::shared_ptr<CloudSession>> registerAt(std::string base, std::string body, SessionChanged persist,
                                                          CloudReach reach) {
    const CloudHttp http(reach);
    std::optional<CloudAnswer> answer;
    try {
        auto result = co_await http.post(base + "/api/register", jsonHeaders(), std::move(body));
        answer = std::move(result.first);
    } catch (const BoardException& refused) {
        // An address that would carry the password unencrypted.
        throw RegistrationFailure(refused.what());
    }
    // An empty answer means no reply came at all, which is told apart from a reply that refuses.
    if (!answer) throw RegistrationFailure("Could not reach " + base + ".");
    co_return sessionFromRegistration(base, *answer, std::move(persist), reach);
}

}  // namespace

QFuture<std::shared_ptr<CloudSession>> CloudLogin::restore(const QString& base, SecureTokenStore& store,
                                                           CloudReach reach) {
    const std::string wanted = CloudSession::normaliseBase(base.toStdString());
    auto persist = persistingTo(store);
    // Passing the store as context makes this continuation run on the store's thread. An absent,
    // empty, unparsable or signed-out entry gives null, not a failure.
    return store.read(kSessionKey).then(&store, [wanted, persist, reach](std::optional<QString> saved) {
        std::shared_ptr<CloudSession> none;
        if (!saved || saved->isEmpty()) return none;
        const auto json = tryParseJson(saved->toStdString());
        if (!json || !json->is_object()) return none;
        std::shared_ptr<CloudSession> session;
        try {
            session = CloudSession::fromJson(*json, persist, reach);
        } catch (const TypeError&) {
            // Saved JSON of the wrong shape counts as no session, so the person can simply sign in
            // again. Other exceptions travel on through the future.
            return none;
        }
        // A session saved for another address is not returned, so its tokens are not used at this
        // one. The entry is not deleted here.
        if (!session->signedIn() || session->base() != wanted) return none;
        return session;
    });
}

QFuture<std::shared_ptr<CloudSession>> CloudLogin::signIn(const QString& base, const QString& username,
                                                          const QString& password, SecureTokenStore& store,
                                                          CloudReach reach) {
    // The lambda owns copies of all it needs, because the caller's references may be gone when the
    // pool thread starts. The password is not trimmed.
    return offThread<std::shared_ptr<CloudSession>>(
        [base = base.toStdString(), user = trimmed(username), password = password.toStdString(),
         persist = persistingTo(store), reach] {
            return CloudSession::signIn(base, user, password, persist, reach);
        });
}

// The captured pointer keeps the session alive while the pool thread signs it out. The saved entry
// is deleted only after that succeeded: a raised failure skips the continuation and travels on in
// the future.
QFuture<void> CloudLogin::signOut(std::shared_ptr<CloudSession> session, SecureTokenStore& store) {
    QPointer<SecureTokenStore> guarded(&store);
    return offThread<void>([session] { return session->signOut(); }).then(&store, [guarded] {
        if (guarded) guarded->delete_(kSessionKey);
    });
}

QFuture<void> CloudLogin::forget(SecureTokenStore& store) { return store.delete_(kSessionKey); }

// The checks run in order and the first that fails decides the sentence, with nothing sent. The
// length limit counts UTF-16 units: "abcdefg" has 7 and is refused, while four emoji of two units
// each make 8 and pass.
QFuture<std::shared_ptr<CloudSession>> CloudLogin::register_(const QString& base, Registration form,
                                                             SecureTokenStore& store, CloudReach reach) {
    using Result = std::shared_ptr<CloudSession>;
    const auto fail = [](const char* sentence) {
        return failedWith<Result>(std::make_exception_ptr(RegistrationFailure(sentence)));
    };
    if (trimmed(form.firstName).empty() || trimmed(form.lastName).empty())
        return fail("Registering needs your first and last name.");
    if (trimmed(form.username).empty()) return fail("Choose a username.");
    // As typed: QString counts UTF-16 code units, like every length limit here.
    if (form.password.size() < 8) return fail("A password is at least 8 characters.");
    if (form.password != form.verifyPassword) return fail("The two passwords are not the same.");
    // The base is normalised before the path is appended to it, and the new session is made with
    // that same form.
    return offThread<Result>([base = CloudSession::normaliseBase(base.toStdString()),
                              body = dumpCompact(registrationBody(form)), persist = persistingTo(store), reach] {
        return registerAt(base, body, persist, reach);
    });
}

}  // namespace velka

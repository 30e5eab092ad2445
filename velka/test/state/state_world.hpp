#pragma once
// The world the application's state meets, for its tests: the real engine host (the engine's
// own saved board choice in a temporary data folder), a preferences file and secure storage,
// this machine, and stand-ins for the in-process worker, the cloud sign-in, window keeping and
// the clock of the worker's retries.

#include "api/secure_token_store.hpp"
#include "client/cloud_session.hpp"
#include "host/engine_host_io.hpp"
#include "host/host.hpp"
#include "start/engine.hpp"
#include "state/connection.hpp"
#include "state/scope.hpp"

#include "fake_secret_storage.hpp"
#include "temp_folder.hpp"

#include <QFuture>
#include <QPromise>
#include <QSettings>

#include <chrono>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace velka::testing {

class FakeHost final : public Host {
public:
    std::string machineName() const override { return "Desk"; }
    std::string machineId() const override { return "desk"; }
    std::optional<std::string> boardFromEnvironment() const override { return board; }
    std::optional<std::string> board;
};

inline QFuture<void> settledVoid() {
    QPromise<void> promise;
    promise.start();
    promise.finish();
    return promise.future();
}

inline QFuture<void> failedVoid(const std::string& sentence) {
    QPromise<void> promise;
    promise.start();
    promise.setException(std::make_exception_ptr(std::runtime_error(sentence)));
    promise.finish();
    return promise.future();
}

template <typename T>
QFuture<T> settledWith(T value) {
    QPromise<T> promise;
    promise.start();
    promise.addResult(std::move(value));
    promise.finish();
    return promise.future();
}

// What the stand-ins were asked and how they answer; kept across scopes, like a machine.
struct StateWorld {
    TempFolder folder;
    std::shared_ptr<FakeSecrets> secrets = std::make_shared<FakeSecrets>();
    std::unique_ptr<SecureTokenStore> tokens;
    std::unique_ptr<app::EngineHost> engine;
    FakeHost machine;

    // The worker: each start takes the next scripted answer ("" starts it, "hold" waits for
    // the test, any other text fails with it); with none left it starts.
    // How each start of the worker answers: "" starts, "hold" waits for the test, a sentence
    // fails with it; a refusal fails as the engine's start does when the board refuses.
    struct StartAnswer {
        StartAnswer(const char* sentence) : sentence(sentence) {}
        static StartAnswer refusal(std::string sentence) {
            StartAnswer answer("");
            answer.sentence = std::move(sentence);
            answer.refused = true;
            return answer;
        }
        std::string sentence;
        bool refused = false;
    };
    std::deque<StartAnswer> startAnswers;
    std::vector<std::pair<std::string, std::string>> starts;  // token, workers address
    std::shared_ptr<QPromise<void>> heldStart;
    int stops = 0;
    bool running = false;

    // The cloud: the bases with a saved session.
    std::map<std::string, std::shared_ptr<CloudSession>> sessions;
    std::string signInFailure;
    std::vector<std::string> signedOut;
    int forgotten = 0;

    std::vector<std::chrono::seconds> waits;
    std::shared_ptr<QPromise<void>> pendingWait;
    std::vector<std::string> debugLines;
    std::vector<std::string> keeping;  // "on <board>" / "off"

    StateWorld() { reopen(); }

    std::string dataFolder() const { return folder / "data"; }

    // The machine starts again: the same data folder, preferences and secure storage.
    void reopen() {
        tokens.reset();
        engine.reset();
        tokens = std::make_unique<SecureTokenStore>(
            std::make_unique<QSettings>(QString::fromStdString(folder / "preferences.ini"), QSettings::IniFormat),
            std::make_unique<FakeSecretStorage>(secrets));
        engine = std::make_unique<app::EngineHost>(
            app::DataFolderSources{.arguments = {"--data", dataFolder()}, .env = {}, .executablePath = "", .processId = 1});
        running = false;
    }

    std::shared_ptr<app::ConnectionServices> services() {
        auto services = std::make_shared<app::ConnectionServices>();
        services->host = &machine;
        services->tokens = tokens.get();
        services->savedChoice = [this] { return engine->savedChoice(); };
        services->saveChoice = [this](const app::BoardChoice& choice) { engine->saveChoice(choice); };
        services->startCloudWorker = [this](std::string token, std::string url) { return start(token, url); };
        services->stopCloudWorker = [this] {
            ++stops;
            running = false;
            return settledVoid();
        };
        services->workerRunning = [this] { return running; };
        services->keepWorkingInBackground = [this](bool on, std::string board) {
            keeping.push_back(on ? "on " + board : "off");
        };
        services->restore = [this](std::string base) {
            auto found = sessions.find(CloudSession::normaliseBase(base));
            return settledWith(found == sessions.end() ? std::shared_ptr<CloudSession>() : found->second);
        };
        services->signIn = [this](std::string base, std::string, std::string) {
            if (!signInFailure.empty()) {
                QPromise<std::shared_ptr<CloudSession>> promise;
                promise.start();
                promise.setException(std::make_exception_ptr(std::runtime_error(signInFailure)));
                promise.finish();
                return promise.future();
            }
            auto session = CloudSession::make(base, "access", "refresh");
            sessions[session->base()] = session;
            return settledWith(session);
        };
        services->signOut = [this](std::shared_ptr<CloudSession> session) {
            signedOut.push_back(session->base());
            sessions.erase(session->base());
            return settledVoid();
        };
        services->forgetSession = [this] {
            ++forgotten;
            sessions.clear();
            return settledVoid();
        };
        services->mintMachineToken = [](std::shared_ptr<CloudSession>, std::string name) {
            return settledWith("token-of-" + name);
        };
        services->wait = [this](std::chrono::seconds wait) {
            waits.push_back(wait);
            pendingWait = std::make_shared<QPromise<void>>();
            pendingWait->start();
            return pendingWait->future();
        };
        services->debug = [this](const std::string& line) { debugLines.push_back(line); };
        return services;
    }

    std::unique_ptr<app::Scope> scope() {
        auto made = std::make_unique<app::Scope>();
        app::provideConnection(*made, services());
        return made;
    }

    void endWait() {
        auto wait = std::move(pendingWait);
        if (wait) wait->finish();
    }

private:
    QFuture<void> start(const std::string& token, const std::string& url) {
        starts.emplace_back(token, url);
        StartAnswer given("");
        if (!startAnswers.empty()) {
            given = startAnswers.front();
            startAnswers.pop_front();
        }
        const std::string& answer = given.sentence;
        if (given.refused) {
            QPromise<void> promise;
            promise.start();
            promise.setException(std::make_exception_ptr(JoinRefused(answer)));
            promise.finish();
            return promise.future();
        }
        if (answer.empty()) {
            running = true;
            return settledVoid();
        }
        if (answer == "hold") {
            heldStart = std::make_shared<QPromise<void>>();
            heldStart->start();
            return heldStart->future();
        }
        return failedVoid(answer);
    }
};

}  // namespace velka::testing

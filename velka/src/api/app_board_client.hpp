#pragma once
// The board client on the application's side: a `BoardClient` (the network board or the
// cloud one) lives on an event loop thread this object owns; requests, subscriptions, a retry
// and the closing are handed to that thread, and answers, events and changes of the link come
// back to the Qt thread as queued calls.

#include "api/thread_inbox.hpp"
#include "base/json.hpp"
#include "client/board_client.hpp"
#include "client/cloud_board.hpp"
#include "client/remote_board.hpp"

#include <boost/asio/any_io_executor.hpp>

#include <QFuture>
#include <QObject>
#include <QPromise>
#include <QString>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace velka {

// What a board client tells of its link. Callable from the loop's thread; the wrapper brings
// each report to the Qt thread.
struct LinkReports {
    std::function<void(ConnectionState)> onState;
    std::function<void(std::string)> onRefused;
};

// Makes the board client; called once, on the loop's thread, with the loop's executor.
using ClientMaker = std::function<std::unique_ptr<BoardClient>(boost::asio::any_io_executor, LinkReports)>;

// A `RemoteBoard` with these options; its state changes and refusals go to the wrapper's
// signals (the options' own callbacks are replaced).
ClientMaker remoteBoardMaker(RemoteOptions options);
// A `CloudBoard` with these options, likewise. From then on the session is used on the
// client's loop thread only.
ClientMaker cloudBoardMaker(CloudOptions options);

class AppBoardClient final : public QObject {
    Q_OBJECT

public:
    // Starts the loop's thread and makes the client on it.
    explicit AppBoardClient(ClientMaker make, QObject* parent = nullptr);
    AppBoardClient(const AppBoardClient&) = delete;
    AppBoardClient& operator=(const AppBoardClient&) = delete;
    // Closes, when `close` was not called.
    ~AppBoardClient() override;

    // The request's answer, or the client's failure as it was raised (a `BoardException` or
    // one derived from it keeps its type and message). The future is finished on the Qt
    // thread, so its continuations run there.
    QFuture<Json> invoke(std::string op, Json args = Json::array());
    // The listener hears the events of these topics on the Qt thread, until the returned
    // function is called (after that, not even an event already on its way).
    EndSubscription subscribe(std::vector<std::string> topics, EventListener listener);
    // Opens the link at once when the client waits to reconnect.
    void retryNow();
    // Closes the client on its thread, fails every request still waiting with "the board was
    // closed" and ends the thread. Later requests fail the same way at once.
    void close();
    bool isClosed() const { return _closed; }

Q_SIGNALS:
    void stateChanged(velka::ConnectionState state);
    void refused(QString text);

private:
    struct Loop;

    void settle(std::uint64_t id, Json value, std::exception_ptr failure);

    ThreadInbox _inbox;
    std::shared_ptr<Loop> _loop;
    std::map<std::uint64_t, QPromise<Json>> _pending;
    std::uint64_t _nextRequest = 1;
    bool _closed = false;
};

}  // namespace velka

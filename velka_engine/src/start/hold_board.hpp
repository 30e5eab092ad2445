#pragma once
// Holding the board kept in a data folder: its lock, its request table, its report, and
// serving it to the machines it lets in.

#include "start/daemon.hpp"
#include "chat/conversation.hpp"
#include "protocol/protocol.hpp"
#include "running/board_requests.hpp"
#include "running/remote_chat.hpp"
#include "running/run_loop.hpp"
#include "running/scheduler.hpp"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace velka {

// The parts of the board a start holds, made in the order they depend on one another and
// destroyed in the reverse: the chat turns it sends to other machines, its run loop, its own
// requests, its chat and its scheduler. The start registers their requests.
struct HeldBoard {
    // Over the door and the browser of what the start put up, which outlive the parts.
    explicit HeldBoard(DaemonStarted& started);
    HeldBoard(const HeldBoard&) = delete;
    HeldBoard& operator=(const HeldBoard&) = delete;

    remote_chat::RemoteChat remoteChat;
    run_loop::RunLoop runLoop;
    board_requests::BoardRequests boardRequests;
    conversation::Conversation conversation;
    scheduler::Scheduler scheduler;
};

namespace detail {
// Completes once the board is held and served; leaves with 1 when another live process holds
// the folder and with 0 after a check.
boost::asio::awaitable<void> _holdBoard(DaemonOptions options, std::shared_ptr<DaemonStarted> started);
}  // namespace detail

// Whether a client is let in: this machine itself over the loopback address, or a machine on
// the list of the board in `dataFolder` that says the board's join key (none when the board could not keep one).
// Logs the answer.
boost::asio::awaitable<bool> admit(std::string dataFolder, std::optional<std::string> joinKey, Hello hello,
                                   std::string address);
// The same for a client that came through the relay, or over the loopback from a process of
// another account: whatever address it has, it is never this machine itself, so it always
// needs the list and the join key.
boost::asio::awaitable<bool> admitRelayed(std::string dataFolder, std::optional<std::string> joinKey, Hello hello,
                                          std::string address);

namespace detail {
// The address, without a leading "::ffff:", is "127.0.0.1", "::1" or "localhost".
bool _here(std::string_view address);
}  // namespace detail

}  // namespace velka

#include "store/loop_mailbox.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

namespace velka::testing {
namespace loop_mailbox_test {

namespace asio = boost::asio;
using namespace std::chrono_literals;

// Ten times what the slowest of these takes on a busy machine.
constexpr auto kDeadline = 30s;
constexpr int kCount = 2000;

TEST(LoopMailbox, WorkHandedFromAnotherThreadRunsOnTheLoopInOrderAndTheLoopThenEnds) {
    asio::io_context io(1);
    std::vector<int> ran;
    std::vector<std::thread::id> where;
    std::thread handing;
    asio::post(io, [&] {
        auto mailbox = LoopMailbox::of(io.get_executor());
        ASSERT_NE(mailbox, nullptr);
        // One mailbox per loop.
        EXPECT_EQ(LoopMailbox::of(io.get_executor()), mailbox);
        for (int i = 0; i < kCount; ++i) mailbox->expect();
        handing = std::thread([mailbox, &ran, &where] {
            for (int i = 0; i < kCount; ++i)
                mailbox->hand([i, &ran, &where] {
                    ran.push_back(i);
                    where.push_back(std::this_thread::get_id());
                });
        });
    });
    // `run` ends only once nothing is awaited any more: every announced hand-over has run.
    io.run_for(kDeadline);
    handing.join();
    EXPECT_TRUE(io.stopped()) << "the loop still waited after the last hand-over ran";
    ASSERT_EQ(ran.size(), static_cast<std::size_t>(kCount));
    for (int i = 0; i < kCount; ++i) EXPECT_EQ(ran[i], i);
    for (const auto& id : where) EXPECT_EQ(id, std::this_thread::get_id());
}

TEST(LoopMailbox, ALoopWhoseAnnouncedHandOverIsForgoneEnds) {
    asio::io_context io(1);
    bool announced = false;
    asio::post(io, [&] {
        auto mailbox = LoopMailbox::of(io.get_executor());
        ASSERT_NE(mailbox, nullptr);
        mailbox->expect();
        mailbox->forgo();
        announced = true;
    });
    io.run_for(kDeadline);
    EXPECT_TRUE(announced);
    EXPECT_TRUE(io.stopped()) << "the loop kept waiting for a hand-over that was called off";
}

TEST(LoopMailbox, AStrandHasNoMailboxOfItsOwn) {
    asio::io_context io(1);
    auto strand = asio::make_strand(io);
    EXPECT_EQ(LoopMailbox::of(strand), nullptr);
}

TEST(LoopMailbox, AHolderOutlivingItsLoopHandsNothingAndDoesNotFail) {
    std::shared_ptr<LoopMailbox> kept;
    {
        asio::io_context io(1);
        asio::post(io, [&] {
            kept = LoopMailbox::of(io.get_executor());
            kept->expect();
        });
        io.run_one_for(kDeadline);
        ASSERT_NE(kept, nullptr);
    }
    // The loop is gone, and with it the wait; the descriptor it signals is still the mailbox's own.
    int ran = 0;
    kept->hand([&ran] { ++ran; });
    EXPECT_EQ(ran, 0);
}

}  // namespace loop_mailbox_test
}  // namespace velka::testing

/*
 * Checks how a channel passes values between threads and how each end learns that the other is
 * gone. A receiver counts as disconnected once its senders are destroyed, and a sender gets its
 * answer from try_send, which reports sent, full or disconnected.
 */
#include "base/channel.hpp"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "base/thread.hpp"

namespace {

TEST(Channel, ManyProducersDeliverEverything) {
  auto [tx, rx] = base::channel<int>();
  std::vector<base::NamedThread> threads;
  for (int p = 0; p < 4; ++p) {
    threads.push_back(std::move(*base::NamedThread::spawn("producer", [tx = tx, p]() mutable {
      for (int i = 0; i < 1000; ++i) EXPECT_EQ(tx.try_send(p * 1000 + i), base::SendResult::sent);
    })));
  }
  { auto drop = std::move(tx); }
  long sum = 0;
  int count = 0;
  // recv gives an empty result only when no sender is left, so the test's own tx has to be dropped
  // before this loop or it would never end.
  while (auto v = rx.recv()) {
    sum += *v;
    ++count;
  }
  EXPECT_EQ(count, 4000);
  // The producers send 0 to 3999 once each, so a lost or repeated value shows in the count or the
  // sum.
  EXPECT_EQ(sum, 3999L * 4000 / 2);
  EXPECT_TRUE(rx.disconnected());
}

TEST(Channel, BoundedRefusesWhenFullAndSendersSeeAGoneReceiver) {
  auto [tx, rx] = base::channel<int>(2);
  EXPECT_EQ(tx.try_send(1), base::SendResult::sent);
  EXPECT_EQ(tx.try_send(2), base::SendResult::sent);
  EXPECT_EQ(tx.try_send(3), base::SendResult::full);
  EXPECT_EQ(rx.try_recv(), 1);
  EXPECT_EQ(tx.try_send(3), base::SendResult::sent);
  EXPECT_FALSE(rx.disconnected());
  { auto gone = std::move(rx); }
  EXPECT_EQ(tx.try_send(4), base::SendResult::disconnected);
}

TEST(Channel, ReceiverTellsAVanishedProducerFromASlowOne) {
  auto [tx, rx] = base::channel<int>(1);
  EXPECT_FALSE(rx.recv_for(std::chrono::milliseconds(1)));
  EXPECT_FALSE(rx.disconnected());  // still working
  auto t = base::NamedThread::spawn("vanishing", [tx = std::move(tx)] {});
  t->join();
  EXPECT_FALSE(rx.recv());  // returns at once: no sender is left
  EXPECT_TRUE(rx.disconnected());
}

}  // namespace

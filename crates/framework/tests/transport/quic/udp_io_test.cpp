// The I/O loop plumbing over real descriptors: the expiry timer never fires
// later than asked, and batches move every datagram, in order, across more
// than one batch.

#include "vorla_framework/transport/quic/udp_io.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <vector>

namespace vorla_framework::transport::quic {
namespace {

// When the timer fires from now, in nanoseconds; 0 when it is not set.
Timestamp remaining(int fd) {
  itimerspec cur{};
  timerfd_gettime(fd, &cur);
  return static_cast<Timestamp>(cur.it_value.tv_sec) * NGTCP2_SECONDS + static_cast<Timestamp>(cur.it_value.tv_nsec);
}

TEST(ExpiryTimer, IsSetAgainOnlyForAnEarlierDueTimeOrOnceItFired) {
  int fd = timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
  ASSERT_GE(fd, 0);
  ExpiryTimer timer(fd);
  timer.arm(UINT64_MAX);
  EXPECT_EQ(remaining(fd), 0u);  // nothing due: not set

  timer.arm(now() + 5 * NGTCP2_SECONDS);
  EXPECT_GT(remaining(fd), 4 * NGTCP2_SECONDS);
  timer.arm(now() + 60 * NGTCP2_SECONDS);  // later: it would fire early, never late
  EXPECT_LE(remaining(fd), 5 * NGTCP2_SECONDS);
  timer.arm(now() + 2 * NGTCP2_SECONDS);  // earlier: set again
  EXPECT_LE(remaining(fd), 2 * NGTCP2_SECONDS);

  timer.arm(now() - 1);  // already due: fires at once
  for (int i = 0; i < 1000 && remaining(fd) != 0; ++i) usleep(100);
  std::uint64_t expirations = 0;
  ASSERT_EQ(::read(fd, &expirations, sizeof expirations), static_cast<ssize_t>(sizeof expirations));
  // The loop saw it fire (here: read it already; fired() then finds nothing).
  timer.fired();
  timer.arm(now() + 60 * NGTCP2_SECONDS);  // later than before, but the timer is no longer set
  EXPECT_GT(remaining(fd), 59 * NGTCP2_SECONDS);
  close(fd);
}

int bound_socket(sockaddr_in& addr) {
  int fd = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  int size = 4 << 20;
  setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
  addr = {};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  return fd;
}

TEST(UdpBatches, EveryDatagramArrivesInOrderAcrossBatches) {
  sockaddr_in rx_addr{}, tx_addr{};
  int rx = bound_socket(rx_addr), tx = bound_socket(tx_addr);
  ASSERT_GE(rx, 0);
  ASSERT_GE(tx, 0);
  auto batch = std::make_unique<SendBatch>();
  constexpr std::size_t COUNT = SendBatch::CAPACITY * 2 + 5;  // two full batches sent by add(), then the rest
  for (std::size_t i = 0; i < COUNT; ++i) {
    std::vector<std::uint8_t> packet(1 + i % 1400, static_cast<std::uint8_t>(i));
    batch->add(tx, reinterpret_cast<const sockaddr*>(&rx_addr), sizeof rx_addr, packet);
  }
  EXPECT_EQ(batch->send(tx), 0);
  EXPECT_EQ(batch->take_error(), 0);
  EXPECT_TRUE(batch->empty());

  RecvBatch receives;
  std::size_t got = 0;
  for (int round = 0; round < 100 && got < COUNT; ++round) {
    int n = receives.receive(rx);
    ASSERT_GE(n, 0);
    ASSERT_LE(static_cast<std::size_t>(n), RecvBatch::CAPACITY);
    for (std::size_t k = 0; k < receives.size(); ++k, ++got) {
      auto d = receives.datagram(k);
      ASSERT_EQ(d.size(), 1 + got % 1400);
      EXPECT_EQ(d[0], static_cast<std::uint8_t>(got));
      const auto& from = reinterpret_cast<const sockaddr_in&>(receives.from(k));
      EXPECT_EQ(from.sin_port, tx_addr.sin_port);
    }
    if (n == 0) usleep(1000);
  }
  EXPECT_EQ(got, COUNT);
  EXPECT_EQ(receives.receive(rx), 0);  // drained
  close(rx);
  close(tx);
}

// A connected socket whose peer port is closed: the refusal comes back as an
// error of the next send or receive, as a lasting failure, not a lost packet.
TEST(UdpBatches, ARefusedPeerIsReportedNotDropped) {
  sockaddr_in gone{}, local{};
  int closed = bound_socket(gone);
  close(closed);
  int fd = bound_socket(local);
  ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&gone), sizeof gone), 0);
  auto batch = std::make_unique<SendBatch>();
  const std::vector<std::uint8_t> packet(10, 1);
  batch->add(fd, nullptr, 0, packet);
  EXPECT_EQ(batch->send(fd), 0);  // the first leaves; the refusal comes back afterwards
  RecvBatch receives;
  int n = 0;
  for (int i = 0; i < 100 && n == 0; ++i) {
    n = receives.receive(fd);
    if (n == 0) usleep(1000);
  }
  EXPECT_EQ(n, -ECONNREFUSED);
  close(fd);
}

}  // namespace
}  // namespace vorla_framework::transport::quic

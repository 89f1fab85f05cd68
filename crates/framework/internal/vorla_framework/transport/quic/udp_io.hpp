#pragma once
// The UDP and timer plumbing of a QUIC I/O loop, shared by the client
// transport and the local test service: an expiry timer that is set only
// when it has to be, and batches that move many datagrams per system call.
// Each object belongs to the loop's one I/O thread. None owns a descriptor.
//
// Internal tier: used by vorla_framework::transport and tools/test-service.

#include <sys/socket.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "vorla_framework/transport/quic/session.hpp"

namespace vorla_framework::transport::quic {

// A timerfd (CLOCK_MONOTONIC) that wakes the loop by a connection's expiry.
// Setting a timerfd is a system call that costs about as much as sending a
// packet on loopback, and the expiry moves on almost every packet (each send
// pushes the loss timer later), so the timer is set again only when the new
// due time is earlier than the one it is set for, or once it has fired. A
// timer left set for a due time that has since moved later fires early; the
// loop then finds nothing due and sets it again. It never fires late.
class ExpiryTimer {
 public:
  ExpiryTimer() = default;
  explicit ExpiryTimer(int timerfd) : fd_(timerfd) {}

  // Makes the timer fire no later than `due` (UINT64_MAX: nothing due).
  void arm(Timestamp due);
  // The descriptor was readable: reads it; the timer is no longer set.
  void fired();

 private:
  int fd_ = -1;
  Timestamp set_for_ = UINT64_MAX;  // UINT64_MAX: not set
};

// Packets to send with one sendmmsg. A full batch is sent at once.
class SendBatch {
 public:
  static constexpr std::size_t CAPACITY = 64;
  static constexpr std::size_t MAX_PACKET = 1500;  // covers every packet a session writes

  // Copies `packet`, to `to` (null on a connected socket). Sends the batch
  // first when it is full.
  void add(int fd, const sockaddr* to, socklen_t to_len, std::span<const std::uint8_t> packet);
  // Sends every queued packet. Returns 0, or the errno of a failure that
  // will not pass: a full socket buffer (EAGAIN, ENOBUFS) or a signal drops
  // the rest of the batch the way the network loses packets, and QUIC
  // resends what mattered.
  int send(int fd);
  bool empty() const { return count_ == 0; }
  // The errno of the first failure a send met since the last take_error().
  int take_error() {
    int e = error_;
    error_ = 0;
    return e;
  }

 private:
  std::array<std::array<std::uint8_t, MAX_PACKET>, CAPACITY> data_{};
  std::array<std::size_t, CAPACITY> len_{};
  std::array<sockaddr_storage, CAPACITY> to_{};
  std::array<socklen_t, CAPACITY> to_len_{};
  std::size_t count_ = 0;
  int error_ = 0;
};

// Datagrams read with one recvmmsg.
class RecvBatch {
 public:
  static constexpr std::size_t CAPACITY = 16;
  static constexpr std::size_t SLOT = 65536;  // the largest UDP payload

  RecvBatch();
  // Reads the datagrams queued on `fd`, up to CAPACITY, without waiting.
  // Returns how many were read (fewer than CAPACITY: the queue was empty
  // after them), 0 when there were none, or -errno. A datagram cut short by
  // its slot is read and dropped, so size() may be less.
  int receive(int fd);
  std::size_t size() const { return size_; }
  std::span<const std::uint8_t> datagram(std::size_t i) const { return {slot(kept_[i]), len_[kept_[i]]}; }
  const sockaddr_storage& from(std::size_t i) const { return from_[kept_[i]]; }
  socklen_t from_len(std::size_t i) const { return from_len_[kept_[i]]; }

 private:
  std::uint8_t* slot(std::size_t i) const { return buf_.get() + i * SLOT; }
  std::unique_ptr<std::uint8_t[]> buf_;  // left uninitialised: pages are touched only by what arrives
  std::array<std::size_t, CAPACITY> kept_{};
  std::size_t size_ = 0;
  std::array<std::size_t, CAPACITY> len_{};
  std::array<sockaddr_storage, CAPACITY> from_{};
  std::array<socklen_t, CAPACITY> from_len_{};
};

}  // namespace vorla_framework::transport::quic

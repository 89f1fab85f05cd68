#include "vorla_framework/transport/quic/udp_io.hpp"

#include <sys/timerfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>

namespace vorla_framework::transport::quic {

// ---- expiry timer -----------------------------------------------------------

void ExpiryTimer::arm(Timestamp due) {
  if (due >= set_for_) return;  // it fires by then already
  itimerspec when{};
  Timestamp ts = now();
  Timestamp delta = due > ts ? due - ts : 1;  // a due time that has passed fires at once
  when.it_value.tv_sec = static_cast<time_t>(delta / NGTCP2_SECONDS);
  when.it_value.tv_nsec = static_cast<long>(delta % NGTCP2_SECONDS);
  timerfd_settime(fd_, 0, &when, nullptr);
  set_for_ = due;
}

void ExpiryTimer::fired() {
  std::uint64_t expirations;
  [[maybe_unused]] ssize_t n = ::read(fd_, &expirations, sizeof expirations);
  set_for_ = UINT64_MAX;
}

// ---- send batch -------------------------------------------------------------

void SendBatch::add(int fd, const sockaddr* to, socklen_t to_len, std::span<const std::uint8_t> packet) {
  if (count_ == CAPACITY) {
    if (int e = send(fd); e != 0 && error_ == 0) error_ = e;
  }
  // Sessions write packets of at most 1452 bytes; a larger one is a broken
  // contract, cut here rather than overrun the slot.
  std::size_t n = packet.size() < MAX_PACKET ? packet.size() : MAX_PACKET;
  std::memcpy(data_[count_].data(), packet.data(), n);
  len_[count_] = n;
  to_len_[count_] = to ? to_len : 0;
  if (to) std::memcpy(&to_[count_], to, to_len);
  ++count_;
}

int SendBatch::send(int fd) {
  std::array<mmsghdr, CAPACITY> msgs{};
  std::array<iovec, CAPACITY> iov{};
  for (std::size_t i = 0; i < count_; ++i) {
    iov[i] = {data_[i].data(), len_[i]};
    msgs[i].msg_hdr.msg_iov = &iov[i];
    msgs[i].msg_hdr.msg_iovlen = 1;
    if (to_len_[i] > 0) {
      msgs[i].msg_hdr.msg_name = &to_[i];
      msgs[i].msg_hdr.msg_namelen = to_len_[i];
    }
  }
  std::size_t done = 0;
  int failure = 0;
  while (done < count_) {
    int n = sendmmsg(fd, msgs.data() + done, static_cast<unsigned>(count_ - done), 0);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
      continue;
    }
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == ENOBUFS) break;
    // The first packet failed for a reason that will not pass (a refused
    // port comes back as ECONNREFUSED on a connected socket).
    failure = errno;
    break;
  }
  count_ = 0;
  return failure;
}

// ---- receive batch ----------------------------------------------------------

RecvBatch::RecvBatch() : buf_(new std::uint8_t[CAPACITY * SLOT]) {}

int RecvBatch::receive(int fd) {
  std::array<mmsghdr, CAPACITY> msgs{};
  std::array<iovec, CAPACITY> iov{};
  for (std::size_t i = 0; i < CAPACITY; ++i) {
    iov[i] = {slot(i), SLOT};
    msgs[i].msg_hdr.msg_iov = &iov[i];
    msgs[i].msg_hdr.msg_iovlen = 1;
    msgs[i].msg_hdr.msg_name = &from_[i];
    msgs[i].msg_hdr.msg_namelen = sizeof(sockaddr_storage);
  }
  size_ = 0;
  int n;
  do {
    n = recvmmsg(fd, msgs.data(), static_cast<unsigned>(CAPACITY), MSG_DONTWAIT, nullptr);
  } while (n < 0 && errno == EINTR);
  if (n < 0) return errno == EAGAIN || errno == EWOULDBLOCK ? 0 : -errno;
  for (std::size_t i = 0; i < static_cast<std::size_t>(n); ++i) {
    if (msgs[i].msg_hdr.msg_flags & MSG_TRUNC) continue;
    len_[i] = msgs[i].msg_len;
    from_len_[i] = msgs[i].msg_hdr.msg_namelen;
    kept_[size_++] = i;
  }
  return n;
}

}  // namespace vorla_framework::transport::quic

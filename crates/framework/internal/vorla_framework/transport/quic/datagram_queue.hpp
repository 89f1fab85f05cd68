#pragma once
// The datagram send buffer of a connection: datagrams wait here until a
// packet has room for them. It holds at most `capacity` bytes; a datagram
// that would overflow it pushes out the oldest ones, because for audio the
// newest packet is the one worth sending. Not thread-safe.

#include <cstddef>
#include <deque>

#include "vorla_framework/transport/shared_bytes.hpp"

namespace vorla_framework::transport::quic {

class DatagramQueue {
 public:
  explicit DatagramQueue(std::size_t capacity) : capacity_(capacity) {}

  // Queues a datagram and returns how many older ones it pushed out. The
  // newest datagram always stays, even one larger than the capacity (the
  // sender refuses that one when it comes to the front).
  std::size_t push(SharedBytes datagram) {
    bytes_ += datagram.size();
    items_.push_back(std::move(datagram));
    std::size_t dropped = 0;
    while (bytes_ > capacity_ && items_.size() > 1) {
      pop();
      ++dropped;
    }
    return dropped;
  }
  bool empty() const { return items_.empty(); }
  const SharedBytes& front() const { return items_.front(); }
  void pop() {
    bytes_ -= items_.front().size();
    items_.pop_front();
  }
  std::size_t size() const { return items_.size(); }
  std::size_t bytes() const { return bytes_; }

 private:
  std::size_t capacity_;
  std::deque<SharedBytes> items_;
  std::size_t bytes_ = 0;
};

}  // namespace vorla_framework::transport::quic

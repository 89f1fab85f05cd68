#pragma once
// A small bounded multi-producer, multi-consumer channel with non-blocking
// send and receive, and the disconnected state of each side: a side is
// disconnected once every handle of the other side is gone.

#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>

namespace vorla_framework::media::runtime::output::video {

enum class TrySend { Sent, Full, Disconnected };
enum class TryRecv { Received, Empty, Disconnected };

namespace detail {
template <class T>
struct ChannelState {
  explicit ChannelState(std::size_t cap) : capacity(cap) {}
  std::mutex mutex;
  std::deque<T> items;
  std::size_t capacity;
  std::size_t senders = 0;
  std::size_t receivers = 0;
};
}  // namespace detail

template <class T>
class Sender;
template <class T>
class Receiver;

template <class T>
std::pair<Sender<T>, Receiver<T>> bounded(std::size_t capacity);

template <class T>
class Sender {
 public:
  Sender(const Sender& o) : s_(o.s_) { count_handle(); }
  Sender& operator=(const Sender& o) {
    if (this != &o) {
      uncount_handle();
      s_ = o.s_;
      count_handle();
    }
    return *this;
  }
  ~Sender() { uncount_handle(); }

  // On `Full` or `Disconnected` the value stays in `value`.
  TrySend try_send(T& value) {
    std::lock_guard lock(s_->mutex);
    if (s_->receivers == 0) return TrySend::Disconnected;
    if (s_->items.size() >= s_->capacity) return TrySend::Full;
    s_->items.push_back(std::move(value));
    return TrySend::Sent;
  }
  bool is_disconnected() const {
    std::lock_guard lock(s_->mutex);
    return s_->receivers == 0;
  }

 private:
  friend std::pair<Sender<T>, Receiver<T>> bounded<T>(std::size_t);
  explicit Sender(std::shared_ptr<detail::ChannelState<T>> s) : s_(std::move(s)) { count_handle(); }
  // Each handle counts itself on its side while it lives; the other side is
  // disconnected once that count is back to zero.
  void count_handle() {
    std::lock_guard lock(s_->mutex);
    ++s_->senders;
  }
  void uncount_handle() {
    if (!s_) return;
    std::lock_guard lock(s_->mutex);
    --s_->senders;
  }
  std::shared_ptr<detail::ChannelState<T>> s_;
};

template <class T>
class Receiver {
 public:
  Receiver(const Receiver& o) : s_(o.s_) { count_handle(); }
  Receiver& operator=(const Receiver& o) {
    if (this != &o) {
      uncount_handle();
      s_ = o.s_;
      count_handle();
    }
    return *this;
  }
  ~Receiver() { uncount_handle(); }

  // `Empty` and `Disconnected` (empty and no sender left) leave `out` alone.
  TryRecv try_recv(T& out) {
    std::lock_guard lock(s_->mutex);
    if (s_->items.empty()) return s_->senders == 0 ? TryRecv::Disconnected : TryRecv::Empty;
    out = std::move(s_->items.front());
    s_->items.pop_front();
    return TryRecv::Received;
  }
  std::optional<T> try_recv() {
    T v;
    if (try_recv(v) == TryRecv::Received) return v;
    return std::nullopt;
  }

 private:
  friend std::pair<Sender<T>, Receiver<T>> bounded<T>(std::size_t);
  explicit Receiver(std::shared_ptr<detail::ChannelState<T>> s) : s_(std::move(s)) { count_handle(); }
  void count_handle() {
    std::lock_guard lock(s_->mutex);
    ++s_->receivers;
  }
  void uncount_handle() {
    if (!s_) return;
    std::lock_guard lock(s_->mutex);
    --s_->receivers;
  }
  std::shared_ptr<detail::ChannelState<T>> s_;
};

template <class T>
std::pair<Sender<T>, Receiver<T>> bounded(std::size_t capacity) {
  auto s = std::make_shared<detail::ChannelState<T>>(capacity == 0 ? 1 : capacity);
  return {Sender<T>(s), Receiver<T>(s)};
}

}  // namespace vorla_framework::media::runtime::output::video

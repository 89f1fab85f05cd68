#pragma once
// A multi-producer channel. `channel<T>(capacity)` returns a sender and a
// receiver; senders are copied freely, the receiver is moved. Capacity 0
// means unbounded. The receiver learns that every sender is gone
// (`disconnected()`), so a producer thread that ends without sending is told
// apart from one still working; senders learn that the receiver is gone.
//
// Thread: any number of threads send; one thread receives at a time.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace base {

template <class T>
class Sender;
template <class T>
class Receiver;

namespace detail {
template <class T>
struct ChannelState {
  std::mutex mutex;
  std::condition_variable readable;
  std::deque<T> items;
  std::size_t capacity = 0;  // 0: unbounded
  std::size_t senders = 0;
  bool receiver_alive = true;
};
}  // namespace detail

enum class SendResult { sent, full, disconnected };

template <class T>
class Sender {
 public:
  Sender(const Sender& other) : state_(other.state_) { attach(); }
  Sender(Sender&& other) noexcept : state_(std::move(other.state_)) {}
  Sender& operator=(Sender other) noexcept {
    std::swap(state_, other.state_);
    return *this;
  }
  ~Sender() { detach(); }

  // Queues `value` unless the channel is full or the receiver is gone.
  SendResult try_send(T value) {
    std::lock_guard lock(state_->mutex);
    if (!state_->receiver_alive) return SendResult::disconnected;
    if (state_->capacity != 0 && state_->items.size() >= state_->capacity) return SendResult::full;
    state_->items.push_back(std::move(value));
    state_->readable.notify_one();
    return SendResult::sent;
  }

 private:
  friend struct ChannelFactory;
  explicit Sender(std::shared_ptr<detail::ChannelState<T>> s) : state_(std::move(s)) { attach(); }
  void attach() {
    if (!state_) return;
    std::lock_guard lock(state_->mutex);
    ++state_->senders;
  }
  void detach() {
    if (!state_) return;
    std::lock_guard lock(state_->mutex);
    if (--state_->senders == 0) state_->readable.notify_all();
  }
  std::shared_ptr<detail::ChannelState<T>> state_;
};

template <class T>
class Receiver {
 public:
  Receiver(Receiver&&) noexcept = default;
  Receiver& operator=(Receiver&& other) noexcept {
    close();
    state_ = std::move(other.state_);
    return *this;
  }
  Receiver(const Receiver&) = delete;
  Receiver& operator=(const Receiver&) = delete;
  ~Receiver() { close(); }

  std::optional<T> try_recv() {
    std::lock_guard lock(state_->mutex);
    return pop();
  }
  // Waits until an item arrives or every sender is gone (then nullopt).
  std::optional<T> recv() {
    std::unique_lock lock(state_->mutex);
    state_->readable.wait(lock, [&] { return !state_->items.empty() || state_->senders == 0; });
    return pop();
  }
  // As `recv`, giving up after `timeout`.
  template <class Rep, class Period>
  std::optional<T> recv_for(std::chrono::duration<Rep, Period> timeout) {
    std::unique_lock lock(state_->mutex);
    state_->readable.wait_for(lock, timeout,
                              [&] { return !state_->items.empty() || state_->senders == 0; });
    return pop();
  }
  // True when nothing is queued and no sender is left.
  bool disconnected() const {
    std::lock_guard lock(state_->mutex);
    return state_->items.empty() && state_->senders == 0;
  }
  std::size_t size() const {
    std::lock_guard lock(state_->mutex);
    return state_->items.size();
  }

 private:
  friend struct ChannelFactory;
  explicit Receiver(std::shared_ptr<detail::ChannelState<T>> s) : state_(std::move(s)) {}
  std::optional<T> pop() {
    if (state_->items.empty()) return std::nullopt;
    std::optional<T> out(std::move(state_->items.front()));
    state_->items.pop_front();
    return out;
  }
  void close() {
    if (!state_) return;
    std::lock_guard lock(state_->mutex);
    state_->receiver_alive = false;
    state_->items.clear();
  }
  std::shared_ptr<detail::ChannelState<T>> state_;
};

struct ChannelFactory {
  template <class T>
  static std::pair<Sender<T>, Receiver<T>> make(std::size_t capacity) {
    auto s = std::make_shared<detail::ChannelState<T>>();
    s->capacity = capacity;
    return {Sender<T>(s), Receiver<T>(s)};
  }
};

template <class T>
std::pair<Sender<T>, Receiver<T>> channel(std::size_t capacity = 0) {
  return ChannelFactory::make<T>(capacity);
}

}  // namespace base

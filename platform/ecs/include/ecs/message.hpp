#pragma once
// Buffered messages.
//
// `Messages<T>` is a double-buffered store (a resource). A message is
// readable in the update it was written in and in the next one. Each reader
// keeps its own cursor and reads older-then-newer unread messages in order.
// Rotation runs once per update and only for stores that were written since
// the previous rotation or still hold messages; only a store it rotates is
// marked changed.

#include <cstdint>
#include <span>
#include <vector>

#include "ecs/type_id.hpp"
#include "ecs/world.hpp"

namespace ecs {

template <class T>
class Messages {
 public:
  struct Instance {
    uint64_t id;
    T message;
  };

  uint64_t write(T m) {
    const uint64_t id = count_++;
    newer_.push_back(Instance{id, std::move(m)});
    return id;
  }
  // True when a rotation would change anything.
  bool needs_rotation() const { return !older_.empty() || !newer_.empty(); }
  void rotate() {
    older_.swap(newer_);
    newer_.clear();
  }
  void clear() {
    older_.clear();
    newer_.clear();
  }
  // Rotates the store at `store` when that changes anything; true if it did.
  static bool rotate_store(void* store) {
    auto& m = *static_cast<Messages*>(store);
    if (!m.needs_rotation()) return false;
    m.rotate();
    return true;
  }
  uint64_t count() const { return count_; }
  size_t len() const { return older_.size() + newer_.size(); }
  bool empty() const { return len() == 0; }
  // The oldest retained message, without consuming anything.
  const Instance* peek_oldest() const {
    if (!older_.empty()) return &older_.front();
    if (!newer_.empty()) return &newer_.front();
    return nullptr;
  }
  const std::vector<Instance>& older() const { return older_; }
  const std::vector<Instance>& newer() const { return newer_; }

  // Calls `f(message)` for each message with id >= *cursor; advances it.
  template <class F>
  void read_from(uint64_t& cursor, F&& f) const {
    for (const auto* buf : {&older_, &newer_}) {
      for (const Instance& i : *buf) {
        if (i.id >= cursor) f(i.message);
      }
    }
    cursor = count_;
  }
  size_t unread(uint64_t cursor) const {
    size_t n = 0;
    for (const auto* buf : {&older_, &newer_}) {
      for (const Instance& i : *buf) n += i.id >= cursor;
    }
    return n;
  }

 private:
  std::vector<Instance> older_;
  std::vector<Instance> newer_;
  uint64_t count_ = 0;
};

// The rotations of every registered store, run by the message-update system.
struct MessageRegistry {
  struct Entry {
    TypeId type;
    // Rotates the store when needed; true when it did (the store is then
    // marked changed).
    bool (*rotate)(void* store) = nullptr;
    bool render = false;  // rotated by its render import instead
  };
  std::vector<Entry> entries;
};

namespace detail {
void add_message_rotation(World& w, MessageRegistry::Entry entry);
}

// Registers `Messages<T>` and its rotation (idempotent).
template <class T>
void register_message(World& w, bool render = false) {
  if (w.contains_resource<Messages<T>>()) return;
  w.insert_resource(Messages<T>{});
  detail::add_message_rotation(w, MessageRegistry::Entry{TypeId::of<Messages<T>>(), &Messages<T>::rotate_store, render});
}

// Rotates every store that needs it (not the render ones).
void message_update_system(World& w);

}  // namespace ecs

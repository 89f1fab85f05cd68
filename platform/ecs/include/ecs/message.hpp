#pragma once
// Buffered messages.
//
// `Messages<T>` is a double-buffered store (a resource). A message is
// readable in the update it was written in and in the next one. Each reader
// keeps its own cursor and reads older-then-newer unread messages in order.
// Rotation runs once per update and only for stores that were written since
// the previous rotation or still hold messages; only a store it rotates is
// marked changed.
//
// A store bound to its world's clock also stamps the tick of its newest
// message. The skip-unchanged test reads a store by that stamp rather than
// by its changed tick (which imports and rotations set without adding a
// message): a reader that runs only when its inputs changed wakes for a new
// message, not for every import.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <initializer_list>
#include <memory>
#include <new>
#include <span>
#include <vector>

#include "ecs/type_id.hpp"
#include "ecs/world.hpp"

namespace ecs {

namespace detail {

// What a message buffer needs of its element type.
struct MessageElement {
  size_t size;
  size_t align;
  void (*relocate)(void* dst, void* src);
  void (*destroy)(void* p);
};
template <class E>
inline constexpr MessageElement message_element{sizeof(E), alignof(E), &relocate_value<E>, &destroy_value<E>};

// The two buffers of a message store, typed only through the operations of
// their element: `Messages<T>` is a thin facade over this, so a message type
// adds little code of its own. Elements are stored contiguously, in order.
// A store moves but is not copied (readers keep cursors into it).
class MessageBuffers {
 public:
  explicit MessageBuffers(const MessageElement& element);
  MessageBuffers(const MessageBuffers&) = delete;
  MessageBuffers(MessageBuffers&& o) noexcept;
  MessageBuffers& operator=(const MessageBuffers&) = delete;
  MessageBuffers& operator=(MessageBuffers&& o) noexcept;
  ~MessageBuffers();

  // Uninitialised room for one more element at the end of the newer
  // buffer; `commit_back` counts it once constructed there.
  void* reserve_back();
  void commit_back() { ++newer_.len; }
  // Drops the older buffer; the newer one becomes the older one.
  void rotate();
  void clear();
  const void* older_data() const { return older_.data; }
  size_t older_size() const { return older_.len; }
  const void* newer_data() const { return newer_.data; }
  size_t newer_size() const { return newer_.len; }

 private:
  struct Buffer {
    std::byte* data = nullptr;
    size_t len = 0;
    size_t cap = 0;
  };
  void destroy_all(Buffer& b);
  void release(Buffer& b);

  const MessageElement* element_;
  Buffer older_;
  Buffer newer_;
};

// The stores of one world that its next rotation must look at: one bit per
// registered store, by registration order. A store sets its bit at a write
// (writers on several threads share a word, hence the atomics); the
// rotation clears the bits it walks and sets again those of stores still
// holding messages. Words never move: a store keeps a pointer to its own.
struct PendingRotations {
  std::deque<std::atomic<uint64_t>> words;
};

// A store's place in its world's pending rotations; empty for a store in no
// world's registry.
struct RotationMark {
  std::shared_ptr<PendingRotations> pending;
  std::atomic<uint64_t>* word = nullptr;
  uint64_t bit = 0;

  void mark() const {
    if (word && !(word->load(std::memory_order_relaxed) & bit)) word->fetch_or(bit, std::memory_order_relaxed);
  }
};

// Binds the store of type `type` in `w` to its pending bit (a store put into
// the world by any path: registration, an insert or a replacement) and
// marks it when it already holds messages.
void bind_rotation(World& w, TypeId type, RotationMark& mark, bool holding);

// What a rotation did to a store.
enum class Rotated : uint8_t {
  No,       // nothing to rotate
  Emptied,  // rotated; nothing left for the next rotation
  Holding,  // rotated; still holds messages, so it rotates once more
};

}  // namespace detail

template <class T>
class Messages {
 public:
  struct Instance {
    uint64_t id;
    T message;
  };

  Messages() : buffers_(detail::message_element<Instance>) {}
  Messages(Messages&&) noexcept = default;
  // The assigned store keeps this one's place in its world's rotation (a
  // store assigned in place through `ResMut` is still the world's store).
  Messages& operator=(Messages&& o) noexcept {
    buffers_ = std::move(o.buffers_);
    count_ = o.count_;
    clock_ = o.clock_;
    written_ = o.written_;
    if (!empty()) rotation_.mark();
    return *this;
  }

  uint64_t write(T m) {
    const uint64_t id = count_++;
    ::new (buffers_.reserve_back()) Instance{id, std::move(m)};
    buffers_.commit_back();
    if (clock_) written_ = clock_->load(std::memory_order_relaxed);
    rotation_.mark();
    return id;
  }
  // Component hook: a store inserted into a world, or put in place of its
  // store, takes the place of the store it replaces in the world's rotation.
  static void on_insert(DeferredWorld dw, HookContext ctx) {
    World& w = dw.world();
    if (void* m = w.get_erased(ctx.entity, ctx.component_id)) bind_rotation(w, *static_cast<Messages*>(m));
  }
  static void bind_rotation(World& w, Messages& store) {
    detail::bind_rotation(w, TypeId::of<Messages>(), store.rotation_, !store.empty());
  }
  // Stamps every later write with the current tick of `clock`.
  void bind_clock(const std::atomic<Tick>* clock) { clock_ = clock; }
  // The tick of the newest write into the store at `store`; false when the
  // store is bound to no clock (its changed tick is then all there is).
  static bool written_tick(const void* store, Tick& out) {
    const auto& m = *static_cast<const Messages*>(store);
    if (!m.clock_) return false;
    out = m.written_;
    return true;
  }
  // True when a rotation would change anything.
  bool needs_rotation() const { return len() != 0; }
  void rotate() { buffers_.rotate(); }
  void clear() { buffers_.clear(); }
  // Rotates the store at `store` when that changes anything.
  static detail::Rotated rotate_store(void* store) {
    auto& m = *static_cast<Messages*>(store);
    if (!m.needs_rotation()) return detail::Rotated::No;
    m.rotate();
    return m.empty() ? detail::Rotated::Emptied : detail::Rotated::Holding;
  }
  uint64_t count() const { return count_; }
  size_t len() const { return buffers_.older_size() + buffers_.newer_size(); }
  bool empty() const { return len() == 0; }
  // The oldest retained message, without consuming anything.
  const Instance* peek_oldest() const {
    if (!older().empty()) return &older().front();
    if (!newer().empty()) return &newer().front();
    return nullptr;
  }
  std::span<const Instance> older() const {
    return {static_cast<const Instance*>(buffers_.older_data()), buffers_.older_size()};
  }
  std::span<const Instance> newer() const {
    return {static_cast<const Instance*>(buffers_.newer_data()), buffers_.newer_size()};
  }

  // Calls `f(message)` for each message with id >= *cursor; advances it.
  template <class F>
  void read_from(uint64_t& cursor, F&& f) const {
    for (const std::span<const Instance> buf : {older(), newer()}) {
      for (const Instance& i : buf) {
        if (i.id >= cursor) f(i.message);
      }
    }
    cursor = count_;
  }
  size_t unread(uint64_t cursor) const {
    size_t n = 0;
    for (const std::span<const Instance> buf : {older(), newer()}) {
      for (const Instance& i : buf) n += i.id >= cursor;
    }
    return n;
  }

 private:
  detail::MessageBuffers buffers_;
  uint64_t count_ = 0;
  const std::atomic<Tick>* clock_ = nullptr;
  Tick written_ = 0;
  detail::RotationMark rotation_;
};

// The rotations of every registered store, run by the message-update system.
struct MessageRegistry {
  struct Entry {
    TypeId type;
    // Rotates the store when needed (a rotated store is then marked
    // changed).
    detail::Rotated (*rotate)(void* store) = nullptr;
    bool render = false;  // rotated by its render import instead
    // The tick of the store's newest message (Messages<T>::written_tick).
    bool (*written)(const void* store, Tick& out) = nullptr;
    ResourceSlot slot{};  // where the store lives
    ComponentId id = INVALID_COMPONENT;
  };
  std::vector<Entry> entries;
  // Which of `entries` were written since the last rotation or still hold
  // messages from it (bit i: entries[i]).
  std::shared_ptr<detail::PendingRotations> pending = std::make_shared<detail::PendingRotations>();
};

namespace detail {
void add_message_rotation(World& w, MessageRegistry::Entry entry);
}

// Registers `Messages<T>` and its rotation (idempotent).
template <class T>
void register_message(World& w, bool render = false) {
  if (w.contains_resource<Messages<T>>()) return;
  Messages<T> store;
  store.bind_clock(&w.change_tick_cell());
  w.insert_resource(std::move(store));
  detail::add_message_rotation(w, MessageRegistry::Entry{TypeId::of<Messages<T>>(), &Messages<T>::rotate_store, render,
                                                         &Messages<T>::written_tick});
  Messages<T>::bind_rotation(w, *w.get_resource<Messages<T>>());
}

// Rotates every store that needs it (not the render ones), looking only at
// the stores written since the previous rotation or still holding messages.
void message_update_system(World& w);

}  // namespace ecs

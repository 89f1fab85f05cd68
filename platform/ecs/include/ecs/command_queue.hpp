#pragma once
// A queue of type-erased commands in a chunked bump arena.
//
// Commands are stored in place in blocks that never move, so pushing does
// not allocate per command (blocks are kept and reused after application).
// Application is FIFO and depth-first: after each command the world flushes
// its internal queue, so everything a command sets off is applied before the
// next command of this queue.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "ecs/fwd.hpp"

namespace ecs {

class CommandQueue {
 public:
  CommandQueue() = default;
  CommandQueue(CommandQueue&& o) noexcept;
  CommandQueue& operator=(CommandQueue&& o) noexcept;
  CommandQueue(const CommandQueue&) = delete;
  ~CommandQueue();

  // `f(World&)`; `name` labels errors raised while applying it.
  template <class F>
  void push(F&& f, std::string_view name = "command") {
    using Fn = std::decay_t<F>;
    static_assert(alignof(Fn) <= alignof(std::max_align_t));
    void* mem = allocate(sizeof(Record<Fn>));
    auto* rec = ::new (mem) Record<Fn>(std::forward<F>(f));
    rec->name = name;
    link(rec);
  }

  bool empty() const { return head_ == nullptr; }
  size_t size() const { return count_; }
  // Applies every command in order, flushing the world after each one.
  void apply(World& world);
  // Drops every command without running it.
  void clear();

 private:
  struct RecordBase {
    RecordBase* next = nullptr;
    std::string_view name;
    virtual void run(World& w) = 0;
    // Asks the cache for what `run` will read (a command with a
    // `prefetch()` member); nothing otherwise.
    virtual void prefetch() const noexcept {}
    virtual ~RecordBase() = default;
  };
  template <class Fn>
  struct Record final : RecordBase {
    explicit Record(Fn&& f) : fn(std::move(f)) {}
    explicit Record(const Fn& f) : fn(f) {}
    void run(World& w) override { fn(w); }
    void prefetch() const noexcept override {
      if constexpr (requires(const Fn& f) { f.prefetch(); }) fn.prefetch();
    }
    Fn fn;
  };
  // How many commands ahead of the one applied `apply` prefetches.
  static constexpr int PREFETCH_AHEAD = 8;
  struct Block {
    std::unique_ptr<std::byte[]> bytes;
    size_t size = 0;
    size_t used = 0;
  };

  void* allocate(size_t n);
  void link(RecordBase* r) {
    if (tail_) tail_->next = r; else head_ = r;
    tail_ = r;
    ++count_;
  }
  void release_blocks();

  std::vector<Block> blocks_;
  size_t current_ = 0;
  RecordBase* head_ = nullptr;
  RecordBase* tail_ = nullptr;
  size_t count_ = 0;
};

}  // namespace ecs

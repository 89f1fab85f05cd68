#include "ecs/command_queue.hpp"

#include <algorithm>

#include "ecs/error.hpp"
#include "ecs/world.hpp"

namespace ecs {

namespace {
constexpr size_t ALIGN = alignof(std::max_align_t);
constexpr size_t BLOCK_SIZE = 16 * 1024;
size_t round_up(size_t n) { return (n + ALIGN - 1) & ~(ALIGN - 1); }
}  // namespace

CommandQueue::CommandQueue(CommandQueue&& o) noexcept
    : blocks_(std::move(o.blocks_)), current_(o.current_), head_(o.head_), tail_(o.tail_), count_(o.count_) {
  o.blocks_.clear();
  o.current_ = 0;
  o.head_ = o.tail_ = nullptr;
  o.count_ = 0;
}

CommandQueue& CommandQueue::operator=(CommandQueue&& o) noexcept {
  if (this != &o) {
    clear();
    blocks_ = std::move(o.blocks_);
    current_ = o.current_;
    head_ = o.head_;
    tail_ = o.tail_;
    count_ = o.count_;
    o.blocks_.clear();
    o.current_ = 0;
    o.head_ = o.tail_ = nullptr;
    o.count_ = 0;
  }
  return *this;
}

CommandQueue::~CommandQueue() { clear(); }

void* CommandQueue::allocate(size_t n) {
  n = round_up(n);
  while (current_ < blocks_.size()) {
    Block& b = blocks_[current_];
    if (b.size - b.used >= n) {
      void* p = b.bytes.get() + b.used;
      b.used += n;
      return p;
    }
    ++current_;
  }
  Block b;
  b.size = std::max(BLOCK_SIZE, n);
  // operator new[] aligns to __STDCPP_DEFAULT_NEW_ALIGNMENT__, which covers
  // max_align_t; the matching delete[] is unique_ptr's.
  static_assert(__STDCPP_DEFAULT_NEW_ALIGNMENT__ >= ALIGN);
  b.bytes.reset(new std::byte[b.size]);
  b.used = n;
  blocks_.push_back(std::move(b));
  current_ = blocks_.size() - 1;
  return blocks_.back().bytes.get();
}

void CommandQueue::release_blocks() {
  for (Block& b : blocks_) b.used = 0;
  current_ = 0;
}

void CommandQueue::clear() {
  RecordBase* r = head_;
  while (r) {
    RecordBase* next = r->next;
    r->~RecordBase();
    r = next;
  }
  head_ = tail_ = nullptr;
  count_ = 0;
  release_blocks();
}

void CommandQueue::apply(World& world) {
  world.flush_entities();
  // Take the whole queue: commands queued while applying land in `this`
  // again and are applied by the world's flush after each command.
  CommandQueue local(std::move(*this));
  RecordBase* r = local.head_;
  // A few commands ahead of `r`: what they will read is asked into the
  // cache while the ones before them run. Commands queued while applying
  // go to `this`, so the list walked here does not change under it.
  RecordBase* ahead = r;
  for (int i = 0; i < PREFETCH_AHEAD && ahead; ++i, ahead = ahead->next) ahead->prefetch();
  while (r) {
    if (ahead) {
      ahead->prefetch();
      ahead = ahead->next;
    }
    RecordBase* next = r->next;
    handler_panic() = false;
    try {
      r->run(world);
    } catch (...) {
      if (handler_panic()) {
        local.head_ = next;
        r->~RecordBase();
        throw;
      }
      world.report(Error("Command panicked", Severity::Panic),
                   ErrorContext{ErrorContext::Kind::Command, r->name, 0, {}, false});
    }
    local.head_ = next;
    r->~RecordBase();
    r = next;
    world.flush();
  }
  local.head_ = local.tail_ = nullptr;
  local.count_ = 0;
  // Keep the blocks for the next round of commands.
  if (blocks_.empty() && empty()) {
    local.release_blocks();
    blocks_ = std::move(local.blocks_);
    current_ = 0;
  }
}

}  // namespace ecs

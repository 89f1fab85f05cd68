/*
 * Stores messages of one type, type-erased, in two buffers, so that a message outlives one
 * rotation and is destroyed by the next unless cleared sooner. New ones go into the newer buffer
 * through reserve_back, and rotate ages them. bind_rotation ties a message type to its bit in the
 * registry's pending words.
 */
#include "ecs/message.hpp"

#include <algorithm>
#include <utility>


namespace ecs::detail {

namespace {
std::byte* allocate(const MessageElement& d, size_t n) {
  return static_cast<std::byte*>(::operator new(n * d.size, std::align_val_t(d.align)));
}
void deallocate(const MessageElement& d, std::byte* p) {
  if (p) ::operator delete(p, std::align_val_t(d.align));
}
}  // namespace

MessageBuffers::MessageBuffers(const MessageElement& element) : element_(&element) {}

MessageBuffers::MessageBuffers(MessageBuffers&& o) noexcept
    : element_(o.element_), older_(std::exchange(o.older_, {})), newer_(std::exchange(o.newer_, {})) {}

MessageBuffers& MessageBuffers::operator=(MessageBuffers&& o) noexcept {
  if (this != &o) {
    // Released before element_ changes: the old element type destroys and frees them.
    release(older_);
    release(newer_);
    element_ = o.element_;
    older_ = std::exchange(o.older_, {});
    newer_ = std::exchange(o.newer_, {});
  }
  return *this;
}

MessageBuffers::~MessageBuffers() {
  release(older_);
  release(newer_);
}

// Returns raw memory for one more element and leaves `len` as it is. Growth (0, 4, 8, ...) moves
// the elements, so earlier pointers into the buffer dangle.
void* MessageBuffers::reserve_back() {
  Buffer& b = newer_;
  if (b.len == b.cap) {
    const size_t cap = std::max<size_t>(4, b.cap * 2);
    std::byte* fresh = allocate(*element_, cap);
    for (size_t i = 0; i < b.len; ++i) element_->relocate(fresh + i * element_->size, b.data + i * element_->size);
    deallocate(*element_, b.data);
    b.data = fresh;
    b.cap = cap;
  }
  return b.data + b.len * element_->size;
}

void MessageBuffers::rotate() {
  std::swap(older_, newer_);
  // Destroys what was older before the swap; its memory takes the next messages.
  destroy_all(newer_);
}

void MessageBuffers::clear() {
  destroy_all(older_);
  destroy_all(newer_);
}

void MessageBuffers::destroy_all(Buffer& b) {
  for (size_t i = 0; i < b.len; ++i) element_->destroy(b.data + i * element_->size);
  b.len = 0;
}

void MessageBuffers::release(Buffer& b) {
  destroy_all(b);
  deallocate(*element_, b.data);
  b = {};
}

void bind_rotation(World& w, TypeId type, RotationMark& mark, bool holding) {
  MessageRegistry* reg = w.get_resource<MessageRegistry>();
  if (!reg) return;
  for (size_t i = 0; i < reg->entries.size(); ++i) {
    if (reg->entries[i].type != type) continue;
    mark.pending = reg->pending;
    // Entry 70, for example, has bit 6 of words[1].
    mark.word = &reg->pending->words[i / 64];
    mark.bit = uint64_t{1} << (i % 64);
    if (holding) mark.mark();
    return;
  }
}

}  // namespace ecs::detail

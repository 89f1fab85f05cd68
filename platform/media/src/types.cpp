/*
 * Backs the media types with error texts, a last-error slot for each thread, a recycling pool of
 * byte blocks, and access to a sample's data and timing. A failing call leaves its reason in the
 * slot, and the same thread takes it out afterwards. Blocks leave the pool as shared pointers
 * whose deleter brings them back, so callers return nothing by hand. Pool and deleter meet in one
 * mutex-guarded state that the deleter holds weakly.
 */
#include "platform/media/types.hpp"

#include <algorithm>

#include <mutex>
#include <utility>

namespace platform::media {

namespace {
// One slot per thread: a reason set on a worker cannot be taken on another thread, and a later one
// overwrites it.
thread_local std::optional<std::string> error_info;
}  // namespace

std::string system_message(HResult code) {
  // The unsigned cast lets codes with the top bit set match the labels. An unlisted code gives an
  // empty string.
  switch (static_cast<std::uint32_t>(code)) {
    case 0x80004001u: return "Not implemented";
    case 0x80004002u: return "No such interface supported";
    case 0x80004003u: return "Invalid pointer";
    case 0x80004005u: return "Unspecified error";
    case 0x8000FFFFu: return "Catastrophic failure";
    case 0x8007000Eu: return "Not enough memory resources are available to complete this operation.";
    case 0x80070057u: return "The parameter is incorrect.";
    case 0x800705B4u: return "This operation returned because the timeout period expired.";
    case 0xC00D36B4u: return "The data specified for the media type is invalid, inconsistent, or not supported by this object.";
    case 0xC00D36B5u: return "The callee is currently not accepting further input.";
    case 0xC00D36B9u: return "There are no more media types available.";
    case 0xC00D36E6u: return "The requested attribute was not found.";
    case 0xC00D36E7u: return "The specified type does not match this attribute's type.";
    case 0xC00D3E80u: return "There are no events available in the queue.";
    case 0xC00D3E8Cu: return "The file is not in the expected format.";
    case 0xC00D6D60u: return "A valid type has not been set for this stream or a stream that it depends on.";
    case 0xC00D6D61u: return "The stream format has changed. Output type needs to be set.";
    case 0xC00D6D72u: return "The transform cannot produce output until it gets more input samples.";
    default: return {};
  }
}

void set_error_info(std::string description) { error_info = std::move(description); }

// Taking empties the slot, so a second take without a new failure gives nothing.
std::optional<std::string> take_error_info() { return std::exchange(error_info, std::nullopt); }

bool is_base_subtype(const Guid& g) {
  // Rebuilds the GUID from its first field alone; equality then proves that the remaining fields
  // are the common video subtype ones.
  const Guid base = video_subtype(g.data1);
  return g == base;
}

struct BufferPool::Shared {
  std::mutex mutex;
  std::vector<std::unique_ptr<std::vector<std::uint8_t>>> idle;
  std::size_t max_idle;
};

// Returns a block to its pool while the pool lives and has room.
struct BufferPool::Release {
  std::weak_ptr<Shared> pool;
  void operator()(std::vector<std::uint8_t>* block) const {
    // Owning the block first frees it on each path that does not store it. Declared before the
    // lock, it is destroyed after the unlock.
    std::unique_ptr<std::vector<std::uint8_t>> owned(block);
    if (const auto shared = pool.lock()) {
      const std::lock_guard lock(shared->mutex);
      if (shared->idle.size() < shared->max_idle) shared->idle.push_back(std::move(owned));
    }
  }
};

BufferPool::BufferPool(std::size_t max_idle) : shared_(std::make_shared<Shared>()) { shared_->max_idle = max_idle; }

std::shared_ptr<std::vector<std::uint8_t>> BufferPool::acquire(std::size_t size) {
  std::unique_ptr<std::vector<std::uint8_t>> block;
  {
    const std::lock_guard lock(shared_->mutex);
    auto& idle = shared_->idle;
    // An exact size match comes first, which spares the resize from reallocating.
    auto it = std::find_if(idle.begin(), idle.end(), [&](const auto& b) { return b->size() == size; });
    // No block of this size (the picture size changed): reuse the newest one,
    // so blocks of the old size do not sit idle for good.
    if (it == idle.end() && !idle.empty()) it = idle.end() - 1;
    if (it != idle.end()) {
      block = std::move(*it);
      idle.erase(it);
    }
  }
  if (!block) block = std::make_unique<std::vector<std::uint8_t>>();
  // A reused block keeps its old bytes: 8 cut to 4 still holds the first four. Callers must not
  // expect zeros.
  block->resize(size);
  return {block.release(), Release{shared_}};
}

std::size_t BufferPool::idle() const {
  const std::lock_guard lock(shared_->mutex);
  return shared_->idle.size();
}

// With one buffer the result is that buffer itself, shared with the sample; with several it is a
// joined copy, and writes to it do not reach the sample.
std::shared_ptr<MediaBuffer> Sample::contiguous() const {
  if (buffers_.empty()) return nullptr;
  if (buffers_.size() == 1) return buffers_[0];
  std::size_t total = 0;
  for (const auto& b : buffers_) total += b->current_length();
  auto joined = std::make_shared<MediaBuffer>(total);
  std::vector<std::uint8_t> bytes;
  bytes.reserve(total);
  for (const auto& b : buffers_) {
    const auto d = b->data();
    bytes.insert(bytes.end(), d.begin(), d.end());
  }
  joined->assign(bytes);
  return joined;
}

HResult Sample::get_time(std::int64_t& out) const {
  // On failure `out` keeps its previous value.
  if (!time_) return MF_E_ATTRIBUTENOTFOUND;
  out = *time_;
  return S_OK;
}

HResult Sample::get_duration(std::int64_t& out) const {
  if (!duration_) return MF_E_ATTRIBUTENOTFOUND;
  out = *duration_;
  return S_OK;
}

}  // namespace platform::media

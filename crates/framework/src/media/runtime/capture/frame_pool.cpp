/*
 * Recycles byte buffers of one size: acquire returns a shared_ptr whose deleter puts the buffer
 * back on a mutex-guarded idle list, or frees it when that list is full or the size has changed
 * since.
 */
#include "vorla_framework/media/runtime/capture/frame_pool.hpp"

namespace vorla_framework::media::runtime::capture {

FramePool::FramePool(std::size_t max_idle) : state_(std::make_shared<State>()) {
  state_->max_idle = max_idle;
  // Returning a buffer then never allocates (it runs in a deleter).
  state_->idle.reserve(max_idle);
}

std::shared_ptr<std::vector<std::uint8_t>> FramePool::acquire(std::size_t size) {
  std::unique_ptr<std::vector<std::uint8_t>> buffer;
  {
    std::lock_guard lock(state_->mutex);
    if (state_->size != size) {
      state_->idle.clear();
      state_->size = size;
    }
    if (!state_->idle.empty()) {
      // A reused buffer still holds its old bytes; a new one is zero-filled.
      buffer = std::move(state_->idle.back());
      state_->idle.pop_back();
    }
  }
  if (!buffer) buffer = std::make_unique<std::vector<std::uint8_t>>(size);
  return {buffer.release(), Return{state_}};
}

std::size_t FramePool::idle() const {
  std::lock_guard lock(state_->mutex);
  return state_->idle.size();
}

void FramePool::Return::operator()(std::vector<std::uint8_t>* buffer) const {
  std::unique_ptr<std::vector<std::uint8_t>> owned(buffer);
  // The deleter does not keep the pool's state alive, so a buffer that outlives the pool is simply
  // freed.
  if (auto s = state.lock()) {
    std::lock_guard lock(s->mutex);
    if (owned->size() == s->size && s->idle.size() < s->max_idle) s->idle.push_back(std::move(owned));
  }
}

}  // namespace vorla_framework::media::runtime::capture

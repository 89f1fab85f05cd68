#pragma once
// Recycled pixel buffers for captured frames.
//
// A screen grab at 1920 x 1080 fills 8 MB per frame; allocating that afresh
// costs page faults and a zero fill on every frame, more than the copy
// itself. The pool hands out buffers that return to it when the last holder
// of the frame drops them, so a steady capture touches the same few buffers.
//
// Guarantees: a buffer is handed out again only after every holder released
// it (frames stay immutable for their readers). Buffers of another size than
// the latest request are freed, not kept. At most `max_idle` buffers wait in
// the pool; more returning at once are freed. The pool may be destroyed
// before the frames it handed out: their buffers are then freed as usual.
//
// Thread: `acquire` from one producer thread; buffers may be released on any
// thread.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace vorla_framework::media::runtime::capture {

class FramePool {
 public:
  explicit FramePool(std::size_t max_idle);
  FramePool(const FramePool&) = delete;
  FramePool& operator=(const FramePool&) = delete;

  // A buffer of exactly `size` bytes. Its contents are unspecified (a
  // recycled buffer keeps its last picture): the caller writes every byte.
  std::shared_ptr<std::vector<std::uint8_t>> acquire(std::size_t size);

  // Buffers waiting to be handed out again.
  std::size_t idle() const;

 private:
  struct State {
    std::mutex mutex;
    std::vector<std::unique_ptr<std::vector<std::uint8_t>>> idle;
    std::size_t size = 0;  // the size of the latest request
    std::size_t max_idle = 0;
  };
  struct Return {
    std::weak_ptr<State> state;
    void operator()(std::vector<std::uint8_t>* buffer) const;
  };
  std::shared_ptr<State> state_;
};

}  // namespace vorla_framework::media::runtime::capture

#pragma once
// A staging belt: buffer writes recorded on a command encoder through
// host-visible chunks (65,536 bytes by default), recycled once the GPU has
// finished the submission that read them.
//
// Per frame: write() any number of times, finish() before submitting the
// encoder, then recall() with the submission's index. Later commands of the
// same encoder see the written bytes.
//
// Threads: the belt belongs to the thread that records the frame.

#include "gpu/device.hpp"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <span>
#include <vector>

namespace gpu {

class StagingBelt {
 public:
  static constexpr std::uint64_t DEFAULT_CHUNK_SIZE = 65536;

  explicit StagingBelt(Device& device, std::uint64_t chunk_size = DEFAULT_CHUNK_SIZE);
  ~StagingBelt();
  StagingBelt(const StagingBelt&) = delete;
  StagingBelt& operator=(const StagingBelt&) = delete;

  // Copies `data` into staging memory and records on `encoder` a copy into
  // [offset, offset + size) of `target`. Offset and size must be multiples of
  // 4; empty data is a broken contract. A write larger than a chunk gets a
  // chunk of its own size.
  base::Result<void, Error> write(CommandEncoder& encoder, BufferHandle target, std::uint64_t offset,
                                  std::span<const std::byte> data);
  // As write(), for `size` bytes the caller fills in place: answers the
  // staging memory the recorded copy reads, which stays writable until
  // finish(). Saves building the bytes elsewhere first.
  base::Result<std::span<std::byte>, Error> write_in_place(CommandEncoder& encoder, BufferHandle target,
                                                           std::uint64_t offset, std::uint64_t size);
  // Closes the chunks written since the last finish().
  void finish();
  // Assigns the closed chunks to `submission` and reclaims the chunks whose
  // submission the GPU has finished.
  void recall(SubmissionIndex submission);

  std::size_t chunk_count() const { return active_.size() + closed_.size() + in_flight_.size() + free_.size(); }

 private:
  struct Chunk {
    BufferHandle buffer;
    std::uint64_t size = 0;
    std::uint64_t used = 0;
    SubmissionIndex submission = 0;
  };
  void reclaim();

  Device& device_;
  std::uint64_t chunk_size_;
  std::vector<Chunk> active_;
  std::vector<Chunk> closed_;
  std::deque<Chunk> in_flight_;
  std::vector<Chunk> free_;
};

}  // namespace gpu

/*
 * Uploads data to buffers by handing out space in mappable chunks and recording a copy from there
 * to the target. A chunk moves from active to closed in finish(), to in flight in recall(), and
 * back to free once its submission has completed. The code expects writes first, then finish(),
 * the submission, and recall() with its index.
 */
#include "gpu/staging_belt.hpp"

#include "base/check.hpp"

#include <algorithm>
#include <cstring>

namespace gpu {

StagingBelt::StagingBelt(Device& device, std::uint64_t chunk_size) : device_(device), chunk_size_(chunk_size) {
  QUON_CHECK(chunk_size_ >= 4 && chunk_size_ % 4 == 0, "staging chunk size must be a positive multiple of 4");
}

// The belt owns its chunk buffers in whichever list they are, so the device must still be alive
// here.
StagingBelt::~StagingBelt() {
  for (auto* list : {&active_, &closed_, &free_})
    for (const Chunk& c : *list) device_.destroy_buffer(c.buffer);
  for (const Chunk& c : in_flight_) device_.destroy_buffer(c.buffer);
}

void StagingBelt::reclaim() {
  SubmissionIndex done = device_.completed_submission();
  // Stopping at the first unfinished chunk relies on recall() being given indices that do not
  // decrease.
  while (!in_flight_.empty() && in_flight_.front().submission <= done) {
    Chunk c = in_flight_.front();
    in_flight_.pop_front();
    c.used = 0;
    if (c.size == chunk_size_) free_.push_back(c);
    else device_.destroy_buffer(c.buffer);  // oversized chunks are not kept
  }
}

base::Result<void, Error> StagingBelt::write(CommandEncoder& encoder, BufferHandle target, std::uint64_t offset,
                                             std::span<const std::byte> data) {
  QUON_CHECK(!data.empty(), "staged writes are nonempty");
  auto memory = write_in_place(encoder, target, offset, data.size());
  if (!memory) return base::Err{memory.error()};
  std::memcpy(memory->data(), data.data(), data.size());
  return base::ok;
}

base::Result<std::span<std::byte>, Error> StagingBelt::write_in_place(CommandEncoder& encoder, BufferHandle target,
                                                                      std::uint64_t offset, std::uint64_t size) {
  QUON_CHECK(size != 0, "staged writes are nonempty");
  if (offset % COPY_BUFFER_ALIGNMENT || size % COPY_BUFFER_ALIGNMENT)
    return base::Err{Error{ErrorKind::Validation, "staged write offset and size must be multiples of 4"}};
  // The first test keeps the subtraction from wrapping.
  if (offset > device_.buffer_size(target) || size > device_.buffer_size(target) - offset)
    return base::Err{Error{ErrorKind::Validation, "staged write beyond the target buffer"}};

  Chunk* chunk = nullptr;
  // First fit: with 1000 of 1024 bytes used, 24 more fit, but 28 need another chunk.
  for (Chunk& c : active_)
    if (c.size - c.used >= size) { chunk = &c; break; }
  if (chunk == nullptr) {
    reclaim();
    // Free chunks all have the standard size, so a larger request gets a buffer of its own size.
    if (size <= chunk_size_ && !free_.empty()) {
      active_.push_back(free_.back());
      free_.pop_back();
    } else {
      std::uint64_t chunk_size = std::max<std::uint64_t>(chunk_size_, size);
      auto buffer =
          device_.create_buffer({"staging-belt-chunk", chunk_size, buffer_usage::MAP_WRITE | buffer_usage::COPY_SRC});
      if (!buffer) return base::Err{buffer.error()};
      active_.push_back(Chunk{*buffer, chunk_size, 0, 0});
    }
    chunk = &active_.back();
  }
  std::span<std::byte> memory = device_.mapped_write_range(chunk->buffer).subspan(chunk->used, size);
  // The copy is recorded before the caller has filled the memory, so the bytes must be written
  // before submission.
  encoder.copy_buffer_to_buffer(chunk->buffer, chunk->used, target, offset, size);
  chunk->used += size;
  return memory;
}

void StagingBelt::finish() {
  closed_.insert(closed_.end(), active_.begin(), active_.end());
  active_.clear();
}

void StagingBelt::recall(SubmissionIndex submission) {
  for (Chunk& c : closed_) {
    c.submission = submission;
    in_flight_.push_back(c);
  }
  closed_.clear();
  reclaim();
}

}  // namespace gpu

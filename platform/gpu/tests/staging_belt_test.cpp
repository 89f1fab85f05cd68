/*
 * Tests the belt that carries CPU data to GPU buffers through mapped chunks. Each test follows the
 * belt's cycle: write while recording, finish before the submit, then recall with the submission
 * index so that chunks can be used again. The chunk count shows whether memory is reused, and
 * contents are checked by copying the target into a map-read buffer.
 */
#include "gpu/staging_belt.hpp"

#include "gpu_fixture.hpp"

#include <gmock/gmock.h>

namespace gpu::test {
namespace {

class StagingBeltTest : public VulkanTest {};

TEST_F(StagingBeltTest, WritesLandInOrderAndChunksAreRecycled) {
  BufferHandle target = buffer(1024, buffer_usage::COPY_DST | buffer_usage::COPY_SRC | buffer_usage::STORAGE);
  BufferHandle out = buffer(1024, buffer_usage::MAP_READ | buffer_usage::COPY_DST);
  StagingBelt belt(device(), 256);
  for (std::uint32_t frame = 0; frame < 4; ++frame) {
    SCOPED_TRACE(frame);
    CommandEncoder encoder = device().create_command_encoder("frame");
    // Two writes to the same range: the later one wins, as recorded.
    std::vector<std::uint32_t> first(44, frame), second(4, 100 + frame);
    ASSERT_TRUE(belt.write(encoder, target, 0, bytes_of(first)));
    ASSERT_TRUE(belt.write(encoder, target, 16, bytes_of(second)));
    // The first two writes take 176 and 16 bytes, leaving at most 64 of the chunk's 256, so these
    // 176 bytes open a second chunk. That is where the count of 2 below comes from.
    ASSERT_TRUE(belt.write(encoder, target, 512, bytes_of(first)));  // does not fit the first chunk's rest
    encoder.copy_buffer_to_buffer(target, 0, out, 0, 1024);
    belt.finish();
    auto s = device().submit(encoder.finish());
    ASSERT_TRUE(s);
    belt.recall(*s);
    auto bytes = read_buffer(out);
    std::vector<std::uint32_t> words(256);
    std::memcpy(words.data(), bytes.data(), 1024);
    // Word 4 is byte 16, where the second write starts; it ends at byte 32, so word 8 shows the
    // first write again. Word 128 is byte 512, the third write.
    EXPECT_EQ(words[0], frame);
    EXPECT_EQ(words[4], 100 + frame);
    EXPECT_EQ(words[8], frame);
    EXPECT_EQ(words[128], frame);
    // Chunks come back after the GPU finished: the belt does not grow.
    EXPECT_EQ(belt.chunk_count(), 2u);
  }
}

TEST_F(StagingBeltTest, OversizedWriteGetsItsOwnChunkAndBadWritesAreRefused) {
  BufferHandle target = buffer(4096, buffer_usage::COPY_DST);
  StagingBelt belt(device(), 256);
  CommandEncoder encoder = device().create_command_encoder();
  std::vector<std::uint8_t> big(1024, 7);
  ASSERT_TRUE(belt.write(encoder, target, 0, bytes_of(big)));
  std::uint8_t three[3] = {};
  // Three bytes are not a multiple of four, the unit of buffer copies.
  EXPECT_FALSE(belt.write(encoder, target, 0, std::as_bytes(std::span(three))));
  // The offset 4092 is aligned, but 4092 + 1024 runs past the 4096-byte target.
  EXPECT_FALSE(belt.write(encoder, target, 4092, bytes_of(big)));
  belt.finish();
  auto s = device().submit(encoder.finish());
  ASSERT_TRUE(s);
  belt.recall(*s);
  // The blocking poll lets the GPU finish, and the recall after it is the one the count relies on.
  ASSERT_TRUE(device().poll(true));
  belt.recall(*s);
  EXPECT_EQ(belt.chunk_count(), 0u);  // the oversized chunk is released, not kept
}

TEST_F(StagingBeltTest, InPlaceWritesAreFilledAfterRecordingAndShareChunks) {
  BufferHandle target = buffer(1024, buffer_usage::COPY_DST | buffer_usage::COPY_SRC);
  BufferHandle out = buffer(1024, buffer_usage::MAP_READ | buffer_usage::COPY_DST);
  StagingBelt belt(device(), 256);
  CommandEncoder encoder = device().create_command_encoder();
  auto a = belt.write_in_place(encoder, target, 0, 128);
  auto b = belt.write_in_place(encoder, target, 640, 128);
  ASSERT_TRUE(a && b);
  ASSERT_EQ(a->size(), 128u);
  ASSERT_EQ(b->size(), 128u);
  EXPECT_EQ(b->data(), a->data() + 128);  // the same chunk, one after the other
  // Filled after both copies were recorded, as callers that pack in place do.
  std::memset(a->data(), 0x11, a->size());
  std::memset(b->data(), 0x22, b->size());
  // Offset 2 is unaligned, and 1020 + 8 ends at 1028, past the 1024-byte target. Neither refusal
  // uses up a chunk: the two good writes fill 256 bytes exactly and the count stays 1.
  EXPECT_FALSE(belt.write_in_place(encoder, target, 2, 4));
  EXPECT_FALSE(belt.write_in_place(encoder, target, 1020, 8));
  encoder.copy_buffer_to_buffer(target, 0, out, 0, 1024);
  belt.finish();
  auto s = device().submit(encoder.finish());
  ASSERT_TRUE(s);
  belt.recall(*s);
  auto bytes = read_buffer(out);
  // The first and last byte of each range are read, 640 + 127 being 767, so a copy that is short
  // or shifted shows up.
  EXPECT_EQ(bytes[0], 0x11);
  EXPECT_EQ(bytes[127], 0x11);
  EXPECT_EQ(bytes[640], 0x22);
  EXPECT_EQ(bytes[767], 0x22);
  EXPECT_EQ(belt.chunk_count(), 1u);
}

}  // namespace
}  // namespace gpu::test

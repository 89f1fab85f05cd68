#include "vorla_framework/media/runtime/capture/frame_pool.hpp"

#include <gtest/gtest.h>

#include "vorla_framework/media/runtime/input/frame.hpp"

namespace vorla_framework::media::runtime::capture {
namespace {

TEST(FramePool, BufferComesBackOnlyWhenTheLastHolderDropsIt) {
  FramePool pool(4);
  auto first = pool.acquire(64);
  ASSERT_EQ(first->size(), 64u);
  const auto* address = first.get();

  // A frame and its copy share the buffer; it stays theirs while either lives.
  input::VideoFrame frame;
  frame.data = input::CpuFrameData{{first}, {16}};
  first.reset();
  input::VideoFrame copy = frame;
  frame = {};
  auto other = pool.acquire(64);
  EXPECT_NE(other.get(), address);
  EXPECT_EQ(pool.idle(), 0u);

  copy = {};
  EXPECT_EQ(pool.idle(), 1u);
  EXPECT_EQ(pool.acquire(64).get(), address);
}

TEST(FramePool, KeepsOnlyBuffersOfTheCurrentSizeUpToItsLimit) {
  FramePool pool(2);
  std::vector<std::shared_ptr<std::vector<std::uint8_t>>> held;
  for (int i = 0; i < 3; ++i) held.push_back(pool.acquire(32));
  held.clear();
  EXPECT_EQ(pool.idle(), 2u);

  // A new size frees the idle buffers and refuses late returns of the old one.
  auto old_size = pool.acquire(32);
  auto big = pool.acquire(128);
  EXPECT_EQ(big->size(), 128u);
  EXPECT_EQ(pool.idle(), 0u);
  old_size.reset();
  EXPECT_EQ(pool.idle(), 0u);
  big.reset();
  EXPECT_EQ(pool.idle(), 1u);
}

TEST(FramePool, FramesMayOutliveThePool) {
  std::shared_ptr<std::vector<std::uint8_t>> kept;
  {
    FramePool pool(1);
    kept = pool.acquire(16);
  }
  (*kept)[15] = 7;  // still valid; freed below without the pool
  kept.reset();
}

}  // namespace
}  // namespace vorla_framework::media::runtime::capture

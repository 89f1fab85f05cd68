/*
 * Checks that a handle is an index plus a generation, and that the pool uses the generation to
 * turn away a handle whose slot has been emptied or reused.
 */
#include "gpu/detail/handle_pool.hpp"

#include "base/testing/expect_panic.hpp"

#include <gtest/gtest.h>

#include <string>

namespace gpu {
namespace {

TEST(HandleTest, NullIsZeroAndPacksIndexAndGeneration) {
  BufferHandle null;
  EXPECT_TRUE(null.is_null());
  EXPECT_FALSE(static_cast<bool>(null));
  auto h = BufferHandle::make(5, 3);
  EXPECT_EQ(h.index(), 5u);
  EXPECT_EQ(h.generation(), 3u);
  EXPECT_NE(h, BufferHandle::make(5, 4));
}

TEST(HandlePoolTest, ReusedSlotGetsANewGeneration) {
  detail::HandlePool<BufferHandle, std::string> pool;
  auto a = pool.insert("a");
  EXPECT_EQ(pool.get(a), "a");
  EXPECT_EQ(pool.take(a), "a");
  auto b = pool.insert("b");
  EXPECT_EQ(b.index(), a.index());
  EXPECT_NE(b, a);
  // Both handles name the same slot, so comparing the index alone would let a read "b".
  EXPECT_FALSE(pool.contains(a));
  EXPECT_TRUE(pool.contains(b));
  EXPECT_EQ(pool.find(a), nullptr);
  EXPECT_EQ(pool.size(), 1u);
}

TEST(HandlePoolTest, StaleAndNullLookupsAreBrokenContracts) {
  detail::HandlePool<BufferHandle, int> pool;
  auto a = pool.insert(1);
  (void)pool.take(a);
  QUON_EXPECT_PANIC((void)pool.get(a), "gpu handle used after destroy");
  QUON_EXPECT_PANIC((void)pool.get(BufferHandle{}), "gpu handle is null");
  // Index 40 was never handed out, since the pool has held one value; it panics with the same
  // message as a destroyed handle.
  QUON_EXPECT_PANIC((void)pool.get(BufferHandle::make(40, 0)), "gpu handle used after destroy");
}

}  // namespace
}  // namespace gpu

// Secret buffers are zero when their storage is freed, and the Base64 form
// of sealed values round-trips and refuses malformed text.
#include "quon_engine/resources/crypto/secret.hpp"

#include <gtest/gtest.h>

#include <algorithm>

namespace quon_engine::resources::crypto {
namespace {

// Counts the blocks freed and those that still held a non-zero byte.
struct Frees {
  int blocks = 0;
  int dirty = 0;
};
Frees& frees() {
  static Frees tally;  // the upstream is stateless: its tally lives here
  return tally;
}

template <class T>
struct CountingUpstream {
  using value_type = T;
  CountingUpstream() = default;
  template <class U>
  CountingUpstream(const CountingUpstream<U>&) {}  // NOLINT(implicit)
  T* allocate(std::size_t n) { return std::allocator<T>{}.allocate(n); }
  void deallocate(T* p, std::size_t n) {
    ++frees().blocks;
    const auto* b = reinterpret_cast<const std::uint8_t*>(p);
    if (std::any_of(b, b + n * sizeof(T), [](std::uint8_t x) { return x != 0; })) ++frees().dirty;
    std::allocator<T>{}.deallocate(p, n);
  }
  template <class U>
  bool operator==(const CountingUpstream<U>&) const {
    return true;
  }
};

using Counted = std::vector<std::uint8_t, WipingAllocator<std::uint8_t, CountingUpstream<std::uint8_t>>>;

TEST(SecretBytes, EveryFreedBlockIsZero) {
  frees() = {};
  {
    Counted a;
    for (int i = 0; i < 1000; ++i) a.push_back(static_cast<std::uint8_t>(i | 1));  // grows: old blocks freed
    Counted b = a;                                                                  // a copy
    Counted c = std::move(b);
    c.resize(10);
    c.shrink_to_fit();
    a.clear();
    a.shrink_to_fit();
  }
  EXPECT_GT(frees().blocks, 5);
  EXPECT_EQ(frees().dirty, 0);
}

TEST(Base64, RoundTripAndRefusals) {
  const std::pair<std::string, std::string> known[] = {
      {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foob", "Zm9vYg=="}, {"\xff\xfe", "//4="},
  };
  for (const auto& [plain, text] : known) {
    const auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(plain.data()), plain.size());
    EXPECT_EQ(base64_encode(bytes), text);
    auto back = base64_decode(text);
    ASSERT_TRUE(back) << text;
    EXPECT_EQ(std::string(back->begin(), back->end()), plain);
  }
  for (const char* bad : {"Zg", "Zg=", "Z===", "Zh==", "Zm9=", "Zm8=Zm8=", "Zm 9", "Zm9-", "Zm9_", "====", "Zg==\n"}) {
    EXPECT_FALSE(base64_decode(bad)) << bad;
  }
}

}  // namespace
}  // namespace quon_engine::resources::crypto

// Secret buffers, and the record buffers that may hold secrets, are zero
// when their storage is freed, and the Base64 form of sealed values
// round-trips and refuses malformed text.
#include "quon_engine/resources/crypto/secret.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <functional>

#include "ecs/ecs.hpp"
#include "fenk_protocol/entity/state.hpp"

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

// Record buffers through a counting upstream: the blocks allocated and freed
// while a test watches, and the freed ones that still held a non-zero byte.
struct RecordBlocks {
  std::atomic<int> allocated{0}, freed{0}, dirty{0};
};
RecordBlocks& record_blocks() {
  static RecordBlocks tally;
  return tally;
}
void* counted_allocate(std::size_t bytes) {
  ++record_blocks().allocated;
  return std::malloc(bytes);
}
void counted_deallocate(void* block, std::size_t bytes) noexcept {
  ++record_blocks().freed;
  const auto* b = static_cast<const std::uint8_t*>(block);
  if (std::any_of(b, b + bytes, [](std::uint8_t x) { return x != 0; })) ++record_blocks().dirty;
  std::free(block);
}

// Writes a secret into a fresh record, writes another while a second holder
// shares the buffer (the write copies it; the old buffer stays with that
// holder), then drops both.
template <class R>
std::function<void()> write_shared(void (*write)(R&, std::uint8_t)) {
  return [write] {
    R record = R::default_();
    write(record, 0xa5);
    {
      const R held = record;
      write(record, 0x5a);
    }
  };
}

template <std::size_t N>
std::array<std::uint8_t, N> filled(std::uint8_t b) {
  std::array<std::uint8_t, N> a;
  a.fill(b);
  return a;
}
template <std::size_t N>
fenk_protocol::entity::primitives::string::FixedString<N> digits(std::uint8_t b) {
  return fenk_protocol::entity::primitives::string::FixedString<N>::from_str_or_empty(b == 0xa5 ? "123456" : "654321");
}

// Every record that holds key material, a typed code or a PIN leaves only
// zeroed blocks behind, the copies its writes make included: counted where
// the blocks go back to the allocator, so no path that frees one is missed.
TEST(SecretBytes, EveryFreedBufferOfASecretRecordIsZero) {
  namespace st = fenk_protocol::entity::state;
  using fenk_protocol::entity::primitives::SharedBytes;
  const std::pair<const char*, std::function<void()>> cases[] = {
      {"sign-up key seeds", write_shared<st::app::signup::SignupState>([](auto& r, std::uint8_t b) {
         r.set_identity_seed(filled<32>(b));
         r.set_device_signing_seed(filled<32>(b));
         r.set_device_kem_seed(filled<64>(b));
         r.set_account_encryption_seed(filled<64>(b));
       })},
      {"typed sign-up code",
       write_shared<st::view::signup::SignupView>([](auto& r, std::uint8_t b) { r.set_otp_text(digits<8>(b)); })},
      {"new PIN and its confirmation", write_shared<st::view::auth::pin::SetupPinView>([](auto& r, std::uint8_t b) {
         r.set_pin(digits<16>(b));
         r.set_confirm(digits<16>(b));
       })},
      {"unlock PIN",
       write_shared<st::view::auth::unlock::UnlockView>([](auto& r, std::uint8_t b) { r.set_pin(digits<16>(b)); })},
      {"sign-up seeds held by the world while a copy shares them", [] {
         ecs::World world;
         const ecs::Entity e = world.spawn(st::app::signup::SignupState::default_());
         world.get_mut<st::app::signup::SignupState>(e)->set_identity_seed(filled<32>(0xa5));
         {
           const st::app::signup::SignupState held = *world.get<st::app::signup::SignupState>(e);
           world.get_mut<st::app::signup::SignupState>(e)->set_identity_seed(filled<32>(0x5a));
         }
         world.despawn(e);
       }},
      {"a buffer grown in place", [] {
         SharedBytes bytes = SharedBytes::copy_of(filled<32>(0xa5));
         for (int i = 0; i < 8; ++i) bytes.append_unique(filled<64>(0x5a));  // each growth frees the old block
       }},
  };
  for (const auto& [name, run] : cases) {
    auto& tally = record_blocks();
    tally.allocated = 0;
    tally.freed = 0;
    tally.dirty = 0;
    SharedBytes::use_upstream({&counted_allocate, &counted_deallocate});
    run();
    SharedBytes::use_upstream({});
    EXPECT_GE(tally.freed.load(), 2) << name;
    EXPECT_EQ(tally.freed.load(), tally.allocated.load()) << name << ": every block went back through the counter";
    EXPECT_EQ(tally.dirty.load(), 0) << name;
  }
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

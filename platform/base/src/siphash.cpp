/*
 * Hashes a buffer in 8-byte words through one template, whose parameters set the rounds per word
 * and at the end; the public functions only choose those counts and the key.
 */
#include "base/siphash.hpp"

namespace base {

namespace {

// `b` must lie in 1 to 63: a shift by 64 is undefined.
inline uint64_t rotl(uint64_t x, int b) { return (x << b) | (x >> (64 - b)); }

struct SipState {
  uint64_t v0, v1, v2, v3;
  void round() {
    v0 += v1;
    v1 = rotl(v1, 13);
    v1 ^= v0;
    v0 = rotl(v0, 32);
    v2 += v3;
    v3 = rotl(v3, 16);
    v3 ^= v2;
    v0 += v3;
    v3 = rotl(v3, 21);
    v3 ^= v0;
    v2 += v1;
    v1 = rotl(v1, 17);
    v1 ^= v2;
    v2 = rotl(v2, 32);
  }
};

template <int C, int D>
uint64_t siphash(const void* data, size_t len, uint64_t k0, uint64_t k1) {
  SipState s{k0 ^ 0x736f6d6570736575ull, k1 ^ 0x646f72616e646f6dull, k0 ^ 0x6c7967656e657261ull,
             k1 ^ 0x7465646279746573ull};
  const auto* p = static_cast<const unsigned char*>(data);
  const size_t full = len / 8 * 8;
  for (size_t i = 0; i < full; i += 8) {
    uint64_t m = 0;
    // Assembling from the highest byte down gives the same word on any host and needs no
    // alignment.
    for (int b = 7; b >= 0; --b) m = (m << 8) | p[i + static_cast<size_t>(b)];
    s.v3 ^= m;
    for (int r = 0; r < C; ++r) s.round();
    s.v0 ^= m;
  }
  // The top byte holds the length modulo 256, and the 0 to 7 leftover bytes fill the word from the
  // bottom. With `len` 10, p[8] and p[9] go to shifts 0 and 8.
  uint64_t last = static_cast<uint64_t>(len & 0xff) << 56;
  for (size_t i = full; i < len; ++i) last |= static_cast<uint64_t>(p[i]) << (8 * (i - full));
  s.v3 ^= last;
  for (int r = 0; r < C; ++r) s.round();
  s.v0 ^= last;
  s.v2 ^= 0xff;
  for (int r = 0; r < D; ++r) s.round();
  return s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
}

}  // namespace

uint64_t siphash13(const void* data, size_t len) { return siphash<1, 3>(data, len, 0, 0); }
uint64_t siphash24(const void* data, size_t len, uint64_t k0, uint64_t k1) { return siphash<2, 4>(data, len, k0, k1); }

}  // namespace base

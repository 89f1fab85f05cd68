/*
 * Checks the ML-KEM polynomial code against slow references built from plain integer arithmetic:
 * mod_q for single values and schoolbook for products in the ring. The field tests compare
 * reductions and compression with their formulas, and the NTT tests run the whole chain from
 * forward transform to canonical coefficients before comparing. The encoding and sampling tests
 * use hand-worked bytes, round trips and repeated calls. Random inputs come from fixed seeds, so a
 * failure can be repeated.
 */
#include "crypto/mlkem/poly.hpp"

#include "crypto/keccak.hpp"

#include <gtest/gtest.h>

#include <random>

namespace vorla_framework::crypto::detail::mlkem {
namespace {

// The % operator keeps the sign of its left operand, so a negative remainder is lifted by Q: -1
// becomes Q - 1. This gives one representative in 0..Q-1 to compare by.
int mod_q(long long v) {
  const long long r = v % Q;
  return static_cast<int>(r < 0 ? r + Q : r);
}

// Both bounds are inclusive, and they must fit in int16 because each draw is narrowed to it.
Poly random_poly(std::mt19937& rng, int low, int high) {
  std::uniform_int_distribution<int> dist(low, high);
  Poly p;
  for (auto& c : p.c) c = static_cast<std::int16_t>(dist(rng));
  return p;
}

Poly filled(int value) {
  Poly p;
  p.c.fill(static_cast<std::int16_t>(value));
  return p;
}

// a * b in Z_q[X]/(X^256 + 1), the slow way.
std::array<int, N> schoolbook(const Poly& a, const Poly& b) {
  // The sums need 64 bits: 256 products of 3328 * 3328 reach 2,835,349,504, which is past the
  // int32 range.
  std::array<long long, N> acc{};
  for (int i = 0; i < N; ++i) {
    for (int j = 0; j < N; ++j) {
      const long long p = static_cast<long long>(a.c[i]) * b.c[j];
      if (i + j < N) acc[i + j] += p; else acc[i + j - N] -= p;  // X^256 = -1
    }
  }
  std::array<int, N> out;
  for (int i = 0; i < N; ++i) out[i] = mod_q(acc[i]);
  return out;
}

TEST(MlKemField, BarrettAndCanonicalCoverEveryInt16) {
  // The counter is an int because an int16 could never exceed 32767 and the loop would not end.
  for (int a = -32768; a <= 32767; ++a) {
    const auto x = static_cast<std::int16_t>(a);
    const int r = barrett_reduce(x);
    ASSERT_EQ(mod_q(r), mod_q(a)) << a;
    // Congruence alone would accept the input returned unchanged, so the size is checked too: the
    // result is centred, within -1664..1664.
    ASSERT_LE(std::abs(r), (Q - 1) / 2) << a;
    const int c = to_canonical(x);
    ASSERT_EQ(c, mod_q(a)) << a;
  }
}

TEST(MlKemField, MontgomeryReduceOverItsWholeRange) {
  // The bound is 3329 * 32768 = 109,084,672 and both ends are excluded. The loop samples this
  // range in steps of 997.
  constexpr long long LIMIT = static_cast<long long>(Q) << 15;
  for (long long a = -LIMIT + 1; a < LIMIT; a += 997) {
    const int r = montgomery_reduce(static_cast<std::int32_t>(a));
    ASSERT_LT(std::abs(r), Q) << a;
    // The reduction divides by 2^16 modulo Q. Multiplying the result by 65536 undoes that without
    // needing an inverse.
    ASSERT_EQ(mod_q(static_cast<long long>(r) * 65536), mod_q(a)) << a;
  }
}

TEST(MlKemField, CompressAndDecompressMatchTheirDefinitions) {
  for (const int d : {1, 4, 5, 10, 11}) {
    SCOPED_TRACE(d);
    const long long two_d = 1LL << d;
    // For d = 1, x = 832 gives 6657 / 6658 = 0 and x = 833 gives 6661 / 6658 = 1. At x = 2497 the
    // quotient is 2, which the modulus wraps back to 0.
    for (int x = 0; x < Q; ++x) {
      // round(2^d x / q) mod 2^d, rounding half up.
      const long long expected = ((2 * two_d * x + Q) / (2 * Q)) % two_d;
      ASSERT_EQ(compress(static_cast<std::uint16_t>(x), d), expected) << x;
      // Decompress(Compress(x)) stays within round(q / 2^(d+1)) of x.
      const int back = decompress(static_cast<std::uint16_t>(expected), d);
      int error = std::abs(back - x);
      // Distance is measured around the ring. For d = 1, x = 3328 compresses to 0 and comes back
      // as 0, which is 1 away and not 3328.
      error = std::min(error, Q - error);
      ASSERT_LE(error, (Q + two_d) / (2 * two_d)) << x;
    }
    for (long long y = 0; y < two_d; ++y) {
      const long long expected = (2 * Q * y + two_d) / (2 * two_d);  // round(q y / 2^d)
      ASSERT_EQ(decompress(static_cast<std::uint16_t>(y), d), expected) << y;
    }
  }
}

TEST(MlKemNtt, ProductsMatchSchoolbookMultiplication) {
  std::mt19937 rng(203);
  struct Case {
    const char* name;
    Poly a, b;
  };
  const Case cases[] = {
      {"random canonical", random_poly(rng, 0, Q - 1), random_poly(rng, 0, Q - 1)},
      {"noise times canonical", random_poly(rng, -2, 2), random_poly(rng, 0, Q - 1)},
      {"largest values", filled(Q - 1), filled(Q - 1)},
      {"most negative values", filled(-(Q - 1)), filled(Q - 1)},
      {"one times x", [] { Poly p = filled(0); p.c[0] = 1; return p; }(),
       [] { Poly p = filled(0); p.c[1] = 1; return p; }()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The transforms work in place, so copies are used and c.a and c.b stay as they were for
    // schoolbook.
    Poly a_hat = c.a, b_hat = c.b;
    ntt(a_hat);
    ntt(b_hat);
    // basemul_acc adds to its target, so r has to start at zero.
    Poly r = filled(0);
    basemul_acc(r, a_hat, b_hat);
    poly_reduce(r);
    inv_ntt_of_product(r);
    // schoolbook returns values in 0..Q-1, so r must be canonical before an exact comparison.
    poly_canonical(r);
    const auto expected = schoolbook(c.a, c.b);
    for (int i = 0; i < N; ++i) ASSERT_EQ(r.c[i], expected[i]) << "coefficient " << i;
  }
}

TEST(MlKemNtt, SumOfThreeExtremeProductsStaysExact) {
  // The KEM sums k = 3 products before it reduces; with every coefficient
  // at the edge of its range this is where an int16 overflow would show.
  const Poly a = filled(Q - 1), b = filled(-(Q - 1) / 2);
  Poly a_hat = a, b_hat = b;
  ntt(a_hat);
  ntt(b_hat);
  Poly r = filled(0);
  // The three products are added with no reduction in between, which is the case under test.
  for (int k = 0; k < 3; ++k) basemul_acc(r, a_hat, b_hat);
  poly_reduce(r);
  inv_ntt_of_product(r);
  poly_canonical(r);
  const auto one = schoolbook(a, b);
  // one[i] is already reduced, but three times it can reach 9984, so it is reduced again.
  for (int i = 0; i < N; ++i) ASSERT_EQ(r.c[i], mod_q(3LL * one[i])) << i;
}

TEST(MlKemEncoding, BitOrderIsLeastSignificantFirst) {
  Poly p = filled(0);
  p.c[0] = 0x123;
  p.c[1] = 0x456;
  std::array<std::uint8_t, POLY_BYTES_12> b12;
  encode12(p, b12);
  // Two 12-bit values fill three bytes. The middle byte holds the top digit of 0x123 in its low
  // half and the bottom digit of 0x456 in its high half, hence 0x61.
  EXPECT_EQ(b12[0], 0x23);
  EXPECT_EQ(b12[1], 0x61);
  EXPECT_EQ(b12[2], 0x45);

  Poly bits = filled(0);
  bits.c[0] = 1665;  // Compress_1 gives 1
  bits.c[9] = 1665;
  std::array<std::uint8_t, POLY_BYTES_1> b1;
  compress_encode1(bits, b1);
  // One bit is stored per coefficient, so coefficient 9 lands in byte 1, bit 1, which is 0x02.
  EXPECT_EQ(b1[0], 0x01);
  EXPECT_EQ(b1[1], 0x02);
}

TEST(MlKemEncoding, EncodingsRoundTrip) {
  std::mt19937 rng(7);
  const Poly p = random_poly(rng, 0, Q - 1);

  std::array<std::uint8_t, POLY_BYTES_12> b12;
  encode12(p, b12);
  Poly back;
  EXPECT_TRUE(decode12(b12, back));
  EXPECT_EQ(back.c, p.c);
  b12[0] = 0xff;
  // Only the low half of this byte belongs to the first value; the high half is part of the second
  // and is kept.
  b12[1] |= 0x0f;  // first value 4095, past q
  EXPECT_FALSE(decode12(b12, back));
  // A rejected decode still writes its output, reduced by Q: 4095 - 3329 = 766.
  EXPECT_EQ(back.c[0], 4095 - Q);

  // Compression loses bits, so the decoded value is compared with decompress(compress(x)) and not
  // with x. The array passed as bytes supplies the fixed span length for decode.
  auto check = [&](int d, auto encode, auto decode, auto bytes) {
    SCOPED_TRACE(d);
    encode(p, bytes);
    Poly out;
    decode(std::span<const std::uint8_t, std::tuple_size_v<decltype(bytes)>>(bytes), out);
    for (int i = 0; i < N; ++i) {
      ASSERT_EQ(out.c[i], decompress(compress(static_cast<std::uint16_t>(p.c[i]), d), d)) << i;
    }
  };
  check(10, compress_encode10, decode_decompress10, std::array<std::uint8_t, POLY_BYTES_10>{});
  check(4, compress_encode4, decode_decompress4, std::array<std::uint8_t, POLY_BYTES_4>{});
  check(1, compress_encode1, decode_decompress1, std::array<std::uint8_t, POLY_BYTES_1>{});
}

TEST(MlKemSampling, CenteredBinomialTakesBitPairs) {
  struct Case {
    std::uint8_t first_byte;
    int c0, c1;
  };
  // Bits 0-1 add to x, bits 2-3 to y, coefficient 0 = x - y; bits 4-7 the same
  // for coefficient 1.
  const Case cases[] = {{0x00, 0, 0}, {0x03, 2, 0}, {0x0c, -2, 0}, {0x05, 0, 0},
                        {0x01, 1, 0}, {0x30, 0, 2}, {0xc0, 0, -2}, {0xff, 0, 0}};
  for (const auto& c : cases) {
    // 256 coefficients at 4 bits each take 128 bytes. In the table, 0x05 sets one bit in each
    // pair, so coefficient 0 is 1 - 1 = 0.
    std::array<std::uint8_t, 128> bytes{};
    bytes[0] = c.first_byte;
    Poly out;
    sample_cbd2(bytes, out);
    EXPECT_EQ(out.c[0], c.c0) << int(c.first_byte);
    EXPECT_EQ(out.c[1], c.c1) << int(c.first_byte);
    for (int i = 2; i < N; ++i) ASSERT_EQ(out.c[i], 0);
  }
}

TEST(MlKemSampling, UniformSamplerGivesReducedDeterministicValues) {
  Keccak keccak;
  std::array<std::uint8_t, 32> rho{};
  rho[0] = 1;
  Poly a, b, other;
  // The same Keccak object serves all three calls, so equal results for a and b also show that
  // state left by an earlier call does not leak into the next. Swapping the two indices must give
  // another polynomial.
  ASSERT_TRUE(sample_ntt(keccak, rho, 0, 1, a));
  ASSERT_TRUE(sample_ntt(keccak, rho, 0, 1, b));
  ASSERT_TRUE(sample_ntt(keccak, rho, 1, 0, other));
  EXPECT_EQ(a.c, b.c);
  EXPECT_NE(a.c, other.c);
  for (auto c : a.c) ASSERT_TRUE(c >= 0 && c < Q);
}

}  // namespace
}  // namespace vorla_framework::crypto::detail::mlkem

#pragma once
// Polynomial arithmetic of ML-KEM (FIPS 203 sections 4.2 and 4.3): the ring
// Z_q[X]/(X^256 + 1) with q = 3329, its number-theoretic transform, sampling
// and byte encodings. Internal to the crypto module.
//
// Coefficients are int16 in Montgomery arithmetic (R = 2^16). Each function
// states the range it accepts and the range it leaves; the bounds are chosen
// so that no intermediate leaves int16 and no reduction is skipped.
// Nothing here branches on or indexes by coefficient values, except
// sample_ntt, whose input (rho) is public.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace vorla_framework::crypto::detail {
class Keccak;
}

namespace vorla_framework::crypto::detail::mlkem {

inline constexpr int N = 256;
inline constexpr std::int16_t Q = 3329;

struct Poly {
  std::array<std::int16_t, N> c;
};

// ---- field arithmetic -------------------------------------------------

// q^-1 mod 2^16, for Montgomery reduction.
inline constexpr std::uint32_t QINV = 62209;
static_assert((static_cast<std::uint32_t>(Q) * QINV) % 65536u == 1u);

// The four below run in every inner loop, so they are inline here.

// a * 2^-16 mod q for |a| < q * 2^15; the result lies in (-q, q).
inline std::int16_t montgomery_reduce(std::int32_t a) noexcept {
  // t = a * q^-1 mod 2^16, taken as a signed 16-bit value; a - t q is then a
  // multiple of 2^16 and the shift is exact.
  const auto t = static_cast<std::int16_t>(
      static_cast<std::uint16_t>(static_cast<std::uint32_t>(a) * QINV));
  return static_cast<std::int16_t>((a - static_cast<std::int32_t>(t) * Q) >> 16);
}

// a * b * 2^-16 mod q, in (-q, q), for |a * b| < q * 2^15.
inline std::int16_t fqmul(std::int16_t a, std::int16_t b) noexcept {
  return montgomery_reduce(static_cast<std::int32_t>(a) * b);
}

// The representative of a mod q in [-(q-1)/2, (q-1)/2], for any int16.
inline std::int16_t barrett_reduce(std::int16_t a) noexcept {
  // v = round(2^26 / q); t = round(a v / 2^26) is the nearest multiple count.
  constexpr std::int32_t V = ((1 << 26) + Q / 2) / Q;
  const std::int32_t t = (V * a + (1 << 25)) >> 26;
  return static_cast<std::int16_t>(a - t * Q);
}

// The representative of a mod q in [0, q), for any int16.
inline std::int16_t to_canonical(std::int16_t a) noexcept {
  const std::int16_t r = barrett_reduce(a);
  // Adds q exactly when r is negative, with a mask instead of a branch.
  return static_cast<std::int16_t>(r + ((r >> 15) & Q));
}

// floor(n / q) = (n * M) >> 40 for every n < 2^40 / (M q - 2^40), far above
// the largest dividend compress forms ((q - 1) << 11 | q / 2 < 2^23).
inline constexpr std::uint64_t DIV_Q_MUL = ((std::uint64_t{1} << 40) + Q - 1) / Q;
static_assert((DIV_Q_MUL * Q - (std::uint64_t{1} << 40)) * (std::uint64_t{1} << 23) <
              (std::uint64_t{1} << 40));

// Compress_d and Decompress_d of FIPS 203 (4.7, 4.8) for 1 <= d <= 11,
// computed with a multiplication in place of a division by q, whose time
// would depend on the value. compress takes x in [0, q).
inline std::uint16_t compress(std::uint16_t x, int d) noexcept {
  // round(2^d x / q) = floor((2^d x + (q - 1) / 2) / q), q being odd.
  const std::uint64_t n = (static_cast<std::uint64_t>(x) << d) + (Q - 1) / 2;
  const std::uint64_t quotient = (n * DIV_Q_MUL) >> 40;
  return static_cast<std::uint16_t>(quotient & ((1u << d) - 1));
}

inline std::uint16_t decompress(std::uint16_t y, int d) noexcept {
  return static_cast<std::uint16_t>((static_cast<std::uint32_t>(y) * Q + (1u << (d - 1))) >> d);
}

// ---- whole polynomials ------------------------------------------------

void poly_reduce(Poly& p) noexcept;     // every coefficient to [-(q-1)/2, (q-1)/2]
void poly_canonical(Poly& p) noexcept;  // every coefficient to [0, q)
void poly_add(Poly& r, const Poly& a) noexcept;  // r += a, no reduction
void poly_sub_from(Poly& r, const Poly& a) noexcept;  // r = a - r, no reduction
void poly_to_mont(Poly& p) noexcept;    // p * 2^16 mod q; input any, output (-q, q)

// NTT (algorithm 9). Input coefficients in (-q, q); output reduced to
// [-(q-1)/2, (q-1)/2], in bit-reversed order.
void ntt(Poly& p) noexcept;

// The inverse of ntt (algorithm 10) applied to a sum of basemul_acc
// products, which carry a factor 2^-16: the final scaling by 128^-1 also
// removes it. Input reduced to [-(q-1)/2, (q-1)/2]; output in (-q, q), in
// normal order and normal (not Montgomery) form.
void inv_ntt_of_product(Poly& p) noexcept;

// r += a * b in the NTT domain (algorithms 11, 12), each product times
// 2^-16. Inputs in (-q, q); every added term lies in (-2q, 2q), so up to
// four products may be summed before poly_reduce.
void basemul_acc(Poly& r, const Poly& a, const Poly& b) noexcept;

// ---- sampling ---------------------------------------------------------

// SampleNTT (algorithm 7) from the SHAKE128 stream of rho || j || i.
// Output in [0, q). Returns false only when the hash failed or the stream
// ran past its cap, which for SHAKE128 output does not happen in practice.
bool sample_ntt(Keccak& keccak, std::span<const std::uint8_t, 32> rho, std::uint8_t j,
                std::uint8_t i, Poly& out) noexcept;

// SamplePolyCBD_2 (algorithm 8) of 128 bytes; output in [-2, 2].
void sample_cbd2(std::span<const std::uint8_t, 128> bytes, Poly& out) noexcept;

// ---- byte encodings (algorithms 5, 6) --------------------------------

inline constexpr std::size_t POLY_BYTES_12 = 384;
inline constexpr std::size_t POLY_BYTES_10 = 320;
inline constexpr std::size_t POLY_BYTES_4 = 128;
inline constexpr std::size_t POLY_BYTES_1 = 32;

// ByteEncode_12 of coefficients in [0, q).
void encode12(const Poly& p, std::span<std::uint8_t, POLY_BYTES_12> out) noexcept;
// ByteDecode_12; returns false when a value is q or more (an encapsulation
// key that fails the modulus check of FIPS 203 section 7.2). The output then
// holds the values reduced mod q, as ByteDecode_12 defines them.
bool decode12(std::span<const std::uint8_t, POLY_BYTES_12> in, Poly& out) noexcept;

// ByteEncode_d(Compress_d(p)) for coefficients in [0, q), and
// Decompress_d(ByteDecode_d(in)) with output in [0, q), for d = 10, 4, 1.
void compress_encode10(const Poly& p, std::span<std::uint8_t, POLY_BYTES_10> out) noexcept;
void decode_decompress10(std::span<const std::uint8_t, POLY_BYTES_10> in, Poly& out) noexcept;
void compress_encode4(const Poly& p, std::span<std::uint8_t, POLY_BYTES_4> out) noexcept;
void decode_decompress4(std::span<const std::uint8_t, POLY_BYTES_4> in, Poly& out) noexcept;
void compress_encode1(const Poly& p, std::span<std::uint8_t, POLY_BYTES_1> out) noexcept;
void decode_decompress1(std::span<const std::uint8_t, POLY_BYTES_1> in, Poly& out) noexcept;

}  // namespace vorla_framework::crypto::detail::mlkem

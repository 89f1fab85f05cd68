#include "crypto/mlkem/poly.hpp"

#include "crypto/detail.hpp"
#include "crypto/keccak.hpp"

namespace vorla_framework::crypto::detail::mlkem {

namespace {

// ---- constants, derived here rather than copied as tables ------------

constexpr std::int64_t Q64 = Q;
constexpr std::int64_t R_MOD_Q = (std::int64_t{1} << 16) % Q64;  // 2^16 mod q = 2285

constexpr std::int64_t pow_mod(std::int64_t base, unsigned exponent) {
  std::int64_t result = 1;
  base %= Q64;
  while (exponent != 0) {
    if ((exponent & 1u) != 0) result = result * base % Q64;
    base = base * base % Q64;
    exponent >>= 1;
  }
  return result;
}

constexpr unsigned bit_rev7(unsigned i) {
  unsigned r = 0;
  for (int b = 0; b < 7; ++b) r |= ((i >> b) & 1u) << (6 - b);
  return r;
}

// The representative of v (in [0, q)) in [-(q-1)/2, (q-1)/2], so that
// products with it stay far inside fqmul's bound.
constexpr std::int16_t centred(std::int64_t v) {
  v %= Q64;
  if (v < 0) v += Q64;
  return static_cast<std::int16_t>(v > Q64 / 2 ? v - Q64 : v);
}

constexpr std::int16_t to_mont_constant(std::int64_t v) { return centred(v * R_MOD_Q); }

// zeta = 17, the primitive 256th root of unity mod q. ZETAS[i] is
// 17^BitRev7(i) in Montgomery form (algorithms 9 and 10).
constexpr std::array<std::int16_t, 128> make_zetas() {
  std::array<std::int16_t, 128> z{};
  for (unsigned i = 0; i < 128; ++i) z[i] = to_mont_constant(pow_mod(17, bit_rev7(i)));
  return z;
}

// GAMMAS[i] is 17^(2 BitRev7(i) + 1) in Montgomery form (algorithm 11).
constexpr std::array<std::int16_t, 128> make_gammas() {
  std::array<std::int16_t, 128> g{};
  for (unsigned i = 0; i < 128; ++i) g[i] = to_mont_constant(pow_mod(17, 2 * bit_rev7(i) + 1));
  return g;
}

constexpr auto ZETAS = make_zetas();
constexpr auto GAMMAS = make_gammas();

// fqmul by R^2 mod q multiplies by R: the way into Montgomery form.
constexpr std::int16_t R2 = centred(R_MOD_Q * R_MOD_Q);
// 128^-1 = 3303 mod q, times R^2 so that one fqmul also cancels the 2^-16
// that basemul leaves on its products.
constexpr std::int16_t INV_NTT_SCALE = centred(pow_mod(128, Q - 2) * R_MOD_Q % Q64 * R_MOD_Q);

static_assert(pow_mod(17, 128) == Q64 - 1, "17 has order 256 mod q");
static_assert(pow_mod(128, Q - 2) == 3303);

// ---- bit packing (ByteEncode_d / ByteDecode_d) -------------------------
// Bit j of value i is bit i*d + j of the output, least significant first.
// The loops depend only on d, never on the values.

template <int D, std::size_t BYTES>
void pack(const std::array<std::uint16_t, N>& values, std::span<std::uint8_t, BYTES> out) {
  static_assert(BYTES == static_cast<std::size_t>(N) * D / 8);
  std::uint32_t acc = 0;
  int bits = 0;
  std::size_t at = 0;
  for (int i = 0; i < N; ++i) {
    acc |= static_cast<std::uint32_t>(values[i]) << bits;
    bits += D;
    while (bits >= 8) {
      out[at++] = static_cast<std::uint8_t>(acc);
      acc >>= 8;
      bits -= 8;
    }
  }
}

template <int D, std::size_t BYTES>
void unpack(std::span<const std::uint8_t, BYTES> in, std::array<std::uint16_t, N>& values) {
  static_assert(BYTES == static_cast<std::size_t>(N) * D / 8);
  constexpr std::uint32_t MASK = (1u << D) - 1;
  std::uint32_t acc = 0;
  int bits = 0;
  std::size_t at = 0;
  for (int i = 0; i < N; ++i) {
    while (bits < D) {
      acc |= static_cast<std::uint32_t>(in[at++]) << bits;
      bits += 8;
    }
    values[i] = static_cast<std::uint16_t>(acc & MASK);
    acc >>= D;
    bits -= D;
  }
}

template <int D, std::size_t BYTES>
void compress_encode(const Poly& p, std::span<std::uint8_t, BYTES> out) {
  std::array<std::uint16_t, N> values;
  for (int i = 0; i < N; ++i) values[i] = compress(static_cast<std::uint16_t>(p.c[i]), D);
  pack<D>(values, out);
  wipe(std::span(values));  // the message bits pass through here
}

template <int D, std::size_t BYTES>
void decode_decompress(std::span<const std::uint8_t, BYTES> in, Poly& out) {
  std::array<std::uint16_t, N> values;
  unpack<D>(in, values);
  for (int i = 0; i < N; ++i) out.c[i] = static_cast<std::int16_t>(decompress(values[i], D));
  wipe(std::span(values));
}

}  // namespace

// ---- whole polynomials ------------------------------------------------

void poly_reduce(Poly& p) noexcept {
  for (auto& c : p.c) c = barrett_reduce(c);
}

void poly_canonical(Poly& p) noexcept {
  for (auto& c : p.c) c = to_canonical(c);
}

void poly_add(Poly& r, const Poly& a) noexcept {
  for (int i = 0; i < N; ++i) r.c[i] = static_cast<std::int16_t>(r.c[i] + a.c[i]);
}

void poly_sub_from(Poly& r, const Poly& a) noexcept {
  for (int i = 0; i < N; ++i) r.c[i] = static_cast<std::int16_t>(a.c[i] - r.c[i]);
}

void poly_to_mont(Poly& p) noexcept {
  for (auto& c : p.c) c = fqmul(c, R2);
}

void ntt(Poly& p) noexcept {
  // Each layer adds at most q to a coefficient's magnitude: from (-q, q)
  // the seven layers stay within 8q = 26632, inside int16.
  unsigned k = 1;
  for (int len = 128; len >= 2; len >>= 1) {
    for (int start = 0; start < N; start += 2 * len) {
      const std::int16_t zeta = ZETAS[k++];
      for (int j = start; j < start + len; ++j) {
        const std::int16_t t = fqmul(zeta, p.c[j + len]);
        p.c[j + len] = static_cast<std::int16_t>(p.c[j] - t);
        p.c[j] = static_cast<std::int16_t>(p.c[j] + t);
      }
    }
  }
  poly_reduce(p);
}

void inv_ntt_of_product(Poly& p) noexcept {
  // Sums are reduced at once and differences go through fqmul, so every
  // coefficient stays within (-q, q) between layers.
  unsigned k = 127;
  for (int len = 2; len <= 128; len <<= 1) {
    for (int start = 0; start < N; start += 2 * len) {
      const std::int16_t zeta = ZETAS[k--];
      for (int j = start; j < start + len; ++j) {
        const std::int16_t t = p.c[j];
        p.c[j] = barrett_reduce(static_cast<std::int16_t>(t + p.c[j + len]));
        p.c[j + len] = fqmul(zeta, static_cast<std::int16_t>(p.c[j + len] - t));
      }
    }
  }
  for (auto& c : p.c) c = fqmul(c, INV_NTT_SCALE);
}

void basemul_acc(Poly& r, const Poly& a, const Poly& b) noexcept {
  for (int i = 0; i < N / 2; ++i) {
    const std::int16_t a0 = a.c[2 * i], a1 = a.c[2 * i + 1];
    const std::int16_t b0 = b.c[2 * i], b1 = b.c[2 * i + 1];
    const std::int16_t c0 = static_cast<std::int16_t>(fqmul(a0, b0) + fqmul(fqmul(a1, b1), GAMMAS[i]));
    const std::int16_t c1 = static_cast<std::int16_t>(fqmul(a0, b1) + fqmul(a1, b0));
    r.c[2 * i] = static_cast<std::int16_t>(r.c[2 * i] + c0);
    r.c[2 * i + 1] = static_cast<std::int16_t>(r.c[2 * i + 1] + c1);
  }
}

// ---- sampling ---------------------------------------------------------

bool sample_ntt(Keccak& keccak, std::span<const std::uint8_t, 32> rho, std::uint8_t j,
                std::uint8_t i, Poly& out) noexcept {
  // Three SHAKE128 blocks (504 bytes, 336 candidates at an acceptance rate
  // of q / 4096) finish all but about one sampling in a hundred. OpenSSL 3.0
  // squeezes only once per context, so a longer stream is made by hashing
  // again for more output: the first bytes are the same, and parsing goes
  // on where it stopped. 64 blocks give 7168 candidates; needing more has a
  // probability far below 2^-1000.
  constexpr std::size_t BLOCK = 168;
  constexpr std::size_t MAX_BYTES = 64 * BLOCK;
  std::array<std::uint8_t, MAX_BYTES> stream;
  const std::array<std::uint8_t, 2> index{j, i};
  int count = 0;
  std::size_t at = 0;
  for (std::size_t length = 3 * BLOCK; length <= MAX_BYTES; length *= 2) {
    keccak.shake128({rho, index}, std::span(stream.data(), length));
    if (!keccak.ok()) return false;
    for (; at + 3 <= length && count < N; at += 3) {
      const std::uint16_t d1 = static_cast<std::uint16_t>(stream[at] | ((stream[at + 1] & 0x0f) << 8));
      const std::uint16_t d2 = static_cast<std::uint16_t>((stream[at + 1] >> 4) | (stream[at + 2] << 4));
      if (d1 < Q) out.c[count++] = static_cast<std::int16_t>(d1);
      if (d2 < Q && count < N) out.c[count++] = static_cast<std::int16_t>(d2);
    }
    if (count == N) return true;
  }
  return false;
}

void sample_cbd2(std::span<const std::uint8_t, 128> bytes, Poly& out) noexcept {
  // Each 32-bit word holds eight coefficients of four bits: the sum of the
  // first two bits minus the sum of the next two.
  for (int w = 0; w < N / 8; ++w) {
    const std::uint32_t t = static_cast<std::uint32_t>(bytes[4 * w]) |
                            static_cast<std::uint32_t>(bytes[4 * w + 1]) << 8 |
                            static_cast<std::uint32_t>(bytes[4 * w + 2]) << 16 |
                            static_cast<std::uint32_t>(bytes[4 * w + 3]) << 24;
    const std::uint32_t sums = (t & 0x55555555u) + ((t >> 1) & 0x55555555u);
    for (int k = 0; k < 8; ++k) {
      const auto x = static_cast<std::int16_t>((sums >> (4 * k)) & 3u);
      const auto y = static_cast<std::int16_t>((sums >> (4 * k + 2)) & 3u);
      out.c[8 * w + k] = static_cast<std::int16_t>(x - y);
    }
  }
}

// ---- byte encodings ---------------------------------------------------

void encode12(const Poly& p, std::span<std::uint8_t, POLY_BYTES_12> out) noexcept {
  std::array<std::uint16_t, N> values;
  for (int i = 0; i < N; ++i) values[i] = static_cast<std::uint16_t>(p.c[i]);
  pack<12>(values, out);
  wipe(std::span(values));
}

bool decode12(std::span<const std::uint8_t, POLY_BYTES_12> in, Poly& out) noexcept {
  std::array<std::uint16_t, N> values;
  unpack<12>(in, values);
  bool in_range = true;
  for (int i = 0; i < N; ++i) {
    in_range = in_range && values[i] < Q;
    out.c[i] = static_cast<std::int16_t>(values[i] % Q);
  }
  return in_range;
}

void compress_encode10(const Poly& p, std::span<std::uint8_t, POLY_BYTES_10> out) noexcept {
  compress_encode<10>(p, out);
}
void decode_decompress10(std::span<const std::uint8_t, POLY_BYTES_10> in, Poly& out) noexcept {
  decode_decompress<10>(in, out);
}
void compress_encode4(const Poly& p, std::span<std::uint8_t, POLY_BYTES_4> out) noexcept {
  compress_encode<4>(p, out);
}
void decode_decompress4(std::span<const std::uint8_t, POLY_BYTES_4> in, Poly& out) noexcept {
  decode_decompress<4>(in, out);
}
void compress_encode1(const Poly& p, std::span<std::uint8_t, POLY_BYTES_1> out) noexcept {
  compress_encode<1>(p, out);
}
void decode_decompress1(std::span<const std::uint8_t, POLY_BYTES_1> in, Poly& out) noexcept {
  decode_decompress<1>(in, out);
}

}  // namespace vorla_framework::crypto::detail::mlkem

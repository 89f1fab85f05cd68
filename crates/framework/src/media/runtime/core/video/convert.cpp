#include "vorla_framework/media/runtime/core/video/convert.hpp"

#include <algorithm>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define QUON_CONVERT_AVX2 1
#endif

#include "base/check.hpp"

namespace vorla_framework::media::runtime::core::video {

namespace {

using input::PixelFormat;
using input::VideoFrame;

inline std::uint8_t clamp8(int v) { return static_cast<std::uint8_t>(std::clamp(v, 0, 255)); }

// Bytes a plane must hold so that `rows` rows of `row_bytes` at `stride` fit.
inline bool fits(const Plane& p, std::size_t rows, std::size_t row_bytes) {
  if (rows == 0 || row_bytes == 0) return true;
  const std::size_t need = (rows - 1) * p.stride + row_bytes;
  return p.data.size() >= need;
}

// One row of 4:2:0 to packed RGBA/BGRA. Chroma pair k (serving pixels 2k
// and 2k + 1) is u[k * step], v[k * step]: step 1 for planar, 2 for
// interleaved U/V.
template <bool Bgra>
inline void yuv_row(const std::uint8_t* y, const std::uint8_t* u, const std::uint8_t* v, std::size_t step,
                    std::size_t w, std::uint8_t* out) {
  std::size_t j = 0;
#if defined(__SSE2__)
  // Eight pixels at a time, exactly the scalar result in 16-bit lanes: with
  // 298 Y = 256 Y + 42 Y, 409 e = 256 e + 153 e, -208 e = -256 e + 48 e and
  // 516 d = 512 d + 4 d, each (sum) >> 8 splits into whole parts plus a
  // remainder term that stays within 16 bits; the saturating pack clamps.
  const __m128i zero = _mm_setzero_si128();
  const __m128i k128 = _mm_set1_epi16(128);
  const __m128i k42 = _mm_set1_epi16(42);
  const __m128i k153 = _mm_set1_epi16(153);
  const __m128i k48 = _mm_set1_epi16(48);
  const __m128i k100 = _mm_set1_epi16(100);
  const __m128i bias = _mm_set1_epi16(4640);
  const __m128i alpha = _mm_set1_epi8(static_cast<char>(0xFF));
  for (; j + 8 <= w; j += 8) {
    const __m128i y16 = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(y + j)), zero);
    __m128i u16, v16;
    if (step == 2) {
      const __m128i uv = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(u + j)), zero);
      u16 = _mm_shufflehi_epi16(_mm_shufflelo_epi16(uv, _MM_SHUFFLE(2, 2, 0, 0)), _MM_SHUFFLE(2, 2, 0, 0));
      v16 = _mm_shufflehi_epi16(_mm_shufflelo_epi16(uv, _MM_SHUFFLE(3, 3, 1, 1)), _MM_SHUFFLE(3, 3, 1, 1));
    } else {
      std::uint32_t u4, v4;
      std::memcpy(&u4, u + j / 2, 4);
      std::memcpy(&v4, v + j / 2, 4);
      const __m128i uu = _mm_unpacklo_epi8(_mm_cvtsi32_si128(static_cast<int>(u4)), zero);
      const __m128i vv = _mm_unpacklo_epi8(_mm_cvtsi32_si128(static_cast<int>(v4)), zero);
      u16 = _mm_unpacklo_epi16(uu, uu);
      v16 = _mm_unpacklo_epi16(vv, vv);
    }
    const __m128i d = _mm_sub_epi16(u16, k128);
    const __m128i e = _mm_sub_epi16(v16, k128);
    const __m128i ty = _mm_sub_epi16(_mm_mullo_epi16(y16, k42), bias);
    const __m128i r16 = _mm_add_epi16(_mm_add_epi16(y16, e), _mm_srai_epi16(_mm_add_epi16(ty, _mm_mullo_epi16(e, k153)), 8));
    const __m128i g_rem = _mm_sub_epi16(_mm_add_epi16(ty, _mm_mullo_epi16(e, k48)), _mm_mullo_epi16(d, k100));
    const __m128i g16 = _mm_add_epi16(_mm_sub_epi16(y16, e), _mm_srai_epi16(g_rem, 8));
    const __m128i b16 = _mm_add_epi16(_mm_add_epi16(y16, _mm_add_epi16(d, d)),
                                      _mm_srai_epi16(_mm_add_epi16(ty, _mm_slli_epi16(d, 2)), 8));
    const __m128i r = _mm_packus_epi16(r16, r16);
    const __m128i g = _mm_packus_epi16(g16, g16);
    const __m128i b = _mm_packus_epi16(b16, b16);
    const __m128i first = Bgra ? b : r;
    const __m128i third = Bgra ? r : b;
    const __m128i fg = _mm_unpacklo_epi8(first, g);
    const __m128i ta = _mm_unpacklo_epi8(third, alpha);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + j * 4), _mm_unpacklo_epi16(fg, ta));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + j * 4 + 16), _mm_unpackhi_epi16(fg, ta));
  }
#endif
  for (; j < w; j += 2) {
    const std::size_t k = (j / 2) * step;
    const int d = u[k] - 128;
    const int e = v[k] - 128;
    const int r_term = 409 * e - 4640;
    const int g_term = -208 * e - 100 * d - 4640;
    const int b_term = 516 * d - 4640;
    const std::size_t n = j + 1 < w ? 2 : 1;
    for (std::size_t i = 0; i < n; ++i) {
      const int c = 298 * y[j + i];
      const std::uint8_t r = clamp8((c + r_term) >> 8);
      const std::uint8_t g = clamp8((c + g_term) >> 8);
      const std::uint8_t b = clamp8((c + b_term) >> 8);
      std::uint8_t* px = out + (j + i) * 4;
      px[0] = Bgra ? b : r;
      px[1] = g;
      px[2] = Bgra ? r : b;
      px[3] = 255;
    }
  }
}

#if defined(QUON_CONVERT_AVX2)
// The chroma part of the SSE2 sums in `yuv_row`, for sixteen pixels (eight
// pairs, each doubled): whole parts added after the shift, fractional parts
// added before it.
struct ChromaTerms {
  __m256i e, minus_e, d2;  // whole parts of R, G, B
  __m256i rf, gf, bf;      // 153 e, 48 e - 100 d, 4 d
};

// A constant the compiler may not see through: GCC turns a multiplication by
// a known constant into a chain of shifts and adds (five instructions for
// 42), where one multiply is cheaper.
__attribute__((target("avx2"))) inline __m256i opaque16(short k) {
  __m256i v = _mm256_set1_epi16(k);
  asm("" : "+x"(v));
  return v;
}

__attribute__((target("avx2"))) inline void rgb16_avx2(__m256i y16, __m256i k42, const ChromaTerms& c, __m256i& r,
                                                       __m256i& g, __m256i& b) {
  const __m256i ty = _mm256_sub_epi16(_mm256_mullo_epi16(y16, k42), _mm256_set1_epi16(4640));
  r = _mm256_add_epi16(_mm256_add_epi16(y16, c.e), _mm256_srai_epi16(_mm256_add_epi16(ty, c.rf), 8));
  g = _mm256_add_epi16(_mm256_add_epi16(y16, c.minus_e), _mm256_srai_epi16(_mm256_add_epi16(ty, c.gf), 8));
  b = _mm256_add_epi16(_mm256_add_epi16(y16, c.d2), _mm256_srai_epi16(_mm256_add_epi16(ty, c.bf), 8));
}

template <bool Bgra>
__attribute__((target("avx2"))) inline void store32_avx2(__m256i ylo, __m256i yhi, __m256i k42, const ChromaTerms& a,
                                                         const ChromaTerms& b, std::uint8_t* out) {
  __m256i ra, ga, ba, rb, gb, bb;
  rgb16_avx2(ylo, k42, a, ra, ga, ba);
  rgb16_avx2(yhi, k42, b, rb, gb, bb);
  const __m256i alpha = _mm256_set1_epi8(static_cast<char>(0xFF));
  const __m256i r = _mm256_packus_epi16(ra, rb);  // pixels 0-15 | 16-31
  const __m256i g = _mm256_packus_epi16(ga, gb);
  const __m256i bl = _mm256_packus_epi16(ba, bb);
  const __m256i first = Bgra ? bl : r;
  const __m256i third = Bgra ? r : bl;
  const __m256i fg_lo = _mm256_unpacklo_epi8(first, g);  // pixels 0-7 | 16-23
  const __m256i fg_hi = _mm256_unpackhi_epi8(first, g);  // pixels 8-15 | 24-31
  const __m256i ta_lo = _mm256_unpacklo_epi8(third, alpha);
  const __m256i ta_hi = _mm256_unpackhi_epi8(third, alpha);
  const __m256i p0 = _mm256_unpacklo_epi16(fg_lo, ta_lo);  // pixels 0-3 | 16-19
  const __m256i p1 = _mm256_unpackhi_epi16(fg_lo, ta_lo);  // pixels 4-7 | 20-23
  const __m256i p2 = _mm256_unpacklo_epi16(fg_hi, ta_hi);  // pixels 8-11 | 24-27
  const __m256i p3 = _mm256_unpackhi_epi16(fg_hi, ta_hi);  // pixels 12-15 | 28-31
  auto* o = reinterpret_cast<__m256i*>(out);
  _mm256_storeu_si256(o + 0, _mm256_permute2x128_si256(p0, p1, 0x20));
  _mm256_storeu_si256(o + 1, _mm256_permute2x128_si256(p2, p3, 0x20));
  _mm256_storeu_si256(o + 2, _mm256_permute2x128_si256(p0, p1, 0x31));
  _mm256_storeu_si256(o + 3, _mm256_permute2x128_si256(p2, p3, 0x31));
}

// Thirty-two pixels at a time of one or two rows sharing a chroma row (`y1`
// and `out1` null for one), the chroma terms worked out once for both.
// Returns the pixels written per row (a multiple of 32); `yuv_row` does the
// rest.
template <bool Bgra>
__attribute__((target("avx2"))) std::size_t yuv_rows_avx2(const std::uint8_t* y0, const std::uint8_t* y1,
                                                          const std::uint8_t* u, const std::uint8_t* v,
                                                          std::size_t step, std::size_t w, std::uint8_t* out0,
                                                          std::uint8_t* out1) {
  const __m256i low_bytes = _mm256_set1_epi16(0x00FF);
  const __m256i zero = _mm256_setzero_si256();
  const __m256i k128 = _mm256_set1_epi16(128);
  const __m256i k42 = opaque16(42), k48 = opaque16(48), k100 = opaque16(100), k153 = opaque16(153);
  std::size_t j = 0;
  for (; j + 32 <= w; j += 32) {
    // Chroma pairs 0..15 of these pixels, one per 16-bit lane: 0-7 | 8-15.
    __m256i uc, vc;
    if (step == 2) {
      const __m256i uv = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(u + j));
      uc = _mm256_and_si256(uv, low_bytes);
      vc = _mm256_srli_epi16(uv, 8);
    } else {
      uc = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(u + j / 2)));
      vc = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(v + j / 2)));
    }
    const __m256i d = _mm256_sub_epi16(uc, k128);
    const __m256i e = _mm256_sub_epi16(vc, k128);
    const __m256i rf = _mm256_mullo_epi16(e, k153);
    const __m256i gf = _mm256_sub_epi16(_mm256_mullo_epi16(e, k48), _mm256_mullo_epi16(d, k100));
    const __m256i bf = _mm256_slli_epi16(d, 2);
    const __m256i minus_e = _mm256_sub_epi16(zero, e);
    const __m256i d2 = _mm256_add_epi16(d, d);
    // Everything stays inside its 128-bit lane: the low half of each lane
    // serves pixels 0-7 | 16-23, the high half 8-15 | 24-31.
    const ChromaTerms lo{_mm256_unpacklo_epi16(e, e),   _mm256_unpacklo_epi16(minus_e, minus_e),
                         _mm256_unpacklo_epi16(d2, d2), _mm256_unpacklo_epi16(rf, rf),
                         _mm256_unpacklo_epi16(gf, gf), _mm256_unpacklo_epi16(bf, bf)};
    const ChromaTerms hi{_mm256_unpackhi_epi16(e, e),   _mm256_unpackhi_epi16(minus_e, minus_e),
                         _mm256_unpackhi_epi16(d2, d2), _mm256_unpackhi_epi16(rf, rf),
                         _mm256_unpackhi_epi16(gf, gf), _mm256_unpackhi_epi16(bf, bf)};
    const __m256i ya = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(y0 + j));
    store32_avx2<Bgra>(_mm256_unpacklo_epi8(ya, zero), _mm256_unpackhi_epi8(ya, zero), k42, lo, hi, out0 + j * 4);
    if (y1 != nullptr) {
      const __m256i yb = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(y1 + j));
      store32_avx2<Bgra>(_mm256_unpacklo_epi8(yb, zero), _mm256_unpackhi_epi8(yb, zero), k42, lo, hi, out1 + j * 4);
    }
  }
  return j;
}

bool have_avx2() {
  static const bool yes = __builtin_cpu_supports("avx2");
  return yes;
}

// `opaque_bgra` for the whole eight-pixel groups of a row; returns how many
// pixels it wrote.
__attribute__((target("avx2"))) std::size_t opaque_row_avx2(const std::uint8_t* in, std::size_t w, std::uint8_t* out) {
  const __m256i alpha = _mm256_set1_epi32(static_cast<int>(0xFF000000u));
  std::size_t j = 0;
  for (; j + 16 <= w; j += 16) {
    const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + j * 4));
    const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + j * 4 + 32));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + j * 4), _mm256_or_si256(a, alpha));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + j * 4 + 32), _mm256_or_si256(b, alpha));
  }
  for (; j + 8 <= w; j += 8) {
    const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + j * 4));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + j * 4), _mm256_or_si256(a, alpha));
  }
  return j;
}

// The SSE2 sums of `convert_rgba_to_nv12`, eight pixels to a register: each
// step stays inside its 128-bit lane, so each lane computes what the SSE2
// loop computes for its four pixels.
__attribute__((target("avx2"))) inline __m256i rgba_weights(bool red_first, short kb, short kg, short kr) {
  const short k0 = red_first ? kr : kb;
  const short k2 = red_first ? kb : kr;
  return _mm256_setr_epi16(k0, kg, k2, 0, k0, kg, k2, 0, k0, kg, k2, 0, k0, kg, k2, 0);
}

// Adjacent 32-bit sums 0+1 and 2+3 of each lane of two registers.
__attribute__((target("avx2"))) inline __m256i pair_sums_avx2(__m256i m0, __m256i m1) {
  const __m256i s0 = _mm256_add_epi32(m0, _mm256_srli_epi64(m0, 32));
  const __m256i s1 = _mm256_add_epi32(m1, _mm256_srli_epi64(m1, 32));
  return _mm256_castps_si256(
      _mm256_shuffle_ps(_mm256_castsi256_ps(s0), _mm256_castsi256_ps(s1), _MM_SHUFFLE(2, 0, 2, 0)));
}

// Y of eight pixels, four a lane: (77 R + 150 G + 29 B + 128) >> 8.
__attribute__((target("avx2"))) inline __m256i luma8_avx2(__m256i p, __m256i ky) {
  const __m256i zero = _mm256_setzero_si256();
  const __m256i y = pair_sums_avx2(_mm256_madd_epi16(_mm256_unpacklo_epi8(p, zero), ky),
                                   _mm256_madd_epi16(_mm256_unpackhi_epi8(p, zero), ky));
  return _mm256_srai_epi32(_mm256_add_epi32(y, _mm256_set1_epi32(128)), 8);
}

// Rounded 16-bit averages of four 2 x 2 blocks, two a lane.
__attribute__((target("avx2"))) inline __m256i block_averages_avx2(__m256i p, __m256i q) {
  const __m256i zero = _mm256_setzero_si256();
  const __m256i lo = _mm256_add_epi16(_mm256_unpacklo_epi8(p, zero), _mm256_unpacklo_epi8(q, zero));
  const __m256i hi = _mm256_add_epi16(_mm256_unpackhi_epi8(p, zero), _mm256_unpackhi_epi8(q, zero));
  const __m256i s = _mm256_unpacklo_epi64(_mm256_add_epi16(lo, _mm256_srli_si256(lo, 8)),
                                          _mm256_add_epi16(hi, _mm256_srli_si256(hi, 8)));
  return _mm256_srli_epi16(_mm256_add_epi16(s, _mm256_set1_epi16(2)), 2);
}

// [U, V, U, V] of each lane's two blocks: (... >> 8) + 128.
__attribute__((target("avx2"))) inline __m256i chroma4_avx2(__m256i avg, __m256i ku, __m256i kv) {
  const __m256i m_u = _mm256_madd_epi16(avg, ku);
  const __m256i m_v = _mm256_madd_epi16(avg, kv);
  const __m256i k128 = _mm256_set1_epi32(128);
  __m256i u = _mm256_add_epi32(_mm256_srai_epi32(_mm256_add_epi32(m_u, _mm256_srli_epi64(m_u, 32)), 8), k128);
  __m256i v = _mm256_add_epi32(_mm256_srai_epi32(_mm256_add_epi32(m_v, _mm256_srli_epi64(m_v, 32)), 8), k128);
  u = _mm256_shuffle_epi32(u, _MM_SHUFFLE(3, 1, 2, 0));
  v = _mm256_shuffle_epi32(v, _MM_SHUFFLE(3, 1, 2, 0));
  return _mm256_unpacklo_epi32(u, v);
}

// `convert_rgba_to_nv12` for the whole sixteen-pixel groups of rows `a` and
// `b` (one chroma row); one cross-lane permute per store puts the lanes'
// results back in column order. Returns how many columns it wrote.
__attribute__((target("avx2"))) std::size_t rgba_nv12_rows_avx2(const std::uint8_t* a, const std::uint8_t* b,
                                                                  std::size_t w, bool red_first, std::uint8_t* ya,
                                                                  std::uint8_t* yb, std::uint8_t* uv) {
  const __m256i ky = rgba_weights(red_first, 29, 150, 77);
  const __m256i ku = rgba_weights(red_first, 128, -85, -43);
  const __m256i kv = rgba_weights(red_first, -21, -107, 128);
  // Dwords 0, 4, 1, 5, 2, 6, 3, 7: each lane's halves back in column order.
  const __m256i order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
  std::size_t j = 0;
  for (; j + 16 <= w; j += 16) {
    const __m256i a0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(a + j * 4));
    const __m256i a1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(a + j * 4 + 32));
    const __m256i b0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b + j * 4));
    const __m256i b1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b + j * 4 + 32));
    // Bytes of each lane: four Y of row a, four of row a eight columns on,
    // then the same two groups of row b.
    const __m256i y = _mm256_packus_epi16(_mm256_packs_epi32(luma8_avx2(a0, ky), luma8_avx2(a1, ky)),
                                          _mm256_packs_epi32(luma8_avx2(b0, ky), luma8_avx2(b1, ky)));
    const __m256i ys = _mm256_permutevar8x32_epi32(y, order);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(ya + j), _mm256_castsi256_si128(ys));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(yb + j), _mm256_extracti128_si256(ys, 1));
    const __m256i c = _mm256_packs_epi32(chroma4_avx2(block_averages_avx2(a0, b0), ku, kv),
                                         chroma4_avx2(block_averages_avx2(a1, b1), ku, kv));
    const __m256i cs = _mm256_permutevar8x32_epi32(_mm256_packus_epi16(c, c), order);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(uv + j), _mm256_castsi256_si128(cs));
  }
  return j;
}
#endif

// Row `y0` and, unless `y1` is null, the row below it (both of one chroma row)
// through the widest kernel the processor has.
template <bool Bgra>
void convert_rows(const std::uint8_t* y0, const std::uint8_t* y1, const std::uint8_t* u, const std::uint8_t* v,
                  std::size_t step, std::size_t w, std::uint8_t* out0, std::uint8_t* out1) {
  std::size_t done = 0;
#if defined(QUON_CONVERT_AVX2)
  if (have_avx2()) done = yuv_rows_avx2<Bgra>(y0, y1, u, v, step, w, out0, out1);
#endif
  const std::size_t c = (done / 2) * step;
  yuv_row<Bgra>(y0 + done, u + c, v + c, step, w - done, out0 + done * 4);
  if (y1 != nullptr) yuv_row<Bgra>(y1 + done, u + c, v + c, step, w - done, out1 + done * 4);
}

}  // namespace

bool i420_to_rgba(Plane y, Plane u, Plane v, std::uint32_t width, std::uint32_t height, bool bgra,
                  std::span<std::uint8_t> dst) {
  const std::size_t w = width;
  const std::size_t h = height;
  QUON_CHECK(dst.size() >= w * 4 * h, "dst too small for I420 output");
  // An empty picture writes nothing (and its planes may be empty spans).
  if (w == 0 || h == 0) return true;
  const std::size_t ch = (h + 1) / 2;
  const std::size_t cw = (w + 1) / 2;
  if (!fits(y, h, w) || !fits(u, ch, cw) || !fits(v, ch, cw)) return false;
  for (std::size_t i = 0; i < h; i += 2) {
    const std::uint8_t* yr = y.data.data() + i * y.stride;
    const std::uint8_t* yr1 = i + 1 < h ? yr + y.stride : nullptr;
    const std::uint8_t* ur = u.data.data() + (i / 2) * u.stride;
    const std::uint8_t* vr = v.data.data() + (i / 2) * v.stride;
    std::uint8_t* out = dst.data() + i * w * 4;
    if (bgra) {
      convert_rows<true>(yr, yr1, ur, vr, 1, w, out, out + w * 4);
    } else {
      convert_rows<false>(yr, yr1, ur, vr, 1, w, out, out + w * 4);
    }
  }
  return true;
}

bool nv12_to_rgba(Plane y, Plane uv, std::uint32_t width, std::uint32_t height, bool bgra,
                  std::span<std::uint8_t> dst) {
  const std::size_t w = width;
  const std::size_t h = height;
  QUON_CHECK(dst.size() >= w * 4 * h, "dst too small for NV12 output");
  // An empty picture writes nothing (and its planes may be empty spans).
  if (w == 0 || h == 0) return true;
  const std::size_t ch = (h + 1) / 2;
  // The last pair read starts at width - 1 rounded down to even.
  const std::size_t uv_row = w == 0 ? 0 : ((w - 1) & ~std::size_t{1}) + 2;
  if (!fits(y, h, w) || !fits(uv, ch, uv_row)) return false;
  for (std::size_t i = 0; i < h; i += 2) {
    const std::uint8_t* yr = y.data.data() + i * y.stride;
    const std::uint8_t* yr1 = i + 1 < h ? yr + y.stride : nullptr;
    const std::uint8_t* cr = uv.data.data() + (i / 2) * uv.stride;
    std::uint8_t* out = dst.data() + i * w * 4;
    if (bgra) {
      convert_rows<true>(yr, yr1, cr, cr + 1, 2, w, out, out + w * 4);
    } else {
      convert_rows<false>(yr, yr1, cr, cr + 1, 2, w, out, out + w * 4);
    }
  }
  return true;
}

bool yuyv_to_rgba(Plane src, std::uint32_t width, std::uint32_t height, bool bgra, std::span<std::uint8_t> dst) {
  const std::size_t w = width;
  const std::size_t h = height;
  QUON_CHECK(dst.size() >= w * 4 * h, "dst too small for YUYV output");
  if (w == 0 || h == 0) return true;
  // Whole pairs only: the last column of an odd width has no pair of its
  // own and is left as it is.
  const std::size_t pairs = w / 2;
  if (!fits(src, h, pairs * 4)) return false;
  for (std::size_t row = 0; row < h; ++row) {
    const std::uint8_t* in = src.data.data() + row * src.stride;
    std::uint8_t* out = dst.data() + row * w * 4;
    for (std::size_t p = 0; p < pairs; ++p) {
      const std::uint8_t* q = in + p * 4;
      const std::uint8_t ys[2] = {q[0], q[2]};
      const std::uint8_t u = q[1], v = q[3];
      if (bgra) {
        yuv_row<true>(ys, &u, &v, 1, 2, out + p * 8);
      } else {
        yuv_row<false>(ys, &u, &v, 1, 2, out + p * 8);
      }
    }
  }
  return true;
}

bool half_size_32bit(Plane src, std::uint32_t width, std::uint32_t height, std::span<std::uint8_t> dst) {
  const std::size_t w = width / 2;
  const std::size_t h = height / 2;
  QUON_CHECK(dst.size() >= w * 4 * h, "dst too small for the half-size picture");
  if (w == 0 || h == 0) return true;
  if (!fits(src, h * 2, w * 8)) return false;
  for (std::size_t row = 0; row < h; ++row) {
    const std::uint8_t* r0 = src.data.data() + 2 * row * src.stride;
    const std::uint8_t* r1 = r0 + src.stride;
    std::uint8_t* out = dst.data() + row * w * 4;
    std::size_t j = 0;
#if defined(__SSE2__)
    // Four output pixels from eight columns of both rows: the rows' sums in
    // 16-bit lanes, each lane then added to the lane of the pixel beside it.
    const __m128i zero = _mm_setzero_si128();
    const __m128i two = _mm_set1_epi16(2);
    for (; j + 4 <= w; j += 4) {
      const __m128i a0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(r0 + j * 8));
      const __m128i a1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(r0 + j * 8 + 16));
      const __m128i b0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(r1 + j * 8));
      const __m128i b1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(r1 + j * 8 + 16));
      // Columns 0-1, 2-3, 4-5, 6-7 of both rows, two pixels a vector.
      const __m128i c01 = _mm_add_epi16(_mm_unpacklo_epi8(a0, zero), _mm_unpacklo_epi8(b0, zero));
      const __m128i c23 = _mm_add_epi16(_mm_unpackhi_epi8(a0, zero), _mm_unpackhi_epi8(b0, zero));
      const __m128i c45 = _mm_add_epi16(_mm_unpacklo_epi8(a1, zero), _mm_unpacklo_epi8(b1, zero));
      const __m128i c67 = _mm_add_epi16(_mm_unpackhi_epi8(a1, zero), _mm_unpackhi_epi8(b1, zero));
      // The low four lanes: a pixel pair's sum.
      const __m128i p0 = _mm_add_epi16(c01, _mm_srli_si128(c01, 8));
      const __m128i p1 = _mm_add_epi16(c23, _mm_srli_si128(c23, 8));
      const __m128i p2 = _mm_add_epi16(c45, _mm_srli_si128(c45, 8));
      const __m128i p3 = _mm_add_epi16(c67, _mm_srli_si128(c67, 8));
      const __m128i lo = _mm_srli_epi16(_mm_add_epi16(_mm_unpacklo_epi64(p0, p1), two), 2);
      const __m128i hi = _mm_srli_epi16(_mm_add_epi16(_mm_unpacklo_epi64(p2, p3), two), 2);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + j * 4), _mm_packus_epi16(lo, hi));
    }
#endif
    for (; j < w; ++j) {
      for (std::size_t c = 0; c < 4; ++c) {
        const unsigned sum = r0[j * 8 + c] + r0[j * 8 + 4 + c] + r1[j * 8 + c] + r1[j * 8 + 4 + c];
        out[j * 4 + c] = static_cast<std::uint8_t>((sum + 2) >> 2);
      }
    }
  }
  return true;
}

bool opaque_bgra(Plane src, std::uint32_t width, std::uint32_t height, std::span<std::uint8_t> dst) {
  const std::size_t w = width;
  const std::size_t h = height;
  QUON_CHECK(dst.size() >= w * 4 * h, "dst too small for the opaque copy");
  if (w == 0 || h == 0) return true;
  if (!fits(src, h, w * 4)) return false;
#if defined(QUON_CONVERT_AVX2)
  const bool avx2 = have_avx2();
#endif
  for (std::size_t row = 0; row < h; ++row) {
    const std::uint8_t* in = src.data.data() + row * src.stride;
    std::uint8_t* out = dst.data() + row * w * 4;
    std::size_t j = 0;
#if defined(QUON_CONVERT_AVX2)
    if (avx2) j = opaque_row_avx2(in, w, out);
#endif
    // A 32-bit word per pixel (the loop vectorises where AVX2 is missing).
    for (; j < w; ++j) {
      std::uint32_t px;
      std::memcpy(&px, in + j * 4, 4);
      px |= 0xFF000000u;
      std::memcpy(out + j * 4, &px, 4);
    }
  }
  return true;
}

std::optional<std::vector<std::uint8_t>> frame_to_rgba(const VideoFrame& frame) {
  const auto* cpu = frame.cpu();
  if (cpu == nullptr) return std::nullopt;
  const std::size_t w = frame.width;
  const std::size_t h = frame.height;
  std::vector<std::uint8_t> image(w * h * 4, 0);
  const std::size_t planes = cpu->planes.size();
  switch (frame.format) {
    case PixelFormat::I420: {
      if (planes < 3) return std::nullopt;
      const Plane y{frame.plane(0), frame.stride(0, w)};
      const Plane u{frame.plane(1), frame.stride(1, w / 2)};
      const Plane v{frame.plane(2), frame.stride(2, w / 2)};
      if (!i420_to_rgba(y, u, v, frame.width, frame.height, false, image)) return std::nullopt;
      return image;
    }
    case PixelFormat::NV12: {
      if (planes < 2) return std::nullopt;
      const Plane y{frame.plane(0), frame.stride(0, w)};
      const Plane uv{frame.plane(1), frame.stride(1, w)};
      if (!nv12_to_rgba(y, uv, frame.width, frame.height, false, image)) return std::nullopt;
      return image;
    }
    case PixelFormat::Bgra:
    case PixelFormat::Rgba: {
      if (planes < 1) return std::nullopt;
      if (w == 0 || h == 0) return image;
      // Rows are read through the stride; pixels the plane does not hold stay zero.
      const auto src = frame.plane(0);
      const std::size_t stride = frame.stride(0, w * 4);
      const bool swap = frame.format == PixelFormat::Bgra;
      for (std::size_t r = 0; r < h; ++r) {
        const std::size_t row = r * stride;
        if (row >= src.size()) break;
        const std::size_t avail = std::min(w, (src.size() - row) / 4);
        const std::uint8_t* in = src.data() + row;
        std::uint8_t* out = image.data() + r * w * 4;
        if (swap) {
          for (std::size_t c = 0; c < avail; ++c) {
            out[c * 4 + 0] = in[c * 4 + 2];
            out[c * 4 + 1] = in[c * 4 + 1];
            out[c * 4 + 2] = in[c * 4 + 0];
            out[c * 4 + 3] = 255;
          }
        } else {
          std::memcpy(out, in, avail * 4);
        }
      }
      return image;
    }
    case PixelFormat::Rgb: return std::nullopt;
  }
  return std::nullopt;
}

// ---------------------------------------------------------------------------
// Encoder input: any CPU frame to packed NV12.

namespace {

MediaError missing(const char* text) { return MediaError::encoder(text); }

void copy_rows(std::span<const std::uint8_t> src, std::size_t stride, std::size_t rows, std::size_t width,
               std::uint8_t* dst) {
  for (std::size_t r = 0; r < rows; ++r) {
    const std::size_t off = r * stride;
    if (off >= src.size()) break;
    const std::size_t n = std::min(width, src.size() - off);
    std::memcpy(dst + r * width, src.data() + off, n);
  }
}

// The leading columns of one chroma row (rows `a` and `a` + `stride`) that
// the widest kernel the processor has converts; none without AVX2.
std::size_t rgba_nv12_wide_columns(const std::uint8_t* a, std::size_t stride, std::size_t w, bool red_first,
                                   std::uint8_t* y, std::uint8_t* uv) {
#if defined(QUON_CONVERT_AVX2)
  if (have_avx2()) return rgba_nv12_rows_avx2(a, a + stride, w, red_first, y, y + w, uv);
#endif
  return 0;
}

}  // namespace

base::Result<void, MediaError> convert_rgba_to_nv12(std::vector<std::uint8_t>& staging, const VideoFrame& frame,
                                                    bool red_first) {
  const auto* cpu = frame.cpu();
  if (cpu == nullptr || cpu->planes.empty()) return base::Err{missing("Missing pixel data for BGRA/RGBA")};
  const std::size_t W = frame.width;
  const std::size_t H = frame.height;
  const std::size_t C = (H + 1) / 2;
  staging.resize(W * (H + C));
  if (W == 0 || H == 0) return base::ok;
  const auto src = frame.plane(0);
  const std::size_t S = frame.stride(0, W * 4);
  const int ri = red_first ? 0 : 2;
  const int bi = red_first ? 2 : 0;
  std::uint8_t* Y = staging.data();
  std::uint8_t* UV = staging.data() + W * H;
  static constexpr std::uint8_t BLACK[4] = {0, 0, 0, 0};
  // Pixels beyond the end of a short plane read as black; a whole plane
  // needs no check per pixel.
  const bool whole = src.size() >= (H - 1) * S + W * 4;
  auto px = [&](std::size_t r, std::size_t c) -> const std::uint8_t* {
    const std::size_t off = r * S + c * 4;
    if (whole) return src.data() + off;
    return off + 4 <= src.size() ? src.data() + off : BLACK;
  };
#if defined(__SSE2__)
  // Byte positions of blue, green and red in a 16-bit pixel lane group.
  auto lanes = [&](int b, int g, int r) {
    std::int16_t k[8] = {};
    for (int p = 0; p < 2; ++p) {
      k[p * 4 + bi] = static_cast<std::int16_t>(b);
      k[p * 4 + 1] = static_cast<std::int16_t>(g);
      k[p * 4 + ri] = static_cast<std::int16_t>(r);
    }
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(k));
  };
  const __m128i ky = lanes(29, 150, 77);
  const __m128i ku = lanes(128, -85, -43);
  const __m128i kv = lanes(-21, -107, 128);
  const __m128i zero = _mm_setzero_si128();
  // Sums of adjacent 32-bit lanes 0+1 and 2+3 of two registers, as four lanes.
  auto pair_sums = [](__m128i m0, __m128i m1) {
    const __m128i s0 = _mm_add_epi32(m0, _mm_srli_epi64(m0, 32));
    const __m128i s1 = _mm_add_epi32(m1, _mm_srli_epi64(m1, 32));
    return _mm_castps_si128(_mm_shuffle_ps(_mm_castsi128_ps(s0), _mm_castsi128_ps(s1), _MM_SHUFFLE(2, 0, 2, 0)));
  };
  // Y of four pixels: (77 R + 150 G + 29 B + 128) >> 8.
  auto luma4 = [&](__m128i p) {
    const __m128i y = pair_sums(_mm_madd_epi16(_mm_unpacklo_epi8(p, zero), ky),
                                _mm_madd_epi16(_mm_unpackhi_epi8(p, zero), ky));
    return _mm_srai_epi32(_mm_add_epi32(y, _mm_set1_epi32(128)), 8);
  };
  // Rounded averages of two 2 x 2 blocks (four pixels of each row), as
  // 16-bit B, G, R, A of block 0 then block 1.
  auto block_averages = [&](__m128i p, __m128i q) {
    const __m128i lo = _mm_add_epi16(_mm_unpacklo_epi8(p, zero), _mm_unpacklo_epi8(q, zero));
    const __m128i hi = _mm_add_epi16(_mm_unpackhi_epi8(p, zero), _mm_unpackhi_epi8(q, zero));
    const __m128i s = _mm_unpacklo_epi64(_mm_add_epi16(lo, _mm_srli_si128(lo, 8)), _mm_add_epi16(hi, _mm_srli_si128(hi, 8)));
    return _mm_srli_epi16(_mm_add_epi16(s, _mm_set1_epi16(2)), 2);
  };
  // [U0, V0, U1, V1] of the two blocks: (... >> 8) + 128.
  auto chroma2 = [&](__m128i avg) {
    const __m128i m_u = _mm_madd_epi16(avg, ku);
    const __m128i m_v = _mm_madd_epi16(avg, kv);
    const __m128i k128 = _mm_set1_epi32(128);
    __m128i u = _mm_add_epi32(_mm_srai_epi32(_mm_add_epi32(m_u, _mm_srli_epi64(m_u, 32)), 8), k128);
    __m128i v = _mm_add_epi32(_mm_srai_epi32(_mm_add_epi32(m_v, _mm_srli_epi64(m_v, 32)), 8), k128);
    u = _mm_shuffle_epi32(u, _MM_SHUFFLE(3, 1, 2, 0));
    v = _mm_shuffle_epi32(v, _MM_SHUFFLE(3, 1, 2, 0));
    return _mm_unpacklo_epi32(u, v);
  };
#endif
  for (std::size_t i = 0; i < H / 2; ++i) {
    const std::size_t r0 = 2 * i;
    std::uint8_t* uv = UV + i * W;
    std::size_t j = whole ? rgba_nv12_wide_columns(src.data() + r0 * S, S, W, red_first, Y + r0 * W, uv) : 0;
#if defined(__SSE2__)
    // Eight pixels of both rows at a time, the same integer arithmetic.
    for (; whole && j + 8 <= W; j += 8) {
      const std::uint8_t* a = src.data() + r0 * S + j * 4;
      const std::uint8_t* b = a + S;
      const __m128i a0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a));
      const __m128i a1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + 16));
      const __m128i b0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b));
      const __m128i b1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + 16));
      const __m128i ya = _mm_packs_epi32(luma4(a0), luma4(a1));
      const __m128i yb = _mm_packs_epi32(luma4(b0), luma4(b1));
      _mm_storel_epi64(reinterpret_cast<__m128i*>(Y + r0 * W + j), _mm_packus_epi16(ya, ya));
      _mm_storel_epi64(reinterpret_cast<__m128i*>(Y + (r0 + 1) * W + j), _mm_packus_epi16(yb, yb));
      const __m128i c = _mm_packs_epi32(chroma2(block_averages(a0, b0)), chroma2(block_averages(a1, b1)));
      _mm_storel_epi64(reinterpret_cast<__m128i*>(uv + j), _mm_packus_epi16(c, c));
    }
#endif
    for (; j + 1 < W; j += 2) {
      const std::uint8_t* p00 = px(r0, j);
      const std::uint8_t* p01 = px(r0, j + 1);
      const std::uint8_t* p10 = px(r0 + 1, j);
      const std::uint8_t* p11 = px(r0 + 1, j + 1);
      Y[r0 * W + j] = rgb_to_y(p00[ri], p00[1], p00[bi]);
      Y[r0 * W + j + 1] = rgb_to_y(p01[ri], p01[1], p01[bi]);
      Y[(r0 + 1) * W + j] = rgb_to_y(p10[ri], p10[1], p10[bi]);
      Y[(r0 + 1) * W + j + 1] = rgb_to_y(p11[ri], p11[1], p11[bi]);
      const int r = (p00[ri] + p01[ri] + p10[ri] + p11[ri] + 2) >> 2;
      const int g = (p00[1] + p01[1] + p10[1] + p11[1] + 2) >> 2;
      const int b = (p00[bi] + p01[bi] + p10[bi] + p11[bi] + 2) >> 2;
      uv[j] = rgb_to_u(r, g, b);
      uv[j + 1] = rgb_to_v(r, g, b);
    }
    if (W & 1) {
      // The odd last column: a W-byte chroma row has room for its U only.
      const std::uint8_t* a = px(r0, W - 1);
      const std::uint8_t* b2 = px(r0 + 1, W - 1);
      Y[r0 * W + W - 1] = rgb_to_y(a[ri], a[1], a[bi]);
      Y[(r0 + 1) * W + W - 1] = rgb_to_y(b2[ri], b2[1], b2[bi]);
      const int r = (a[ri] + b2[ri] + 1) >> 1;
      const int g = (a[1] + b2[1] + 1) >> 1;
      const int b = (a[bi] + b2[bi] + 1) >> 1;
      uv[W - 1] = rgb_to_u(r, g, b);
    }
  }
  if (H & 1) {
    const std::size_t r0 = H - 1;
    std::uint8_t* uv = UV + (H / 2) * W;
    std::size_t j = 0;
    for (; j + 1 < W; j += 2) {
      const std::uint8_t* a = px(r0, j);
      const std::uint8_t* b2 = px(r0, j + 1);
      Y[r0 * W + j] = rgb_to_y(a[ri], a[1], a[bi]);
      Y[r0 * W + j + 1] = rgb_to_y(b2[ri], b2[1], b2[bi]);
      const int r = (a[ri] + b2[ri] + 1) >> 1;
      const int g = (a[1] + b2[1] + 1) >> 1;
      const int b = (a[bi] + b2[bi] + 1) >> 1;
      uv[j] = rgb_to_u(r, g, b);
      uv[j + 1] = rgb_to_v(r, g, b);
    }
    if (W & 1) {
      // Bottom-right pixel of an odd-by-odd picture: filled from itself so no
      // byte of a previous picture survives.
      const std::uint8_t* a = px(r0, W - 1);
      Y[r0 * W + W - 1] = rgb_to_y(a[ri], a[1], a[bi]);
      uv[W - 1] = rgb_to_u(a[ri], a[1], a[bi]);
    }
  }
  return base::ok;
}

base::Result<void, MediaError> nv12_from_frame(std::vector<std::uint8_t>& staging, const VideoFrame& frame) {
  const auto* cpu = frame.cpu();
  const std::size_t planes = cpu ? cpu->planes.size() : 0;
  const std::size_t W = frame.width;
  const std::size_t H = frame.height;
  const std::size_t C = (H + 1) / 2;
  switch (frame.format) {
    case PixelFormat::I420: {
      if (planes < 1) return base::Err{missing("Missing Y plane for I420")};
      if (planes < 2) return base::Err{missing("Missing U plane for I420")};
      if (planes < 3) return base::Err{missing("Missing V plane for I420")};
      const std::size_t ys = frame.stride(0, W), us = frame.stride(1, W / 2), vs = frame.stride(2, W / 2);
      staging.resize(W * (H + C));
      if (W == 0 || H == 0) return base::ok;
      copy_rows(frame.plane(0), ys, H, W, staging.data());
      const auto u = frame.plane(1);
      const auto v = frame.plane(2);
      const std::size_t cw = (W + 1) / 2;
      for (std::size_t j = 0; j < C; ++j) {
        for (std::size_t i = 0; i < cw; ++i) {
          const std::size_t ui = j * us + i;
          const std::size_t vi = j * vs + i;
          const std::size_t p = W * H + j * W + 2 * i;
          if (p + 1 >= staging.size()) continue;
          staging[p] = ui < u.size() ? u[ui] : 128;
          staging[p + 1] = vi < v.size() ? v[vi] : 128;
        }
      }
      return base::ok;
    }
    case PixelFormat::NV12: {
      if (planes < 1) return base::Err{missing("Missing Y plane for NV12")};
      if (planes < 2) return base::Err{missing("Missing UV plane for NV12")};
      staging.resize(W * (H + C));
      if (W == 0 || H == 0) return base::ok;
      copy_rows(frame.plane(0), frame.stride(0, W), H, W, staging.data());
      copy_rows(frame.plane(1), frame.stride(1, W), C, W, staging.data() + W * H);
      return base::ok;
    }
    case PixelFormat::Rgb: {
      if (planes < 1) return base::Err{missing("Missing pixel data for RGB")};
      const std::size_t S = frame.stride(0, W * 3);
      staging.resize(W * (H + C));
      if (W == 0 || H == 0) return base::ok;
      const auto src = frame.plane(0);
      std::uint8_t* UV = staging.data() + W * H;
      const std::size_t uv_len = W * C;
      for (std::size_t r = 0; r < H; ++r) {
        for (std::size_t c = 0; c < W; ++c) {
          const std::size_t off = r * S + 3 * c;
          int R = 0, G = 0, B = 0;
          if (off + 2 < src.size()) {
            R = src[off];
            G = src[off + 1];
            B = src[off + 2];
          }
          staging[r * W + c] = rgb_to_y(R, G, B);
          if ((r & 1) == 0 && (c & 1) == 0) {
            const std::size_t p = (r / 2) * W + c;
            if (p + 1 < uv_len) {
              UV[p] = rgb_to_u(R, G, B);
              UV[p + 1] = rgb_to_v(R, G, B);
            }
          }
        }
      }
      return base::ok;
    }
    case PixelFormat::Bgra: return convert_rgba_to_nv12(staging, frame, false);
    case PixelFormat::Rgba: return convert_rgba_to_nv12(staging, frame, true);
  }
  return base::Err{MediaError::encoder("unknown pixel format")};
}

}  // namespace vorla_framework::media::runtime::core::video

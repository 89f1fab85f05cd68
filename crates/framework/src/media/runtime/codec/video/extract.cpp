#include "vorla_framework/media/runtime/codec/video/extract.hpp"

#include <algorithm>
#include <cstring>
#include <fmt/format.h>

#include "vorla_framework/media/runtime/codec/video/bitstream.hpp"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace vorla_framework::media::runtime::codec::video {

namespace {

using input::PixelFormat;

inline std::uint8_t to8(float v) { return static_cast<std::uint8_t>(std::clamp(v, 0.0f, 255.0f)); }

inline void put(std::uint8_t* out, float y, float cb, float cr) {
  out[0] = to8(y + 1.772f * cb);
  out[1] = to8(y - 0.344136f * cb - 0.714136f * cr);
  out[2] = to8(y + 1.402f * cr);
  out[3] = 255;
}

input::SharedBytes slice(std::span<const std::uint8_t> buf, std::size_t off, std::size_t len) {
  if (off > buf.size() || len > buf.size() - off) return std::make_shared<const std::vector<std::uint8_t>>();
  return std::make_shared<const std::vector<std::uint8_t>>(buf.begin() + static_cast<std::ptrdiff_t>(off),
                                                           buf.begin() + static_cast<std::ptrdiff_t>(off + len));
}

}  // namespace

std::vector<std::uint8_t> convert_to_bgra(std::span<const std::uint8_t> buf, std::uint32_t width,
                                          std::uint32_t height, PixelFormat produced) {
  const std::size_t w = width;
  const std::size_t h = height;
  const std::size_t L = buf.size();
  std::vector<std::uint8_t> out(4 * w * h, 0);
  if (w == 0 || h == 0) return out;
  const std::size_t Y = w * h;
  switch (produced) {
    case PixelFormat::NV12: {
      // A tightly packed picture holds w x h luma bytes and ceil(h / 2) rows of
      // w chroma bytes; a longer buffer has padded rows.
      std::size_t s = w;
      if (L > Y + w * ((h + 1) / 2)) s = std::max(w, (2 * L) / (3 * h));
      const std::size_t o = s * h;
      const std::size_t luma_end = std::min(o, L);
      const std::size_t chroma_len = o > L ? 0 : L - o;
      // A buffer holding every sample needs no check per pixel.
      if (o + s * ((h - 1) / 2) + ((w - 1) & ~std::size_t{1}) + 2 <= L && w * h <= o) {
        std::vector<float> bt(w + 1), gt(w + 1), rt(w + 1);
        for (std::size_t y = 0; y < h; ++y) {
          const std::uint8_t* yr = buf.data() + y * s;
          const std::uint8_t* cr = buf.data() + o + s * (y / 2);
          std::uint8_t* row = out.data() + y * w * 4;
          for (std::size_t x = 0; x < w; x += 2) {
            const float cb = float(cr[x]) - 128.0f;
            const float crv = float(cr[x + 1]) - 128.0f;
            bt[x] = bt[x + 1] = 1.772f * cb;
            gt[x] = gt[x + 1] = -0.344136f * cb - 0.714136f * crv;
            rt[x] = rt[x + 1] = 1.402f * crv;
          }
          std::size_t x = 0;
#if defined(__SSE2__)
          // Four pixels at a time: the same float sums, clamp and truncation.
          const __m128i zero = _mm_setzero_si128();
          const __m128 lo = _mm_setzero_ps(), hi = _mm_set1_ps(255.0f);
          const __m128i alpha = _mm_set1_epi32(static_cast<int>(0xFF000000u));
          for (; x + 4 <= w; x += 4) {
            std::uint32_t y4;
            std::memcpy(&y4, yr + x, 4);
            const __m128 lum = _mm_cvtepi32_ps(
                _mm_unpacklo_epi16(_mm_unpacklo_epi8(_mm_cvtsi32_si128(static_cast<int>(y4)), zero), zero));
            auto channel = [&](const float* t) {
              const __m128 v = _mm_min_ps(_mm_max_ps(_mm_add_ps(lum, _mm_loadu_ps(t + x)), lo), hi);
              return _mm_cvttps_epi32(v);
            };
            const __m128i px = _mm_or_si128(
                _mm_or_si128(channel(bt.data()), _mm_slli_epi32(channel(gt.data()), 8)),
                _mm_or_si128(_mm_slli_epi32(channel(rt.data()), 16), alpha));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(row + x * 4), px);
          }
#endif
          for (; x < w; ++x) {
            const float lum = float(yr[x]);
            row[x * 4 + 0] = to8(lum + bt[x]);
            row[x * 4 + 1] = to8(lum + gt[x]);
            row[x * 4 + 2] = to8(lum + rt[x]);
            row[x * 4 + 3] = 255;
          }
        }
        break;
      }
      for (std::size_t y = 0; y < h; ++y) {
        std::uint8_t* row = out.data() + y * w * 4;
        for (std::size_t x = 0; x < w; ++x) {
          const std::size_t yi = y * s + x;
          const float lum = yi < luma_end ? float(buf[yi]) : 0.0f;
          const std::size_t k = s * (y / 2) + (x & ~std::size_t{1});
          const float cb = k < chroma_len ? float(buf[o + k]) - 128.0f : 0.0f;
          const float cr = k + 1 < chroma_len ? float(buf[o + k + 1]) - 128.0f : 0.0f;
          put(row + x * 4, lum, cb, cr);
        }
      }
      break;
    }
    case PixelFormat::I420: {
      const std::size_t cw = w - w / 2;
      const std::size_t ch = h - h / 2;
      const std::size_t C = cw * ch;
      const bool has_u = Y + C <= L;
      const bool has_v = Y + 2 * C <= L;
      const std::size_t luma_end = std::min(Y, L);
      for (std::size_t y = 0; y < h; ++y) {
        std::uint8_t* row = out.data() + y * w * 4;
        for (std::size_t x = 0; x < w; ++x) {
          const std::size_t yi = y * w + x;
          const float lum = yi < luma_end ? float(buf[yi]) : 0.0f;
          const std::size_t j = cw * (y / 2) + x / 2;
          const float cb = (j < C && has_u) ? float(buf[Y + j]) - 128.0f : 0.0f;
          const float cr = (j < C && has_v) ? float(buf[Y + C + j]) - 128.0f : 0.0f;
          put(row + x * 4, lum, cb, cr);
        }
      }
      break;
    }
    case PixelFormat::Rgb: {
      for (std::size_t i = 0; i < w * h && 3 * i + 2 < L; ++i) {
        out[4 * i + 0] = buf[3 * i + 2];
        out[4 * i + 1] = buf[3 * i + 1];
        out[4 * i + 2] = buf[3 * i + 0];
        out[4 * i + 3] = 255;
      }
      break;
    }
    case PixelFormat::Rgba: {
      for (std::size_t i = 0; i < w * h && 4 * i + 3 < L; ++i) {
        out[4 * i + 0] = buf[4 * i + 2];
        out[4 * i + 1] = buf[4 * i + 1];
        out[4 * i + 2] = buf[4 * i + 0];
        out[4 * i + 3] = buf[4 * i + 3];
      }
      break;
    }
    case PixelFormat::Bgra: std::copy_n(buf.begin(), std::min(L, out.size()), out.begin()); break;
  }
  return out;
}

base::Result<CpuPicture, MediaError> extract_cpu_picture(std::span<const std::uint8_t> buf, std::uint32_t width,
                                                         std::uint32_t height, PixelFormat produced,
                                                         std::optional<PixelFormat> requested) {
  if (!picture_size_allowed(width, height)) {
    return base::Err{MediaError::decoder(fmt::format("picture size {}x{} exceeds the decoder limits", width, height))};
  }
  const std::size_t w = width;
  const std::size_t h = height;
  const std::size_t L = buf.size();
  const std::size_t Y = w * h;
  CpuPicture pic;
  const bool copy = !requested || *requested != PixelFormat::Bgra || produced == PixelFormat::Bgra;
  if (!copy) {
    pic.format = PixelFormat::Bgra;
    pic.data.planes.push_back(std::make_shared<const std::vector<std::uint8_t>>(convert_to_bgra(buf, width, height, produced)));
    pic.data.strides = {4 * w};
    return pic;
  }
  pic.format = produced;
  switch (produced) {
    case PixelFormat::I420: {
      const std::size_t cw = w - w / 2;
      const std::size_t C = cw * (h - h / 2);
      pic.data.planes = {slice(buf, 0, std::min(Y, L)), slice(buf, Y, C), slice(buf, Y + C, C)};
      pic.data.strides = {w, cw, cw};
      break;
    }
    case PixelFormat::NV12: {
      // Odd heights keep their last chroma row when the buffer holds it.
      std::size_t N = w * ((h + 1) / 2);
      if (Y + N > L) N = w * (h / 2);
      pic.data.planes = {slice(buf, 0, std::min(Y, L)), N > 0 ? slice(buf, Y, N) : slice(buf, 0, 0)};
      pic.data.strides = {w, w};
      break;
    }
    case PixelFormat::Rgb:
      pic.data.planes = {slice(buf, 0, std::min(3 * Y, L))};
      pic.data.strides = {3 * w};
      break;
    case PixelFormat::Bgra:
    case PixelFormat::Rgba:
      pic.data.planes = {slice(buf, 0, std::min(4 * Y, L))};
      pic.data.strides = {4 * w};
      break;
  }
  return pic;
}

}  // namespace vorla_framework::media::runtime::codec::video

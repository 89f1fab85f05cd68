/*
 * Turns decoded video frames into GPU textures and registers them under their image's asset key.
 * Each render pass chains three systems: collect_frames claims slots and takes their newest
 * frames, record_drawn_sizes notes how large those pictures are drawn, and import_frames uploads
 * them. I420 and NV12 frames go up as planes, with BGRA as the fallback; a large BGRA picture may
 * carry a half-size level or be reduced to it. Shared VideoTexture objects own the GPU objects and
 * return them to a TexturePool. In the main world, reserve_track_handles supplies the handles and
 * keeps image sizes current.
 */
#include "vorla_framework/video/bridge/upload.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <limits>
#include <mutex>
#include <set>
#include <utility>

#include "base/log.hpp"
#include "ecs/app/app.hpp"
#include "ecs/app/sub_app.hpp"
#include "ecs/inputs_changed.hpp"
#include "reactive_render/gpu/gpu_plugin.hpp"
#include "reactive_render/gpu/image_textures.hpp"
#include "reactive_render/gpu/startup.hpp"
#include "reactive_render/plugin.hpp"
#include "vorla_framework/media/runtime/core/video/convert.hpp"
#include "vorla_framework/world/image/picture.hpp"

namespace vorla_framework::video::bridge::upload {

QUON_LOG_TARGET("vorla_framework::video::bridge::upload")

namespace sp = ecs::std_plugins;
namespace in = media::runtime::input;
namespace cv = media::runtime::core::video;

namespace {
void destroy(::gpu::Device& device, const TileObjects& o) {
  // The view is destroyed before the texture it was made from.
  device.destroy_sampler(o.sampler);
  device.destroy_texture_view(o.view);
  device.destroy_texture(o.texture);
}
}  // namespace

TexturePool::~TexturePool() {
  // No lock is needed: every VideoTexture that could still give objects back holds a shared
  // pointer to the pool, so this runs only after the last of them is gone.
  for (const TileObjects& o : free_) destroy(*device_, o);
}

// Only an exact match in size, format and level count is handed out, because these are fixed when
// a texture is created. The entry leaves the list under the lock, so two callers cannot get the
// same objects. The caller owns them from then on and has to wrap them in a VideoTexture or
// destroy them.
std::optional<TileObjects> TexturePool::take(std::uint32_t width, std::uint32_t height, ::gpu::TextureFormat format,
                                             std::uint32_t levels) {
  std::lock_guard lock(mutex_);
  const auto it = std::find_if(free_.begin(), free_.end(), [&](const TileObjects& o) {
    return o.desc.size.width == width && o.desc.size.height == height && o.desc.format == format &&
           o.desc.mip_level_count == levels;
  });
  if (it == free_.end()) return std::nullopt;
  TileObjects out = *it;
  free_.erase(it);
  return out;
}

void TexturePool::give(TileObjects objects) {
  std::unique_lock lock(mutex_);
  free_.push_back(std::move(objects));
  // Each call adds one entry, so removing a single one is enough to get back to CAPACITY. Entries
  // are appended at the end, which makes the front the one that has waited longest.
  if (free_.size() <= CAPACITY) return;
  const TileObjects oldest = free_.front();
  free_.erase(free_.begin());
  // The evicted objects are no longer reachable through the pool, so the device calls can run
  // without holding up other threads that want a texture.
  lock.unlock();
  destroy(*device_, oldest);
}

std::size_t TexturePool::size() const {
  std::lock_guard lock(mutex_);
  return free_.size();
}

VideoTexture::VideoTexture(std::shared_ptr<::gpu::Device> device, ::gpu::TextureHandle texture,
                           ::gpu::TextureViewHandle view, ::gpu::SamplerHandle sampler, ::gpu::TextureDesc desc,
                           std::shared_ptr<TexturePool> pool)
    : device_(std::move(device)),
      texture_(texture),
      view_(view),
      sampler_(sampler),
      desc_(std::move(desc)),
      pool_(std::move(pool)) {}

// Runs when the last shared pointer goes. With a pool the GPU objects live on and a later frame of
// the same shape overwrites their pixels, so whatever still samples the texture has to hold a
// shared pointer to it.
VideoTexture::~VideoTexture() {
  TileObjects objects{texture_, view_, sampler_, std::move(desc_)};
  if (pool_) {
    pool_->give(std::move(objects));
  } else {
    destroy(*device_, objects);
  }
}

namespace {

// a x b, or nothing when it does not fit.
std::optional<std::size_t> checked_mul(std::size_t a, std::size_t b) {
  std::size_t out = 0;
  if (__builtin_mul_overflow(a, b, &out)) return std::nullopt;
  return out;
}

// The plane of a packed 4-byte frame, checked against stride x height.
base::Result<cv::Plane, std::string> packed_plane(const in::VideoFrame& frame) {
  const std::span<const std::uint8_t> data = frame.plane(0);
  const auto row = checked_mul(frame.width, 4);
  if (!row) return base::Err{fmt::format("a row of {} pixels overflows", frame.width)};
  const std::size_t stride = frame.stride(0, *row);
  // Rows may be padded but not overlap. A picture 1920 pixels wide has rows of 7680 bytes, so a
  // stride of 8192 passes and needs 8192 x 1080 = 8847360 bytes for 1080 rows, while a stride of
  // 7000 is refused.
  if (stride < *row) return base::Err{fmt::format("stride {} is below the row of {} bytes", stride, *row)};
  const auto needed = checked_mul(stride, frame.height);
  if (!needed) return base::Err{fmt::format("stride {} x height {} overflows", stride, frame.height)};
  if (data.size() < *needed) {
    return base::Err{fmt::format("plane of {} bytes is shorter than stride {} x height {}", data.size(), stride,
                                 frame.height)};
  }
  // The plane borrows the frame's bytes, so it must not be used after the frame is gone.
  return cv::Plane{data, stride};
}

// A YUV plane: at least `rows` rows of its stride.
base::Result<cv::Plane, std::string> yuv_plane(const in::VideoFrame& frame, std::size_t index, std::size_t row,
                                               std::size_t rows) {
  const std::span<const std::uint8_t> data = frame.plane(index);
  const std::size_t stride = frame.stride(index, row);
  if (stride < row) return base::Err{fmt::format("plane {} stride {} is below its row of {} bytes", index, stride, row)};
  const auto needed = checked_mul(stride, rows);
  if (!needed) return base::Err{fmt::format("plane {} stride {} x {} rows overflows", index, stride, rows)};
  if (data.size() < *needed) {
    return base::Err{fmt::format("plane {} of {} bytes is shorter than stride {} x {} rows", index, data.size(),
                                 stride, rows)};
  }
  return cv::Plane{data, stride};
}

// Shared by all imports, three ids to a frame. A texture reused from the pool is therefore
// registered under new ids, although its GPU handles are the same as before.
std::atomic<std::uint32_t> next_object_id{1};

// Whether a frame's YUV encoding is the integer converters' limited-range
// BT.601.
bool limited_bt601(const in::VideoFrame& frame) {
  // A frame that states no encoding counts as limited BT.601. That is also why bgra_pixels may
  // dereference frame.yuv once this has returned false.
  return !frame.yuv || (frame.yuv->matrix == in::YuvMatrix::Bt601 && !frame.yuv->full_range);
}

// A YUV picture in any other encoding, in single-precision floats: full
// range truncates to bytes as the decoder's own BGRA conversion does (with
// its BT.601 coefficients), limited range stretches luma and chroma first and
// rounds. `u` and `v` are one interleaved plane when `interleaved`.
void float_yuv_to_bgra(const cv::Plane& y, const cv::Plane& u, const cv::Plane& v, bool interleaved,
                       in::YuvEncoding encoding, std::uint32_t w, std::uint32_t h, std::span<std::uint8_t> dst) {
  const bool bt709 = encoding.matrix == in::YuvMatrix::Bt709;
  const float rv = bt709 ? 1.5748f : 1.402f, gu = bt709 ? 0.187324f : 0.344136f;
  const float gv = bt709 ? 0.468124f : 0.714136f, bu = bt709 ? 1.8556f : 1.772f;
  // Limited range puts luma at 16 to 235 and chroma at 16 to 240, spans of 219 and 224 steps. Luma
  // 235 becomes (235 - 16) x 255 / 219 = 255, and luma 16 becomes 0.
  const float ys = encoding.full_range ? 1.0f : 255.0f / 219.0f, yo = encoding.full_range ? 0.0f : 16.0f;
  const float cs = encoding.full_range ? 1.0f : 255.0f / 224.0f, round = encoding.full_range ? 0.0f : 0.5f;
  // The clamp comes before the rounding term, so the largest sum is 255.5, which still truncates
  // to 255 and fits the byte.
  const auto to8 = [&](float c) { return static_cast<std::uint8_t>(std::clamp(c, 0.0f, 255.0f) + round); };
  for (std::uint32_t row = 0; row < h; ++row) {
    const std::uint8_t* yr = y.data.data() + y.stride * row;
    // Two picture rows share one chroma row, so rows 4 and 5 both read chroma row 2.
    const std::uint8_t* ur = u.data.data() + u.stride * (row / 2);
    const std::uint8_t* vr = v.data.data() + v.stride * (row / 2);
    std::uint8_t* out = dst.data() + std::size_t{row} * w * 4;
    for (std::uint32_t x = 0; x < w; ++x, out += 4) {
      const float lum = (float(yr[x]) - yo) * ys;
      // Two pixels share one chroma sample. For x = 5 the interleaved plane gives Cb at byte 4 and
      // Cr at byte 5, while separate planes are both read at index 2.
      const float cb = (float(interleaved ? ur[x / 2 * 2] : ur[x / 2]) - 128.0f) * cs;
      const float cr = (float(interleaved ? ur[x / 2 * 2 + 1] : vr[x / 2]) - 128.0f) * cs;
      out[0] = to8(lum + bu * cb);
      out[1] = to8(lum + (-gu * cb - gv * cr));  // the decoder's order of sums
      out[2] = to8(lum + rv * cr);
      out[3] = 255;
    }
  }
}

// The checked planes of an I420 (Y, U, V) or NV12 (Y, UV, UV) frame.
base::Result<std::array<cv::Plane, 3>, std::string> yuv_planes(const in::VideoFrame& frame) {
  const std::uint32_t w = frame.width, h = frame.height;
  // Chroma edges round up so that the last column and row of an odd picture have samples: 5x3
  // pixels need 3x2 chroma samples, which makes an NV12 chroma row 6 bytes long.
  const std::size_t cw = (std::size_t{w} + 1) / 2, ch = (std::size_t{h} + 1) / 2;
  auto y = yuv_plane(frame, 0, w, h);
  if (!y) return base::Err{y.error()};
  if (frame.format == in::PixelFormat::NV12) {
    auto uv = yuv_plane(frame, 1, cw * 2, ch);
    if (!uv) return base::Err{uv.error()};
    // The interleaved plane is entered twice so that both layouts fill three entries; users of
    // NV12 need only the first two.
    return std::array<cv::Plane, 3>{*y, *uv, *uv};
  }
  auto u = yuv_plane(frame, 1, cw, ch);
  if (!u) return base::Err{u.error()};
  auto v = yuv_plane(frame, 2, cw, ch);
  if (!v) return base::Err{v.error()};
  return std::array<cv::Plane, 3>{*y, *u, *v};
}

}  // namespace

// Gives the picture as BGRA rows. A BGRA frame is not copied: `bytes` points into the frame and
// keeps its stride, so the result must not outlive the frame. The other accepted formats are
// converted into `owned` with tightly packed rows.
base::Result<BgraPixels, std::string> bgra_pixels(const in::VideoFrame& frame) {
  if (frame.cpu() == nullptr) return base::Err{std::string("the frame carries no CPU pixels")};
  const std::uint32_t w = frame.width, h = frame.height;
  const auto out_bytes = checked_mul(std::size_t{w} * 4, h);
  // The edge limit also keeps the row length within 32 bits: 65536 pixels x 4 = 262144 bytes.
  if (!out_bytes || w > (1u << 16) || h > (1u << 16)) return base::Err{fmt::format("frame of {}x{} is too large", w, h)};
  BgraPixels out;
  out.bytes_per_row = w * 4;
  switch (frame.format) {
    case in::PixelFormat::Bgra: {
      auto plane = packed_plane(frame);
      if (!plane) return base::Err{plane.error()};
      // The last row needs only its pixels; the rows before it their stride.
      out.bytes = plane->data.first(plane->stride * h);
      out.bytes_per_row = static_cast<std::uint32_t>(plane->stride);
      return out;
    }
    case in::PixelFormat::Rgba: {
      auto plane = packed_plane(frame);
      if (!plane) return base::Err{plane.error()};
      out.owned.resize(*out_bytes);
      for (std::uint32_t y = 0; y < h; ++y) {
        const std::uint8_t* src = plane->data.data() + plane->stride * y;
        std::uint8_t* dst = out.owned.data() + std::size_t{y} * w * 4;
        for (std::uint32_t x = 0; x < w; ++x, src += 4, dst += 4) {
          // Swaps red and blue and keeps green and alpha: 10, 20, 30, 40 becomes 30, 20, 10, 40.
          dst[0] = src[2];
          dst[1] = src[1];
          dst[2] = src[0];
          dst[3] = src[3];
        }
      }
      break;
    }
    case in::PixelFormat::I420:
    case in::PixelFormat::NV12: {
      auto planes = yuv_planes(frame);
      if (!planes) return base::Err{planes.error()};
      const auto& [y, u, v] = *planes;
      const bool nv12 = frame.format == in::PixelFormat::NV12;
      out.owned.resize(*out_bytes);
      if (!limited_bt601(frame)) {
        float_yuv_to_bgra(y, u, v, nv12, *frame.yuv, w, h, out.owned);
        break;
      }
      const bool converted =
          nv12 ? cv::nv12_to_rgba(y, u, w, h, true, out.owned) : cv::i420_to_rgba(y, u, v, w, h, true, out.owned);
      if (!converted) return base::Err{fmt::format("{} planes too short", in::to_string(frame.format))};
      break;
    }
    case in::PixelFormat::Rgb:
    default:
      return base::Err{fmt::format("frames in {} are not shown", in::to_string(frame.format))};
  }
  // The span points at the vector's heap buffer, which stays where it is when the struct is moved.
  // It has to be set after the last resize of `owned`.
  out.bytes = out.owned;
  return out;
}

namespace {

// Writes the first level from `bytes` (`size.height` rows, `bytes_per_row`
// apart) and, when given, the second from `half` (tightly packed rows).
base::Result<void, ::gpu::Error> write_levels(::gpu::Device& device, ::gpu::TextureHandle texture, ::gpu::Extent3d size,
                                              std::span<const std::uint8_t> bytes, std::uint32_t bytes_per_row,
                                              std::span<const std::uint8_t> half) {
  auto written = device.write_texture({texture, 0, {0, 0, 0}}, std::as_bytes(bytes), {0, bytes_per_row, size.height},
                                      size);
  if (!written || half.empty()) return written;
  // Halves round down, as the sizes of mip levels do: a 1921x1081 picture has a second level of
  // 960x540.
  const ::gpu::Extent3d half_size{size.width / 2, size.height / 2, 1};
  return device.write_texture({texture, 1, {0, 0, 0}}, std::as_bytes(half), {0, half_size.width * 4, half_size.height},
                              half_size);
}

// `size.height` rows of `bytes`, `bytes_per_row` apart, written into a
// texture of the size and format: one of `pool`'s when it has one, else a
// new one. With `half` (the picture at half its size, tightly packed) the
// texture has a second level holding it.
base::Result<std::shared_ptr<VideoTexture>, std::string> write_tile(const std::shared_ptr<::gpu::Device>& device,
                                                                    const std::shared_ptr<TexturePool>& pool,
                                                                    ::gpu::Extent3d size, ::gpu::TextureFormat format,
                                                                    std::span<const std::uint8_t> bytes,
                                                                    std::uint32_t bytes_per_row,
                                                                    std::span<const std::uint8_t> half = {}) {
  // The level count is part of the pool's match, so a picture that gains or loses its half-size
  // level cannot receive a texture of the wrong shape.
  const std::uint32_t levels = half.empty() ? 1 : 2;
  if (pool) {
    if (auto reused = pool->take(size.width, size.height, format, levels)) {
      auto written = write_levels(*device, reused->texture, size, bytes, bytes_per_row, half);
      if (!written) {
        // No VideoTexture owns these objects yet, and a texture whose write failed is destroyed
        // instead of going back to the pool.
        destroy(*device, *reused);
        return base::Err{"write texture: " + written.error().message};
      }
      // The view and sampler stay valid for the reused texture, so only the pixels had to be
      // written again.
      return std::make_shared<VideoTexture>(device, reused->texture, reused->view, reused->sampler,
                                            std::move(reused->desc), pool);
    }
  }
  ::gpu::TextureDesc desc;
  desc.label = std::string(TEXTURE_LABEL);
  desc.size = size;
  desc.format = format;
  desc.mip_level_count = levels;
  desc.usage = ::gpu::texture_usage::COPY_DST | ::gpu::texture_usage::TEXTURE_BINDING;
  auto texture = device->create_texture(desc);
  if (!texture) return base::Err{"create texture: " + texture.error().message};
  auto written = write_levels(*device, *texture, size, bytes, bytes_per_row, half);
  if (!written) {
    // Until the VideoTexture at the end takes over, nothing else owns the handles, so each failure
    // from here on has to destroy what was created before it.
    device->destroy_texture(*texture);
    return base::Err{"write texture: " + written.error().message};
  }
  ::gpu::TextureViewDesc view_desc;
  view_desc.label = std::string(TEXTURE_LABEL);
  auto view = device->create_texture_view(*texture, view_desc);
  if (!view) {
    device->destroy_texture(*texture);
    return base::Err{"create view: " + view.error().message};
  }
  ::gpu::SamplerDesc sampler_desc;
  sampler_desc.label = std::string(TEXTURE_LABEL);
  sampler_desc.mag_filter = ::gpu::FilterMode::Linear;
  sampler_desc.min_filter = ::gpu::FilterMode::Linear;
  // The level nearest the drawn size: one picture read per pixel, as with
  // one level.
  sampler_desc.mipmap_filter = ::gpu::FilterMode::Nearest;
  auto sampler = device->create_sampler(sampler_desc);
  if (!sampler) {
    device->destroy_texture_view(*view);
    device->destroy_texture(*texture);
    return base::Err{"create sampler: " + sampler.error().message};
  }
  // Ownership passes to the VideoTexture, whose destructor hands the objects to the pool, or
  // destroys them when there is none.
  return std::make_shared<VideoTexture>(device, *texture, *view, *sampler, std::move(desc), pool);
}

}  // namespace

namespace {

// A picture of planes the renderer converts while sampling (I420, NV12).
bool planar_picture(const in::VideoFrame& frame) {
  return frame.format == in::PixelFormat::I420 || frame.format == in::PixelFormat::NV12;
}

// A picture large enough to carry a half-size level when sent as BGRA.
bool takes_half_level(const in::VideoFrame& frame) {
  // Widened before multiplying, since 65536 x 65536 would wrap to 0 in 32 bits.
  return std::uint64_t{frame.width} * frame.height >= HALF_LEVEL_PIXELS;
}

}  // namespace

// Converts the frame to BGRA and uploads the levels asked for. `levels` is a wish: a picture below
// HALF_LEVEL_PIXELS, or one whose halving fails, is sent whole with a single level even under
// HalfOnly.
base::Result<std::shared_ptr<VideoTexture>, std::string> upload_frame(const std::shared_ptr<::gpu::Device>& device,
                                                                      const in::VideoFrame& frame,
                                                                      const std::shared_ptr<TexturePool>& pool,
                                                                      PictureLevels levels) {
  auto pixels = bgra_pixels(frame);
  if (!pixels) return base::Err{pixels.error()};
  // The half-size picture's storage, kept for the next frame: the device
  // copies it into its staging memory before the write returns.
  thread_local std::vector<std::uint8_t> half_storage;
  std::span<const std::uint8_t> half;
  if (takes_half_level(frame) && levels != PictureLevels::WholeOnly) {
    half_storage.resize(std::size_t{frame.width / 2} * (frame.height / 2) * 4);
    // A failed halving is no error. `half` stays empty, and the calls below then send the whole
    // picture alone.
    if (cv::half_size_32bit({pixels->bytes, pixels->bytes_per_row}, frame.width, frame.height, half_storage)) {
      half = half_storage;
    }
  }
  if (!half.empty() && levels == PictureLevels::HalfOnly) {
    // Sampled at the same texture coordinates, this texture shows what the
    // second level of the whole picture shows.
    const std::uint32_t hw = frame.width / 2, hh = frame.height / 2;
    // The texture's own size is the halved one, so its description reports 960x540 for a 1920x1080
    // frame.
    return write_tile(device, pool, {hw, hh, 1}, ::gpu::TextureFormat::Bgra8UnormSrgb, half, hw * 4);
  }
  return write_tile(device, pool, {frame.width, frame.height, 1}, ::gpu::TextureFormat::Bgra8UnormSrgb, pixels->bytes,
                    pixels->bytes_per_row, half);
}

// Keeps the planes apart and leaves the colour conversion to the renderer. Luma becomes a
// one-channel texture at full size; chroma becomes one two-channel texture for NV12, or two
// one-channel ones for I420, at half the size. The luma texture takes hold of the chroma textures,
// so the returned pointer stands for the whole picture.
base::Result<std::shared_ptr<VideoTexture>, std::string> upload_planar_frame(
    const std::shared_ptr<::gpu::Device>& device, const in::VideoFrame& frame,
    const std::shared_ptr<TexturePool>& pool) {
  if (frame.cpu() == nullptr) return base::Err{std::string("the frame carries no CPU pixels")};
  const bool nv12 = frame.format == in::PixelFormat::NV12;
  if (!nv12 && frame.format != in::PixelFormat::I420) {
    return base::Err{fmt::format("frames in {} have no planes to keep", in::to_string(frame.format))};
  }
  const std::uint32_t w = frame.width, h = frame.height;
  if (w > (1u << 16) || h > (1u << 16)) return base::Err{fmt::format("frame of {}x{} is too large", w, h)};
  auto planes = yuv_planes(frame);
  if (!planes) return base::Err{planes.error()};
  // Rounded up to match the planes yuv_planes has checked: a 1921x1081 picture has 961x541 chroma
  // samples.
  const ::gpu::Extent3d chroma_size{(w + 1) / 2, (h + 1) / 2, 1};
  auto luma = write_tile(device, pool, {w, h, 1}, ::gpu::TextureFormat::R8Unorm, (*planes)[0].data,
                         static_cast<std::uint32_t>((*planes)[0].stride));
  if (!luma) return luma;
  std::vector<std::shared_ptr<VideoTexture>> chroma;
  // Stops after index 1 for NV12, whose third entry is the same plane again.
  for (std::size_t i = 1; i < (nv12 ? 2u : 3u); ++i) {
    const ::gpu::TextureFormat format = nv12 ? ::gpu::TextureFormat::Rg8Unorm : ::gpu::TextureFormat::R8Unorm;
    const cv::Plane& source = (*planes)[i];
    auto plane = write_tile(device, pool, chroma_size, format, source.data, static_cast<std::uint32_t>(source.stride));
    // Returning drops the luma texture and any chroma already written, and their destructors give
    // the GPU objects back.
    if (!plane) return plane;
    chroma.push_back(std::move(*plane));
  }
  (*luma)->hold_chroma(std::move(chroma));
  return luma;
}

// Returns true only for the one call that logs. The flag is shared by the whole process, so a
// later failure is silent even if its step or error differs.
bool report_import_failure_once(std::string_view step, std::string_view error) {
  static std::once_flag once;
  bool logged = false;
  std::call_once(once, [&] {
    log().error("video import failed, frames will be dropped: {}: {}", step, error);
    logged = true;
  });
  return logged;
}

// Bit 0 of the slot's flag byte is the consumer flag.
bool claim_consumer(VideoFrameSlot& slot) {
  std::uint8_t seen = slot.flags.load(std::memory_order_acquire);
  do {
    // A failed exchange reloads `seen`, so a claim made by another thread in the meantime is
    // noticed here on the next turn. The other bits are carried over: flags of 4 become 5.
    if ((seen & 1u) != 0) return false;
  } while (!slot.flags.compare_exchange_weak(seen, static_cast<std::uint8_t>(seen | 1u), std::memory_order_acq_rel));
  return true;
}

void release_consumer(VideoFrameSlot& slot) {
  // Clears the bit without asking who set it, so only the holder of the claim may call this; the
  // other flag bits are kept.
  slot.flags.fetch_and(static_cast<std::uint8_t>(~1u), std::memory_order_acq_rel);
}

// ---- main world -------------------------------------------------------------

void reserve_track_handles(ReserveQuery tracks, ecs::ResMut<sp::Assets<sp::Image>> store,
                           ecs::ResMut<VideoImageRegistry> registry, ecs::Commands commands) {
  tracks.for_each([&](ecs::Entity e, const VideoSlot& slot, ecs::Maybe<const VideoImage&> image,
                      ecs::Maybe<const VideoPresentationState&> recorded) {
    // A track without a slot gets neither a handle nor a component until it has one.
    if (!slot.slot) return;
    // The recorded size is the one a change of wakes this system; the slot's
    // own is read only until the first presentation is recorded.
    std::optional<std::pair<std::uint32_t, std::uint32_t>> size;
    if (!recorded) {
      // A size that is not known yet leaves `size` empty. A new image then gets the placeholder
      // size, and an existing one keeps the size it has.
      size = known_size(*slot.slot);
    } else if (recorded->width != 0 && recorded->height != 0) {
      size = std::pair<std::uint32_t, std::uint32_t>{recorded->width, recorded->height};
    }
    // Handles are looked at in place: copying one costs two atomic counts.
    const ImageHandle* handle = nullptr;
    ImageHandle made;
    const auto held = registry.get().images.find(e);
    // Three cases follow. A component that matches the registry entry needs no write. A component
    // that differs, or the lack of both, goes through reserve_track_image, which writes the
    // registry. An entry without a component is a reservation whose handle is used again.
    if (image && held != registry.get().images.end() && held->second == image->handle &&
        held->second.is_strong() == image->handle.is_strong()) {
      handle = &held->second;  // already entered: the registry stays unchanged
    } else if (image || held == registry.get().images.end()) {
      made = registry->reserve_track_image(store.get_mut(), e, image ? &*image : nullptr, size);
      handle = &made;
    } else {
      handle = &held->second;
    }
    // The insert is deferred, so until it is applied only the registry knows which image belongs
    // to the entity.
    if (!image) commands.entity(e).insert(VideoImage{*handle});
    if (!size) return;
    const sp::Image* current = store.get().get(handle->id());
    if (current == nullptr) return;
    // Ends the work for an image that already has the right size. Without it each run would queue
    // a modified event; with it, only a real change such as 640x360 to 1280x720 does.
    if (current->width() == size->first && current->height() == size->second) return;
    // `insert` replaces the description and queues the asset's modified event.
    store->insert(handle->id(), placeholder_image(size->first, size->second));
  });
}

// ---- render world -----------------------------------------------------------

namespace {

// Screen pixels per picture pixel along one edge of a draw of a `w` x `h`
// picture: infinite for an unmeasured draw or an edge spanning no picture
// pixel.
float edge_scale(float pixels, const std::array<float, 2>& uv, float w, float h) {
  // Length in picture pixels of the texture step along the edge. A 1920 pixel wide picture drawn
  // in full across 960 screen pixels has the step (1, 0), so 1920 texels and a scale of 0.5.
  const float texels = std::hypot(uv[0] * w, uv[1] * h);
  const float scale = pixels / texels;
  // An edge that spans no texels would divide by zero and give infinity or NaN; both end as
  // infinity, which reads as drawn large.
  return texels > 0.0F && !std::isnan(scale) ? scale : std::numeric_limits<float>::infinity();
}

}  // namespace

float drawn_scale(std::span<const DrawnQuad> draws, std::uint32_t width, std::uint32_t height) {
  const float w = static_cast<float>(width), h = static_cast<float>(height);
  float largest = 0.0F;
  for (const DrawnQuad& d : draws) {
    // Both edges count, so a picture squeezed along one edge only is still judged by its larger
    // scale. An unmeasured draw makes the result infinite, which rules out sending the half size
    // alone.
    largest = std::max({largest, edge_scale(d.pixels_x, d.uv_x, w, h), edge_scale(d.pixels_y, d.uv_y, w, h)});
  }
  return largest;
}

float smallest_drawn_scale(std::span<const DrawnQuad> draws, std::uint32_t width, std::uint32_t height) {
  const float w = static_cast<float>(width), h = static_cast<float>(height);
  // Without draws the minimum would stay infinite and read as drawn very large, so 0 is returned
  // instead.
  if (draws.empty()) return 0.0F;
  float smallest = std::numeric_limits<float>::infinity();
  for (const DrawnQuad& d : draws) {
    // An unmeasured draw may be of any size.
    if (!std::isfinite(d.pixels_x) || !std::isfinite(d.pixels_y)) return 0.0F;
    // The smaller edge decides here, since the half-size level is of use as soon as one edge is
    // shrunk.
    smallest = std::min({smallest, edge_scale(d.pixels_x, d.uv_x, w, h), edge_scale(d.pixels_y, d.uv_y, w, h)});
  }
  return smallest;
}

// Decides whether the half-size level can be left out. Between BOTH_BELOW and WHOLE_ONLY_AT_LEAST
// the earlier answer stands, so a picture whose drawn size wavers around one limit does not change
// its texture's shape with every frame. Without a measurement the level is kept.
bool whole_level_only(std::optional<float> smallest, bool was_whole_only) {
  if (!smallest) return false;
  if (*smallest >= WHOLE_ONLY_AT_LEAST) return true;
  if (*smallest < BOTH_BELOW) return false;
  return was_whole_only;
}

// The counterpart for sending the half size alone, judged by the largest scale because one large
// draw is enough to need the whole picture. Between HALF_ONLY_AT_MOST and WHOLE_ABOVE the earlier
// answer stands.
bool half_level_only(std::optional<float> scale, bool was_half_only) {
  if (!scale) return false;
  if (*scale <= HALF_ONLY_AT_MOST) return true;
  if (*scale > WHOLE_ABOVE) return false;
  return was_half_only;
}

namespace {

namespace plan = reactive_render::plan;

// An active view's projection and the half of its viewport in pixels.
struct MeasuredView {
  plan::Mat4 clip_from_world;
  // Half, because clip space runs from -1 to 1: a step of 1 after the division by w covers half
  // the viewport.
  float half_width = 0, half_height = 0;
};

// A view of unknown size measures nothing (its draws count as large).
MeasuredView measured_view(const plan::ExtractedView& v) {
  // The zero extents are what measure_plane recognises as a view it cannot measure.
  if (!v.viewport_size) return MeasuredView{v.clip_from_world, 0, 0};
  const plan::UVec2 size = *v.viewport_size;
  return MeasuredView{v.clip_from_world, 0.5F * static_cast<float>(size.x), 0.5F * static_cast<float>(size.y)};
}

// The unit plane (corners at +-0.5) through `view`: its edges' lengths on
// screen, and the texture coordinates they span. A plane facing the view
// (its depth, and so w, the same at every point) is drawn at one scale
// across its face; one seen at a slant, or behind the view, is unmeasured.
DrawnQuad measure_plane(const MeasuredView& view, const plan::ExtractedMeshInstance& m) {
  // Written as a negated comparison so that a NaN extent is turned away as well as zero.
  if (!(view.half_width > 0.0F) || !(view.half_height > 0.0F)) return UNMEASURED_DRAW;
  const plan::Mat4 clip = view.clip_from_world.mul(m.world_from_local);
  // Columns 0 and 1 are the steps in clip space along the plane's own x and y axes, and column 3
  // is its centre. A step with a w part means that the scale varies across the face. The centre's
  // w is divided by below, so it has to be above zero.
  if (clip.cols[0].w != 0.0F || clip.cols[1].w != 0.0F || !(clip.cols[3].w > 0.0F)) return UNMEASURED_DRAW;
  const auto edge = [&](const plan::Vec4& axis) {
    const plan::Vec4 d = clip.mul(axis);
    // A step of 1 in x with w = 2, on a viewport 1920 pixels wide, is 1 / 2 x 960 = 480 pixels
    // long.
    return std::hypot(d.x / clip.cols[3].w * view.half_width, d.y / clip.cols[3].w * view.half_height);
  };
  const auto& uv = m.material.uv_transform.matrix;
  // The matrix's first two values are the texture step along the plane's x edge and the next two
  // the step along its y edge. An offset would not alter a length, so none is read.
  return DrawnQuad{edge({1, 0, 0, 0}), edge({0, 1, 0, 0}), {uv[0], uv[1]}, {uv[2], uv[3]}};
}

// Gives null for a paint that shows no image. The pointer leads into the paint and is valid only
// as long as the paint is.
const ImageHandle* paint_image(const reactive_render::surface::ReactivePaint& paint) {
  namespace pt = reactive_render::surface::paint;
  if (const auto* p = std::get_if<pt::Image>(&paint)) return &p->image;
  if (const auto* p = std::get_if<pt::ImageFill>(&paint)) return &p->image;
  if (const auto* p = std::get_if<pt::ImageRegion>(&paint)) return &p->image;
  return nullptr;
}

// Whether the upload of `frame` chooses its levels from its draws: a BGRA
// picture (or one converted to BGRA) large enough for a half-size level.
bool chooses_levels(const in::VideoFrame& frame) { return !planar_picture(frame) && takes_half_level(frame); }

}  // namespace

// Gathers, for each pending picture that can choose its levels, one entry per draw. It needs the
// frames collect_frames has just taken, and import_frames reads the lists, so it has to run
// between the two.
void record_drawn_sizes(ecs::Res<RenderVideoTracks> tracks, ecs::Res<PendingFrames> pending, DrawnMeshQuery meshes,
                        DrawnViewQuery views, DrawnSurfaceQuery surfaces, ecs::ResMut<DrawnVideoSizes> drawn_res) {
  DrawnVideoSizes& drawn = drawn_res.get_mut();
  for (auto& entry : drawn.draws) entry.second.clear();  // their storage serves this frame's draws
  std::erase_if(drawn.draws, [&](const auto& entry) { return !pending->frames.contains(entry.first); });
  for (const auto& [key, slot_frame] : pending->frames) {
    // A listed key with no entries means that the picture was found in no draw, which
    // picture_levels treats as no measurement.
    if (chooses_levels(slot_frame.frame)) drawn.draws.try_emplace(key);
  }
  // Another image's choice is kept while its track lasts.
  const auto gone = [&](const AssetKey& key) {
    return std::none_of(tracks->tracks.begin(), tracks->tracks.end(),
                        [&](const auto& t) { return t.second.image.id().untyped() == key; });
  };
  std::erase_if(drawn.half_only, gone);
  std::erase_if(drawn.whole_only, gone);
  // No pending picture has a choice to make, so the walk over meshes and surfaces is saved.
  if (drawn.draws.empty()) return;
  const auto list = [&](const ImageHandle& image) {
    // Images that are not waiting for a choice give null and are passed over. The map gains and
    // loses no keys after this point, so the pointers handed out stay good.
    const auto it = drawn.draws.find(image.id().untyped());
    return it == drawn.draws.end() ? nullptr : &it->second;
  };
  std::vector<MeasuredView> active;
  views.for_each([&](const plan::ExtractedView& v) {
    if (v.is_active) active.push_back(measured_view(v));
  });
  // Only this shared mesh has the corners measure_plane assumes; a picture on any other mesh is
  // entered as unmeasured.
  const plan::MeshId plane = world::image::picture_plane().id();
  meshes.for_each([&](const plan::ExtractedMeshInstance& m) {
    std::vector<DrawnQuad>* out = m.visible && m.material.base_color_texture ? list(*m.material.base_color_texture)
                                                                              : nullptr;
    if (out == nullptr) return;
    // Each active view adds its own entry, because the same mesh may be large in one view and
    // small in another.
    for (const MeasuredView& v : active) out->push_back(m.mesh == plane ? measure_plane(v, m) : UNMEASURED_DRAW);
  });
  surfaces.for_each([&](const plan::ExtractedReactiveSurface& s) {
    if (!s.visible) return;
    const auto unmeasured = [&](const reactive_render::surface::ReactivePaint& paint) {
      const ImageHandle* image = paint_image(paint);
      // Surfaces are not measured, so a picture used as a fill or border paint keeps both levels
      // available.
      if (std::vector<DrawnQuad>* out = image ? list(*image) : nullptr) out->push_back(UNMEASURED_DRAW);
    };
    for (const auto& fill : s.surface.fills) unmeasured(fill);
    unmeasured(s.surface.border.paint);
  });
}

namespace {

// How the renderer samples an uploaded texture: nothing for a BGRA one, the
// chroma views and the frame's encoding for a YUV picture's luma.
std::optional<reactive_render::external::PlanarYuv> planar_record(const VideoTexture& texture,
                                                                  const in::VideoFrame& frame) {
  // BGRA textures hold no chroma, and the empty result marks them as needing no conversion.
  if (texture.chroma().empty()) return std::nullopt;
  reactive_render::external::PlanarYuv yuv;
  for (std::size_t i = 0; i < texture.chroma().size() && i < yuv.chroma.size(); ++i) {
    yuv.chroma[i] = texture.chroma()[i]->view();
  }
  // A single chroma texture is the NV12 layout, with both samples in one texel.
  yuv.interleaved = texture.chroma().size() == 1;
  const in::YuvEncoding encoding = frame.yuv.value_or(in::YuvEncoding{});
  yuv.bt709 = encoding.matrix == in::YuvMatrix::Bt709;
  yuv.full_range = encoding.full_range;
  return yuv;
}

// The levels of an image's next BGRA upload from its draws in this frame,
// remembered for the next choice. A picture that does not choose is sent
// whole.
PictureLevels picture_levels(DrawnVideoSizes& drawn, AssetKey key, const in::VideoFrame& frame) {
  // Earlier choices are forgotten, so a picture that later grows past the size limit or changes
  // format starts afresh. Both still yields a single level for a small picture, as upload_frame
  // makes no half for it.
  if (!chooses_levels(frame)) {
    drawn.half_only.erase(key);
    drawn.whole_only.erase(key);
    return PictureLevels::Both;
  }
  const auto draws = drawn.draws.find(key);
  // Left empty when there are no draws; both tests below then answer no and the picture is sent
  // with both levels.
  std::optional<float> largest, smallest;
  if (draws != drawn.draws.end() && !draws->second.empty()) {
    largest = drawn_scale(draws->second, frame.width, frame.height);
    smallest = smallest_drawn_scale(draws->second, frame.width, frame.height);
  }
  // The half size is tested first and each branch erases the key from the other set, so a key is
  // never remembered in both.
  if (half_level_only(largest, drawn.half_only.contains(key))) {
    drawn.half_only.insert(key);
    drawn.whole_only.erase(key);
    return PictureLevels::HalfOnly;
  }
  drawn.half_only.erase(key);
  if (whole_level_only(smallest, drawn.whole_only.contains(key))) {
    drawn.whole_only.insert(key);
    return PictureLevels::WholeOnly;
  }
  drawn.whole_only.erase(key);
  return PictureLevels::Both;
}

}  // namespace

// Brings the claims, the frame table and the pending frames in line with the current tracks, then
// takes the newest frame of each claimed slot. Frames in between are skipped: with 7 pending and 9
// published, 8 is never uploaded.
void collect_frames(ecs::Res<RenderVideoTracks> tracks, ecs::ResMut<PendingFrames> pending_res,
                    ecs::ResMut<FrameConsumers> consumers_res, ecs::ResMut<FrameState> state_res) {
  auto& pending = pending_res.get_mut().frames;
  auto& consumers = consumers_res.get_mut().slots;
  auto& table = state_res.get_mut().table;
  // Opens a new round; entries touched below survive remove_untouched at the end, and the others
  // are dropped with the textures they share.
  table.advance_generation();
  std::set<AssetKey> seen;
  for (const auto& [entity, track] : tracks->tracks) {
    (void)entity;
    if (!track.slot) continue;
    const AssetKey key = track.image.id().untyped();
    seen.insert(key);
    const auto consumer = consumers.find(key);
    // The image is new or its track has switched slots. The old claim is released, and the pending
    // frame and table entry go too, because their sequence numbers belong to the old slot and
    // could make the new slot's frames look outdated.
    if (consumer == consumers.end() || consumer->second != track.slot) {
      if (consumer != consumers.end()) {
        release_consumer(*consumer->second);
        consumers.erase(consumer);
      }
      pending.erase(key);
      table.remove(key);
      // No consumer is recorded in this case, so the claim is tried again in the next pass and
      // succeeds once the other image has let go.
      if (!claim_consumer(*track.slot)) continue;  // another image consumes this slot
      consumers.emplace(key, track.slot);
    }
    // Has to come before find, whose result is dereferenced below without a null test.
    table.touch(key);
    const auto* entry = table.find(key);
    std::uint64_t have = 0;
    if (const auto it = pending.find(key); it != pending.end()) have = it->second.sequence;
    // `have` is the newest sequence already waiting or uploaded, so neither is fetched again.
    if (entry->last_published) have = std::max(have, *entry->last_published);
    const auto given_up = [&](std::uint64_t n) {
      // A sequence is finished with once it is published or has failed MAX_FAILURES times. The
      // failure count is tied to that one number, so the next frame is tried afresh.
      return (entry->last_published && *entry->last_published == n) ||
             (entry->repeat && entry->repeat->first == n && entry->repeat->second >= MAX_FAILURES);
    };
    const std::uint64_t latest = track.slot->latest_sequence();
    if (latest <= have || given_up(latest)) continue;
    auto frame = track.slot->latest_after(have);
    // Asked again because the slot may have published another frame since `latest` was read.
    if (!frame || given_up(frame->sequence)) continue;
    pending.insert_or_assign(key, std::move(*frame));
  }
  table.remove_untouched();
  std::erase_if(consumers, [&](auto& entry) {
    if (seen.contains(entry.first)) return false;
    // Frees the slot for another image. Without this, a slot whose track has ended here would stay
    // claimed and show nothing elsewhere.
    release_consumer(*entry.second);
    return true;
  });
  std::erase_if(pending, [&](const auto& entry) { return !seen.contains(entry.first); });
}

// Uploads the pending frames, enters each texture in the frame table, and registers it for the
// renderer together with the owner that keeps it alive. A failed frame leaves the image's earlier
// registration in place, so the last good picture stays.
void import_frames(ecs::ResMut<PendingFrames> pending_res,
                   ecs::ResMut<reactive_render::external::ReactiveExternalImages> externals,
                   ecs::ResMut<FrameState> state_res, ecs::ResMut<ExternalVideoTextures> owners,
                   ecs::ResMut<VideoTexturePool> pool_res,
                   ecs::Option<ecs::Res<reactive_render::gpu::RenderDevice>> device,
                   ecs::Option<ecs::Res<reactive_render::gpu::ReactiveGpuState>> gpu,
                   ecs::Option<ecs::ResMut<DrawnVideoSizes>> drawn) {
  if (pending_res.get().frames.empty()) return;
  // Taking the whole map leaves nothing pending. A frame skipped below was not recorded as
  // published, so collect_frames can fetch it again from its slot while it is still the newest.
  std::map<AssetKey, SlotFrame> frames = std::exchange(pending_res.get_mut().frames, {});
  auto& table = state_res.get_mut().table;
  std::unique_lock<std::mutex> lock;
  // Where the GPU state has a lock, it is held until the function returns, over the uploads and
  // the registrations alike.
  if (gpu && (*gpu)->lock) lock = std::unique_lock(*(*gpu)->lock);
  const std::shared_ptr<::gpu::Device> dev = device ? (*device)->device : nullptr;
  if (dev && (!pool_res.get().pool || pool_res.get().pool->device() != dev)) {
    // Pooled objects belong to one device, so a new device gets a new pool. The old pool lives
    // until the last texture that refers to it is gone.
    pool_res->pool = std::make_shared<TexturePool>(dev);
  }
  const std::shared_ptr<TexturePool> pool = pool_res.get().pool;
  for (auto& [key, slot_frame] : frames) {
    const in::VideoFrame& frame = slot_frame.frame;
    if (frame.width == 0 || frame.height == 0) continue;
    if (frame.cpu() == nullptr) {
      // Counts as a failure, so after MAX_FAILURES tries collect_frames stops fetching this
      // sequence.
      table.note_repeat(key, slot_frame.sequence);
      continue;
    }
    // Without a device nothing is drawn at all; the frame is fetched again
    // once one exists.
    if (!dev) continue;
    const bool planar = planar_picture(frame);
    const AssetKey image_key = key;  // clang 14 lets no lambda capture a structured binding
    // Wrapped in a lambda because choosing levels also updates the remembered choice; it runs only
    // when a BGRA upload is about to be made.
    const auto levels = [&] {
      return drawn ? picture_levels((*drawn).get_mut(), image_key, frame) : PictureLevels::Both;
    };
    auto uploaded = planar ? upload_planar_frame(dev, frame, pool) : upload_frame(dev, frame, pool, levels());
    // A planar upload that fails is tried once more as BGRA, and only if that fails too is the
    // frame counted as failed.
    if (!uploaded && planar) uploaded = upload_frame(dev, frame, pool, levels());
    if (!uploaded) {
      report_import_failure_once("the decoded frame cannot be uploaded", uploaded.error());
      table.note_repeat(key, slot_frame.sequence);
      continue;
    }
    const std::shared_ptr<VideoTexture>& tex = *uploaded;
    table.push_shared_frame(key, slot_frame.sequence, tex);
    reactive_render::external::ExternalImage image;
    image.label = std::string(TEXTURE_LABEL);
    image.sampler_settings.mag_filter = ::gpu::FilterMode::Linear;
    image.sampler_settings.min_filter = ::gpu::FilterMode::Linear;
    image.texture = tex->texture();
    image.view = tex->view();
    image.sampler = tex->sampler();
    image.texture_desc = tex->desc();
    image.texture_id = next_object_id.fetch_add(1, std::memory_order_relaxed);
    image.view_id = next_object_id.fetch_add(1, std::memory_order_relaxed);
    image.sampler_id = next_object_id.fetch_add(1, std::memory_order_relaxed);
    image.planar = planar_record(*tex, frame);
    // A YUV picture has no alpha, so it is opaque whatever the frame says.
    image.opaque = image.planar.has_value() || frame.opaque;
    (void)externals->insert(key, std::move(image));  // the replaced record's owner goes below
    owners->owners.insert_or_assign(key, tex);
  }
}

void UploadVideoBridgePlugin::build(ecs::App& app) {
  // Skipped in updates that changed nothing it reads: 16 idle tracks would
  // otherwise cost 16 registry and image store lookups every update.
  app.add_systems(ecs::Update, ecs::system_if_inputs_changed<&reserve_track_handles>());
  ecs::SubApp* sub = app.sub_app(reactive_render::ReactiveRenderApp);
  // Without a render sub-app only the handle reservation runs, and no slot is claimed.
  if (sub == nullptr) return;
  ecs::World& render = sub->world();
  render.init_resource<PendingFrames>();
  render.init_resource<FrameConsumers>();
  render.init_resource<FrameState>();
  render.init_resource<reactive_render::external::ReactiveExternalImages>();
  render.init_resource<ExternalVideoTextures>();
  render.init_resource<VideoTexturePool>();
  render.init_resource<DrawnVideoSizes>();
  using S = reactive_render::ReactiveRenderSystems;
  // The order is fixed: frames are collected, measured, then uploaded. Slots receive frames
  // without marking any resource changed, so a system skipped for unchanged inputs would miss
  // them; hence the three always run.
  sub->schedule(reactive_render::ReactiveRender)
      .add_systems(ecs::chain(ecs::system<&collect_frames>().unchanged_skip(ecs::UnchangedSkip::Never),
                              ecs::system<&record_drawn_sizes>().unchanged_skip(ecs::UnchangedSkip::Never),
                              ecs::system<&import_frames>().unchanged_skip(ecs::UnchangedSkip::Never))
                       .in_set(S::PrepareAssets));
}

}  // namespace vorla_framework::video::bridge::upload

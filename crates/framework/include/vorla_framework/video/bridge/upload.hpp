#pragma once
// The import side of the video bridge on a platform whose decoders hand out
// CPU pictures: each track's newest frame is written into a GPU texture
// ("vorla-video-tile", copy destination and sampled) and registered in
// `ReactiveExternalImages` under the track image's asset id. I420 and NV12
// pictures keep their planes (R8 luma, R8 or RG8 chroma) and are converted
// to RGB by the surfaces that draw them; every other format, and a planar
// picture whose planes cannot be written, is converted on the CPU into one
// BGRA8 sRGB texture.
//
// Main world: `reserve_track_handles` gives every `VideoSlot` entity a
// `VideoImage` (a placeholder of the slot's size, 640 x 360 while it has
// published none) and keeps that placeholder at the published size. The
// size it follows is the one `snapshot_video_presentation` recorded
// (`VideoPresentationState`), or the slot's own before one is recorded, so
// everything it reads is tick-tracked: it runs only in updates in which a
// track, its image, its recorded presentation, the registry or the image
// store changed, and an idle update skips it whole.
//
// Render world (`ReactiveRender`, `PrepareAssets`, every frame):
// `collect_frames` claims each slot for one image (the slot's consumer
// flag) and fetches its newest frame when it is newer than what the image
// holds; `import_frames` uploads the fetched frames. At most one frame per
// image waits between the two, at most 3 uploaded textures per image stay
// alive, and a frame that failed 3 times is not fetched again (a newer one
// is tried afresh). A failed upload leaves the previous image in place.
//
// A large BGRA picture (see `HALF_LEVEL_PIXELS`) drawn only well below
// the size at which the renderer switches to its half-size level is sent as
// that half-size copy alone: `record_drawn_sizes` (between the two)
// measures on screen every draw in this frame of each image with such a
// picture fetched, and the upload chooses from the largest
// (`half_level_only`). A picture drawn larger, or
// in a way that is not measured, gets both levels again from its next
// upload on.
//
// Bad frames never read out of bounds: a plane shorter than stride x
// height (products checked) fails the import. Only the first failure of
// the process is logged.

#include <array>
#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "ecs/ecs.hpp"
#include "ecs/fwd.hpp"
#include "ecs/plugin.hpp"
#include "gpu/device.hpp"
#include "reactive_render/plan/records.hpp"
#include "vorla_framework/video/bridge/bridge.hpp"

namespace reactive_render::gpu {
struct RenderDevice;
struct ReactiveGpuState;
}  // namespace reactive_render::gpu

namespace vorla_framework::video::bridge::upload {

using media::runtime::output::video::SlotFrame;

inline constexpr std::string_view TEXTURE_LABEL = "vorla-video-tile";
inline constexpr std::uint32_t MAX_FAILURES = 3;
inline constexpr std::size_t MAX_SHARED_TEXTURES = 3;
// A BGRA picture of at least this many pixels is uploaded with a second
// level at half its size, which the renderer samples where the picture is
// drawn at about half its size or less (a 1080p camera in a window's tile):
// it then reads a quarter of the bytes, most of a software rasteriser's cost
// for such a tile.
inline constexpr std::uint64_t HALF_LEVEL_PIXELS = 1280 * 720;
// Drawn scales (screen pixels per picture pixel) around the switch: the
// renderer picks the nearer level, the half-size one below 1/sqrt(2)
// (0.707). A picture drawn at most HALF_ONLY_AT_MOST of its size is sent
// as its half-size copy alone, one drawn above WHOLE_ABOVE with both
// levels; in between it keeps the previous choice, so a tile resized
// across the band does not switch at every frame.
inline constexpr float HALF_ONLY_AT_MOST = 0.62F;
inline constexpr float WHOLE_ABOVE = 0.66F;
// The other side of the switch: a picture whose every draw shows it at
// least WHOLE_ONLY_AT_LEAST of its size never has its half-size level read,
// and is sent as its whole level alone (no half-size copy made or written);
// below BOTH_BELOW it has both levels again, in between it keeps the
// previous choice.
inline constexpr float WHOLE_ONLY_AT_LEAST = 0.80F;
inline constexpr float BOTH_BELOW = 0.76F;

// The GPU objects of one tile texture.
struct TileObjects {
  ::gpu::TextureHandle texture;
  ::gpu::TextureViewHandle view;
  ::gpu::SamplerHandle sampler;
  ::gpu::TextureDesc desc;
};

// Released tile textures kept for the next frames of the same size and
// level count, so a steady stream writes into existing textures instead of
// creating (and clearing) one per frame. Holds at most `CAPACITY` textures; the rest are
// destroyed. Any thread; the device calls happen on the caller's.
class TexturePool {
 public:
  static constexpr std::size_t CAPACITY = 8;
  explicit TexturePool(std::shared_ptr<::gpu::Device> device) : device_(std::move(device)) {}
  ~TexturePool();
  TexturePool(const TexturePool&) = delete;
  TexturePool& operator=(const TexturePool&) = delete;

  std::optional<TileObjects> take(std::uint32_t width, std::uint32_t height,
                                  ::gpu::TextureFormat format = ::gpu::TextureFormat::Bgra8UnormSrgb,
                                  std::uint32_t levels = 1);
  void give(TileObjects objects);
  const std::shared_ptr<::gpu::Device>& device() const { return device_; }
  std::size_t size() const;

 private:
  std::shared_ptr<::gpu::Device> device_;
  mutable std::mutex mutex_;
  std::vector<TileObjects> free_;
};

// One uploaded frame's GPU objects, given back to its pool (or released on
// the device without one) when the last holder drops it.
class VideoTexture {
 public:
  VideoTexture(std::shared_ptr<::gpu::Device> device, ::gpu::TextureHandle texture, ::gpu::TextureViewHandle view,
               ::gpu::SamplerHandle sampler, ::gpu::TextureDesc desc, std::shared_ptr<TexturePool> pool = nullptr);
  ~VideoTexture();
  VideoTexture(const VideoTexture&) = delete;
  VideoTexture& operator=(const VideoTexture&) = delete;

  ::gpu::TextureHandle texture() const { return texture_; }
  ::gpu::TextureViewHandle view() const { return view_; }
  ::gpu::SamplerHandle sampler() const { return sampler_; }
  const ::gpu::TextureDesc& desc() const { return desc_; }

  // A YUV picture's luma texture also holds its chroma planes (U and V, or
  // the one interleaved UV plane), released with it.
  void hold_chroma(std::vector<std::shared_ptr<VideoTexture>> planes) { chroma_ = std::move(planes); }
  const std::vector<std::shared_ptr<VideoTexture>>& chroma() const { return chroma_; }

 private:
  std::shared_ptr<::gpu::Device> device_;
  ::gpu::TextureHandle texture_;
  ::gpu::TextureViewHandle view_;
  ::gpu::SamplerHandle sampler_;
  ::gpu::TextureDesc desc_;
  std::shared_ptr<TexturePool> pool_;
  std::vector<std::shared_ptr<VideoTexture>> chroma_;
};

// The frame's pixels as BGRA rows: either borrowed from a BGRA plane (with
// its stride) or converted into `owned`.
struct BgraPixels {
  std::vector<std::uint8_t> owned;
  std::span<const std::uint8_t> bytes;
  std::uint32_t bytes_per_row = 0;
};

// Reads a CPU frame as BGRA: BGRA planes are used in place, RGBA is
// swizzled, I420 and NV12 go through the runtime's conversions. Fails with
// a message for a GPU frame, an unsupported format, a stride below the row
// or a plane shorter than stride x height.
base::Result<BgraPixels, std::string> bgra_pixels(const media::runtime::input::VideoFrame& frame);

// Which levels of a picture with a half-size level are written: both, the
// half-size copy alone as a texture of half the size, or the whole picture
// alone as a texture of one level.
enum class PictureLevels : std::uint8_t { Both, HalfOnly, WholeOnly };

// Writes a frame's pixels into a tile texture: one of `pool`'s of the
// frame's size when it has one, else a new one. `HalfOnly` makes a picture
// of at least `HALF_LEVEL_PIXELS` a one-level texture of its half-size copy,
// `WholeOnly` one of the picture itself; neither changes a smaller one.
base::Result<std::shared_ptr<VideoTexture>, std::string> upload_frame(
    const std::shared_ptr<::gpu::Device>& device, const media::runtime::input::VideoFrame& frame,
    const std::shared_ptr<TexturePool>& pool = nullptr, PictureLevels levels = PictureLevels::Both);

// One draw of a picture on the unit plane in one view: the screen pixels
// its two edges span and the texture coordinates they span (the columns of
// its texture-coordinate transform).
struct DrawnQuad {
  float pixels_x = 0, pixels_y = 0;
  std::array<float, 2> uv_x{1, 0}, uv_y{0, 1};
};

// A draw whose size on screen is not known: it counts as drawn larger than
// any picture.
inline constexpr DrawnQuad UNMEASURED_DRAW{std::numeric_limits<float>::infinity(),
                                           std::numeric_limits<float>::infinity()};

// The largest scale at which `draws` show a `width` x `height` picture:
// screen pixels per picture pixel along either edge. Infinite for an
// unmeasured draw or an edge spanning no picture pixel; 0 without draws.
float drawn_scale(std::span<const DrawnQuad> draws, std::uint32_t width, std::uint32_t height);
// The smallest such scale: 0 without draws or with an unmeasured one,
// infinite when every edge spans no picture pixel.
float smallest_drawn_scale(std::span<const DrawnQuad> draws, std::uint32_t width, std::uint32_t height);

// Whether a picture drawn at most at `scale` (none: not drawn) is sent at
// half size alone, given whether its last upload was (see
// `HALF_ONLY_AT_MOST`).
bool half_level_only(std::optional<float> scale, bool was_half_only);
// Whether a picture drawn at least at `smallest` (none: not drawn) is sent
// as its whole level alone, given whether its last upload was (see
// `WHOLE_ONLY_AT_LEAST`).
bool whole_level_only(std::optional<float> smallest, bool was_whole_only);

// Render world: the draws in this frame of each image whose fetched frame
// is a BGRA picture large enough for a half-size level (empty when it is
// not drawn), and the tracks' images whose last such upload was the
// half-size copy alone, or the whole level alone.
struct DrawnVideoSizes {
  std::map<AssetKey, std::vector<DrawnQuad>> draws;
  std::set<AssetKey> half_only;
  std::set<AssetKey> whole_only;
};

// Writes an I420 or NV12 frame's planes as they are into textures of its
// own formats (R8 luma; R8 U and V, or RG8 UV), for surfaces to convert while
// drawing; the chroma planes hang off the returned luma texture. Fails, as
// `bgra_pixels` does, for planes too short for their strides, and for any
// other format.
base::Result<std::shared_ptr<VideoTexture>, std::string> upload_planar_frame(
    const std::shared_ptr<::gpu::Device>& device, const media::runtime::input::VideoFrame& frame,
    const std::shared_ptr<TexturePool>& pool = nullptr);

// Render world: the pool of the render device's tile textures.
struct VideoTexturePool {
  std::shared_ptr<TexturePool> pool;
};

// Logs "video import failed, frames will be dropped: {step}: {error}" at
// error level the first time in the process; later calls log nothing.
// Returns whether this call logged.
bool report_import_failure_once(std::string_view step, std::string_view error);

// The consumer flag of a slot: claimed from 0 to 1 atomically, given back
// by storing 0.
bool claim_consumer(VideoFrameSlot& slot);
void release_consumer(VideoFrameSlot& slot);

// Render world: the one frame fetched per image and not yet uploaded.
struct PendingFrames {
  std::map<AssetKey, SlotFrame> frames;
};

// Render world: the slot each image consumes; an entry exists exactly while
// the image holds the slot's consumer flag.
struct FrameConsumers {
  std::map<AssetKey, std::shared_ptr<VideoFrameSlot>> slots;
};

// Render world: the run counter and per image the last upload, the failure
// count of one frame number and the uploaded textures (newest last).
struct FrameState {
  media::runtime::output::video::FrameState<AssetKey, std::shared_ptr<VideoTexture>> table;
};

// ---- systems --------------------------------------------------------------

using ReserveQuery = ecs::Query<ecs::Entity, const VideoSlot&, ecs::Opt<const VideoImage&>,
                                ecs::Opt<const VideoPresentationState&>>;

void reserve_track_handles(ReserveQuery tracks, ecs::ResMut<ecs::std_plugins::Assets<ecs::std_plugins::Image>> store,
                           ecs::ResMut<VideoImageRegistry> registry, ecs::Commands commands);

void collect_frames(ecs::Res<RenderVideoTracks> tracks, ecs::ResMut<PendingFrames> pending,
                    ecs::ResMut<FrameConsumers> consumers, ecs::ResMut<FrameState> state);

using DrawnMeshQuery = ecs::Query<const reactive_render::plan::ExtractedMeshInstance&>;
using DrawnViewQuery = ecs::Query<const reactive_render::plan::ExtractedView&>;
using DrawnSurfaceQuery = ecs::Query<const reactive_render::plan::ExtractedReactiveSurface&>;

// Measures every visible draw, in every active view, of each image whose
// fetched frame chooses its levels (nothing at all in a frame without
// one): a picture on the unit plane facing the view by its corners; one
// on another mesh, seen at a slant or in a surface's paint is unmeasured.
// Forgets the choices of images no track shows any more.
void record_drawn_sizes(ecs::Res<RenderVideoTracks> tracks, ecs::Res<PendingFrames> pending, DrawnMeshQuery meshes,
                        DrawnViewQuery views, DrawnSurfaceQuery surfaces, ecs::ResMut<DrawnVideoSizes> drawn);

void import_frames(ecs::ResMut<PendingFrames> pending,
                   ecs::ResMut<reactive_render::external::ReactiveExternalImages> externals,
                   ecs::ResMut<FrameState> state, ecs::ResMut<ExternalVideoTextures> owners,
                   ecs::ResMut<VideoTexturePool> pool,
                   ecs::Option<ecs::Res<reactive_render::gpu::RenderDevice>> device,
                   ecs::Option<ecs::Res<reactive_render::gpu::ReactiveGpuState>> gpu,
                   ecs::Option<ecs::ResMut<DrawnVideoSizes>> drawn);

// Adds `reserve_track_handles` to the main update (run when its inputs
// changed) and, with the render sub-application, its resources and the
// three render systems (chained in `PrepareAssets`, never skipped as
// unchanged: slots change without ticks).
struct UploadVideoBridgePlugin : ecs::Plugin {
  void build(ecs::App& app) override;
  std::string name() const override { return "vorla_framework::video::bridge::upload::UploadVideoBridgePlugin"; }
};

}  // namespace vorla_framework::video::bridge::upload

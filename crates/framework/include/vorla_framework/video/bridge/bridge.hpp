#pragma once
// The video bridge: decoded video from the track pipelines onto the screen.
//
// Every video track entity carries a `VideoSlot` (a shared reference to the
// track's `VideoFrameSlot`). The bridge gives the entity an image asset
// (`VideoImage`) that the interface draws; in the render world the upload
// side (upload.hpp) fetches the slot's newest frame and registers its
// texture in `ReactiveExternalImages` under that image's asset id.
//
// Wakes: a producer posts `VideoReady` after each frame, which costs one
// render-only pass. In that pass `check_video_presentation` compares every
// slot with the presentation the main world last recorded and asks for a
// full update at the first difference, so the first frame of a slot and
// every size change cost one full update (in which
// `snapshot_video_presentation` records the new presentation and the
// placeholder image is resized before layout); a steady stream touches no
// main-world component and marks no render resource changed.
//
// Thread: every system runs on the thread of its schedule; the slot's state
// is only read here (the frame number atomically, the size under its
// sequence counter).

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <utility>

#include "ecs/app/external.hpp"
#include "ecs/ecs.hpp"
#include "ecs/fwd.hpp"
#include "ecs/param_set.hpp"
#include "ecs/plugin.hpp"
#include "ecs/std_plugins/asset.hpp"
#include "ecs/std_plugins/image.hpp"
#include "vorla_framework/media/runtime/output/video/slot.hpp"

namespace reactive_render::external {
struct ReactiveExternalImages;
}

namespace vorla_framework::video::bridge {

using ImageHandle = ecs::std_plugins::Handle<ecs::std_plugins::Image>;
using AssetKey = ecs::std_plugins::UntypedAssetId;
using media::runtime::output::video::VideoFrameSlot;

// The slot of a video track entity (the one type its producer writes).
using media::runtime::output::video::VideoSlot;

// The image the interface draws for the entity's track.
struct VideoImage {
  static constexpr bool tracks_column_changes = true;
  ImageHandle handle;
};

// The presentation the main world last recorded for a slot. Its columns
// keep a change summary, so readers gated on their inputs test all tracks
// with one compare.
struct VideoPresentationState {
  static constexpr bool tracks_column_changes = true;
  std::uint16_t width = 0;
  std::uint16_t height = 0;
  bool has_frame = false;
  friend bool operator==(const VideoPresentationState&, const VideoPresentationState&) = default;
};

// A transfer value copied with the track into the render world.
struct Rec709TransferOverride {
  float value = 0;
};

// Posted by a producer after publishing a frame; its arrival only wakes a
// render-only pass.
using media::runtime::output::video::VideoReady;

// Main world: what the bridge's wakes cost, counted since start-up.
//  - `ready_passes`: render-only passes that took at least one `VideoReady`;
//  - `ready_messages`: the `VideoReady` messages they took;
//  - `full_update_requests`: render-only passes that gave up for a full
//    update because a slot's presentation changed;
//  - `presentation_changes`: presentations recorded in full updates (a
//    slot's first frame or a size change, once each).
// A steady stream adds to the first two only. The counts never mark the
// resource changed.
struct VideoBridgeCounters {
  std::uint64_t ready_passes = 0;
  std::uint64_t ready_messages = 0;
  std::uint64_t full_update_requests = 0;
  std::uint64_t presentation_changes = 0;
  // A full update was asked for and has not run yet: the render-only passes
  // that run while it is held ask again without counting again.
  bool full_update_asked = false;
};

// The placeholder size while a slot has published no size.
inline constexpr std::uint32_t PLACEHOLDER_WIDTH = 640;
inline constexpr std::uint32_t PLACEHOLDER_HEIGHT = 360;

// An empty 2D BGRA8 sRGB image of the given size (no pixel data).
ecs::std_plugins::Image placeholder_image(std::uint32_t width, std::uint32_t height);

// The presentation of a slot now: each size half clamped to 65,535,
// `has_frame` once a frame was published.
VideoPresentationState presentation_of(const VideoFrameSlot& slot);

// The slot's size when both halves are non-zero (each clamped to 65,535).
std::optional<std::pair<std::uint32_t, std::uint32_t>> known_size(const VideoFrameSlot& slot);

// Main world: a strong reference to every video entity's image, so the
// image lives as long as the entity has its `VideoImage`.
struct VideoImageRegistry {
  std::map<ecs::Entity, ImageHandle> images;

  // The track's image handle: the entity's own `VideoImage` (entered here),
  // else the one reserved earlier, else a new placeholder of `size` (640 x
  // 360 when unknown) added to `store` and entered here.
  ImageHandle reserve_track_image(ecs::std_plugins::Assets<ecs::std_plugins::Image>& store, ecs::Entity entity,
                                  const VideoImage* current,
                                  std::optional<std::pair<std::uint32_t, std::uint32_t>> size);
};

// Render world: the tracks copied at the last extraction.
struct RenderVideoTrack {
  ImageHandle image;
  std::shared_ptr<VideoFrameSlot> slot;
  std::optional<float> transfer_override;
};
struct RenderVideoTracks {
  std::map<ecs::Entity, RenderVideoTrack> tracks;
};

// Render world: the asset ids of every `VideoImage` at the last extraction.
struct RenderVideoImages {
  std::set<AssetKey> ids;
};

// Render world: what keeps the GPU objects of each registered external
// video image alive; an entry is dropped when its image is unregistered.
struct ExternalVideoTextures {
  std::map<AssetKey, std::shared_ptr<void>> owners;
};

// ---- systems --------------------------------------------------------------

using SlotQuery = ecs::Query<ecs::Entity, const VideoSlot&, ecs::Opt<const VideoPresentationState&>>;

void snapshot_video_presentation(SlotQuery slots, ecs::Commands commands,
                                 ecs::Option<ecs::ResMut<VideoBridgeCounters>> counters);
void consume_ready(ecs::MessageReader<VideoReady> ready, ecs::Option<ecs::ResMut<VideoBridgeCounters>> counters);
void check_video_presentation(SlotQuery slots, ecs::ResMut<ecs::RenderOnlyUpdateRequest> request,
                              ecs::Option<ecs::ResMut<VideoBridgeCounters>> counters);
void release_image_reservations(ecs::RemovedComponents<VideoImage> removed, ecs::ResMut<VideoImageRegistry> registry);

using TrackQuery =
    ecs::Query<ecs::Entity, const VideoSlot&, const VideoImage&, ecs::Opt<const Rec709TransferOverride&>>;
using ImageQuery = ecs::Query<const VideoImage&>;

void extract_video_tracks(ecs::Extract<TrackQuery> main_tracks, ecs::ResMut<RenderVideoTracks> tracks);
void release_ended_gpu_images(ecs::Extract<ImageQuery> main_images, ecs::ResMut<RenderVideoImages> live,
                              ecs::ResMut<reactive_render::external::ReactiveExternalImages> externals,
                              ecs::Option<ecs::ResMut<ExternalVideoTextures>> owners);

// Builds the bridge (see the file comment) and adds the upload side,
// `UploadVideoBridgePlugin`. Finish stops start-up without the core, asset,
// image or window plugin.
struct VideoBridgePlugin : ecs::Plugin {
  void build(ecs::App& app) override;
  void finish(ecs::App& app) override;
  std::string name() const override { return "vorla_framework::video::bridge::VideoBridgePlugin"; }
};

}  // namespace vorla_framework::video::bridge

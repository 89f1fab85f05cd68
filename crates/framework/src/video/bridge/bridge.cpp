/*
 * Links video tracks in the main world to their images in the render world, and decides when a new
 * frame needs more than a render-only pass. The registry reserves one image handle per track
 * entity, and extraction mirrors handle, slot and transfer override into the render world, then
 * drops GPU records of images no track shows any more. During render-only passes each slot is
 * compared with its recorded VideoPresentationState. A difference requests a full update, in which
 * snapshot_video_presentation records the new state and so ends the mismatch.
 */
#include "vorla_framework/video/bridge/bridge.hpp"

#include <algorithm>
#include <cmath>
#include <string>

#include "base/check.hpp"
#include "ecs/app/app.hpp"
#include "ecs/app/sub_app.hpp"
#include "ecs/std_plugins/asset_server.hpp"
#include "ecs/std_plugins/window.hpp"
#include "event_loop_bridge/external.hpp"
#include "reactive_render/gpu/image_textures.hpp"
#include "reactive_render/plugin.hpp"
#include "vorla_framework/core/plugin_names.hpp"
#include "vorla_framework/video/bridge/upload.hpp"

namespace vorla_framework::video::bridge {

namespace sp = ecs::std_plugins;

// Fills in a description only and sets no pixel bytes. The format is the one upload_frame gives
// its BGRA textures.
sp::Image placeholder_image(std::uint32_t width, std::uint32_t height) {
  sp::Image image;
  image.texture.size = sp::Extent3d{width, height, 1};
  image.texture.format = sp::TextureFormat::Bgra8UnormSrgb;
  image.texture.dimension = sp::TextureDimension::D2;
  image.texture.mip_level_count = 1;
  image.texture.sample_count = 1;
  return image;
}

VideoPresentationState presentation_of(const VideoFrameSlot& slot) {
  const auto [w, h] = slot.size();
  // Sequence 0 means that nothing has been published, so the state changes once at the first frame
  // and afterwards only with the size.
  return {w, h, slot.latest_sequence() != 0};
}

std::optional<std::pair<std::uint32_t, std::uint32_t>> known_size(const VideoFrameSlot& slot) {
  const auto [w, h] = slot.size();
  // One zero edge is enough to call the size unknown: 0x1080 gives nothing, and the caller falls
  // back to the placeholder size.
  if (w == 0 || h == 0) return std::nullopt;
  return std::pair<std::uint32_t, std::uint32_t>{w, h};
}

ImageHandle VideoImageRegistry::reserve_track_image(sp::Assets<sp::Image>& store, ecs::Entity entity,
                                                    const VideoImage* current,
                                                    std::optional<std::pair<std::uint32_t, std::uint32_t>> size) {
  // The component's handle wins and overwrites whatever the registry held for the entity. Without
  // a component, an earlier reservation is returned, so a second call before the deferred insert
  // of VideoImage has landed does not create a second image. The size matters only when a new
  // image is made.
  if (current != nullptr) {
    images.insert_or_assign(entity, current->handle);
    return current->handle;
  }
  if (const auto it = images.find(entity); it != images.end()) return it->second;
  const auto [w, h] = size.value_or(std::pair{PLACEHOLDER_WIDTH, PLACEHOLDER_HEIGHT});
  ImageHandle made = store.add(placeholder_image(w, h));
  images.emplace(entity, made);
  return made;
}

void snapshot_video_presentation(SlotQuery slots, ecs::Commands commands,
                                 ecs::Option<ecs::ResMut<VideoBridgeCounters>> counters) {
  std::uint64_t changes = 0;
  slots.for_each([&](ecs::Entity e, const VideoSlot& slot, ecs::Maybe<const VideoPresentationState&> state) {
    if (!slot.slot) return;
    const VideoPresentationState now = presentation_of(*slot.slot);
    // Inserting an equal state would wake systems that watch this component for changes, so only a
    // real difference is written.
    if (state && *state == now) return;
    commands.entity(e).insert(now);
    if (now.has_frame) ++changes;
  });
  if (!counters) return;
  VideoBridgeCounters& c = (*counters).bypass_change_detection();
  c.presentation_changes += changes;
  // The requested full update is the one now running, so the next mismatch counts as a new
  // request.
  c.full_update_asked = false;
}

void consume_ready(ecs::MessageReader<VideoReady> ready, ecs::Option<ecs::ResMut<VideoBridgeCounters>> counters) {
  const std::size_t taken = ready.len();
  // The messages carry no frame, only the news of one, so they are dropped even when there are no
  // counters to record them.
  ready.clear();
  if (taken == 0 || !counters) return;
  // Counting never marks the resource changed: a steady stream leaves the
  // main world untouched.
  VideoBridgeCounters& c = (*counters).bypass_change_detection();
  c.ready_passes += 1;
  c.ready_messages += taken;
}

void check_video_presentation(SlotQuery slots, ecs::ResMut<ecs::RenderOnlyUpdateRequest> request,
                              ecs::Option<ecs::ResMut<VideoBridgeCounters>> counters) {
  for (auto [e, slot, state] : slots) {
    (void)e;
    if (!slot.slot) continue;
    if (!state || *state != presentation_of(*slot.slot)) {
      request->requested = true;
      if (counters) {
        VideoBridgeCounters& c = (*counters).bypass_change_detection();
        // The flag stays set until the next snapshot, so several passes that meet the same
        // mismatch ask again but count as one request.
        if (!c.full_update_asked) c.full_update_requests += 1;
        c.full_update_asked = true;
      }
      // One outdated track already calls for the full update, which records all of them.
      return;
    }
  }
}

void release_image_reservations(ecs::RemovedComponents<VideoImage> removed, ecs::ResMut<VideoImageRegistry> registry) {
  if (removed.is_empty()) return;
  for (ecs::Entity e : removed.read()) {
    // The read through get() comes first so that an entity without an entry does not mark the
    // registry changed and wake the systems that depend on it.
    if (registry.get().images.contains(e)) registry->images.erase(e);
  }
}

namespace {

bool same_handle(const ImageHandle& a, const ImageHandle& b) {
  // Bare ids match bare ids, strong references match strong references.
  return a.is_strong() == b.is_strong() && a.id() == b.id();
}

bool same_override(const std::optional<float>& a, const std::optional<float>& b) {
  if (a.has_value() != b.has_value()) return false;
  return !a || *a == *b;  // a NaN never equals
}

}  // namespace

void extract_video_tracks(ecs::Extract<TrackQuery> main_tracks, ecs::ResMut<RenderVideoTracks> tracks) {
  std::set<ecs::Entity> seen;
  bool changed = false;
  // Edits go past change detection, and set_changed is called at the end only if an entry was
  // written or erased.
  auto& held = tracks.bypass_change_detection().tracks;
  main_tracks->for_each([&](ecs::Entity e, const VideoSlot& slot, const VideoImage& image,
                            ecs::Maybe<const Rec709TransferOverride&> transfer) {
    seen.insert(e);
    const std::optional<float> value = transfer ? std::optional<float>(transfer->value) : std::nullopt;
    if (const auto it = held.find(e); it != held.end() && same_handle(it->second.image, image.handle) &&
                                      it->second.slot == slot.slot &&
                                      same_override(it->second.transfer_override, value)) {
      return;
    }
    held.insert_or_assign(e, RenderVideoTrack{image.handle, slot.slot, value});
    changed = true;
  });
  // With |= the erase runs even when a track has already changed; a short-circuiting || would
  // leave ended tracks in the table.
  changed |= std::erase_if(held, [&](const auto& entry) { return !seen.contains(entry.first); }) > 0;
  if (changed) tracks.set_changed();
}

void release_ended_gpu_images(ecs::Extract<ImageQuery> main_images, ecs::ResMut<RenderVideoImages> live,
                              ecs::ResMut<reactive_render::external::ReactiveExternalImages> externals,
                              ecs::Option<ecs::ResMut<ExternalVideoTextures>> owners) {
  // Images are compared as a set of asset ids, so one shared by two entities stays until the last
  // of them is gone.
  std::set<AssetKey> now;
  main_images->for_each([&](const VideoImage& image) { now.insert(image.handle.id().untyped()); });
  if (now == live.get().ids) return;
  for (const AssetKey& id : live.get().ids) {
    if (now.contains(id)) continue;
    // Only the video bridge's own registrations are touched.
    if (externals.get().images.contains(id)) (void)externals->remove(id);
    // The owner goes after the registration, so no record is left naming a texture whose last
    // reference has been dropped.
    if (owners && (*owners).get().owners.contains(id)) (*owners)->owners.erase(id);
  }
  live->ids = std::move(now);
}

void VideoBridgePlugin::build(ecs::App& app) {
  app.init_resource<VideoImageRegistry>();
  app.init_resource<VideoBridgeCounters>();
  event_loop_bridge::external::add_external_render_message<VideoReady>(app, 1, ecs::FullQueuePolicy::Replace);
  app.add_systems(ecs::First, ecs::system<&snapshot_video_presentation>());
  // Run before the import, this would count a pass's messages only in the following pass.
  app.add_systems(ecs::RenderOnly, ecs::system<&consume_ready>().after(ecs::ExternalMessageSystems::Import));
  app.add_systems(ecs::RenderOnly, ecs::system<&check_video_presentation>());
  app.add_systems(ecs::Update, ecs::system<&release_image_reservations>());
  if (ecs::SubApp* sub = app.sub_app(reactive_render::ReactiveRenderApp)) {
    ecs::World& render = sub->world();
    render.init_resource<RenderVideoTracks>();
    render.init_resource<RenderVideoImages>();
    render.init_resource<reactive_render::external::ReactiveExternalImages>();
    render.init_resource<ExternalVideoTextures>();
    sub->schedule(ecs::ExtractSchedule)
        .add_systems(ecs::system<&extract_video_tracks>())
        .add_systems(ecs::system<&release_ended_gpu_images>());
  }
  app.add_plugins(upload::UploadVideoBridgePlugin{});
}

void VideoBridgePlugin::finish(ecs::App& app) {
  // Tested here and not in build, where a plugin added after this one would not be found yet.
  if (!app.is_plugin_added(core::CORE_PLUGIN)) base::fatal("VideoBridgePlugin requires CorePlugin");
  if (!app.is_plugin_added<sp::AssetPlugin>()) base::fatal("VideoBridgePlugin requires AssetPlugin");
  if (!app.is_plugin_added<sp::ImagePlugin>()) base::fatal("VideoBridgePlugin requires ImagePlugin");
  if (!app.is_plugin_added<sp::WindowPlugin>()) {
    base::fatal("VideoBridgePlugin requires WindowPlugin for external frame delivery");
  }
}

}  // namespace vorla_framework::video::bridge

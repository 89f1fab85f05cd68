#pragma once
// Retained draws: each pass of a view executes one draw list, cut into
// batches that are recorded once into render bundles and replayed on later
// frames. Per-frame changes reach the GPU only through buffer writes;
// a batch is recorded again only after it lost its bundle.
//
// Batches split where the set of external images their draws bind
// changes, so that a video frame re-registered with a new texture
// re-records only the batches that show it. Consecutive compatible draws
// with consecutive instance slots become one instanced draw.
//
// Render thread, under the GPU state's lock.

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <unordered_map>
#include <vector>

#include "gpu/device.hpp"
#include "reactive_render/gpu/camera_tables.hpp"
#include "reactive_render/plan/resources.hpp"

namespace reactive_render::gpu {

struct GpuRuntime;

enum class DrawPassKind : uint8_t { Opaque = 0, Transmissive = 1, Transparent = 2 };

// "reactive-render-unlit-material-texture" for a base colour image (the
// default surface texture when absent or not resident), made on first use.
::gpu::BindGroupHandle unlit_texture_bind_group(GpuRuntime& rt, const std::optional<plan::AssetKey>& image);

// Whether a planned draw goes to a pass of `kind`: transmissive draws to
// the transmissive pass, blended alpha modes (2 to 5) to the transparent
// one, the rest to the opaque one.
bool selected_for_pass(const plan::RetainedDraw& draw, DrawPassKind kind);

// Whether `camera` renders to `target` (every camera without a table).
bool belongs_to_target(const CameraTables* tables, ecs::Entity camera, const std::optional<plan::ViewTarget>& target);

struct RetainedDrawKey {
  std::optional<plan::ViewTarget> target;
  uint64_t step = 0;
  uint32_t samples = 1;
  uint32_t taps = 8;
  ::gpu::TextureFormat format = ::gpu::TextureFormat::Rgba16Float;
  DrawPassKind pass_kind = DrawPassKind::Opaque;
  std::optional<uint64_t> hider;
  std::optional<::gpu::PixelRect> within;
  friend bool operator==(const RetainedDrawKey&, const RetainedDrawKey&) = default;
};

struct RetainedDrawKeyHash {
  size_t operator()(const RetainedDrawKey& key) const noexcept;
};

struct RetainedDrawBatch {
  std::set<plan::AssetKey> captured_images;  // non-default images the bundle binds
  uint64_t start = 0, end = 0;               // planned draw indices
  ::gpu::RenderBundleHandle bundle;          // null: to be recorded
};

struct RetainedDrawList {
  std::vector<RetainedDrawBatch> batches;
  // A part's list: the planned draws it holds, and the last frame it was
  // used in.
  std::vector<bool> members;
  uint64_t used = 0;
};

struct RetainedDraws {
  std::unordered_map<RetainedDrawKey, RetainedDrawList, RetainedDrawKeyHash> lists;
  // "reactive-render-decorated-surface-bind-group" per surface image (none
  // for surfaces without one).
  std::map<std::optional<plan::AssetKey>, ::gpu::BindGroupHandle> surface_bind_groups;
  // The pipeline features each recorded surface instance was drawn with
  // (by entity bits), so that a surface that comes to need another one
  // has its bundles recorded again.
  std::unordered_map<uint64_t, uint32_t> surface_features;
  uint64_t encoded_draws = 0, encoded_instances = 0, render_bundle_rebuilds = 0, discarded_bundles = 0;
  // Window frames drawn, for the age of parts' lists.
  uint64_t frame = 0;
};

// Releases every bundle and list.
void clear_retained_draws(::gpu::Device& device, RetainedDraws& draws);
// Releases the surface bind groups and, as their bundles hold them, every
// list.
void clear_surface_bind_groups_and_retained_draws(::gpu::Device& device, RetainedDraws& draws);
// Drops what was built with `image`: its surface bind group and the
// bundles that captured it (whole lists with `whole_entry`).
void invalidate_retained_image(::gpu::Device& device, RetainedDraws& draws, plan::AssetKey image, bool whole_entry);
// The surface pipeline features the decorated surface of `instance` needs
// now: those of its prepared records and clip chain (every feature when it
// has no prepared records).
uint32_t current_surface_features(const GpuRuntime& rt, ecs::Entity instance);
// Whether a surface or clip chain the plan changed this frame needs a
// feature its recorded draws were recorded without; their bundles are
// then stale.
bool surface_features_outgrown(const GpuRuntime& rt, const plan::GpuWritePlan& plan);
// Removes the lists of targets not in `targets` (lists without a target stay).
void prune_retained_draws(::gpu::Device& device, RetainedDraws& draws,
                          const std::vector<plan::ViewTarget>& targets);

struct RetainedDrawRequest {
  const CameraTables* tables = nullptr;  // null: every camera belongs
  std::optional<plan::ViewTarget> target;
  ::gpu::TextureFormat format = ::gpu::TextureFormat::Rgba16Float;
  uint32_t samples = 1;
  DrawPassKind pass_kind = DrawPassKind::Opaque;
  uint64_t step = 0;
  uint64_t first = 0, end = 0;  // transmissive ordinals, pass kind 1 only
  uint32_t taps = 8;
  ::gpu::BindGroupHandle transmission;  // null: the default view transmission bind group
  // The draws' transmission and specular texture sets by instance (null:
  // none, every such slot binds its default texture).
  const plan::PreparedMaterialTextureSets* texture_sets = nullptr;
  // The list of the part an opaque picture hides: its pass kind's draws
  // from that planned draw onward, the picture drawn without its clip
  // regions (they keep all of that part) and without blending.
  std::optional<uint64_t> hider;
  // The list of one part of the target (`within`, part of the key): only
  // the planned draws marked in `members`, those that may cover a pixel of
  // it. A kept list of other members is recorded again.
  std::optional<::gpu::PixelRect> within;
  const std::vector<bool>* members = nullptr;
};

struct RecordedBundle {
  ::gpu::RenderBundleHandle bundle;
  std::set<plan::AssetKey> captured_images;
  uint64_t draw_calls = 0;
  uint64_t instances = 0;
};

// Records the batch [start, end) of the request's selection into one
// bundle "reactive-retained-draws".
RecordedBundle record_retained_draw_bundle(GpuRuntime& rt, const plan::RetainedFramePlan& plan,
                                           const plan::GpuWritePlan& writes, const RetainedDrawRequest& request,
                                           uint64_t start, uint64_t end);

// Finds or builds the list of the request's key and records every batch
// that has no bundle. Returns the key.
RetainedDrawKey prepare_retained_draws(GpuRuntime& rt, const plan::RetainedFramePlan& plan,
                                       const plan::GpuWritePlan& writes, const RetainedDrawRequest& request);

// Releases the parts' lists no frame has used for a while.
void prune_part_lists(::gpu::Device& device, RetainedDraws& draws);

// The bundles of a prepared list, in order.
std::vector<::gpu::RenderBundleHandle> list_bundles(const RetainedDraws& draws, const RetainedDrawKey& key);

}  // namespace reactive_render::gpu

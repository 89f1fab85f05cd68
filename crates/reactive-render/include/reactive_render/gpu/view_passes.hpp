#pragma once
// The passes that draw a target's cameras: one scene pass when the target
// clears and has nothing transmissive and no skybox, else an opaque pass
// that keeps depth, then the skybox pass, the transmissive passes and a
// transparent pass. Each scene pass executes the bundles of its retained
// draw list. Render thread, under the GPU state's lock.

#include <optional>

#include "gpu/device.hpp"
#include "reactive_render/gpu/camera_tables.hpp"
#include "reactive_render/gpu/hidden_areas.hpp"
#include "reactive_render/gpu/render_targets.hpp"
#include "reactive_render/plan/resources.hpp"

namespace reactive_render::gpu {

struct GpuRuntime;

// True exactly when the target clears, the plan has no skybox and no
// planned draw of the target is transmissive.
bool uses_single_scene_pass(const plan::RetainedFramePlan& plan, bool clear, const CameraTables* tables,
                            const std::optional<plan::ViewTarget>& target);

// The copy of a target's resolved colour that transmissive draws sample.
struct TransmissionTarget {
  std::optional<plan::ViewTarget> target;
  ::gpu::TextureHandle texture;
  ::gpu::TextureViewHandle view;
  ::gpu::BindGroupHandle bind_group;  // "reactive-render-view-transmission"
  uint32_t width = 0, height = 0;
  ::gpu::TextureFormat format = ::gpu::TextureFormat::Undefined;
};

// Releases the copies of targets not in `targets` (copies without a target
// stay).
void prune_transmission_targets(::gpu::Device& device, std::vector<TransmissionTarget>& copies,
                                const std::vector<plan::ViewTarget>& targets);

// Blur taps of the material shader by transmission quality 0 to 3.
uint32_t transmission_taps(uint8_t quality);

struct ViewPassTarget {
  const CameraTables* tables = nullptr;  // null: every camera draws here
  std::optional<plan::ViewTarget> target;
  ViewClear clear;
  ::gpu::TextureFormat format = ::gpu::TextureFormat::Rgba16Float;
  uint32_t samples = 1;
  SceneAttachments attachments;
  ::gpu::TextureHandle resolved;  // the resolved colour texture transmissive passes copy
  uint32_t width = 0, height = 0;
  // Transmission and specular texture sets of the draws (null: none).
  const plan::PreparedMaterialTextureSets* texture_sets = nullptr;
  // The part of the target the passes clear and draw (none: all of it);
  // what lies outside keeps the last frame's pixels.
  std::optional<::gpu::PixelRect> area;
  // When given (a single scene pass), the area drawn as these parts, each
  // under a scissor of its own.
  std::vector<AreaPart> parts;
};

void encode_view_passes(GpuRuntime& rt, ::gpu::CommandEncoder& encoder, const plan::RetainedFramePlan& plan,
                        const plan::GpuWritePlan& writes, const ViewPassTarget& target);

// The brightest channel the bloom passes leave without a contribution (the
// extraction's threshold less its knee).
inline constexpr float BLOOM_QUIET_LEVEL = 1.2F;

// The brightest channel the target may show this frame: its clear colour's
// and every draw's, or infinity when one is not proven or is above
// `BLOOM_QUIET_LEVEL`. Proven are plain
// surfaces and unlit meshes (their colours, vertex colours and tints, on
// normalised textures, blended over what lies beneath); fog, lighting,
// transmission, a skybox, an effect program or a target not cleared are
// not.
float brightest_shown(const GpuRuntime& rt, ecs::World& render, const plan::RetainedFramePlan& plan,
                      const CameraTables* tables, const std::optional<plan::ViewTarget>& target,
                      const ViewClear& clear);

// Whether anything the target shows this frame may be brighter than
// `BLOOM_QUIET_LEVEL`. Without such a value the bloom passes would add
// nothing.
bool may_bloom(const GpuRuntime& rt, ecs::World& render, const plan::RetainedFramePlan& plan,
               const CameraTables* tables, const std::optional<plan::ViewTarget>& target, const ViewClear& clear);

// At or below this the presentation pass copies the scene unchanged (its
// curve leaves channels up to 1 as they are), so a window frame that shows
// nothing brighter may be drawn straight into the surface texture.
inline constexpr float PRESENT_UNCHANGED_LEVEL = 1.0F;

}  // namespace reactive_render::gpu

#pragma once
// The window path of a frame: window surfaces, redraw selection, the
// passes of each selected target, submission and presentation.
//
// A window is drawn only when something asked for it: a redraw request, a
// changed window, a changed external image one of its cameras shows, a
// changed plan, or a changed view. Requested targets stay pending across
// frames until their surface texture is presented, so an occluded window
// is drawn again as soon as it can be. A frame with nothing to draw and no
// staged write submits and presents nothing. A window that only changed
// external images ask to draw (new video pictures), and whose last frame is
// kept, is drawn only where the draws showing them lie: that part is
// cleared and drawn again, the rest keeps the last frame.
//
// Render thread (the main thread: surfaces belong to it), under the GPU
// state's lock.

#include <array>
#include <cstdint>
#include <span>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "base/result.hpp"
#include "ecs/ecs.hpp"
#include "gpu/device.hpp"
#include "reactive_render/gpu/bloom.hpp"
#include "reactive_render/gpu/camera_tables.hpp"
#include "reactive_render/gpu/render_targets.hpp"
#include "reactive_render/plan/records.hpp"
#include "reactive_render/plan/resources.hpp"

namespace reactive_render::gpu {

struct GpuRuntime;

// Render target keys in the frame's drawing order: windows by entity
// first, then images, texture views, sized targets.
struct TargetLess {
  bool operator()(const plan::ViewTarget& a, const plan::ViewTarget& b) const;
};

// Depth attachments keyed by sample count and whether they were made
// transient: a transient one is never reused where depth must be stored.
using DepthTargets = std::map<std::pair<uint32_t, bool>, RenderAttachment>;

struct WindowTarget {
  std::unique_ptr<::gpu::Surface> surface;
  ::gpu::SurfaceConfiguration config;
  BloomChain bloom;
  DepthTargets depth_targets;
  std::map<uint32_t, RenderAttachment> multisample_targets;
  uint64_t revision = 0;
  ::gpu::PresentMode requested_present_mode = ::gpu::PresentMode::Fifo;
  ::gpu::CompositeAlphaMode requested_alpha_mode = ::gpu::CompositeAlphaMode::Auto;
  ::gpu::TextureFormat render_format = ::gpu::TextureFormat::Undefined;
  // The window's frame, kept for frames that redraw only part of it: a frame
  // drawn straight (without the wide target) is drawn here and copied into
  // the surface texture. Made on first use when the surface takes copies.
  std::optional<RenderAttachment> kept;
  // A surface texture that keeps its pixels between presents takes the
  // place of `kept`: frames are drawn straight into it.
  bool keeps_contents = false;
  bool kept_current = false;  // `kept` (or such a surface texture) holds the last frame drawn
  // The part the last frame drew, when it drew only part: all its present
  // must send.
  std::optional<::gpu::PixelRect> drawn_area;
};

struct SurfaceFormats {
  ::gpu::TextureFormat surface = ::gpu::TextureFormat::Undefined;
  ::gpu::TextureFormat render = ::gpu::TextureFormat::Undefined;
  std::vector<::gpu::TextureFormat> view_formats;
};

// The first sRGB format offered, else the first; a unorm 8-bit surface is
// written through its sRGB view.
SurfaceFormats choose_surface_formats(const std::vector<::gpu::TextureFormat>& offered);

// The depth attachment for `samples`, made on first use. `transient` asks
// for a transient attachment (the pass clears and discards depth).
base::Result<const RenderAttachment*, std::string> get_depth_target(DepthTargets& targets, ::gpu::Device& device,
                                                                    uint32_t width, uint32_t height, uint32_t samples,
                                                                    bool transient);

struct WindowState {
  std::map<plan::ViewTarget, WindowTarget, TargetLess> window_targets;
  std::set<plan::ViewTarget, TargetLess> pending_redraw_targets;
  std::map<::gpu::TextureFormat, PresentPipeline> present_pipelines;
  // The last record seen per window, to tell changed windows.
  std::map<plan::ViewTarget, plan::ReactiveWindow, TargetLess> seen_windows;
  // Windows whose surface failure was logged, with the revision it was for.
  std::map<plan::ViewTarget, uint64_t, TargetLess> reported_failures;
  // Image id to the cameras that show it, rebuilt with the frame plan and
  // the material texture sets.
  std::map<plan::AssetKey, std::set<ecs::Entity>> image_users;
  bool first_frame_logged = false;
  // Views of this frame's surface textures, released after submission.
  std::vector<::gpu::TextureViewHandle> frame_views;
};

// Whether the whole scene must be redrawn: a new frame plan, or any
// planned upload or property write (mesh and surface removals aside).
bool full_redraw(bool frame_plan_changed, const plan::GpuWritePlan& chosen);

// The image-user index: every image a camera's draws (with their
// instances' transmission and specular texture sets), skybox or
// environment maps use, with those cameras.
std::map<plan::AssetKey, std::set<ecs::Entity>> build_image_users(
    const plan::RetainedFramePlan& plan, const plan::PreparedMaterialTextureSets* texture_sets = nullptr);

struct RedrawInputs {
  bool full_redraw = false;
  std::vector<plan::ViewTarget> requested;  // redraw requests and changed windows
  std::vector<plan::AssetKey> changed_external;
  const plan::GpuWritePlan* chosen = nullptr;
  std::vector<ecs::Entity> every_frame_views;
  const CameraTables* tables = nullptr;
};

// Adds the frame's targets to the pending set and returns every pending
// target in drawing order. Raises `image_redraw_targets` by the targets
// queued for changed external images; `image_only`, when given, receives
// those that nothing else asks to draw (none pending from an earlier frame).
std::vector<plan::ViewTarget> select_redraw_targets(
    WindowState& state, const RedrawInputs& inputs, uint64_t& image_redraw_targets,
    std::set<plan::ViewTarget, TargetLess>* image_only = nullptr);

// The window loop, redraw selection and the passes of every selected
// target, recorded on `encoder`. Returns the targets whose surface
// texture was acquired and drawn, in order; present them after submitting.
//
// With REACTIVE_RENDER_VALIDATE_PIXELS present (any value) and no window
// frame presented yet, a frame with draws also records the offscreen
// target and sets `validate`: the caller then submits even without other
// work and, after presenting, checks the pixels.
std::vector<plan::ViewTarget> encode_window_targets(GpuRuntime& rt, ecs::World& render, ::gpu::CommandEncoder& encoder,
                                                    const plan::GpuWritePlan& chosen, bool frame_plan_changed,
                                                    const std::vector<plan::AssetKey>& changed_external,
                                                    const std::vector<ecs::Entity>& every_frame_views,
                                                    bool& validate);

// Whether every window is as the window loop last left it: each seen
// unchanged, holding a surface of its revision, and none gone.
bool windows_settled(const GpuRuntime& rt, ecs::World& render);

// Presents the drawn targets in order; each leaves the pending set. The
// first texture presented since start-up logs "Presented first retained
// window frame".
void present_window_targets(GpuRuntime& rt, ecs::World& render, const std::vector<plan::ViewTarget>& drawn);

// Releases every window target (surface, attachments, bloom resources)
// once the GPU is idle; the windows' next frame makes them again.
void release_window_targets(GpuRuntime& rt);

struct PixelSummary {
  uint64_t changed_pixels = 0;  // 4-byte pixels that differ from the top-left one
  uint64_t total_pixels = 0;
  std::array<uint8_t, 4> background{};
  friend bool operator==(const PixelSummary&, const PixelSummary&) = default;
};

PixelSummary summarize_pixels(std::span<const uint8_t> pixels);

// Reads the offscreen target back and logs "Validated retained frame
// pixels through GPU readback" (or, failing, "Could not validate retained
// frame pixels").
void validate_retained_pixels(GpuRuntime& rt);

}  // namespace reactive_render::gpu

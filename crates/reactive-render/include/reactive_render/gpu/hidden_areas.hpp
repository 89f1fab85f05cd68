#pragma once
// Parts of a window's redrawn area that an opaque picture hides: inside the
// picture nothing drawn before it shows, so there the pass draws from the
// picture onward, over the kept last frame. Render thread.

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "gpu/types.hpp"
#include "reactive_render/gpu/camera_tables.hpp"
#include "reactive_render/plan/resources.hpp"

namespace ecs {
class World;
}

namespace reactive_render::gpu {

struct GpuRuntime;

// The pixel box (x0, y0, x1, y1) of a local box through `clip_from_local`
// in a `width` x `height` target, or none when a corner is behind the eye
// or not finite. `exact`: only when the box stays an upright rectangle on
// screen (no rotation, skew or perspective). `depths`, when given, receives
// the least and greatest depth of its corners.
std::optional<std::array<float, 4>> projected_box(const plan::Mat4& clip_from_local, const plan::Vec3& low,
                                                  const plan::Vec3& high, uint32_t width, uint32_t height,
                                                  bool exact = false, std::array<float, 2>* depths = nullptr);

// The pixel box of a draw's screen footprint in a `width` x `height`
// target: its local box (a mesh's positions, a surface's quad with its
// shadows) through its world matrix and its view's projection, widened by a
// pixel for antialiasing. None when that is not known: an effect program
// (it may move vertices), a view with a viewport smaller than the target, a
// box behind the eye or not finite.
std::optional<std::array<float, 4>> draw_box(const GpuRuntime& rt, ecs::World& render, const plan::RetainedDraw& d,
                                             uint32_t width, uint32_t height);

// One part of an area and the draws it needs: all of them, or only the
// blended draws from a hiding draw (`from`, a planned draw index) onward
// (the opaque ones all come before it); of those, only the planned draws
// marked in `members`, whose footprint meets the part or is not known.
struct AreaPart {
  ::gpu::PixelRect rect;
  std::optional<uint64_t> from;
  std::vector<bool> members;
  friend bool operator==(const AreaPart&, const AreaPart&) = default;
};

// `area` cut into parts where the target's opaque pictures hide what lies
// beneath, or empty when no picture hides enough of it to pay for the
// extra passes. A hiding draw is an untinted, unlit mesh without an
// effect that fills its upright box with an opaque image, unfogged,
// sampled without a border colour, blended, with no negative depth bias and
// inside the depth range, in a target where no draw writes depth (so nothing drawn
// before it can stand in front); its hidden part is its box inside every
// clip region, less the regions' corners and a pixel on each side.
std::vector<AreaPart> hidden_area_parts(const GpuRuntime& rt, ecs::World& render, const plan::RetainedFramePlan& plan,
                                        const CameraTables& tables, const plan::ViewTarget& target,
                                        ::gpu::PixelRect area, uint32_t width, uint32_t height);

// `rect` less `hole`: up to four rectangles (above, below, left, right).
std::vector<::gpu::PixelRect> subtract_rect(const ::gpu::PixelRect& rect, const ::gpu::PixelRect& hole);

}  // namespace reactive_render::gpu

#pragma once
// The per-camera tables of a frame (target, clear, sample count), built
// once from the prepared views, and the sample count a target's cameras
// share.

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/result.hpp"
#include "ecs/ecs.hpp"
#include "gpu/types.hpp"
#include "reactive_render/plan/records.hpp"
#include "reactive_render/plan/resources.hpp"

namespace reactive_render::gpu {

struct ViewClear {
  bool clear = false;
  plan::Vec4 color{};
  friend bool operator==(const ViewClear&, const ViewClear&) = default;
};

struct CameraTables {
  std::unordered_map<ecs::Entity, plan::ViewTarget> targets;
  std::unordered_map<ecs::Entity, ViewClear> clears;
  std::unordered_map<ecs::Entity, uint32_t> sample_counts;
};

// Every prepared view of the render world.
CameraTables build_camera_tables(ecs::World& render);

// The sample count the cameras of `target` share (every camera when
// `target` is absent): 1 without cameras, a camera without an entry
// counting 1. Errors: "camera {} requested unsupported {}x MSAA" for a
// count other than 1, 2, 4 or 8 or one the device lacks (`device_counts`,
// bit n = 2^n samples), and "one render target contains cameras with both
// {}x and {}x MSAA".
base::Result<uint32_t, std::string> target_sample_count(const std::vector<ecs::Entity>& cameras,
                                                        const CameraTables& tables,
                                                        const std::optional<plan::ViewTarget>& target,
                                                        ::gpu::SampleCountMask device_counts);

// The clear of the first camera of `cameras` that draws to `target` (any
// camera when `target` is absent); no clear without one.
ViewClear target_clear(const std::vector<ecs::Entity>& cameras, const CameraTables& tables,
                       const std::optional<plan::ViewTarget>& target);

}  // namespace reactive_render::gpu

/*
 * Collects the per-camera facts of the prepared views into lookup tables, then answers which
 * sample count and which clear a render target gets. Both answers look at the listed cameras that
 * draw to the target.
 */
#include "reactive_render/gpu/camera_tables.hpp"

#include <fmt/format.h>

namespace reactive_render::gpu {

namespace {

// No target means no filter, so all cameras match. With a target given, a camera missing from the
// table does not match.
bool draws_to(const CameraTables& tables, ecs::Entity camera, const std::optional<plan::ViewTarget>& target) {
  if (!target) return true;
  auto it = tables.targets.find(camera);
  return it != tables.targets.end() && it->second == *target;
}

std::string entity_text(ecs::Entity e) { return fmt::format("{}v{}", e.index, e.generation); }

}  // namespace

CameraTables build_camera_tables(ecs::World& render) {
  CameraTables tables;
  for (auto [e, view] : render.query<ecs::Entity, const plan::PreparedView&>()) {
    tables.targets.emplace(e, view.target);
    // A missing colour is recorded as a flag next to a filler value, so the flag must be read
    // first.
    tables.clears.emplace(e, ViewClear{view.clear_color.has_value(), view.clear_color.value_or(plan::Vec4{})});
    tables.sample_counts.emplace(e, view.msaa_samples);
  }
  return tables;
}

// The cameras of one target must agree: 4 and 4 give 4, 4 and 1 give an error, and no matching
// camera gives 1.
base::Result<uint32_t, std::string> target_sample_count(const std::vector<ecs::Entity>& cameras,
                                                        const CameraTables& tables,
                                                        const std::optional<plan::ViewTarget>& target,
                                                        ::gpu::SampleCountMask device_counts) {
  std::optional<uint32_t> shared;
  for (ecs::Entity camera : cameras) {
    if (!draws_to(tables, camera, target)) continue;
    auto it = tables.sample_counts.find(camera);
    // Without a prepared view the camera counts as single-sampled, and can therefore clash with a
    // multisampled one.
    const uint32_t count = it == tables.sample_counts.end() ? 1 : it->second;
    const bool known = count == 1 || count == 2 || count == 4 || count == 8;
    // A count the device lacks is refused here rather than failing later
    // in pipeline creation.
    if (!known || !::gpu::sample_count_allowed(device_counts, count)) {
      return base::Err{fmt::format("camera {} requested unsupported {}x MSAA", entity_text(camera), count)};
    }
    if (shared && *shared != count) {
      return base::Err{fmt::format("one render target contains cameras with both {}x and {}x MSAA", *shared, count)};
    }
    shared = count;
  }
  return shared.value_or(1);
}

// The first matching camera in list order decides, even if it has no clear colour; later ones are
// not consulted.
ViewClear target_clear(const std::vector<ecs::Entity>& cameras, const CameraTables& tables,
                       const std::optional<plan::ViewTarget>& target) {
  if (cameras.empty() || tables.targets.empty()) return {};
  for (ecs::Entity camera : cameras) {
    if (!draws_to(tables, camera, target)) continue;
    auto it = tables.clears.find(camera);
    return it == tables.clears.end() ? ViewClear{} : it->second;
  }
  return {};
}

}  // namespace reactive_render::gpu

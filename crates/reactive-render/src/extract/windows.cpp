/*
 * Copies the windows its query yields into ReactiveWindow records on their render-side twins. The
 * record also carries a surface generation, which tells the GPU side when a surface must be
 * rebuilt rather than just reconfigured.
 */
#include "reactive_render/extract/windows.hpp"

namespace reactive_render::extract {

using ecs::std_plugins::RawHandleWrapper;
using ecs::std_plugins::Window;
using plan::ReactiveWindow;

void extract_windows(ecs::Query<const ReactiveWindow&> records, ecs::Extract<ChangedWindows> windows,
                     ecs::Commands commands) {
  windows->for_each([&](const ecs::RenderEntity& twin, ecs::Entity main, const Window& window,
                        ecs::Ref<RawHandleWrapper> handle) {
    ReactiveWindow next;
    next.handle = handle.get();
    next.target.kind = plan::ExtractedView::Target::Kind::Window;
    next.target.window = main;
    // A zero size, as a minimised window may report, is raised to 1 in either dimension.
    next.width = window.resolution.physical_width == 0 ? 1 : window.resolution.physical_width;
    next.height = window.resolution.physical_height == 0 ? 1 : window.resolution.physical_height;
    next.frame_latency = window.desired_maximum_frame_latency;
    next.present_mode = static_cast<uint32_t>(window.present_mode);
    next.alpha_mode = static_cast<uint32_t>(window.composite_alpha_mode);
    const auto old = records.get(twin.id);
    if (!old) {
      // Generations start at 1 and grow with each changed handle, so two handle changes after the
      // first record give 3.
      next.surface_generation = 1;
    } else if (handle.is_changed()) {
      // A new native window: the GPU side builds its surface anew.
      next.surface_generation = old->surface_generation + 1;
    } else {
      const ReactiveWindow& o = *old;
      // The handle is not compared, because the branch above has already taken a changed one.
      if (o.target == next.target && o.width == next.width && o.height == next.height &&
          o.frame_latency == next.frame_latency && o.present_mode == next.present_mode &&
          o.alpha_mode == next.alpha_mode) {
        return;
      }
      // A resize or mode change keeps the generation.
      next.surface_generation = o.surface_generation;
    }
    commands.entity(twin.id).insert(std::move(next));
  });
}

}  // namespace reactive_render::extract

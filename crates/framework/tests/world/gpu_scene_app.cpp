/*
 * Sets up offscreen rendering on Vulkan for scene tests and reads finished frames back from the
 * render sub-app. Captures that start from an app look up the GPU state there and end in the
 * overload taking that state, which holds its lock while it fetches the runtime and copies the
 * frame. A missing device, runtime or frame becomes an empty optional, which the failing form
 * turns into test failures plus a default frame.
 */
#include "world/gpu_scene_app.hpp"

#include <mutex>
#include <utility>

#include "ecs/std_plugins/camera.hpp"
#include "reactive_render/gpu/startup.hpp"
#include "reactive_render/plugin.hpp"

namespace vorla_framework::world::testing {

reactive_render::gpu::ReactiveGpuPlugin offscreen_gpu_plugin(
    uint32_t width, uint32_t height, const std::shared_ptr<reactive_render::testing::ValidationMessages>& validation) {
  reactive_render::gpu::ReactiveGpuSettings settings;
  settings.width = width;
  settings.height = height;
  settings.backend_mask = ::gpu::backend::VULKAN;
  settings.state_flag = 0;
  return reactive_render::gpu::ReactiveGpuPlugin{
      settings, reactive_render::gpu::vulkan_gpu_startup(reactive_render::testing::validated_lavapipe(validation))};
}

std::optional<reactive_render::gpu::CapturedFrame> try_capture_offscreen(ecs::App& app) {
  return try_capture_offscreen(
      app.sub_app(reactive_render::ReactiveRenderApp)->world().resource<reactive_render::gpu::ReactiveGpuState>());
}

std::optional<reactive_render::gpu::CapturedFrame> try_capture_offscreen(
    const reactive_render::gpu::ReactiveGpuState& state) {
  // Checked before the lock is dereferenced, so a state whose startup gave no device returns here
  // without touching it.
  if (!state.has_device()) return std::nullopt;
  std::lock_guard guard(*state.lock);
  reactive_render::gpu::GpuRuntime* rt = reactive_render::gpu::gpu_runtime(state);
  if (rt == nullptr) return std::nullopt;
  auto captured = reactive_render::gpu::capture_offscreen_frame(*rt);
  if (!captured) return std::nullopt;
  return std::move(*captured);
}

reactive_render::gpu::CapturedFrame capture_offscreen(ecs::App& app) {
  const auto& state = app.sub_app(reactive_render::ReactiveRenderApp)->world().resource<reactive_render::gpu::ReactiveGpuState>();
  // EXPECT rather than ASSERT, since gtest's ASSERT macros need a function returning void. The
  // startup error is printed here because the empty optional below carries no reason.
  EXPECT_TRUE(state.has_device()) << state.startup_error.value_or("");
  std::optional<reactive_render::gpu::CapturedFrame> frame = try_capture_offscreen(app);
  EXPECT_TRUE(frame) << "no offscreen frame";
  // After a failure the caller still goes on, with a frame that may hold no pixels to index.
  return frame ? std::move(*frame) : reactive_render::gpu::CapturedFrame{};
}

void spawn_offscreen_camera(ecs::World& world, uint32_t width, uint32_t height, float units_per_pixel,
                            const std::array<float, 3>& clear) {
  namespace sp = ecs::std_plugins;
  sp::Camera camera;
  camera.clear_color = {sp::ClearColorConfig::Kind::Custom, {clear[0], clear[1], clear[2], 1}};
  camera.target.kind = sp::RenderTarget::Kind::None;
  camera.target.size = {width, height};
  sp::OrthographicProjection ortho;
  ortho.scale = units_per_pixel;
  world.spawn(sp::Camera3d{}, std::move(camera), sp::Projection{ortho}, sp::Msaa::off(), sp::Transform::from_xyz(0, 0, 5));
}

}  // namespace vorla_framework::world::testing

/*
 * Builds an app that shows call video in a real window, rendered by a software Vulkan device, and
 * lets a test poll what appeared on it. build() sets the environment, registers the plugins, opens
 * the message channels and spawns a scene of two boxes side by side. The systems it adds share
 * seen_ with wait_for(), which asks for captures and tests a condition on the state under its
 * mutex. build() has to run to its end first, because it fills drive_ and quit_ and inserts the
 * Boxes resource.
 */
#include "screen_client.hpp"

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "ecs/std_plugins/asset_server.hpp"
#include "ecs/std_plugins/camera.hpp"
#include "ecs/std_plugins/image.hpp"
#include "ecs/std_plugins/mesh.hpp"
#include "ecs/std_plugins/picking.hpp"
#include "ecs/std_plugins/time.hpp"
#include "ecs/std_plugins/transform.hpp"
#include "ecs/std_plugins/visibility.hpp"
#include "ecs/std_plugins/window.hpp"
#include "event_loop_bridge/config.hpp"
#include "event_loop_bridge/external.hpp"
#include "event_loop_bridge/plugin.hpp"
#include "quon_call_engine/plugin.hpp"
#include "quon_call_engine/testing/pattern_camera.hpp"
#include "quon_engine/config.hpp"
#include "quon_engine/plugin.hpp"
#include "reactive_render/gpu/gpu_plugin.hpp"
#include "reactive_render/gpu/startup.hpp"
#include "reactive_render/plugin.hpp"
#include "gpu_fixture.hpp"
#include "vorla_framework/media/runtime/input/video/source/camera/service.hpp"
#include "vorla_framework/plugin/core/core_plugin.hpp"
#include "vorla_framework/video/bridge/bridge.hpp"
#include "vorla_framework/widgets/video/video.hpp"
#include "vorla_framework/world/clip/clip_rect.hpp"
#include "vorla_framework/world/display/display.hpp"
#include "vorla_framework/world/image/picture.hpp"
#include "vorla_framework/world/node/scene_components.hpp"
#include "vorla_framework/world/paint/paint.hpp"
#include "vorla_framework/world/surface/surface.hpp"
#include "windowing/sdl.hpp"
#include "ecs/app/app.hpp"

namespace quon_call_engine::testing::screen {
namespace {

namespace sp = ecs::std_plugins;
namespace rr = reactive_render;
namespace bridge = ::vorla_framework::video::bridge;
namespace pattern = ::quon_call_engine::testing::pattern;
using ::vorla_framework::world::ui_layout::flow::FlowLength;
using ::vorla_framework::world::ui_layout::flow::UiFlow;

// lavapipe without the validation layers: the renderer at the speed a
// software device gives, so the pictures' age on the screen is the path's.
// The driver is chosen here, on the thread that builds the app: the request
// runs on the GPU start-up thread, where setting a variable is unsafe.
rr::gpu::GpuRequest lavapipe() {
  ::gpu::test::use_lavapipe();
  // Runs later, on the GPU start-up thread, so it captures nothing and ignores its argument.
  // Failure travels back as a value, with the adapter's own message, instead of being asserted on
  // that thread.
  return [](uint32_t) -> base::Result<rr::gpu::GpuHandles, rr::gpu::GpuStartupError> {
    ::gpu::InstanceDesc desc;
    desc.backends = ::gpu::backend::VULKAN;
    std::shared_ptr<::gpu::Instance> instance = ::gpu::Instance::create(desc);
    // Requests the fallback adapter, so a machine with a hardware GPU still renders in software
    // and its timings stay comparable.
    auto adapter = instance->request_adapter({.force_fallback_adapter = true});
    if (!adapter) {
      return base::Err{rr::gpu::GpuStartupError{rr::gpu::GpuStartupErrorKind::NoAdapter, adapter.error().message}};
    }
    return rr::gpu::open_gpu(instance, std::shared_ptr<::gpu::Adapter>(std::move(*adapter)));
  };
}

}  // namespace

WindowedClient::WindowedClient() = default;
WindowedClient::~WindowedClient() = default;

// Needs server_ to be running already, since its port and certificate hash are read here.
// GTEST_SKIP returns from this function only: a caller must check for the skip before it uses
// app_, drive_ or quit_.
void WindowedClient::build() {
  if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no X display";
  auto made = windowing::make_sdl_backend();
  if (!made) GTEST_SKIP() << "no windowing loop: " << made.error().message;
  backend_ = std::move(made).value();
  // The engine's configuration and data folder come from the environment.
  fs::create_directories(dir_ / "window");
  ::setenv("XDG_DATA_HOME", (dir_ / "window").c_str(), 1);
  ::setenv("WEBTRANSPORT_HOSTNAME", "127.0.0.1", 1);
  ::setenv("WEBTRANSPORT_PORT", std::to_string(server_->port()).c_str(), 1);
  ::setenv("WEBTRANSPORT_CERT_HASH", server_->cert_hash().c_str(), 1);

  sp::WindowPlugin wp;
  wp.primary_window->title = "quon screen test";
  wp.primary_window->resolution.physical_width = W;
  wp.primary_window->resolution.physical_height = H;
  wp.exit_condition = sp::ExitCondition::DontExit;
  app_.add_plugins(std::move(wp));
  // The factory gives backend_ away, so it can supply the backend only once, and backend_ is empty
  // afterwards.
  app_.add_plugins(event_loop_bridge::BridgePlugin([this] { return std::move(backend_); }));
  // With the longest possible wait no timer paces the loop. The same settings serve both modes, so
  // focus makes no difference to the pacing.
  const event_loop_bridge::config::Reactive on_demand{event_loop_bridge::config::WaitDuration::max(), false, true,
                                                      true};
  app_.insert_resource(event_loop_bridge::config::BridgeSettings{on_demand, on_demand});
  app_.insert_resource(sp::ClearColor{sp::Color{0, 0, 0, 1}});
  app_.add_plugins(sp::TimePlugin{})
      .add_plugins(sp::TransformPlugin{})
      .add_plugins(sp::HierarchyPlugin{})
      .add_plugins(sp::VisibilityPlugin{})
      .add_plugins(sp::AssetPlugin{})
      .add_plugins(sp::ImagePlugin{})
      .add_plugins(sp::MeshPlugin{})
      .add_plugins(sp::CameraPlugin{})
      .add_plugins(sp::PickingPlugin{})
      .add_plugins(rr::ReactiveRenderPlugin{})
      .add_plugins(vorla_framework::plugin::core::CorePlugin{});
  namespace world = ::vorla_framework::world;
  app_.add_plugins(world::paint::PaintPlugin{})
      .add_plugins(world::clip::ClipPlugin{})
      .add_plugins(world::display::DisplayPlugin{})
      .add_plugins(rr::ReactiveCameraPlugin{})
      .add_plugins(world::image::PicturePlugin{})
      .add_plugins(vorla_framework::widgets::video::VideoPlugin{})
      .add_plugins(bridge::VideoBridgePlugin{});
  rr::gpu::ReactiveGpuSettings gpu;
  gpu.width = W;
  gpu.height = H;
  gpu.backend_mask = ::gpu::backend::VULKAN;
  gpu.state_flag = 0;
  // lavapipe() is called right here, which selects the driver on this thread; only the closure it
  // returns is left for start-up.
  app_.add_plugins(rr::gpu::ReactiveGpuPlugin{
      gpu, rr::gpu::vulkan_gpu_startup(lavapipe())});

  app_.add_plugins(
      quon_engine::PlatformServicesPlugin(quon_engine::instance_name(quon_engine::instance_namespace())));
  namespace vsrc = ::vorla_framework::media::runtime::input::video::source;
  // Generated pattern frames stand in for a hardware camera, so the test needs no device.
  app_.insert_resource(vsrc::VideoInputSourceService{std::make_shared<vsrc::camera::NativeVideoInputSource>(
      std::make_shared<pattern::PatternCameraSystem>(std::make_shared<std::atomic<std::uint32_t>>(0)))});
  app_.add_plugins(quon_engine::EnginePlugin{});
  app_.add_plugins(quon_call_engine::CallEnginePlugin{});

  // Both message types must be registered before their writers are looked up as resources below.
  event_loop_bridge::external::add_external_message<Drive>(app_, 4);
  event_loop_bridge::external::add_external_message<Quit>(app_, 1);
  drive_.emplace(app_.world().resource<ecs::ExternalMessageWriter<Drive>>());
  quit_.emplace(app_.world().resource<ecs::ExternalMessageWriter<Quit>>());
  add_screen_systems(app_, seen_);

  // The scene: an orthographic camera over the surface, a row of two boxes.
  ecs::World& w = app_.world();
  // The target is no window, so its size is given by hand. It uses the same W and H as the window,
  // the GPU settings and the surface, and the four must change together.
  sp::Camera camera;
  camera.target.kind = sp::RenderTarget::Kind::None;
  camera.target.size = {W, H};
  w.spawn(sp::Camera3d{}, camera, sp::Projection{sp::OrthographicProjection{}}, sp::Transform::from_xyz(0, 0, 10));
  // Commands are queued, yet each spawn returns its entity id at once, so the row can name the
  // surface as its parent before either exists in the world.
  ecs::CommandQueue queue;
  ecs::Commands c(queue, w);
  const ecs::Entity surface =
      world::surface::spawn_world_surface(c, sp::Transform{}, world::surface::Surface{W, H, float(W), float(H)});
  const ecs::Entity row = c.spawn(world::node::LayoutNode{}, UiFlow::row(), ecs::ChildOf(surface)).id();
  UiFlow box;
  box.width = FlowLength::px(float(TILE_W));
  box.height = FlowLength::px(float(TILE_H));
  const ecs::Entity left = c.spawn(world::node::LayoutNode{}, box, ecs::ChildOf(row)).id();
  const ecs::Entity right = c.spawn(world::node::LayoutNode{}, box, ecs::ChildOf(row)).id();
  // Carries out the queued spawns; Boxes is inserted after this, so its ids refer to live
  // entities.
  queue.apply(w);
  w.flush();
  app_.insert_resource(Boxes{left, right});
}

// Calls done with seen_->mutex held, so done must not lock it again and should be quick. The limit
// is checked only between polls: with 250 ms, done runs at about 0, 100 and 200 ms, and false
// comes back at about 300 ms. A limit of zero returns false without calling done.
bool WindowedClient::wait_for(const std::function<bool(Seen&)>& done, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    // Raised again on every pass, so a request that has been consumed is renewed while the
    // condition is still unmet.
    seen_->want_capture.store(true);
    {
      std::lock_guard lock(seen_->mutex);
      if (done(*seen_)) return true;
    }
    // Sleeps outside the lock's scope, leaving the mutex free for the app's systems between polls.
    std::this_thread::sleep_for(100ms);
  }
  return false;
}

}  // namespace quon_call_engine::testing::screen

// Pictures of a call reach the screen: this process is a windowed client
// (an SDL window on the test environment's virtual display, the engine, the
// renderer on lavapipe and two video views); a quon-call-headless peer with
// the pattern camera creates a call on the test service and this client
// joins it with its own pattern camera on. The renderer's frame capture of
// the window's scene shows, in the left view, the peer's pattern and, in the
// right view, the local camera's preview: both rows of cells decode to a
// frame counter that rises and a capture time close to the capture of the
// screen. The bridge's counters show that the streaming pictures cost
// render-only passes; full updates only for a first picture or a size
// change.
//
// One windowing loop per process: the test runs in its own process under
// CTest.

#include <algorithm>
#include <arpa/inet.h>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "call_fixture.hpp"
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
#include "fenk_protocol/entity/state.hpp"
#include "quon_call_engine/plugin.hpp"
#include "quon_call_engine/state/session.hpp"
#include "quon_call_engine/testing/pattern_camera.hpp"
#include "quon_engine/config.hpp"
#include "quon_engine/features/call/session/participant.hpp"
#include "quon_engine/features/call/session/participant/track/components.hpp"
#include "quon_engine/features/call/settings/apply.hpp"
#include "quon_engine/features/common/shell.hpp"
#include "quon_engine/plugin.hpp"
#include "reactive_render/gpu/gpu_plugin.hpp"
#include "reactive_render/gpu/image_textures.hpp"
#include "reactive_render/gpu/render_targets.hpp"
#include "reactive_render/gpu/startup.hpp"
#include "reactive_render/plugin.hpp"
#include "gpu_fixture.hpp"
#include "vorla_framework/media/runtime/input/video/source/camera/service.hpp"
#include "vorla_framework/plugin/core/core_plugin.hpp"
#include "vorla_framework/transport/transport_service.hpp"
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

namespace quon_call_engine::testing {
namespace {

namespace sp = ecs::std_plugins;
namespace rr = reactive_render;
namespace st = ::fenk_protocol::entity::state;
namespace cs = ::quon_call_engine::state::session;
namespace te = ::quon_engine::features::call::session::participant::track::entity;
namespace bridge = ::vorla_framework::video::bridge;
namespace pattern = ::quon_call_engine::testing::pattern;
using CallSessionTrack = ::fenk_protocol::entity::call::session::track::CallSessionTrack;
using ::quon_engine::features::common::shell::AppShell;
using ::vorla_framework::widgets::video::VideoFit;
using ::vorla_framework::widgets::video::VideoView;
using ::vorla_framework::world::ui_layout::flow::FlowLength;
using ::vorla_framework::world::ui_layout::flow::UiFlow;

// The scene: two 640 x 360 views side by side, the remote track's on the
// left, the local camera's on the right, one world unit per pixel.
constexpr std::uint32_t W = 1280, H = 360, TILE_W = 640, TILE_H = 360;

// One decoded look at a view.
struct Sample {
  std::uint32_t counter = 0, captured = 0, at = 0;
};

// What the app saw, shared with the driver thread.
struct Seen {
  std::mutex mutex;
  std::vector<Sample> remote, local;  // under the mutex
  std::atomic<bool> want_capture{false};
  std::atomic<std::uint64_t> full_updates{0}, renders{0};
  std::atomic<std::uint64_t> ready_passes{0}, ready_messages{0}, full_update_requests{0}, presentation_changes{0};
  std::atomic<bool> remote_bound{false}, local_bound{false};
  std::optional<bridge::AssetKey> remote_image, local_image;  // under the mutex
  std::atomic<std::uint64_t> captures{0};
  std::atomic<std::uint8_t> connection{0}, call_status{0};
  std::vector<std::uint8_t> last_frame;  // under the mutex
};
struct SeenRes {
  std::shared_ptr<Seen> seen;
};

// The driver's steps, run on the app's thread.
struct Drive {
  enum class Step { Connect, Join } step = Step::Connect;
  std::string code;
};
struct Quit {};

// The two boxes the views go into (children of the scene's row).
struct Boxes {
  ecs::Entity remote, local;
};

// lavapipe without the validation layers: the renderer at the speed a
// software device gives, so the pictures' age on the screen is the path's.
rr::gpu::GpuRequest lavapipe() {
  return [](uint32_t) -> base::Result<rr::gpu::GpuHandles, rr::gpu::GpuStartupError> {
    ::gpu::test::use_lavapipe();
    ::gpu::InstanceDesc desc;
    desc.backends = ::gpu::backend::VULKAN;
    std::shared_ptr<::gpu::Instance> instance = ::gpu::Instance::create(desc);
    auto adapter = instance->request_adapter({.force_fallback_adapter = true});
    if (!adapter) {
      return base::Err{rr::gpu::GpuStartupError{rr::gpu::GpuStartupErrorKind::NoAdapter, adapter.error().message}};
    }
    return rr::gpu::open_gpu(instance, std::shared_ptr<::gpu::Adapter>(std::move(*adapter)));
  };
}

vorla_framework::transport::ConnectConfig connect_config(const st::view::connect::ConnectView& view) {
  vorla_framework::transport::ConnectConfig config;
  config.host = std::string(view.host());
  config.port = view.port();
  in6_addr any{};
  const bool literal = ::inet_pton(AF_INET, config.host.c_str(), &any) == 1 ||
                       ::inet_pton(AF_INET6, config.host.c_str(), &any) == 1;
  config.server_name = literal ? "localhost" : config.host;
  config.cert_hash_hex = std::string(view.cert_hash());
  config.alpn = {{'m', 'o', 'q', '-', '0', '0'}};
  return config;
}

void drive(ecs::MessageReader<Drive> steps, ecs::Commands commands,
           ecs::Query<const st::view::connect::ConnectView&, ecs::With<AppShell>> views,
           ecs::ResMut<vorla_framework::transport::TransportService> transport) {
  for (const Drive* d : steps.read()) {
    if (d->step == Drive::Step::Connect) {
      namespace set = ::quon_engine::features::call::settings;
      set::apply::CallSettingApplyIntent edits;  // what the pattern camera delivers
      edits.edits.push_back({set::CallSettingEdit::Resolution{false, 2}});
      edits.edits.push_back({set::CallSettingEdit::FrameRate{false, 30}});
      commands.trigger(std::move(edits));
      commands.trigger(cs::PrecallCommand{cs::PrecallCommand::CameraEnabled{true}});
      for (const auto& view : views) transport->connect(connect_config(view));
    } else if (const auto code = cs::parse_join_code(d->code)) {
      commands.trigger(cs::PrecallCommand{cs::PrecallCommand::Join{*code}});
    }
  }
}

void quit(ecs::MessageReader<Quit> in, ecs::MessageWriter<ecs::AppExit> exit) {
  if (!in.is_empty()) exit.write(ecs::AppExit::success());
  in.clear();
}

// Binds a view to the first remote and the local video track once each has
// its image.
void bind_views(ecs::Res<SeenRes> res, ecs::Res<Boxes> boxes, ecs::Commands commands,
                ecs::Query<const CallSessionTrack&, const bridge::VideoImage&, ecs::Has<te::Remote>> tracks) {
  Seen& s = *res->seen;
  for (auto [track, image, remote] : tracks) {
    if (track.kind() != 1) continue;
    std::atomic<bool>& bound = remote ? s.remote_bound : s.local_bound;
    if (bound.load()) continue;
    UiFlow tile;
    tile.width = FlowLength::px(float(TILE_W));
    tile.height = FlowLength::px(float(TILE_H));
    const ecs::Entity view = VideoView(image.handle).set_flow(tile).set_fit(VideoFit::Contain).spawn(commands);
    commands.entity(remote ? boxes->remote : boxes->local).add_child(view);
    {
      std::lock_guard lock(s.mutex);
      (remote ? s.remote_image : s.local_image) = image.handle.id().untyped();
    }
    bound.store(true);
  }
}

// Counts the full updates and follows the connection and the call.
void count_updates(ecs::Res<SeenRes> res,
                   ecs::Query<ecs::Opt<const st::app::connection::ConnectionState&>,
                              ecs::Opt<const st::app::call::session::CallSessionState&>, ecs::With<AppShell>>
                       shell) {
  Seen& s = *res->seen;
  s.full_updates.fetch_add(1);
  for (auto [connection, call] : shell) {
    s.connection.store(static_cast<std::uint8_t>(cs::connection_status(connection ? &*connection : nullptr)));
    s.call_status.store(call ? call->status_code() : 0);
  }
}

// Copies the bridge's counters in every pass, render-only ones included: a
// steady stream runs no full update at all.
void copy_bridge_counters(ecs::Res<SeenRes> res, ecs::Res<bridge::VideoBridgeCounters> counters) {
  Seen& s = *res->seen;
  s.ready_passes.store(counters->ready_passes);
  s.ready_messages.store(counters->ready_messages);
  s.full_update_requests.store(counters->full_update_requests);
  s.presentation_changes.store(counters->presentation_changes);
}

// Render world, after the frame: counts it and, when the driver asks, reads
// the frame back and decodes both views. A view's look counts only once its
// track's picture is registered for drawing: until the track's first frame
// is uploaded the view shows the placeholder image, drawn with the
// renderer's white default texture, whose cells all read as set bits.
void capture_views(ecs::Res<SeenRes> res, ecs::Res<rr::gpu::ReactiveGpuState> state,
                   ecs::Res<rr::external::ReactiveExternalImages> externals) {
  Seen& s = *res->seen;
  s.renders.fetch_add(1);
  if (!s.want_capture.exchange(false) || !state->has_device()) return;
  std::lock_guard guard(*state->lock);
  rr::gpu::GpuRuntime* rt = rr::gpu::gpu_runtime(*state);
  if (rt == nullptr) return;
  auto frame = rr::gpu::capture_offscreen_frame(*rt);
  const std::uint32_t at = pattern::steady_ms();
  if (!frame || frame->width != W || frame->height != H) return;
  s.captures.fetch_add(1);
  const std::size_t stride = std::size_t{W} * 4;
  const auto remote = pattern::read_numbers(frame->pixels, stride, 0, 0, TILE_W, TILE_H);
  const auto local = pattern::read_numbers(frame->pixels, stride, TILE_W, 0, TILE_W, TILE_H);
  std::lock_guard lock(s.mutex);
  s.last_frame = frame->pixels;
  const auto shown = [&](const std::optional<bridge::AssetKey>& image) {
    return image && externals->images.contains(*image);
  };
  if (remote && shown(s.remote_image)) s.remote.push_back({remote->first, remote->second, at});
  if (local && shown(s.local_image)) s.local.push_back({local->first, local->second, at});
}

class WindowedClient : public TwoClients {
 protected:
  // Builds the app; skips the test without a display or a windowing loop
  // (callers check IsSkipped() after it).
  void build() {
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
    app_.add_plugins(event_loop_bridge::BridgePlugin([this] { return std::move(backend_); }));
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
    app_.add_plugins(rr::gpu::ReactiveGpuPlugin{
        gpu, rr::gpu::vulkan_gpu_startup(lavapipe())});

    app_.add_plugins(
        quon_engine::PlatformServicesPlugin(quon_engine::instance_name(quon_engine::instance_namespace())));
    namespace vsrc = ::vorla_framework::media::runtime::input::video::source;
    app_.insert_resource(vsrc::VideoInputSourceService{std::make_shared<vsrc::camera::NativeVideoInputSource>(
        std::make_shared<pattern::PatternCameraSystem>(std::make_shared<std::atomic<std::uint32_t>>(0)))});
    app_.add_plugins(quon_engine::EnginePlugin{});
    app_.add_plugins(quon_call_engine::CallEnginePlugin{});

    event_loop_bridge::external::add_external_message<Drive>(app_, 4);
    event_loop_bridge::external::add_external_message<Quit>(app_, 1);
    drive_.emplace(app_.world().resource<ecs::ExternalMessageWriter<Drive>>());
    quit_.emplace(app_.world().resource<ecs::ExternalMessageWriter<Quit>>());
    app_.insert_resource(SeenRes{seen_});
    app_.add_systems(ecs::Update, ecs::system<&drive>().after(ecs::ExternalMessageSystems::Import));
    app_.add_systems(ecs::Update, ecs::system<&quit>().after(ecs::ExternalMessageSystems::Import));
    app_.add_systems(ecs::Update, ecs::system<&bind_views>());
    app_.add_systems(ecs::Last, ecs::system<&count_updates>().unchanged_skip(ecs::UnchangedSkip::Never));
    app_.add_systems(ecs::RenderOnly,
                     ecs::system<&copy_bridge_counters>().unchanged_skip(ecs::UnchangedSkip::Never));
    ecs::SubApp* render = app_.sub_app(rr::ReactiveRenderApp);
    render->world().insert_resource(SeenRes{seen_});
    render->schedule(rr::ReactiveRender)
        .add_systems(ecs::system<&capture_views>()
                         .in_set(rr::ReactiveRenderSystems::Cleanup)
                         .unchanged_skip(ecs::UnchangedSkip::Never));

    // The scene: an orthographic camera over the surface, a row of two boxes.
    ecs::World& w = app_.world();
    sp::Camera camera;
    camera.target.kind = sp::RenderTarget::Kind::None;
    camera.target.size = {W, H};
    w.spawn(sp::Camera3d{}, camera, sp::Projection{sp::OrthographicProjection{}}, sp::Transform::from_xyz(0, 0, 10));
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
    queue.apply(w);
    w.flush();
    app_.insert_resource(Boxes{left, right});
  }

  // Polls `done` every 100 ms for up to `limit`, asking for a capture each
  // time (a read-back costs the loop a few milliseconds).
  bool wait_for(const std::function<bool(Seen&)>& done, std::chrono::milliseconds limit = WAIT) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      seen_->want_capture.store(true);
      {
        std::lock_guard lock(seen_->mutex);
        if (done(*seen_)) return true;
      }
      std::this_thread::sleep_for(100ms);
    }
    return false;
  }

  std::unique_ptr<windowing::WindowingBackend> backend_;
  ecs::App app_;
  std::shared_ptr<Seen> seen_ = std::make_shared<Seen>();
  std::optional<ecs::ExternalMessageWriter<Drive>> drive_;
  std::optional<ecs::ExternalMessageWriter<Quit>> quit_;
};

// The samples' counters rise and every capture time decodes to a time of
// this run, before the screen's capture. The age of the pictures on the
// screen is a speed figure (printed here, with its goal of 300 ms): on a
// loaded machine it says how busy the machine is, not whether the path
// works, so only a bound of seconds fails the test.
void check_pattern(const char* who, const std::vector<Sample>& samples) {
  ASSERT_GE(samples.size(), 15u) << who;
  std::vector<std::uint32_t> ages;
  std::size_t backwards = 0;
  for (std::size_t i = 0; i < samples.size(); ++i) {
    ages.push_back(samples[i].at - samples[i].captured);  // modulo 2^32: a future time reads as huge
    if (i > 0 && samples[i].counter < samples[i - 1].counter) ++backwards;
  }
  EXPECT_EQ(backwards, 0u) << who << ": the frame counter went back";
  EXPECT_GT(samples.back().counter, samples.front().counter) << who << ": the frame counter never rose";
  std::sort(ages.begin(), ages.end());
  std::printf("%s: %zu looks, counter %u -> %u, age on the screen median %u ms, max %u ms (goal 300 ms)\n", who,
              samples.size(), samples.front().counter, samples.back().counter, ages[ages.size() / 2], ages.back());
  EXPECT_LT(ages.back(), 5000u) << who << ": the capture time row does not read as a time of this run";
}

TEST_F(WindowedClient, RemoteAndLocalPicturesReachTheScreenAsRenderOnlyPasses) {
  build();
  if (IsSkipped()) return;
  auto peer_client = client("peer", {"--synthetic-camera"});
  HeadlessClient& peer = *peer_client;
  std::size_t peer_at = 0;
  peer.send("camera on");
  peer.send("create");
  const auto created = in_call(peer, &peer_at);
  ASSERT_TRUE(created) << peer.transcript();

  std::string failure;
  std::vector<Sample> remote, local;
  std::uint64_t passes = 0, messages = 0, requests = 0, changes = 0, full = 0, renders = 0;
  std::jthread driver([&] {
    drive_->write(Drive{Drive::Step::Connect, {}});
    if (!wait_for([](Seen& s) { return s.connection.load() == 2; })) failure = "never connected; ";
    drive_->write(Drive{Drive::Step::Join, created->code});
    if (!wait_for([](Seen& s) { return s.call_status.load() == 3; })) failure += "never in the call; ";
    if (!failure.empty()) {
    } else if (!wait_for([](Seen& s) { return s.remote.size() >= 10 && s.local.size() >= 10; })) {
      std::lock_guard lock(seen_->mutex);
      failure = "the pictures never showed: remote view " + std::to_string(seen_->remote_bound.load()) + " " +
                std::to_string(seen_->remote.size()) + " looks, local view " +
                std::to_string(seen_->local_bound.load()) + " " + std::to_string(seen_->local.size()) +
                " looks; " + std::to_string(seen_->renders.load()) + " renders, " +
                std::to_string(seen_->full_updates.load()) + " full updates, " +
                std::to_string(seen_->ready_messages.load()) + " VideoReady, " +
                std::to_string(seen_->captures.load()) + " captures";
    } else {
      // A steady stretch of both streams: at least three seconds, and until
      // each view has been looked at 15 times (a loaded machine renders,
      // and so captures, less often).
      {
        std::lock_guard lock(seen_->mutex);
        seen_->remote.clear();
        seen_->local.clear();
      }
      const std::uint64_t passes0 = seen_->ready_passes.load(), messages0 = seen_->ready_messages.load(),
                          requests0 = seen_->full_update_requests.load(),
                          changes0 = seen_->presentation_changes.load(), full0 = seen_->full_updates.load(),
                          renders0 = seen_->renders.load();
      const auto steady_from = std::chrono::steady_clock::now();
      (void)wait_for([&](Seen& s) {
        return std::chrono::steady_clock::now() - steady_from >= 3s && s.remote.size() >= 15 && s.local.size() >= 15;
      });
      passes = seen_->ready_passes.load() - passes0;
      messages = seen_->ready_messages.load() - messages0;
      requests = seen_->full_update_requests.load() - requests0;
      changes = seen_->presentation_changes.load() - changes0;
      full = seen_->full_updates.load() - full0;
      renders = seen_->renders.load() - renders0;
      std::lock_guard lock(seen_->mutex);
      remote = seen_->remote;
      local = seen_->local;
    }
    quit_->write(Quit{});
  });
  EXPECT_TRUE(app_.run().is_success());
  driver.join();
  ASSERT_EQ(failure, "") << peer.transcript();
  check_pattern("remote view", remote);
  check_pattern("local preview", local);
  std::printf("steady stretch: %llu render-only passes took %llu VideoReady; %llu full updates, %llu renders; the bridge "
              "asked for %llu full updates, %llu presentations changed\n",
              (unsigned long long)passes, (unsigned long long)messages, (unsigned long long)full,
              (unsigned long long)renders, (unsigned long long)requests, (unsigned long long)changes);
  // The streams wake the loop for render-only passes; the bridge asks for a
  // full update only when a presentation changed (none after the first
  // pictures, unless the sender changed its size).
  EXPECT_GT(passes, 0u);
  EXPECT_LE(requests, changes) << "a full update the bridge asked for without a changed presentation";
  EXPECT_LE(changes, 2u) << "size changes while the stream was steady";
}

}  // namespace
}  // namespace quon_call_engine::testing

// The window path on lavapipe under Xvfb: a 320 × 240 SDL window drawn,
// presented and read back with XGetImage against the offscreen capture of
// the same scene; steady frames present nothing; redraw requests, resizes
// and sample-count conflicts. Skipped without an X display.

#include <gmock/gmock.h>

#include <spdlog/sinks/ringbuffer_sink.h>
#include <spdlog/spdlog.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "base/log.hpp"
#include "reactive_render/gpu/frame.hpp"
#include "reactive_render/gpu/startup.hpp"
#include "reactive_render/plan/surface_pack.hpp"
#include "support/validated_gpu.hpp"

// Xlib's macros (None, Always, ...) clash with names above: included last.
#include <SDL.h>
#include <SDL_syswm.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace reactive_render::gpu {
namespace {

// The readback test matches these sizes as text (320 * 240 = total_pixels=76800), and the resize
// tests shrink to 200 x 150, so new values here must stay different from that and be carried into
// the string.
constexpr uint32_t W = 320, H = 240;
// Names the window in view targets and in the redraw set. It is not the entity that carries the
// ReactiveWindow component, which the world spawns under an id of its own. The surface failure
// test expects it in the log as "window=5v0".
const ecs::Entity MAIN_WINDOW{5, 0};

// Captures what the renderer's logger writes while the object lives. It must exist before the
// frames whose lines a test counts; lines logged earlier are not seen.
class GpuLog {
 public:
  GpuLog() : logger_(base::log::get("reactive_render::gpu").impl()) {
    // Puts the level name in front of the message, which is why the prefixes passed to count()
    // begin with "info ", "warning " or "error ".
    sink_->set_pattern("%l %v");
    logger_.sinks().push_back(sink_);
  }
  // The logger outlives the test, so the sink is taken off again. The comparison is by pointer,
  // which leaves other sinks in place.
  ~GpuLog() { std::erase(logger_.sinks(), sink_); }
  std::vector<std::string> lines() const { return sink_->last_formatted(); }
  size_t count(const std::string& prefix) const {
    // rfind with position 0 can only match at the start of the line, so this counts lines that
    // begin with the prefix, not lines that merely contain it.
    size_t n = 0;
    for (const std::string& l : lines()) n += l.rfind(prefix, 0) == 0 ? 1 : 0;
    return n;
  }

 private:
  spdlog::logger& logger_;
  // Keeps the last 256 lines; a test that logs more would lose the oldest and count too few. The
  // member initializer runs before the constructor body, which already uses the sink.
  std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt> sink_ = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(256);
};

// Builds an equal value on each call, so the result serves as the cameras' target, the window's
// target and the lookup key in window_targets.
plan::ViewTarget window_target() {
  plan::ViewTarget t;
  t.kind = plan::ViewTarget::Kind::Window;
  t.window = MAIN_WINDOW;
  return t;
}

// The scene both paths draw: one camera clearing to a dark blue, one red
// and one half-transparent green surface.
void build_scene(ecs::World& world, const plan::ViewTarget& target, uint32_t samples) {
  world.init_resource<plan::GpuWritePlan>();
  world.init_resource<plan::RetainedFramePlan>();
  world.init_resource<ReactiveWindowRedraws>();
  plan::PreparedView view;
  view.clear_color = plan::Vec4{0.02f, 0.02f, 0.1f, 1};
  view.msaa_samples = samples;
  view.target = target;
  plan::PreparedViewUniform uniform;
  // Orthographic projection with the origin in the middle: world x from -160 to 160 and y from
  // -120 to 120 map to -1 to 1. The z column is zero and the translation holds 0.5, so whatever
  // its z, a point lands at depth 0.5.
  uniform.clip_from_world.cols = {plan::Vec4{2.0f / W, 0, 0, 0}, plan::Vec4{0, 2.0f / H, 0, 0},
                                  plan::Vec4{0, 0, 0, 0}, plan::Vec4{0, 0, 0.5f, 1}};
  ecs::Entity camera = world.spawn(std::move(view), std::move(uniform));
  auto writes = world.resource_mut<plan::GpuWritePlan>();
  writes->view_slots[camera] = {0, 1};
  writes->next_view_slot = 1;
  writes->view_uniform_writes.push_back({camera, 0, 112});
  auto frame_plan = world.resource_mut<plan::RetainedFramePlan>();
  frame_plan->views = {camera};
  struct Panel {
    float x, y, w, h;
    surface::ReactiveColor color;
    float opacity;
  };
  uint32_t slot = 0;
  // Panels are given in pixels from the top-left corner. Red covers x 40 to 160 and y 30 to 110,
  // green x 120 to 270 and y 90 to 200, so they overlap in a 40 x 20 patch. Red is pushed first
  // and green is drawn over it.
  for (const Panel& p : {Panel{40, 30, 120, 80, {1, 0, 0, 1}, 1.0f}, Panel{120, 90, 150, 110, {0, 1, 0, 1}, 0.5f}}) {
    surface::ReactiveSurface s;
    s.size = {p.w, p.h};
    s.fills = {surface::paint::Solid{p.color}};
    plan::PreparedInstanceProperties props;
    props.kind = 1;
    // The opacity travels in the alpha of the instance colour, while the fill itself stays opaque.
    props.color = {1, 1, 1, p.opacity};
    // Moves the panel's centre from top-left pixel coordinates to the centred, y-up world. Red
    // gives x = 40 + 60 - 160 = -60 and y = 120 - 30 - 40 = 50; green gives 35 and -25.
    props.world_from_local.cols[3] = {p.x + p.w / 2 - W / 2.0f, H / 2.0f - p.y - p.h / 2, 0, 1};
    plan::PreparedReactiveSurface prepared;
    prepared.packed = *plan::validate_reactive_surface(s);
    ecs::Entity e = world.spawn(std::move(props), std::move(prepared));
    writes->instance_slots[e] = {slot, 1};
    // Offset and size must follow the slot: instances are 176 bytes apart, so slot 1 is written at
    // byte 176. The product is 64-bit because of the ull suffix.
    writes->instance_writes.push_back({e, slot * 176ull, 176});
    writes->decorated_surfaces.push_back(e);
    ++slot;
    plan::RetainedDraw draw;
    draw.view = camera;
    draw.instance = e;
    draw.surface = 1;
    frame_plan->draws.push_back(draw);
  }
  // One past the last slot handed out, here 2.
  writes->next_instance_slot = slot;
}

// Owns an X11 window, a Vulkan runtime and an ECS world. SetUp makes the first two; a test then
// calls add_window() to fill the world before its first frame(), and changes the world between
// frames to see what the renderer reacts to.
class WindowFrameTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Skipping here prevents the test body from running, but TearDown still runs, so it has to
    // cope with a null runtime and a null window.
    if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no X display";
    // The hint has to be set before SDL_Init picks a driver. The x11 member of the window info
    // read below is only meaningful under that driver.
    SDL_SetHint(SDL_HINT_VIDEODRIVER, "x11");
    ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO), 0) << SDL_GetError();
    window_ = SDL_CreateWindow("reactive-window-test", 20, 20, W, H, SDL_WINDOW_SHOWN);
    ASSERT_NE(window_, nullptr) << SDL_GetError();
    SDL_SysWMinfo info;
    // SDL requires the caller to fill in the version before SDL_GetWindowWMInfo, which uses it to
    // check the layout of the struct.
    SDL_VERSION(&info.version);
    ASSERT_TRUE(SDL_GetWindowWMInfo(window_, &info)) << SDL_GetError();
    display_ = info.info.x11.display;
    xwindow_ = info.info.x11.window;
    SDL_PumpEvents();

    ReactiveGpuSettings settings;
    settings.width = W;
    settings.height = H;
    settings.backend_mask = ::gpu::backend::VULKAN;
    auto rt = initialize_gpu(settings, metrics_, testing::validated_lavapipe(validation_));
    ASSERT_TRUE(rt) << rt.error().message;
    rt_ = std::make_unique<GpuRuntime>(std::move(*rt));
  }

  void TearDown() override {
    // The runtime goes first, so that validation messages raised while it is destroyed are still
    // collected below, and so that its surface is gone before the X window and display connection
    // it was made from.
    rt_.reset();
    if (validation_) {
      for (const std::string& m : validation_->take()) ADD_FAILURE() << "validation: " << m;
    }
    if (window_ != nullptr) SDL_DestroyWindow(window_);
    SDL_Quit();
  }

  // Call once per test, before the first frame. The sample count goes to the scene's camera; the
  // window entity is remembered so that tests can replace or despawn its component.
  void add_window(uint32_t samples = 1) {
    build_scene(world_, window_target(), samples);
    plan::ReactiveWindow window;
    window.handle.window_handle = xwindow_;
    window.handle.display_handle = reinterpret_cast<uintptr_t>(display_);
    window.target = window_target();
    window.width = W;
    window.height = H;
    window_entity_ = world_.spawn(window);
  }

  // Encodes one frame, then advances the change tick so that what a test writes next carries a
  // later tick than the frame just encoded. A failed device poll is reported without stopping the
  // test.
  FrameReport frame() {
    FrameReport r = encode_frame(*rt_, world_, metrics_);
    world_.increment_change_tick();
    EXPECT_TRUE(rt_->gpu.device->poll(true));
    return r;
  }

  // The window's pixels as the X server shows them, RGB.
  std::vector<uint8_t> screenshot() {
    // X11 demands that the requested rectangle lie inside the window, so this works at the
    // original size only and must not be called after a resize. On a null image the result is
    // empty, which the caller detects by its size.
    XImage* image = XGetImage(display_, xwindow_, 0, 0, W, H, AllPlanes, ZPixmap);
    std::vector<uint8_t> rgb;
    if (image == nullptr) return rgb;
    for (uint32_t y = 0; y < H; ++y) {
      for (uint32_t x = 0; x < W; ++x) {
        const unsigned long p = XGetPixel(image, static_cast<int>(x), static_cast<int>(y));
        // Unpacks a pixel laid out as 0xRRGGBB, so the X screen needs a matching true-colour
        // visual.
        rgb.push_back(static_cast<uint8_t>((p >> 16) & 0xff));
        rgb.push_back(static_cast<uint8_t>((p >> 8) & 0xff));
        rgb.push_back(static_cast<uint8_t>(p & 0xff));
      }
    }
    XDestroyImage(image);
    return rgb;
  }

  // Shared with the runtimes created from it. The offscreen comparison hands it to its second
  // runtime too, so messages from both fail the test in TearDown.
  std::shared_ptr<testing::ValidationMessages> validation_ = std::make_shared<testing::ValidationMessages>();
  ReactiveGpuMetrics metrics_;
  std::unique_ptr<GpuRuntime> rt_;
  ecs::World world_;
  ecs::Entity window_entity_;
  SDL_Window* window_ = nullptr;
  Display* display_ = nullptr;
  unsigned long xwindow_ = 0;
};

TEST_F(WindowFrameTest, PresentsWhatTheOffscreenPathCaptures) {
  add_window();
  GpuLog log;
  const FrameReport first = frame();
  EXPECT_THAT(first.presented, ::testing::ElementsAre(window_target()));
  // The trailing space ends the number, so draws=20 would not match.
  ASSERT_EQ(log.count("info Presented first retained window frame draws=2 "), 1u) << ::testing::PrintToString(log.lines());

  // The same scene drawn offscreen.
  ReactiveGpuSettings settings;
  settings.width = W;
  settings.height = H;
  settings.backend_mask = ::gpu::backend::VULKAN;
  settings.state_flag = 0;
  auto offscreen = initialize_gpu(settings, metrics_, testing::validated_lavapipe(validation_));
  ASSERT_TRUE(offscreen) << offscreen.error().message;
  ecs::World other;
  // A default target in place of the window target, and no ReactiveWindow in this world: the same
  // draws go through the offscreen path.
  build_scene(other, {}, 1);
  encode_frame(*offscreen, other, metrics_);
  auto captured = capture_offscreen_frame(*offscreen);
  ASSERT_TRUE(captured) << captured.error();

  // The presented frame reaches the X server after a short while. Windows
  // of tests running beside this one may cover it: raise it and present
  // again before each look.
  std::vector<uint8_t> shown;
  // Starts above the tolerance so that the loop runs at least once. Forty attempts with 50 ms
  // sleeps give the X server at least two seconds before the test fails.
  size_t worst = 255;
  for (int attempt = 0; attempt < 40 && worst > 2; ++attempt) {
    if (attempt > 0) {
      SDL_RaiseWindow(window_);
      SDL_PumpEvents();
      // The scene has not changed, so without this request frame() would present nothing and a
      // covered window would not be drawn again.
      world_.resource_mut<ReactiveWindowRedraws>()->windows.insert(MAIN_WINDOW);
      frame();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    shown = screenshot();
    // An empty screenshot must end the test here, because the loops below index the whole image.
    ASSERT_EQ(shown.size(), size_t{W} * H * 3);
    worst = 0;
    for (size_t p = 0; p < size_t{W} * H; ++p) {
      for (size_t ch = 0; ch < 3; ++ch) {
        // The screenshot has 3 bytes per pixel and the capture 4, hence the two strides; the
        // captured alpha is not compared.
        const int d = std::abs(int(shown[p * 3 + ch]) - int(captured->pixels[p * 4 + ch]));
        worst = std::max<size_t>(worst, d);
      }
    }
  }
  EXPECT_LE(worst, 2u);
  // And the scene is there: red panel, green over red, background.
  EXPECT_GT(shown[(50 * W + 60) * 3], 200);
}

TEST_F(WindowFrameTest, ValidatesTheFirstWindowFrameThroughReadback) {
  add_window();
  // Set after the runtime exists and removed straight after the one frame, so that later tests in
  // the same process do not inherit it.
  setenv("REACTIVE_RENDER_VALIDATE_PIXELS", "1", 1);
  GpuLog log;
  frame();
  unsetenv("REACTIVE_RENDER_VALIDATE_PIXELS");
  size_t events = 0;
  for (const std::string& line : log.lines()) {
    if (line.rfind("info Validated retained frame pixels through GPU readback", 0) != 0) continue;
    ++events;
    // The panels differ from the background; the top-left pixel is the clear colour.
    EXPECT_THAT(line, ::testing::HasSubstr(" total_pixels=76800 background=["));
    // The equals sign and the trailing space pin the whole number, so only a count of exactly zero
    // is rejected. The two panels together cover 9600 + 16500 - 800 = 25300 pixels.
    EXPECT_THAT(line, ::testing::Not(::testing::HasSubstr("changed_pixels=0 ")));
  }
  EXPECT_EQ(events, 1u);
}

TEST_F(WindowFrameTest, SteadyFramesPresentNothingUntilAsked) {
  add_window();
  frame();
  // Taken after the first frame, whose submission would otherwise count as a change.
  const ReactiveGpuMetricsSnapshot before = snapshot(metrics_);
  const FrameReport steady = frame();
  EXPECT_FALSE(steady.submitted);
  EXPECT_TRUE(steady.presented.empty());
  EXPECT_EQ(snapshot(metrics_).frame_counters[13 - 2], before.frame_counters[13 - 2]);  // frame_submissions

  // One request buys one presented frame: encoding takes the window out of the set, and the frame
  // after it presents nothing again.
  world_.resource_mut<ReactiveWindowRedraws>()->windows.insert(MAIN_WINDOW);
  const FrameReport asked = frame();
  EXPECT_TRUE(asked.submitted);
  EXPECT_THAT(asked.presented, ::testing::ElementsAre(window_target()));
  EXPECT_TRUE(world_.resource<ReactiveWindowRedraws>().windows.empty());
  EXPECT_TRUE(frame().presented.empty());
}

// Once a frame did nothing, the frames after it are skipped while nothing
// they read changes: each input changed after such frames is still acted on.
TEST_F(WindowFrameTest, AfterQuietFramesEachChangedInputIsActedOn) {
  add_window();
  // Both resources are added before the first frame, so that their later changes are what the
  // renderer reacts to, not their first appearance.
  world_.init_resource<plan::ExtractedLighting>();
  world_.init_resource<external::ReactiveExternalImages>();
  frame();
  // Runs three idle frames to reach the skipping state before the next change. The text names the
  // change that follows, so a failure tells which step it came before.
  const auto quiet = [&](const char* before) {
    for (int i = 0; i < 3; ++i) {
      const FrameReport r = frame();
      EXPECT_FALSE(r.submitted) << before;
      EXPECT_TRUE(r.presented.empty()) << before;
    }
  };

  quiet("a redraw request");
  world_.resource_mut<ReactiveWindowRedraws>()->windows.insert(MAIN_WINDOW);
  EXPECT_THAT(frame().presented, ::testing::ElementsAre(window_target()));

  quiet("new local lights");
  {
    // The inner block ends the mutable access before the frame reads the resource. The revision is
    // raised together with the list.
    auto lighting = world_.resource_mut<plan::ExtractedLighting>();
    lighting->local_lights = std::make_shared<const std::vector<plan::ExtractedLighting::Local>>(1);
    lighting->local_light_revision = 1;
  }
  const FrameReport lit = frame();
  EXPECT_TRUE(lit.submitted);
  EXPECT_GT(lit.staged_writes, 0u);

  quiet("an external image");
  ::gpu::Device& device = *rt_->gpu.device;
  // The test creates this texture, view and sampler itself and destroys them at the end, after the
  // image has been removed and further frames have run.
  external::ExternalImage video;
  video.texture_desc.label = "test-video-frame";
  video.texture_desc.format = ::gpu::TextureFormat::Bgra8Unorm;
  video.texture_desc.usage = ::gpu::texture_usage::TEXTURE_BINDING;
  video.texture = *device.create_texture(video.texture_desc);
  video.view = *device.create_texture_view(video.texture, {});
  video.sampler = *device.create_sampler({});
  video.texture_id = 1;
  const plan::AssetKey image = plan::AssetKey(ecs::std_plugins::AssetIndex{2, 0});
  world_.resource_mut<external::ReactiveExternalImages>()->insert(image, video);
  EXPECT_THAT(frame().images.changed_external, ::testing::ElementsAre(image));
  quiet("an image removed");
  world_.resource_mut<external::ReactiveExternalImages>()->remove(image);
  EXPECT_THAT(frame().images.changed_external, ::testing::ElementsAre(image));

  quiet("a resize");
  // Read after the quiet frames, so that the resize alone accounts for the one extra configuration
  // expected below.
  const uint64_t configurations = rt_->counters.surface_configurations;
  SDL_SetWindowSize(window_, 200, 150);
  SDL_PumpEvents();
  plan::ReactiveWindow resized = *world_.get<plan::ReactiveWindow>(window_entity_);
  resized.width = 200;
  resized.height = 150;
  // The native window and the component are resized together. Inserting a modified copy replaces
  // the component, which marks it as changed for the next frame.
  world_.insert(window_entity_, resized);
  EXPECT_THAT(frame().presented, ::testing::ElementsAre(window_target()));
  EXPECT_EQ(rt_->counters.surface_configurations, configurations + 1);

  quiet("a closed window");
  world_.despawn(window_entity_);
  // This frame notices that the window entity is gone and drops its target record.
  frame();
  EXPECT_TRUE(rt_->windows.window_targets.empty());
  device.destroy_sampler(video.sampler);
  device.destroy_texture_view(video.view);
  device.destroy_texture(video.texture);
}

TEST_F(WindowFrameTest, ResizeReconfiguresAndRebuildsAttachmentsAndBloom) {
  // Four samples make the renderer keep multisample attachments, which are checked before the
  // resize.
  add_window(4);
  frame();
  const uint64_t configurations = rt_->counters.surface_configurations;
  ASSERT_TRUE(rt_->windows.window_targets.contains(window_target()));
  EXPECT_FALSE(rt_->windows.window_targets.at(window_target()).multisample_targets.empty());

  SDL_SetWindowSize(window_, 200, 150);
  SDL_PumpEvents();
  plan::ReactiveWindow resized = *world_.get<plan::ReactiveWindow>(window_entity_);
  resized.width = 200;
  resized.height = 150;
  world_.insert(window_entity_, resized);
  const FrameReport r = frame();
  EXPECT_EQ(rt_->counters.surface_configurations, configurations + 1);
  const WindowTarget& target = rt_->windows.window_targets.at(window_target());
  EXPECT_EQ(target.config.width, 200u);
  EXPECT_EQ(target.bloom.width, 200u);
  // bloom.width holds the full 200, while bloom_height is half of the window's 150.
  EXPECT_EQ(target.bloom.bloom_height, 75u);
  EXPECT_THAT(r.presented, ::testing::ElementsAre(window_target()));
  for (const auto& [key, depth] : target.depth_targets) {
    EXPECT_EQ(rt_->gpu.device->texture_desc(depth.texture).size.width, 200u);
  }
}

TEST_F(WindowFrameTest, CamerasDisagreeingOnSamplesAreLoggedEveryFrameAndNeverPresented) {
  add_window(4);
  plan::PreparedView second;
  second.target = window_target();
  // The camera from add_window(4) draws to the same target with 4 samples, so the two cannot share
  // attachments.
  second.msaa_samples = 1;
  ecs::Entity camera = world_.spawn(second);
  world_.resource_mut<plan::RetainedFramePlan>()->views.push_back(camera);
  GpuLog log;
  for (int i = 0; i < 3; ++i) {
    // Asks for a redraw before each frame, so an empty presented list comes from the conflict and
    // not from an idle scene.
    world_.resource_mut<ReactiveWindowRedraws>()->windows.insert(MAIN_WINDOW);
    EXPECT_TRUE(frame().presented.empty());
  }
  EXPECT_EQ(log.count("error Skipped target with incompatible camera sample counts error=one render target contains "
                      "cameras with both 4x and 1x MSAA"),
            3u);
  // The refused target stays pending, so it is tried again on later frames.
  EXPECT_TRUE(rt_->windows.pending_redraw_targets.contains(window_target()));
}

// Does not use the fixture: without native handles no X window is needed, so this runs without a
// display too.
TEST(WindowSurfaceFailureTest, IsRetriedEveryFrameAndToldOncePerRevision) {
  auto validation = std::make_shared<testing::ValidationMessages>();
  ReactiveGpuMetrics metrics;
  ReactiveGpuSettings settings;
  settings.backend_mask = ::gpu::backend::VULKAN;
  auto made = initialize_gpu(settings, metrics, testing::validated_lavapipe(validation));
  ASSERT_TRUE(made) << made.error().message;
  auto rt = std::make_unique<GpuRuntime>(std::move(*made));
  ecs::World world;
  world.init_resource<plan::GpuWritePlan>();
  world.init_resource<plan::RetainedFramePlan>();
  plan::ReactiveWindow window;  // no native handles: no surface can be made
  window.target = window_target();
  const ecs::Entity e = world.spawn(window);
  GpuLog log;
  auto failures = [&] { return log.count("warning Window surface unavailable; retrying every frame window=5v0 error="); };
  for (int i = 0; i < 3; ++i) {
    encode_frame(*rt, world, metrics);
    world.increment_change_tick();
  }
  EXPECT_EQ(failures(), 1u);
  EXPECT_TRUE(rt->windows.pending_redraw_targets.empty());  // a target without a record leaves unseen
  // A new surface generation makes the failure news again. The two frames that follow add one line
  // between them, taking the count from 1 to 2.
  window.surface_generation = 2;
  world.insert(e, window);
  encode_frame(*rt, world, metrics);
  encode_frame(*rt, world, metrics);
  EXPECT_EQ(failures(), 2u);
  // Destroyed before the messages are read, so that errors raised during destruction are included.
  rt.reset();
  EXPECT_THAT(validation->take(), ::testing::IsEmpty());
}

}  // namespace
}  // namespace reactive_render::gpu

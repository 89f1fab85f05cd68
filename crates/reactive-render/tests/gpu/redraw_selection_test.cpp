// Redraw selection and the per-target loop on the recording backend, with
// window surfaces whose acquisitions a test scripts: which targets each
// kind of change queues, drawing order, occluded windows staying pending,
// outdated surfaces retried once, lost surfaces dropped.

#include <gmock/gmock.h>

#include <spdlog/sinks/ringbuffer_sink.h>
#include <spdlog/spdlog.h>

#include <cstdlib>
#include <deque>

#include "base/log.hpp"

#include "gpu/recording.hpp"
#include "reactive_render/gpu/frame.hpp"
#include "reactive_render/gpu/startup.hpp"

namespace reactive_render::gpu {
namespace {

// Runs encode_frame against a recording device and windows built by hand, then checks which
// targets were presented. The fixture's add_window ties a window entity, a camera and a
// WindowTarget together through one ViewTarget key, and frame() encodes once and returns the
// presented targets. Pending targets, window records and world resources carry over between
// frames, so tests that look at a single change first call frame() to use up the initial draw. The
// plain TEST cases call the selection, image-user, pixel-summary, depth-target and format
// functions directly, without the fixture.
plan::ViewTarget window(uint32_t index) {
  plan::ViewTarget t;
  t.kind = plan::ViewTarget::Kind::Window;
  t.window = ecs::Entity{index, 0};
  return t;
}

// A surface that answers each acquisition from a script (Success when the
// script is empty) and counts configurations and presentations.
class ScriptedSurface final : public ::gpu::Surface {
 public:
  // Keeps a plain reference, so the device has to outlive every surface made from it.
  explicit ScriptedSurface(::gpu::Device& device) : device_(device) {}
  base::Result<::gpu::SurfaceCapabilities, ::gpu::Error> capabilities(::gpu::Device&) override {
    // Offers a single sRGB format, the same one add_window uses as the render format, so no
    // separate view format comes into play.
    return ::gpu::SurfaceCapabilities{{::gpu::TextureFormat::Bgra8UnormSrgb}, {::gpu::PresentMode::Fifo}, {}, 0};
  }
  base::Result<void, ::gpu::Error> configure(::gpu::Device&, const ::gpu::SurfaceConfiguration&) override {
    ++configurations;
    return base::ok;
  }
  ::gpu::SurfaceTexture acquire_texture() override {
    ::gpu::SurfaceStatus status = ::gpu::SurfaceStatus::Success;
    // Each acquisition takes one entry from the front, a retry within the same frame included.
    // With the script {Outdated}, the first call returns Outdated and the second finds the script
    // empty and succeeds.
    if (!script.empty()) {
      status = script.front();
      script.pop_front();
    }
    // A status other than Success comes with an empty texture, so a caller has to look at the
    // status before using it.
    if (status != ::gpu::SurfaceStatus::Success) return {status, {}};
    ::gpu::TextureDesc desc{"surface", {8, 8, 1}, 1, 1, ::gpu::TextureDimension::D2,
                            ::gpu::TextureFormat::Bgra8UnormSrgb, ::gpu::texture_usage::RENDER_ATTACHMENT};
    // Each successful acquisition makes a new texture of 8 × 8, the size add_window puts in the
    // window's configuration.
    return {status, *device_.create_texture(desc)};
  }
  void present() override { ++presents; }

  std::deque<::gpu::SurfaceStatus> script;
  int configurations = 0, presents = 0;

 private:
  ::gpu::Device& device_;
};

class RedrawSelectionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto made = create_gpu_resources(8, 8, GpuHandles{nullptr, nullptr, device_}, true);
    ASSERT_TRUE(made) << made.error().message;
    rt_ = std::make_unique<GpuRuntime>(std::move(*made));
    // These resources must exist before add_window or a test body runs, because both dereference
    // the result of resource_mut without checking it.
    world_.init_resource<plan::GpuWritePlan>();
    world_.init_resource<plan::RetainedFramePlan>();
    world_.init_resource<ReactiveWindowRedraws>();
  }

  // A window with one clearing camera and a scripted surface.
  ScriptedSurface& add_window(uint32_t index) {
    // The window is identified by its target, Entity{index, 0}, and not by the entity spawned here
    // to carry the component. Tests therefore ask for redraws with the index, while closing a
    // window means despawning the carrier.
    plan::ReactiveWindow w;
    w.target = window(index);
    w.width = w.height = 8;
    world_.spawn(w);
    plan::PreparedView view;
    view.target = window(index);
    view.msaa_samples = 1;
    view.clear_color = plan::Vec4{0, 0, 0, 1};
    const ecs::Entity camera = world_.spawn(view);
    // Remembered by window index so that a test can aim a uniform write or a draw at the camera of
    // one particular window.
    cameras_[index] = camera;
    world_.resource_mut<plan::RetainedFramePlan>()->views.push_back(camera);

    WindowTarget target;
    auto surface = std::make_unique<ScriptedSurface>(*device_);
    // Taken before ownership moves into the target. Moving the unique_ptr leaves the object where
    // it is, so the reference stays good for as long as the window's record exists.
    ScriptedSurface& handle = *surface;
    target.surface = std::move(surface);
    target.config.width = target.config.height = 8;
    target.config.desired_maximum_frame_latency = 2;
    target.revision = 1;
    target.render_format = ::gpu::TextureFormat::Bgra8UnormSrgb;
    PresentPipeline present = *create_present_pipeline(*device_, rt_->bloom.present_texture_layout,
                                                       target.render_format);
    // The bloom resources are built from the present pipeline, so this has to come before the
    // pipeline is moved into the map below.
    target.bloom = *create_bloom_resources(*device_, rt_->bloom, present, 8, 8, target.render_format);
    // Keyed by format, and all windows here share one format: for a second window the entry is
    // already there and emplace leaves it as it is.
    rt_->windows.present_pipelines.emplace(target.render_format, std::move(present));
    rt_->windows.window_targets.emplace(window(index), std::move(target));
    return handle;
  }

  // Targets come back in the order they were presented, which the ElementsAre checks depend on.
  // The change tick advances after encoding, so whatever a test changes next counts as newer than
  // this frame.
  std::vector<plan::ViewTarget> frame() {
    const FrameReport r = encode_frame(*rt_, world_, metrics_);
    world_.increment_change_tick();
    return r.presented;
  }

  // Declared before rt_ and so destroyed after it: the runtime's window records own surfaces that
  // refer to this device.
  std::shared_ptr<::gpu::recording::RecordingDevice> device_ = ::gpu::recording::create_device();
  std::unique_ptr<GpuRuntime> rt_;
  ecs::World world_;
  ReactiveGpuMetrics metrics_;
  std::map<uint32_t, ecs::Entity> cameras_;
};

// Window 7 is added before window 3 yet drawn after it, which shows that the order comes from the
// entity and not from insertion. The second frame has no change to act on and presents nothing;
// the third presents just the window that was asked for.
TEST_F(RedrawSelectionTest, WindowsAreDrawnInEntityOrderThenOnlyOnDemand) {
  add_window(7);
  add_window(3);
  EXPECT_THAT(frame(), ::testing::ElementsAre(window(3), window(7)));  // new windows and a new plan
  EXPECT_TRUE(frame().empty());
  world_.resource_mut<ReactiveWindowRedraws>()->windows.insert(ecs::Entity{7, 0});
  EXPECT_THAT(frame(), ::testing::ElementsAre(window(7)));
}

TEST_F(RedrawSelectionTest, EachKindOfChangeQueuesItsTargets) {
  add_window(3);
  add_window(7);
  // Uses up the redraw that new windows and a new plan cause; otherwise the first case would see
  // both windows whatever it changed.
  frame();
  const plan::AssetKey mesh = plan::AssetKey(ecs::std_plugins::AssetIndex{1, 0});
  struct Case {
    const char* what;
    std::function<void(plan::GpuWritePlan&)> change;
    std::vector<plan::ViewTarget> expected;
  };
  // A uniform write names a camera and so leads to that camera's window alone. A mesh upload names
  // no view, so both windows are drawn. A removal on its own changes nothing that has to be shown.
  const Case cases[] = {
      {"one view uniform", [&](plan::GpuWritePlan& p) { p.view_uniform_writes = {{cameras_[7], 0, 112}}; },
       {window(7)}},
      {"a mesh upload", [&](plan::GpuWritePlan& p) { p.mesh_geometry_uploads = {{mesh, 0}}; },
       {window(3), window(7)}},
      {"a mesh removal alone", [&](plan::GpuWritePlan& p) { p.removed_meshes = {mesh}; }, {}},
  };
  for (const Case& c : cases) {
    {
      // Starting from an empty plan keeps the change of one case from leaking into the next. The
      // inner scope lets go of the resource before frame() uses the world.
      auto p = world_.resource_mut<plan::GpuWritePlan>();
      *p = plan::GpuWritePlan{};
      c.change(*p);
    }
    EXPECT_THAT(frame(), ::testing::ElementsAreArray(c.expected)) << c.what;
  }
}

// Window 9 is the control: it has a camera but no draw that uses the image, so it must stay out of
// the result.
TEST_F(RedrawSelectionTest, AnExternalImageShownByTwoWindowsQueuesBoth) {
  add_window(3);
  add_window(7);
  add_window(9);
  const plan::AssetKey video = plan::AssetKey(ecs::std_plugins::AssetIndex{4, 0});
  {
    auto p = world_.resource_mut<plan::RetainedFramePlan>();
    // One draw per window, each through that window's own camera and with the shared image in its
    // first texture slot. This is the link from an image back to the windows showing it. The
    // instance ids, 53 and 57, are not spawned by the test.
    for (uint32_t w : {3u, 7u}) {
      plan::RetainedDraw d;
      d.view = cameras_[w];
      d.instance = ecs::Entity{50 + w, 0};
      d.surface = 1;
      d.textures[0] = plan::ImageId(video);
      p->draws.push_back(d);
    }
  }
  world_.init_resource<external::ReactiveExternalImages>();
  frame();
  // Read after the first frame and compared as a difference, so anything that frame counted does
  // not matter. Two windows show the image, hence before + 2.
  const uint64_t before = rt_->counters.image_redraw_targets;
  external::ExternalImage image;
  image.texture_id = 1;
  world_.resource_mut<external::ReactiveExternalImages>()->insert(video, image);
  EXPECT_THAT(frame(), ::testing::ElementsAre(window(3), window(7)));
  EXPECT_EQ(rt_->counters.image_redraw_targets, before + 2);
}

// Which targets nothing but a changed external image asks to draw: those
// may be drawn in part. Another reason in the same frame, or a draw still
// pending from an earlier one, leaves a target to be drawn whole.
TEST(ImageOnlyRedrawTest, OnlyTargetsNothingElseAsksForAreImageOnly) {
  const plan::AssetKey video = plan::AssetKey(ecs::std_plugins::AssetIndex{4, 0});
  const ecs::Entity camera_a{10, 0}, camera_b{11, 0};
  CameraTables tables;
  // The tables lead from camera to window: camera_a draws to window 3 and camera_b to window 7.
  tables.targets = {{camera_a, window(3)}, {camera_b, window(7)}};
  plan::GpuWritePlan writes;
  struct Case {
    const char* what;
    std::vector<plan::ViewTarget> requested, pending;
    bool view_write_on_a = false;
    bool full = false;
    std::vector<plan::ViewTarget> image_only;
  };
  // The image is shown in both windows, so both are selected in every case and just the image-only
  // subset varies. For the view write, camera_a leads to window 3, which then has a second reason
  // to be drawn and drops out, leaving window 7. A whole redraw gives every target another reason,
  // so the subset is empty.
  const Case cases[] = {
      {"the image alone", {}, {}, false, false, {window(3), window(7)}},
      {"a redraw asked for one window", {window(3)}, {}, false, false, {window(7)}},
      {"one window still pending", {}, {window(7)}, false, false, {window(3)}},
      {"a view write of one window's camera", {}, {}, true, false, {window(7)}},
      {"a whole redraw", {}, {}, false, true, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Made anew for each case, so pending targets from one case cannot reach the next.
    WindowState state;
    state.image_users[video] = {camera_a, camera_b};
    state.pending_redraw_targets.insert(c.pending.begin(), c.pending.end());
    // The write plan is shared by all cases, so an earlier case's view write has to be cleared
    // here.
    writes.view_uniform_writes.clear();
    if (c.view_write_on_a) writes.view_uniform_writes = {{camera_a, 0, 112}};
    RedrawInputs in;
    in.full_redraw = c.full;
    in.requested = c.requested;
    in.changed_external = {video};
    // The inputs hold pointers to the plan and the tables, so both must stay alive until the
    // selection returns.
    in.chosen = &writes;
    in.tables = &tables;
    uint64_t image_targets = 0;
    std::set<plan::ViewTarget, TargetLess> image_only;
    EXPECT_THAT(select_redraw_targets(state, in, image_targets, &image_only),
                ::testing::ElementsAre(window(3), window(7)));
    EXPECT_THAT(std::vector<plan::ViewTarget>(image_only.begin(), image_only.end()),
                ::testing::ElementsAreArray(c.image_only));
  }
}

// The three outcomes run in sequence on one window, each starting from the state the previous one
// left. Lost has to come last, because it removes the window's record.
TEST_F(RedrawSelectionTest, AcquisitionOutcomes) {
  ScriptedSurface& surface = add_window(3);
  frame();
  // Needed before each scripted status: a window with no reason to be drawn would leave the
  // scripted status unused.
  auto ask = [&] { world_.resource_mut<ReactiveWindowRedraws>()->windows.insert(ecs::Entity{3, 0}); };

  // Occluded: not drawn, stays pending, drawn on the next frame unasked.
  surface.script = {::gpu::SurfaceStatus::Occluded};
  ask();
  EXPECT_TRUE(frame().empty());
  EXPECT_TRUE(rt_->windows.pending_redraw_targets.contains(window(3)));
  EXPECT_THAT(frame(), ::testing::ElementsAre(window(3)));
  EXPECT_FALSE(rt_->windows.pending_redraw_targets.contains(window(3)));

  // Outdated: configured again and drawn in the same frame.
  const int configurations = surface.configurations;
  // The script holds one Outdated, so the acquisition after reconfiguring succeeds. The
  // configuration count rises by exactly one, which shows a single retry.
  surface.script = {::gpu::SurfaceStatus::Outdated};
  ask();
  EXPECT_THAT(frame(), ::testing::ElementsAre(window(3)));
  EXPECT_EQ(surface.configurations, configurations + 1);

  // Lost: the record is dropped so that a new surface is made; pending.
  surface.script = {::gpu::SurfaceStatus::Lost};
  ask();
  EXPECT_TRUE(frame().empty());
  // The record owned the scripted surface, so `surface` dangles once it is dropped. The checks
  // from here on read the runtime's state instead.
  EXPECT_FALSE(rt_->windows.window_targets.contains(window(3)));
  EXPECT_TRUE(rt_->windows.pending_redraw_targets.contains(window(3)));
}

TEST_F(RedrawSelectionTest, ClosedWindowsArePruned) {
  add_window(3);
  frame();
  // Entities are gathered first and despawned afterwards, so the world does not change while the
  // query is being walked. The camera and its entry in the frame plan stay, so losing the window
  // entity alone has to be enough for pruning.
  std::vector<ecs::Entity> windows;
  for (auto [e, w] : world_.query<ecs::Entity, const plan::ReactiveWindow&>()) windows.push_back(e);
  for (ecs::Entity e : windows) world_.despawn(e);
  frame();
  EXPECT_TRUE(rt_->windows.window_targets.empty());
  EXPECT_TRUE(rt_->retained.lists.empty());
}

// Lines of the renderer's GPU log target.
class GpuLog {
 public:
  // Adds a sink to the logger the renderer writes to. The pattern reduces each line to level and
  // message, so an expected text starts with "info ".
  GpuLog() : logger_(base::log::get("reactive_render::gpu").impl()) {
    sink_->set_pattern("%l %v");
    logger_.sinks().push_back(sink_);
  }
  // The logger outlives this object, so the sink has to be taken out again or it would go on
  // collecting lines from later tests.
  ~GpuLog() { std::erase(logger_.sinks(), sink_); }
  // Matches the start of a line and not the whole of it, since formatted lines also carry a line
  // ending. The ring buffer holds 64 lines, so a test that logs more than that would lose its
  // oldest matches.
  size_t count(const std::string& prefix) const {
    size_t n = 0;
    for (const std::string& l : sink_->last_formatted()) n += l.rfind(prefix, 0) == 0 ? 1 : 0;
    return n;
  }

 private:
  spdlog::logger& logger_;
  std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt> sink_ = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(64);
};

TEST_F(RedrawSelectionTest, PixelValidationRunsUntilAWindowFrameIsPresented) {
  ScriptedSurface& surface = add_window(3);
  plan::RetainedDraw d;
  d.view = cameras_[3];
  d.instance = ecs::Entity{40, 0};
  d.surface = 1;
  world_.resource_mut<plan::RetainedFramePlan>()->draws.push_back(d);
  // The total is 8 × 8 = 64, the size of both the runtime and the window.
  const std::string event = "info Validated retained frame pixels through GPU readback changed_pixels=0 total_pixels=64";
  // The destructor clears the variable however the test ends, so that later tests in the same
  // process do not run with validation switched on.
  struct Env {
    Env() { setenv("REACTIVE_RENDER_VALIDATE_PIXELS", "", 1); }
    ~Env() { unsetenv("REACTIVE_RENDER_VALIDATE_PIXELS"); }
  } env;
  GpuLog log;
  // Not presented (occluded): validated, and again on the next frame.
  surface.script = {::gpu::SurfaceStatus::Occluded};
  EXPECT_TRUE(frame().empty());
  EXPECT_EQ(log.count(event), 1u);
  // Drawn without a new request, since the occluded window is still pending. This frame is
  // validated as well, bringing the count to 2, and is the first to be presented.
  EXPECT_THAT(frame(), ::testing::ElementsAre(window(3)));
  EXPECT_EQ(log.count(event), 2u);
  // After a presented frame: never again.
  world_.resource_mut<ReactiveWindowRedraws>()->windows.insert(ecs::Entity{3, 0});
  // The window was asked for again, so this frame has something to draw. An unchanged count
  // therefore means validation has stopped, not that the frame was idle.
  frame();
  EXPECT_EQ(log.count(event), 2u);
}

TEST(ImageUsersTest, TextureSetImagesListTheViewsOfTheirInstancesDraws) {
  auto image = [](uint32_t index) { return plan::ImageId(plan::AssetKey(ecs::std_plugins::AssetIndex{index, 0})); };
  const ecs::Entity view_a{10, 0}, view_b{11, 0}, drawn{20, 0}, undrawn{21, 0};
  plan::RetainedFramePlan frame_plan;
  frame_plan.draws.resize(2);
  frame_plan.draws[0].view = view_a;
  frame_plan.draws[0].instance = drawn;
  frame_plan.draws[1].view = view_b;
  frame_plan.draws[1].instance = drawn;
  plan::PreparedMaterialTextureSets sets;
  // Image 2 appears in both the transmission and the specular set of the same instance, yet each
  // view must be listed once. The instance is drawn in view_a and view_b, so images 1 and 2 both
  // map to those two views, while image 3 belongs to an undrawn instance and gets no entry.
  sets.transmission[drawn] = {image(1), std::nullopt, image(2)};
  sets.specular[drawn] = {std::nullopt, image(2)};
  sets.specular[undrawn] = {image(3), std::nullopt};
  const auto users = build_image_users(frame_plan, &sets);
  EXPECT_EQ(users.size(), 2u) << "an instance nobody draws adds nothing";
  EXPECT_THAT(users.at(image(1).untyped()), ::testing::ElementsAre(view_a, view_b));
  EXPECT_THAT(users.at(image(2).untyped()), ::testing::ElementsAre(view_a, view_b));
  // Without the texture sets just the draws' own textures count, and these draws have none.
  EXPECT_TRUE(build_image_users(frame_plan).empty());
}

TEST(PixelSummaryTest, CountsPixelsThatDifferFromTheTopLeftOne) {
  // Four RGBA pixels, of which the last differs in alpha alone (5 against 4). That is enough to
  // count it: 1 of 4 changed, with {1, 2, 3, 4} as the reference.
  const std::vector<uint8_t> one_odd = {1, 2, 3, 4, 1, 2, 3, 4, 1, 2, 3, 4, 1, 2, 3, 5};
  EXPECT_EQ(summarize_pixels(one_odd), (PixelSummary{1, 4, {1, 2, 3, 4}}));
  const std::vector<uint8_t> flat(8 * 4, 9);
  EXPECT_EQ(summarize_pixels(flat), (PixelSummary{0, 8, {9, 9, 9, 9}}));
  // Empty input has no top-left pixel to compare with and gives the default summary.
  EXPECT_EQ(summarize_pixels({}), PixelSummary{});
}

// The contents of a transient attachment need not survive its pass, so depth that a later pass
// reads cannot be kept in one. Size and sample count are the same in all three requests, so the
// last argument alone has to tell the two targets apart.
TEST(TransientDepthTest, ATransientDepthTargetIsNeverReusedWhereDepthIsStored) {
  auto device = ::gpu::recording::create_device();
  DepthTargets targets;
  auto transient = get_depth_target(targets, *device, 8, 8, 4, true);
  ASSERT_TRUE(transient);
  EXPECT_NE(device->texture_desc((*transient)->texture).usage & ::gpu::texture_usage::TRANSIENT_ATTACHMENT, 0u);
  // Later the target needs several passes: a stored depth target of its own.
  auto stored = get_depth_target(targets, *device, 8, 8, 4, false);
  ASSERT_TRUE(stored);
  EXPECT_NE((*stored)->texture, (*transient)->texture);
  EXPECT_EQ(device->texture_desc((*stored)->texture).usage & ::gpu::texture_usage::TRANSIENT_ATTACHMENT, 0u);
  // Asking for the transient kind again returns the first target: the stored one was added beside
  // it and did not replace it.
  EXPECT_EQ(*get_depth_target(targets, *device, 8, 8, 4, true), *transient);
}

TEST(SurfaceFormatTest, ChoosesAnSrgbFormatOrViewsTheSurfaceAsOne) {
  using F = ::gpu::TextureFormat;
  struct Case {
    std::vector<F> offered;
    F surface, render;
    std::vector<F> views;
  };
  // An sRGB format wins even when it is listed second. With Bgra8Unorm alone, the surface keeps
  // that format and is rendered through an sRGB view, which then has to be among the view formats.
  // Rgba16Float has no sRGB counterpart and is used directly.
  const Case cases[] = {
      {{F::Bgra8Unorm, F::Bgra8UnormSrgb}, F::Bgra8UnormSrgb, F::Bgra8UnormSrgb, {}},
      {{F::Bgra8Unorm}, F::Bgra8Unorm, F::Bgra8UnormSrgb, {F::Bgra8UnormSrgb}},
      {{F::Rgba16Float}, F::Rgba16Float, F::Rgba16Float, {}},
  };
  for (const Case& c : cases) {
    const SurfaceFormats f = choose_surface_formats(c.offered);
    EXPECT_EQ(f.surface, c.surface);
    EXPECT_EQ(f.render, c.render);
    EXPECT_EQ(f.view_formats, c.views);
  }
}

}  // namespace
}  // namespace reactive_render::gpu

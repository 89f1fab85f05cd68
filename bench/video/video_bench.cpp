// The video bridge's hot paths against references measured in the same run
// (best of several runs each; lavapipe for the GPU figures):
//  - uploading one 1280 x 720 BGRA frame into a new tile texture (texture,
//    write, view, sampler, then released) against the GPU layer's bare
//    write of the same bytes into an existing texture, each waited for
//    (goal <= 1.3x);
//  - uploading one 1920 x 1080 BGRA frame as its half-size copy alone (a
//    tile drawn at about half the picture's size) against uploading it
//    with both levels, each waited for (goal <= 0.6x);
//  - uploading one 1280 x 720 BGRA frame as its whole level alone (a tile
//    drawn at 0.8 of the picture's size or more) against uploading it with
//    both levels (goal <= 0.9x);
//  - the render-only pass of one new frame against a full update of a
//    scene of nine 426 x 240 video tiles (goal <= 10%);
//  - `reserve_track_handles`, added as its plugin adds it, in an update
//    that changed none of 16 tracks, against a bare loop reading the 16
//    slot sizes (goal <= 2x);
//  - the update after an audio-level-only change of nine participant tiles
//    against building the nine tiles (goal <= 10%).

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <string_view>
#include <vector>

#include "ecs/inputs_changed.hpp"
#include "ecs/one_shot.hpp"
#include "ecs/std_plugins/asset_server.hpp"
#include "event_loop_bridge/external.hpp"
#include "reactive_render/gpu/gpu_plugin.hpp"
#include "reactive_render/gpu/startup.hpp"
#include "support/validated_gpu.hpp"
#include "video/video_frames.hpp"
#include "vorla_framework/video/bridge/upload.hpp"
#include "vorla_framework/widgets/participant_tile/participant_tile.hpp"
#include "vorla_framework/widgets/video/video.hpp"
#include "vorla_framework/world/image/picture.hpp"
#include "vorla_framework/world/node/scene_components.hpp"
#include "vorla_framework/world/surface/surface.hpp"
#include "ecs/std_plugins/input.hpp"
#include "ecs/std_plugins/widgets.hpp"
#include "vorla_framework/widgets/theme/plugin.hpp"
#include "vorla_framework/world/button/button.hpp"
#include "vorla_framework/world/interaction/interaction.hpp"
#include "world/scene_app.hpp"
#include "ecs/app/app.hpp"

namespace {

namespace sp = ecs::std_plugins;
namespace rr = reactive_render;
namespace bridge = vorla_framework::video::bridge;
namespace upload = vorla_framework::video::bridge::upload;
using vorla_framework::world::ui_layout::flow::FlowLength;
using vorla_framework::world::ui_layout::flow::UiFlow;

double best_ns(int reps, const std::function<void()>& measured) {
  double best = 1e300;
  for (int i = 0; i < reps; ++i) {
    const auto t0 = std::chrono::steady_clock::now();
    measured();
    const auto t1 = std::chrono::steady_clock::now();
    best = std::min(best, std::chrono::duration<double, std::nano>(t1 - t0).count());
  }
  return best;
}

void report(const char* name, double value, double baseline, double goal) {
  std::printf("%-58s %12.0f ns  baseline %12.0f ns  ratio %6.3fx  (goal <= %.2fx) %s\n", name, value, baseline,
              value / baseline, goal, value / baseline <= goal ? "met" : "NOT MET");
}

// A lavapipe device for the case `name`, or none (said on the output).
std::shared_ptr<::gpu::Device> lavapipe_device(const char* name) {
  auto handles = rr::testing::validated_lavapipe(std::make_shared<rr::testing::ValidationMessages>())(0);
  if (!handles) {
    std::printf("%s: no lavapipe device: %s\n", name, handles.error().message.c_str());
    return nullptr;
  }
  return handles->device;
}

vorla_framework::media::runtime::input::VideoFrame pattern_frame(std::uint32_t w, std::uint32_t h) {
  return vorla_framework::video::testing::bgra_frame(w, h,
                                                     vorla_framework::video::testing::Pattern::blocks(0).bgra(w, h));
}

// Submits an empty command buffer and waits for the device to be idle.
void finish(::gpu::Device& device) {
  auto encoder = device.create_command_encoder("bench");
  (void)device.submit(encoder.finish());
  (void)device.poll(true);
}

void upload_frame() {
  const std::shared_ptr<::gpu::Device> device = lavapipe_device("upload");
  if (!device) return;
  constexpr std::uint32_t W = 1280, H = 720;
  const auto frame = pattern_frame(W, H);
  ::gpu::TextureDesc desc;
  desc.label = "bench-bare";
  desc.size = {W, H, 1};
  desc.format = ::gpu::TextureFormat::Bgra8UnormSrgb;
  desc.usage = ::gpu::texture_usage::COPY_DST | ::gpu::texture_usage::TEXTURE_BINDING;
  const ::gpu::TextureHandle bare = *device->create_texture(desc);
  const auto pixels = frame.plane(0);
  // Steady state: the stream's textures come back to the pool.
  const auto pool = std::make_shared<upload::TexturePool>(device);
  const double baseline = best_ns(30, [&] {
    (void)device->write_texture({bare, 0, {0, 0, 0}}, std::as_bytes(pixels), {0, W * 4, H}, {W, H, 1});
    finish(*device);
  });
  const double value = best_ns(30, [&] {
    auto tex = upload::upload_frame(device, frame, pool);
    finish(*device);
    tex = base::Err{std::string()};  // released here
  });
  device->destroy_texture(bare);
  report("upload 1280x720 frame vs bare texture write", value, baseline, 1.3);
}

// A `w` x `h` frame uploaded as one of its levels alone (`levels`) against
// with both.
void upload_one_level(const char* label, std::uint32_t w, std::uint32_t h, upload::PictureLevels levels,
                      double goal) {
  const std::shared_ptr<::gpu::Device> device = lavapipe_device("levels");
  if (!device) return;
  const auto frame = pattern_frame(w, h);
  const auto pool = std::make_shared<upload::TexturePool>(device);
  const auto uploaded = [&](upload::PictureLevels l) {
    return best_ns(30, [&] {
      auto tex = upload::upload_frame(device, frame, pool, l);
      finish(*device);
      tex = base::Err{std::string()};  // back to the pool
    });
  };
  const double both = uploaded(upload::PictureLevels::Both);
  const double one = uploaded(levels);
  report(label, one, both, goal);
}

void upload_half_only() {
  upload_one_level("upload 1920x1080 at half size alone vs with both levels", 1920, 1080,
                   upload::PictureLevels::HalfOnly, 0.6);
}

// A 1280 x 720 camera drawn at 0.8 of its size or more (a call's own tile):
// the whole level alone, with no half-size copy made.
void upload_whole_only() {
  upload_one_level("upload 1280x720 whole level alone vs with both levels", 1280, 720,
                   upload::PictureLevels::WholeOnly, 0.9);
}

volatile std::uint32_t size_sink = 0;

// The same query walked by a system that only reads the sizes: what a
// schedule run of a one-system schedule costs over 16 entities.
void read_sizes(upload::ReserveQuery tracks) {
  std::uint32_t sum = 0;
  tracks.for_each([&](ecs::Entity, const bridge::VideoSlot& slot, ecs::Maybe<const bridge::VideoImage&>,
                      ecs::Maybe<const bridge::VideoPresentationState&>) {
    sum += slot.slot->size().first;
  });
  size_sink = sum;
}

void reserve_unchanged() {
  ecs::World w;
  w.init_resource<sp::Assets<sp::Image>>();
  w.init_resource<bridge::VideoImageRegistry>();
  std::vector<std::shared_ptr<bridge::VideoFrameSlot>> slots;
  for (int i = 0; i < 16; ++i) {
    auto slot = bridge::VideoFrameSlot::make();
    slot->set_size(1280, 720);
    slots.push_back(slot);
    // As in an app, where each track's presentation is recorded first.
    w.spawn(bridge::VideoSlot{slot}, bridge::presentation_of(*slot));
  }
  // Added as `UploadVideoBridgePlugin` adds it.
  ecs::Schedule schedule(ecs::Update);
  schedule.add_systems(ecs::system_if_inputs_changed<&upload::reserve_track_handles>());
  schedule.run(w);  // images reserved and inserted
  schedule.run(w);
  schedule.run(w);
  volatile std::uint32_t sink = 0;
  const double baseline = best_ns(2000, [&] {
    std::uint32_t sum = 0;
    for (const auto& s : slots) sum += s->size().first;
    sink = sum;
  });
  const double value = best_ns(2000, [&] { schedule.run(w); });
  (void)sink;
  report("reserve_track_handles, 16 unchanged tracks vs size reads", value, baseline, 2.0);
  ecs::Schedule reads(ecs::Update);
  reads.add_systems(ecs::system<&read_sizes>());
  reads.run(w);
  const double walk = best_ns(2000, [&] { reads.run(w); });
  std::printf("  (for scale: a schedule whose one system only reads the 16 sizes takes %.0f ns)\n", walk);
  ecs::Schedule ungated(ecs::Update);
  ungated.add_systems(ecs::system<&upload::reserve_track_handles>());
  ungated.run(w);
  const double body = best_ns(2000, [&] { ungated.run(w); });
  std::printf("  (and one that runs reserve_track_handles over them every time takes %.0f ns)\n", body);
}

// Nine tiles in a 3 x 3 grid, each a video view of its own track. With
// `profile_passes`, only that many render-only passes after the set-up, for
// a profiler.
void render_only_pass(int profile_passes = 0) {
  vorla_framework::world::testing::SceneApp scene;
  rr::gpu::ReactiveGpuSettings settings;
  settings.width = 1280;
  settings.height = 720;
  settings.backend_mask = ::gpu::backend::VULKAN;
  settings.state_flag = 0;
  sp::WindowPlugin windowless;
  windowless.primary_window.reset();
  scene.app.insert_resource(event_loop_bridge::external::RenderMessageWakeEdge{[] {}});
  scene.app.add_plugins(sp::AssetPlugin{})
      .add_plugins(windowless)
      .add_plugins(rr::ReactiveCameraPlugin{})
      .add_plugins(vorla_framework::world::image::PicturePlugin{})
      .add_plugins(vorla_framework::widgets::video::VideoPlugin{})
      .add_plugins(bridge::VideoBridgePlugin{})
      .add_plugins(rr::gpu::ReactiveGpuPlugin{
          settings, rr::gpu::vulkan_gpu_startup(
                        rr::testing::validated_lavapipe(std::make_shared<rr::testing::ValidationMessages>()))});
  sp::Camera camera;
  camera.target.kind = sp::RenderTarget::Kind::None;
  camera.target.size = {1280, 720};
  scene.world().spawn(sp::Camera3d{}, camera, sp::Projection{sp::OrthographicProjection{}},
                      sp::Transform::from_xyz(0, 0, 10));
  std::vector<std::shared_ptr<bridge::VideoFrameSlot>> slots;
  std::vector<ecs::Entity> tracks;
  for (int i = 0; i < 9; ++i) {
    slots.push_back(bridge::VideoFrameSlot::make());
    tracks.push_back(scene.world().spawn(bridge::VideoSlot{slots.back()}));
  }
  scene.update();
  scene.with_commands([&](ecs::Commands& c) {
    const ecs::Entity surface = vorla_framework::world::surface::spawn_world_surface(
        c, sp::Transform{}, vorla_framework::world::surface::Surface{1280, 720, 1280.0F, 720.0F});
    UiFlow grid = UiFlow::row();
    grid.wrap = 1;
    const ecs::Entity box = c.spawn(vorla_framework::world::node::LayoutNode{}, grid, ecs::ChildOf(surface)).id();
    for (ecs::Entity t : tracks) {
      UiFlow tile;
      tile.width = FlowLength::px(426.0F);
      tile.height = FlowLength::px(240.0F);
      const auto image = scene.get<bridge::VideoImage>(t).handle;
      c.entity(box).add_child(vorla_framework::widgets::video::VideoView(image)
                                  .set_flow(tile)
                                  .set_fit(vorla_framework::widgets::video::VideoFit::Cover)
                                  .spawn(c));
    }
    return 0;
  });
  const auto pattern = vorla_framework::video::testing::Pattern::blocks(0);
  const auto frame = vorla_framework::video::testing::bgra_frame(640, 360, pattern.bgra(640, 360));
  std::uint64_t seq = 0;
  const auto publish_all = [&] {
    ++seq;
    for (auto& s : slots) {
      s->set_size(640, 360);
      s->publish({seq, frame});
    }
  };
  publish_all();
  for (int i = 0; i < 5; ++i) scene.update();
  if (!scene.app.sub_app(rr::ReactiveRenderApp)->world().resource<rr::gpu::ReactiveGpuState>().has_device()) {
    std::printf("render-only pass: no lavapipe device\n");
    return;
  }
  for (int i = 0; i < profile_passes; ++i) {
    ++seq;
    slots[0]->publish({seq, frame});
    if (!event_loop_bridge::external::try_render_only_update(scene.app)) std::printf("a pass fell back\n");
  }
  if (profile_passes > 0) return;
  // A full update that re-lays out the tiles: the surface's scale changes.
  bool wide = false;
  const double full = best_ns(30, [&] {
    publish_all();
    wide = !wide;
    scene.world().query<ecs::Mut<UiFlow>, ecs::With<vorla_framework::widgets::video::VideoSurface>>().for_each(
        [&](ecs::Mut<UiFlow> f) { f->min_width = FlowLength::px(wide ? 1.0F : 0.0F); });
    scene.update();
  });
  const double render_only = best_ns(30, [&] {
    ++seq;
    slots[0]->publish({seq, frame});
    if (!event_loop_bridge::external::try_render_only_update(scene.app)) std::printf("a pass fell back\n");
  });
  report("render-only pass, one new frame vs full update of 9 tiles", render_only, full, 0.10);
}

// Nine tiles: building them (spawn and the update that applies and
// projects them) against the update after an audio-level-only change of all
// nine (`project_tiles` over the nine, the ring recoloured).
void project_nine_tiles() {
  namespace tile = vorla_framework::widgets::participant_tile;
  vorla_framework::world::testing::SceneApp scene;
  scene.app.add_plugins(sp::AssetPlugin{})
      .add_plugins(sp::InputPlugin{})
      .add_plugins(sp::HeadlessWidgetsPlugin{})
      .add_plugins(vorla_framework::widgets::theme::ThemePlugin{})
      .add_plugins(vorla_framework::world::image::PicturePlugin{})
      .add_plugins(vorla_framework::widgets::video::VideoPlugin{})
      .add_plugins(vorla_framework::world::interaction::InteractionPlugin{})
      .add_plugins(vorla_framework::world::button::WorldButtonPlugin{})
      .add_plugins(tile::ParticipantTilePlugin{});
  scene.app.insert_resource(
      vorla_framework::widgets::icon::IconFamily{std::make_shared<const std::string>("DejaVu Sans")});
  const ecs::Entity surface = scene.with_commands([](ecs::Commands& c) {
    return vorla_framework::world::surface::spawn_world_surface(
        c, sp::Transform{}, vorla_framework::world::surface::Surface{1280, 720, 12.8F, 7.2F});
  });
  UiFlow grid = UiFlow::row();
  grid.wrap = 1;
  const ecs::Entity box = scene.world().spawn(vorla_framework::world::node::LayoutNode{}, grid, ecs::ChildOf(surface));
  scene.update();
  const auto video = scene.world().resource<sp::Assets<sp::Image>>().add(sp::Image::solid(16, 9, {0, 0, 0, 255}));
  std::vector<ecs::Entity> tiles;
  const auto state = [&](int i, float level) {
    tile::ParticipantTileState st;
    st.name = "participant " + std::to_string(i);
    st.caption = "caption";
    st.video_image = video;
    st.participant = static_cast<std::uint64_t>(i);
    st.audio_level = level;
    st.stats = tile::TileStatsText{"720p", "30 fps", "1.2 Mb/s"};
    return st;
  };
  const auto& theme = scene.world().resource<vorla_framework::widgets::theme::Theme>();
  const auto& icons = scene.world().resource<vorla_framework::widgets::icon::IconFamily>();
  const double build = best_ns(5, [&] {
    for (ecs::Entity t : tiles) scene.world().despawn(t);
    tiles.clear();
    scene.with_commands([&](ecs::Commands& c) {
      for (int i = 0; i < 9; ++i) {
        const ecs::Entity t = tile::spawn_participant_tile(c, theme, icons, vorla_framework::direction::LayoutDirection::LeftToRight,
                                                           tile::TileVideoMode::Cover, state(i, 0.0F));
        c.entity(box).add_child(t);
        tiles.push_back(t);
      }
      return 0;
    });
    scene.update();
  });
  scene.update();
  float level = 0.0F;
  const double project = best_ns(20, [&] {
    level = level > 0.5F ? 0.0F : level + 0.1F;
    for (int i = 0; i < 9; ++i) scene.world().insert(tiles[static_cast<std::size_t>(i)], state(i, level));
    scene.update();
  });
  report("project_tiles after a level-only change of 9 vs building 9", project, build, 0.10);
}

}  // namespace

// With arguments, only the cases named (tiles, upload, half, reserve,
// render); "profile-render" runs only render-only passes, for a profiler.
int main(int argc, char** argv) {
  if (argc > 1 && std::string_view(argv[1]) == "profile-render") {
    render_only_pass(2000);
    return 0;
  }
  const auto wanted = [&](std::string_view name) {
    if (argc < 2) return true;
    for (int i = 1; i < argc; ++i) {
      if (name == argv[i]) return true;
    }
    return false;
  };
  if (wanted("tiles")) project_nine_tiles();
  if (wanted("upload")) upload_frame();
  if (wanted("half")) upload_half_only();
  if (wanted("whole")) upload_whole_only();
  if (wanted("reserve")) reserve_unchanged();
  if (wanted("render")) render_only_pass();
  return 0;
}

// Tile stage costs, as ratios measured in the same run.
//
// Grid search: one call of `search_grid` on 12, 24 and 48 tiles of mixed
// ratios (16:9, 4:3, 9:16) on a 1280 x 720 area; each round times a batch
// of calls per size, interleaved, and the medians are compared. The
// partition costs about rows x n^2 comparisons, so doubling n should cost
// about 4x. Goal: time(48) / time(24) <= 4.5 and time(24) / time(12) <= 4.5.
//
// Stage updates: a headless scene with the participant tile widget, a
// 1280 x 720 world surface and a tile stage of four tiles; an observer
// mounts a participant tile in every new slot, as the in-call screen does.
// Each round, after the stage has settled: the update that takes a fifth
// tile into the stage input (slot spawn, tile mount, layout, first motion
// step), then the next five motion updates, each timed; after settling
// again, the update that re-lays out the 5-tile stage after the surface is
// resized (the baseline); then the fifth tile leaves and the stage settles.
// Medians over the rounds, single-threaded schedules, 16 ms between
// updates. Goals: fifth-tile update <= 2x the resize update; each following
// motion update <= 0.5x it. Printed beside them: the same with empty slots
// (no tile mounted), the stage's own share. This scene is the stage alone:
// its resize lays out only the five tiles and each motion update moves all
// of them, so it shows the stage's costs; `join_bench.cpp` measures the
// same updates on the in-call screen, with the refresh, against a resize
// of the screen.

#include <chrono>
#include <cstdio>
#include <memory>
#include <vector>

#include "ecs/app/app.hpp"
#include "ecs/ecs.hpp"
#include "ecs/std_plugins/asset_server.hpp"
#include "ecs/std_plugins/camera.hpp"
#include "ecs/std_plugins/image.hpp"
#include "ecs/std_plugins/input.hpp"
#include "ecs/std_plugins/mesh.hpp"
#include "ecs/std_plugins/picking.hpp"
#include "ecs/std_plugins/time.hpp"
#include "ecs/std_plugins/transform.hpp"
#include "ecs/std_plugins/visibility.hpp"
#include "ecs/std_plugins/widgets.hpp"
#include "quon_call_ui/tile/grid.hpp"
#include "quon_call_ui/tile/mod.hpp"
#include "reactive_render/plugin.hpp"
#include "vorla_framework/plugin/core/core_plugin.hpp"
#include "vorla_framework/widgets/participant_tile/participant_tile.hpp"
#include "vorla_framework/widgets/theme/plugin.hpp"
#include "vorla_framework/widgets/video/video.hpp"
#include "vorla_framework/world/button/button.hpp"
#include "vorla_framework/world/clip/clip_rect.hpp"
#include "vorla_framework/world/display/display.hpp"
#include "vorla_framework/world/image/picture.hpp"
#include "vorla_framework/world/interaction/interaction.hpp"
#include "vorla_framework/world/paint/paint.hpp"
#include "vorla_framework/world/surface/surface.hpp"

#include "../common/manual_app.hpp"
#include "../common/measure.hpp"

namespace {

namespace sp = ecs::std_plugins;
namespace tile = quon_call_ui::tile;
namespace vf = vorla_framework;
namespace pt = vf::widgets::participant_tile;

constexpr float WIDE = 16.0F / 9.0F;

// ---- grid search ----

std::vector<float> mixed_aspects(std::size_t n) {
  const float ratios[] = {WIDE, 4.0F / 3.0F, 9.0F / 16.0F};
  std::vector<float> out;
  for (std::size_t i = 0; i < n; ++i) out.push_back(ratios[i % 3]);
  return out;
}

double grid_call_micros(const std::vector<float>& aspects, int calls) {
  std::size_t sink = 0;
  const double total = quon_bench::micros([&] {
    for (int i = 0; i < calls; ++i) sink += tile::grid::search_grid(aspects, 1280, 720, 8).size();
  });
  if (sink == 0) std::puts("(no placements)");
  return total / calls;
}

void grid_ratios() {
  const std::vector<float> a12 = mixed_aspects(12), a24 = mixed_aspects(24), a48 = mixed_aspects(48);
  std::vector<double> t12, t24, t48;
  grid_call_micros(a48, 50);  // warm-up
  for (int round = 0; round < 31; ++round) {
    t12.push_back(grid_call_micros(a12, 800));
    t24.push_back(grid_call_micros(a24, 200));
    t48.push_back(grid_call_micros(a48, 50));
  }
  const double m12 = quon_bench::median(t12), m24 = quon_bench::median(t24), m48 = quon_bench::median(t48);
  std::printf("search_grid: 12 tiles %.2f us, 24 tiles %.2f us, 48 tiles %.2f us\n", m12, m24, m48);
  std::printf("  time(48)/time(24) = %.2f (goal <= 4.5)\n", m48 / m24);
  std::printf("  time(24)/time(12) = %.2f (goal <= 4.5)\n", m24 / m12);
}

// ---- stage updates ----

void mount_tile(ecs::On<ecs::Insert, tile::TileSlot> inserted, ecs::Res<vf::widgets::theme::Theme> theme,
                ecs::Res<vf::widgets::icon::IconFamily> icons, ecs::Commands commands) {
  pt::ParticipantTileState state;
  state.name = "participant";
  state.participant = inserted.entity().bits();
  const ecs::Entity root = pt::spawn_participant_tile(commands, theme.get(), icons.get(),
                                                      vf::direction::LayoutDirection::LeftToRight,
                                                      pt::TileVideoMode::Cover, std::move(state));
  commands.entity(inserted.entity()).add_child(root);
}

struct StageScene {
  ecs::App app;
  std::unique_ptr<ecs::ManualRunner> runner;
  std::shared_ptr<sp::Duration> clock = std::make_shared<sp::Duration>(sp::Duration(1'000'000'000));
  ecs::Entity surface = ecs::Entity::PLACEHOLDER;
  ecs::Entity stage = ecs::Entity::PLACEHOLDER;

  // `mount` false: slots stay empty (the stage's own share of the costs).
  explicit StageScene(bool mount) {
    app.add_plugins(sp::TimePlugin{})
        .add_plugins(sp::TransformPlugin{})
        .add_plugins(sp::HierarchyPlugin{})
        .add_plugins(sp::VisibilityPlugin{})
        .add_plugins(sp::AssetPlugin{})
        .add_plugins(sp::ImagePlugin{})
        .add_plugins(sp::MeshPlugin{})
        .add_plugins(sp::CameraPlugin{})
        .add_plugins(sp::PickingPlugin{})
        .add_plugins(reactive_render::ReactiveRenderPlugin{})
        .add_plugins(vf::plugin::core::CorePlugin{})
        .add_plugins(vf::world::paint::PaintPlugin{})
        .add_plugins(vf::world::clip::ClipPlugin{})
        .add_plugins(vf::world::display::DisplayPlugin{})
        .add_plugins(vf::widgets::theme::ThemePlugin{})
        .add_plugins(vf::world::image::PicturePlugin{})
        .add_plugins(vf::widgets::video::VideoPlugin{})
        .add_plugins(sp::InputPlugin{})
        .add_plugins(sp::HeadlessWidgetsPlugin{})
        .add_plugins(vf::world::interaction::InteractionPlugin{})
        .add_plugins(vf::world::button::WorldButtonPlugin{})
        .add_plugins(pt::ParticipantTilePlugin{})
        .add_plugins(tile::TilingPlugin{});
    app.insert_resource(sp::TimeSource{[c = clock] { return *c; }});
    app.insert_resource(vf::widgets::icon::IconFamily{std::make_shared<const std::string>("DejaVu Sans")});
    if (mount) app.add_observer<&mount_tile>();
    app.finish();
    ecs::CommandQueue queue;
    ecs::Commands c(queue, app.world());
    surface = vf::world::surface::spawn_world_surface(c, sp::Transform{}, vf::world::surface::Surface{1280, 720, 1280, 720});
    stage = tile::spawn_tiling_stage(c, tiles(4), tile::layout::Grid{8});
    c.entity(surface).add_child(stage);
    queue.apply(app.world());
    app.world().flush();
    runner = std::make_unique<ecs::ManualRunner>(app);
    quon_bench::single_threaded(app);
    settle();
  }

  static std::vector<tile::TileEntry> tiles(std::size_t n) {
    std::vector<tile::TileEntry> out;
    for (std::size_t i = 0; i < n; ++i) out.push_back(tile::TileEntry{100 + i, WIDE});
    return out;
  }
  double update() {
    *clock += std::chrono::milliseconds(16);
    app.world().flush();
    if (!runner) runner = std::make_unique<ecs::ManualRunner>(app);
    return quon_bench::micros([&] { runner->update(); });
  }
  void settle() {
    for (int i = 0; i < 400; ++i) {
      update();
      const auto& t = app.world().resource<tile::Tiling>();
      if (t.settled && !t.active) return;
    }
    std::puts("(stage did not settle)");
  }
  void set_tiles(std::size_t n) {
    app.world().get_mut<tile::TilingInput>(stage).get_mut() = tile::TilingInput{tile::layout::Grid{8}, tiles(n)};
  }
  void resize(std::uint32_t w, std::uint32_t h) {
    const auto fw = static_cast<float>(w), fh = static_cast<float>(h);
    app.world().get_mut<vf::world::surface::Surface>(surface).get_mut() = vf::world::surface::Surface{w, h, fw, fh};
    app.world().get_mut<vf::world::ui_layout::Dimension>(surface).get_mut() = vf::world::ui_layout::Dimension{fw, fh};
  }
};

void stage_ratios(bool mount) {
  StageScene scene(mount);
  std::vector<double> joins, motions, resizes;
  bool wide = false;
  for (int round = 0; round < 25; ++round) {
    scene.set_tiles(5);
    joins.push_back(scene.update());
    for (int i = 0; i < 5; ++i) motions.push_back(scene.update());
    scene.settle();
    wide = !wide;
    if (wide) scene.resize(1296, 729);
    else scene.resize(1280, 720);
    resizes.push_back(scene.update());
    scene.settle();
    scene.set_tiles(4);
    scene.settle();
  }
  const double join = quon_bench::median(joins), motion = quon_bench::median(motions),
               relayout = quon_bench::median(resizes);
  std::printf("stage %s: fifth tile update %.1f us, motion update %.1f us, resize relayout %.1f us\n",
              mount ? "with mounted tiles" : "with empty slots", join, motion, relayout);
  std::printf("  fifth tile / resize = %.2f (goal <= 2)\n", join / relayout);
  std::printf("  motion / resize     = %.2f (goal <= 0.5)\n", motion / relayout);
}

}  // namespace

int main() {
  grid_ratios();
  stage_ratios(true);
  stage_ratios(false);
  return 0;
}

// The tile stage in a headless world with a world surface as its layout
// root and a hand-driven clock: slots per key, child order, measurement,
// pacing while tiles move and the tile reports of a recording.

#include "quon_call_ui/tile/mod.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <memory>
#include <optional>
#include <vector>

#include "base/testing/expect_panic.hpp"
#include "ecs/app/app.hpp"
#include "ecs/std_plugins/asset_server.hpp"
#include "ecs/std_plugins/image.hpp"
#include "ecs/std_plugins/mesh.hpp"
#include "ecs/std_plugins/visibility.hpp"
#include "quon_engine/features/common/event.hpp"
#include "vorla_framework/plugin/core/core_plugin.hpp"
#include "vorla_framework/world/flow/flow_builder.hpp"
#include "vorla_framework/world/node/layout_components.hpp"

namespace quon_call_ui::tile {
namespace {

namespace event = quon_engine::features::common::event;
using quon_engine::features::call::record::CallRecordState;
using Pacer = event_loop_bridge::config::ReactiveUpdatePacer;
using ui::flow::FlowLength;

constexpr float WIDE = 16.0F / 9.0F;

// Holds one entry per event, so the length of `sent` counts the reports and not the tiles.
struct Reports {
  std::vector<std::vector<event::TileMeasurement>> sent;
};
void collect(ecs::On<event::CallTilesMeasured> e, ecs::ResMut<Reports> out) { out->sent.push_back(e.event().tiles); }

// An input the in-call screen's refresh writes in PostUpdate, after this
// update's `sync_inputs` has run.
struct LateInput {
  // Empty means that nothing is waiting to be written.
  std::optional<TilingInput> next;
};
void write_late_input(ecs::ResMut<LateInput> late, ecs::Query<ecs::Mut<TilingInput>> stages) {
  // With nothing pending the stages must stay untouched; the loop below would otherwise
  // dereference an empty optional.
  if (!late.get().next) return;
  for (auto input : stages) input.get_mut() = *late.get().next;
  // Makes the write happen once. Left in place, the same input would be written again in each
  // later update and would overwrite whatever a test sets in between.
  late->next.reset();
}

// Keeps the order and the duplicates of `keys`, which the repeated-key test depends on.
std::vector<TileEntry> wide_tiles(std::initializer_list<std::uint64_t> keys) {
  std::vector<TileEntry> out;
  for (const std::uint64_t k : keys) out.push_back(TileEntry{k, WIDE});
  return out;
}

// A 1280 x 720 surface at 2 world units per layout unit, placed away from
// the origin, holding a column padded by (100, 50) that holds the stage.
struct StageApp {
  ecs::App app;
  // Declared after `app` and therefore destroyed before it. It stays null until the first
  // update().
  std::unique_ptr<ecs::ManualRunner> runner;
  // Shared with the TimeSource closure made in the constructor, so advancing the value here is all
  // it takes to move the app's time.
  std::shared_ptr<sp::Duration> clock = std::make_shared<sp::Duration>(sp::Duration(1'000'000'000));
  ecs::Entity surface = ecs::Entity::PLACEHOLDER;
  // Remains PLACEHOLDER when `with_stage` is false; children(), drawn_order(), set_input() and the
  // other helpers that read it then have no stage to work on.
  ecs::Entity stage = ecs::Entity::PLACEHOLDER;

  // `with_stage` false: the surface alone.
  explicit StageApp(std::vector<TileEntry> tiles, TileLayout mode = layout::Grid{8.0F}, bool with_stage = true) {
    // CorePlugin cannot be left out of this list: TilingPlugin needs its pacer, and finish()
    // panics without it, as PluginNeedsThePacer checks.
    app.add_plugins(sp::TimePlugin{})
        .add_plugins(sp::TransformPlugin{})
        .add_plugins(sp::HierarchyPlugin{})
        .add_plugins(sp::VisibilityPlugin{})
        .add_plugins(sp::AssetPlugin{})
        .add_plugins(sp::ImagePlugin{})
        .add_plugins(sp::MeshPlugin{})
        .add_plugins(vorla_framework::plugin::core::CorePlugin{})
        .add_plugins(TilingPlugin{});
    // The closure reads the clock on each call instead of capturing a fixed time, and its own
    // shared_ptr keeps the value alive.
    app.insert_resource(sp::TimeSource{[c = clock] { return *c; }});
    app.init_resource<Reports>();
    app.add_observer<&collect>();
    app.init_resource<LateInput>();
    app.add_systems(ecs::PostUpdate, ecs::system<&write_late_input>());
    app.finish();
    with_commands([&](ecs::Commands& c) {
      surface = vorla_framework::world::surface::spawn_world_surface(
          c, sp::Transform::from_xyz(300, -200, 5), vorla_framework::world::surface::Surface{1280, 720, 2560, 1440});
      // Only the surface is spawned in this case; the test then builds a root and a stage of its
      // own.
      if (!with_stage) return;
      stage = spawn_tiling_stage(c, std::move(tiles), mode);
      namespace flow = vorla_framework::world::flow;
      flow::FlowBuilder column = flow::new_column().push_child(stage);
      column.flow.width = FlowLength::percent(1.0F);
      column.flow.height = FlowLength::percent(1.0F);
      // Only the left and top are padded, so the stage gets 1280 - 100 = 1180 by 720 - 50 = 670
      // and starts at (100, 50) on the surface. Those numbers come back in the measurement and
      // recording tests.
      column.flow.padding_left = FlowLength::px(100.0F);
      column.flow.padding_top = FlowLength::px(50.0F);
      const ecs::Entity padded = flow::spawn_flow_node<vorla_framework::world::node::SceneComponents>(std::move(column), c);
      // Without this link the column and its stage would not hang below the surface, which is
      // their layout root.
      c.entity(surface).add_child(padded);
    });
  }

  ecs::World& world() { return app.world(); }
  // Commands are only recorded while `fill` runs. They reach the world at apply(), so entities
  // spawned in `fill` can be inspected only after this returns.
  template <class F>
  void with_commands(F&& fill) {
    ecs::CommandQueue queue;
    ecs::Commands commands(queue, world());
    fill(commands);
    queue.apply(world());
    world().flush();
  }
  // One update, 16 ms after the previous one.
  void update() {
    *clock += std::chrono::milliseconds(16);
    world().flush();
    // Built on the first update, when the constructor has already finished the app and spawned the
    // scene.
    if (!runner) runner = std::make_unique<ecs::ManualRunner>(app);
    runner->update();
  }
  // Updates until the motion has settled; the number of updates.
  int settle(int limit = 200) {
    int n = 0;
    // Runs at least one update before looking at the state. After a set_input() on a resting stage
    // the motion still reads as settled, and a check made first would return before the input was
    // taken.
    do {
      update();
      ++n;
    } while (!(tiling().settled && !tiling().active) && n < limit);
    // A result equal to `limit` can also mean that the motion never came to rest, so callers check
    // the state they need afterwards.
    return n;
  }
  Tiling& tiling() { return world().resource<Tiling>(); }
  // True while the tile stage holds its own request for further updates in the pacer.
  bool pacing() { return world().resource<Pacer>().contains<TilingPacing>(); }
  const TilingChildren& children() { return *world().get<TilingChildren>(stage); }
  // The order of the child list is the drawing order, later children on top. A stage without a
  // Children component counts as having none.
  std::vector<ecs::Entity> drawn_order() {
    const auto* list = world().get<ecs::Children>(stage);
    return list ? std::vector<ecs::Entity>(list->begin(), list->end()) : std::vector<ecs::Entity>{};
  }
  // Written between updates, so the next update takes it. set_input_late() instead parks the input
  // until PostUpdate of that update.
  void set_input(TilingInput input) { world().get_mut<TilingInput>(stage).get_mut() = std::move(input); }
  void set_input_late(TilingInput input) { world().resource<LateInput>().next = std::move(input); }
  std::vector<std::vector<event::TileMeasurement>>& sent() { return world().resource<Reports>().sent; }
};

TEST(TileStage, FirstUpdatesCreateSlotsThenMeasureAndGrowTheTiles) {
  StageApp s(wide_tiles({11, 22, 33}));
  s.update();
  // Slots exist at once; the stage was measured in the same update, in
  // layout units inside the padded column.
  ASSERT_EQ(s.children().slots.size(), 3U);
  // A copy, kept to show at the end of the test that the motion never changed the measured size.
  const Region region = *s.world().get<Region>(s.stage);
  EXPECT_FLOAT_EQ(region.width, 1180.0F);
  EXPECT_FLOAT_EQ(region.height, 670.0F);
  for (std::size_t i = 0; i < 3; ++i) {
    const TileSlot& slot = *s.world().get<TileSlot>(s.children().slots[i].first);
    // Slot and stage refer to each other: the stage lists (slot, key) pairs, and each slot names
    // its stage and key. Both directions have to agree.
    EXPECT_EQ(slot.stage, s.stage);
    EXPECT_EQ(slot.key, s.children().slots[i].second);
  }
  EXPECT_EQ(s.drawn_order().size(), 3U);

  // The targets must come from the measured 1180 x 670 and not from the surface's 1280 x 720.
  // Exact equality is fair because the same pure function is given the same input.
  const auto want = layout_stage(wide_tiles({11, 22, 33}), layout::Grid{8.0F}, 1180, 670);
  ASSERT_EQ(s.tiling().tiles.size(), 3U);
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(s.tiling().tiles[i].key, want[i].first);
    EXPECT_EQ(s.tiling().tiles[i].x.target, want[i].second.x);
    EXPECT_EQ(s.tiling().tiles[i].width.target, want[i].second.width);
  }

  // Each motion update writes the frames into the slots; the wake-up is
  // held exactly while something moves.
  int moving = 0;
  do {
    s.update();
    ++moving;
    // Checked in both directions: a request missing while tiles move would freeze the motion, and
    // one kept after they settle would keep waking the loop.
    EXPECT_EQ(s.pacing(), !s.tiling().settled);
    if (s.pacing()) {
      EXPECT_EQ(s.world().resource<Pacer>().get<TilingPacing>()->interval,
                event_loop_bridge::config::WaitDuration::from_millis(16));
    }
    for (const TileFrame& f : tile_frames(s.tiling().tiles)) {
      const auto& pairs = s.children().slots;
      // Frames are matched to slots by key, not by position, since the motion list can hold
      // leaving tiles that no longer have a slot.
      const auto it = std::find_if(pairs.begin(), pairs.end(), [&](const auto& p) { return p.second == f.key; });
      ASSERT_NE(it, pairs.end());
      const auto& node = *s.world().get<ui::flow::UiFlow>(it->first);
      EXPECT_EQ(node.left, FlowLength::px(f.x));
      EXPECT_EQ(node.top, FlowLength::px(f.y));
      EXPECT_EQ(node.width, FlowLength::px(f.width));
      EXPECT_EQ(node.height, FlowLength::px(f.height));
      // The motion scale applies to x and y only; z stays 1.
      EXPECT_EQ(s.world().get<sp::Transform>(it->first)->scale, (sp::Vec3{f.scale, f.scale, 1.0F}));
    }
  } while (!s.tiling().settled && moving < 200);
  // Rules out tiles that jump to their targets. The loop's cap of 200 updates is 3.2 seconds of
  // clock time.
  EXPECT_GT(moving, 5);
  EXPECT_FALSE(s.pacing());
  EXPECT_FALSE(s.tiling().active);
  // A still stage asks for nothing further.
  s.update();
  EXPECT_FALSE(s.pacing());
  EXPECT_EQ(*s.world().get<Region>(s.stage), region);
}

TEST(TileStage, SlotsFollowKeysAcrossInputChanges) {
  StageApp s(wide_tiles({1, 2, 3}));
  s.settle();
  // A copy, because the update below rewrites the live list.
  const auto first = s.children().slots;
  s.set_input(TilingInput{layout::Focus{0, 112, 8}, wide_tiles({3, 4, 1})});
  s.update();
  const auto& next = s.children().slots;
  ASSERT_EQ(next.size(), 3U);
  // Keys 1, 2, 3 become 3, 4, 1. Key 3 moves from position 2 to 0 and key 1 from 0 to 2, both with
  // their old entities; key 4 gets a new slot and the slot of key 2 is despawned.
  EXPECT_EQ(next[0], first[2]);
  EXPECT_EQ(next[2], first[0]);
  EXPECT_EQ(next[1].second, 4U);
  EXPECT_FALSE(s.world().contains(first[1].first));
  EXPECT_TRUE(s.world().contains(next[1].first));
  EXPECT_EQ(s.drawn_order(), (std::vector<ecs::Entity>{next[0].first, next[1].first, next[2].first}));
  // The removed key is leaving in the motion list, ahead of the layout.
  ASSERT_EQ(s.tiling().tiles.size(), 4U);
  EXPECT_EQ(s.tiling().tiles[0].key, 2U);
  EXPECT_TRUE(s.tiling().tiles[0].leaving);

  // An empty list despawns every slot; every tile starts leaving.
  s.set_input(TilingInput{layout::Grid{8}, {}});
  s.update();
  EXPECT_TRUE(s.children().slots.empty());
  for (const auto& [slot, key] : next) EXPECT_FALSE(s.world().contains(slot));
  for (const auto& m : s.tiling().tiles) EXPECT_TRUE(m.leaving);
  s.settle();
  // The motions outlive their slots and are dropped only when the shrinking has finished.
  EXPECT_TRUE(s.tiling().tiles.empty());
}

// The loop runs an update only when something wakes it: an input written
// after this update's `sync_inputs` asks for the next update (a full one),
// which takes the input, and the request ends once the tiles settle.
TEST(TileStage, AnInputWrittenAfterTheUpdateAsksForTheNextUpdate) {
  StageApp s(wide_tiles({1, 2, 3}));
  s.settle();
  // Starting without a request ties the one seen after the late write to that write.
  ASSERT_FALSE(s.pacing());
  s.set_input_late(TilingInput{layout::Grid{8}, wide_tiles({1, 3})});
  s.update();
  EXPECT_EQ(s.children().slots.size(), 3U);  // not taken in this update
  ASSERT_TRUE(s.pacing());
  // A render-only update would not be enough, since the waiting input still has to be synced.
  EXPECT_FALSE(s.world().resource<Pacer>().get<TilingPacing>()->render_only);
  s.update();
  EXPECT_EQ(s.children().slots.size(), 2U);
  s.settle();
  EXPECT_FALSE(s.pacing());
}

TEST(TileStage, ARepeatedKeyIsAnimatedOnce) {
  StageApp s(wide_tiles({1, 1, 2}));
  s.update();
  // The list has an entry for each of the three tiles, but motions are kept per key, so two
  // remain.
  ASSERT_EQ(s.children().slots.size(), 3U);
  ASSERT_EQ(s.tiling().tiles.size(), 2U);
  const auto first = layout_stage(wide_tiles({1, 1, 2}), layout::Grid{8}, 1180, 670);
  EXPECT_EQ(s.tiling().tiles[0].x.target, first[0].second.x);
  // Motion 1 belongs to key 2, whose rectangle is third in the layout. The second rectangle of key
  // 1 is laid out but drives no motion.
  EXPECT_EQ(s.tiling().tiles[1].x.target, first[2].second.x);
  // Later inputs find the key's first slot; no child is placed twice.
  s.set_input(TilingInput{layout::Grid{8}, wide_tiles({2, 1, 1})});
  s.update();
  const auto& pairs = s.children().slots;
  // Both entries of key 1 resolve to the same slot. The list still has three pairs, but the stage
  // has only two children.
  EXPECT_EQ(pairs[1], pairs[2]);
  EXPECT_EQ(s.drawn_order(), (std::vector<ecs::Entity>{pairs[0].first, pairs[1].first}));
}

TEST(TileStage, PictureInPictureIsDrawnLast) {
  struct Case {
    const char* name;
    TileLayout mode;
    std::size_t tiles;
    std::vector<std::size_t> order;  // slot positions in tile-list order
  };
  // With index 1 as picture-in-picture, the children become 0, 2, 1. Index 3 is just past the
  // three tiles and changes nothing, and with a single tile there is nothing to reorder.
  const Case cases[] = {
      {"shown", layout::ShareFocus{1, 0, {0, 0}, 112, 8}, 3, {0, 2, 1}},
      {"absent", layout::ShareFocus{std::nullopt, 0, {0, 0}, 112, 8}, 3, {0, 1, 2}},
      {"out of range", layout::ShareFocus{3, 0, {0, 0}, 112, 8}, 3, {0, 1, 2}},
      {"a single tile", layout::ShareFocus{0, 0, {0, 0}, 112, 8}, 1, {0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<TileEntry> tiles = wide_tiles({10, 20, 30});
    // Only ever shortens the list, as no case asks for more than three tiles.
    tiles.resize(c.tiles);
    StageApp s(tiles, c.mode);
    s.update();
    std::vector<ecs::Entity> want;
    for (const std::size_t i : c.order) want.push_back(s.children().slots[i].first);
    EXPECT_EQ(s.drawn_order(), want);
    EXPECT_EQ(s.children().slots[0].second, 10U);  // the list itself keeps tile order
  }
}

TEST(TileStage, RecordingReportsEveryTileOnEveryRun) {
  StageApp s(wide_tiles({5, 6}));
  s.settle();
  // No CallRecordState exists yet, so even the opening animation has sent nothing.
  EXPECT_TRUE(s.sent().empty());
  const ecs::Entity record = s.world().spawn(CallRecordState{.recording = true});
  s.update();
  s.update();
  ASSERT_EQ(s.sent().size(), 2U);  // also when nothing moved
  const std::vector<TileFrame> frames = tile_frames(s.tiling().tiles);
  ASSERT_EQ(s.sent().back().size(), 2U);
  for (std::size_t i = 0; i < 2; ++i) {
    const event::TileMeasurement& m = s.sent().back()[i];
    EXPECT_EQ(m.tile_id, frames[i].key);
    // Reports are fractions of the whole surface, so the column's padding is added before
    // dividing: a tile at x 0 in the stage is reported at 100 / 1280 = 0.078. The surface's two
    // world units per layout unit do not show in the result.
    EXPECT_NEAR(m.x, (frames[i].x + 100.0F) / 1280.0F, 1e-5);
    EXPECT_NEAR(m.y, (frames[i].y + 50.0F) / 720.0F, 1e-5);
    EXPECT_NEAR(m.width, frames[i].width / 1280.0F, 1e-5);
    EXPECT_NEAR(m.height, frames[i].height / 720.0F, 1e-5);
  }

  // A leaving tile is reported until it is dropped; no tiles, no report.
  s.set_input(TilingInput{layout::Grid{8}, wide_tiles({5})});
  s.update();
  EXPECT_EQ(s.sent().back().size(), 2U);
  s.set_input(TilingInput{layout::Grid{8}, {}});
  s.settle();
  // Removes the reports sent while the tiles were leaving, so the next check sees just the update
  // with no tiles.
  s.sent().clear();
  s.update();
  EXPECT_TRUE(s.sent().empty());

  // The record entity stays and only its flag changes. Tile 5 then animates in again without a
  // report, so the flag decides and not the presence of the component.
  s.world().get_mut<CallRecordState>(record).get_mut().recording = false;
  s.set_input(TilingInput{layout::Grid{8}, wide_tiles({5})});
  s.settle();
  EXPECT_TRUE(s.sent().empty());
}

// A stage built by hand (no flow node), so its computed size and its root's
// scale can be set to values the layout would never write.
TEST(TileStage, UnusableScalesAndSizesChangeNothing) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  struct Case {
    const char* name;
    float scale;
    ui::Dimension size;
  };
  // Each case spoils one value and leaves the other usable. 1e-7 is positive and finite but lies
  // below the float epsilon of about 1.19e-7, so it is refused like 0.
  const Case cases[] = {
      {"scale 0", 0.0F, {1280, 720}},       {"scale NaN", nan, {1280, 720}},
      {"scale infinite", inf, {1280, 720}}, {"scale below the float epsilon", 1e-7F, {1280, 720}},
      {"NaN width", 1.0F, {nan, 720}},      {"infinite height", 1.0F, {1280, inf}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StageApp s({}, layout::Grid{8.0F}, false);
    ecs::World& w = s.world();
    const ecs::Entity root =
        w.spawn(ui::UiLayoutRoot{1.0F}, ui::Dimension{1280, 720}, sp::Transform{},
                vorla_framework::world::surface::Surface{1280, 720, 1280, 720});
    // Region starts at the same size as Dimension, so the stage has a good measurement to fall
    // back on before any value is spoiled.
    const ecs::Entity stage = w.spawn(Region{1280, 720}, ui::Dimension{1280, 720}, sp::Transform{},
                                      TilingInput{layout::Grid{8}, wide_tiles({1, 2})}, TilingChildren{},
                                      ecs::ChildOf(root));
    w.spawn(CallRecordState{.recording = true});
    // Brings both tiles to rest with usable values first. The checks after the bad write compare
    // against this state, and the recording is already running, so a wrong report would be caught.
    s.settle();
    ASSERT_EQ(s.tiling().stage, stage);
    ASSERT_EQ(s.tiling().tiles.size(), 2U);
    s.sent().clear();

    // Changes the scale without marking the root as changed; the stage has to cope with the value
    // itself and not rely on a change signal.
    w.get_mut<ui::UiLayoutRoot>(root).bypass_change_detection().absolute_scale = c.scale;
    w.get_mut<ui::Dimension>(stage).get_mut() = c.size;
    s.update();
    // A second update gives any follow-up work started by the first one the chance to show.
    s.update();
    EXPECT_EQ(*w.get<Region>(stage), (Region{1280, 720}));
    EXPECT_FALSE(s.tiling().active);
    EXPECT_FALSE(s.pacing());
    // A bad size must not be taken for an empty layout, which would send the tiles away.
    for (const auto& m : s.tiling().tiles) EXPECT_FALSE(m.leaving);
    EXPECT_TRUE(s.sent().empty());
  }
}

TEST(TileStage, AResizeRelaysOutAndAnEqualSizeDoesNot) {
  StageApp s(wide_tiles({1, 2}));
  s.settle();
  const float before = s.tiling().tiles[0].width.target;
  // The same size written again is no change.
  s.world().get_mut<ui::Dimension>(s.stage).get_mut() = *s.world().get<ui::Dimension>(s.stage);
  s.update();
  EXPECT_FALSE(s.tiling().active);
  EXPECT_EQ(s.tiling().tiles[0].width.target, before);

  vorla_framework::world::surface::Surface bigger{1920, 1080, 3840, 2160};
  // Keeps two world units per layout unit: 3840 / 1920 = 2. The surface's Dimension is in world
  // units and is set to match.
  s.world().get_mut<vorla_framework::world::surface::Surface>(s.surface).get_mut() = bigger;
  s.world().get_mut<ui::Dimension>(s.surface).get_mut() = ui::Dimension{3840, 2160};
  s.update();
  EXPECT_FLOAT_EQ(s.world().get<Region>(s.stage)->width, 1820.0F);
  EXPECT_TRUE(s.tiling().active);
  // The retarget waits for the next update, which the stage asks for.
  EXPECT_TRUE(s.pacing());
  // The padding comes off the new surface: 1920 - 100 = 1820 and 1080 - 50 = 1030.
  const auto want = layout_stage(wide_tiles({1, 2}), layout::Grid{8}, 1820, 1030);
  EXPECT_EQ(s.tiling().tiles[0].width.target, want[0].second.width);
  s.update();
  EXPECT_TRUE(s.pacing());
}

TEST(TileStage, PureHelpers) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  EXPECT_TRUE(layout_stage(wide_tiles({1}), layout::Grid{8}, 0.5F, 100).empty());
  EXPECT_TRUE(layout_stage(wide_tiles({1}), layout::Grid{8}, nan, 100).empty());
  EXPECT_TRUE(layout_stage({}, layout::Grid{8}, 100, 100).empty());
  // Unusable ratios count as 16:9; a subnormal one is kept.
  const std::vector<TileEntry> odd = {{1, nan}, {2, -3}, {3, std::numeric_limits<float>::infinity()}};
  EXPECT_EQ(layout_stage(odd, layout::Grid{8}, 1280, 720),
            layout_stage(wide_tiles({1, 2, 3}), layout::Grid{8}, 1280, 720));
  // The smallest positive float is still finite and above 0, so it counts as a real ratio. A test
  // with std::isnormal would reject it and make both layouts equal.
  const float tiny = std::numeric_limits<float>::denorm_min();
  const std::vector<TileEntry> subnormal = {{1, tiny}, {2, WIDE}};
  EXPECT_NE(layout_stage(subnormal, layout::Grid{8}, 1280, 720),
            layout_stage(wide_tiles({1, 2}), layout::Grid{8}, 1280, 720));

  physics::TileMotion m;
  m.key = 4;
  m.x.value = -3;
  m.y.value = 7;
  m.width.value = -1;
  m.height.value = nan;
  m.scale.value = 0.5F;
  const std::vector<TileFrame> frames = tile_frames(std::vector<physics::TileMotion>{m});
  // Positions may be negative and pass through, while a size of -1 and a NaN size both become 0.
  EXPECT_EQ(frames, (std::vector<TileFrame>{{4, -3, 7, 0, 0, 0.5F}}));
  // The offset is added and the sum divided by the root size: (10 + 54) / 128 and (20 + 16) / 72
  // are both 0.5, as are 64 / 128 and 36 / 72. The frame's scale of 0.5 plays no part, or the
  // sizes would be 0.25.
  EXPECT_EQ(measured_tiles(std::vector<TileFrame>{{4, 10, 20, 64, 36, 0.5F}}, 54, 16, 128, 72),
            (std::vector<MeasuredTile>{{4, 0.5F, 0.5F, 0.5F, 0.5F}}));
}

TEST(TileStage, PluginNeedsThePacer) {
  EXPECT_EQ(ecs::type_name<TilingPacing>(), "quon_call_ui::tile::TilingPacing");
  ecs::App app;
  app.add_plugins(TilingPlugin{});
  // The missing pacer is noticed in finish() and not when the plugin is added.
  QUON_EXPECT_PANIC(app.finish(), "TilingPlugin requires CorePlugin's reactive update pacer");
}

}  // namespace
}  // namespace quon_call_ui::tile

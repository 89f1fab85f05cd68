// The participant tile in a headless scene: what is shown for a state, the
// speaking ring, which parts are rebuilt, the statistics toggle and the
// direction of the corner chips.

#include "vorla_framework/widgets/participant_tile/participant_tile.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>

#include "../common/widget_scene.hpp"
#include "ecs/std_plugins/accessibility.hpp"
#include "ecs/std_plugins/asset_server.hpp"
#include "ecs/std_plugins/input.hpp"
#include "ecs/std_plugins/widgets.hpp"
#include "reactive_render/surface.hpp"
#include "vorla_framework/widgets/interaction/glow.hpp"
#include "vorla_framework/widgets/video/video.hpp"
#include "vorla_framework/world/button/button.hpp"
#include "vorla_framework/world/image/picture.hpp"
#include "vorla_framework/world/interaction/interaction.hpp"
#include "vorla_framework/world/node/scene_components.hpp"
#include "vorla_framework/world/overlay/overlay_layer.hpp"
#include "vorla_framework/world/surface/surface.hpp"
#include "vorla_framework/world/text/label.hpp"

namespace vorla_framework::widgets::participant_tile {
namespace {

namespace sp = ecs::std_plugins;
namespace rs = reactive_render::surface;
using world::ui_layout::flow::FlowDisplay;
using world::ui_layout::flow::FlowLength;
using world::ui_layout::flow::UiFlow;

// A headless world with one surface and one row box, where each test spawns its tiles. Systems run
// only inside s.step, so the helpers that change the world end with a step, and a test that
// triggers an event itself must step before it reads the result.
struct TileScene : ::testing::Test {
  vorla_framework::testing::WidgetScene s;
  ecs::Entity box;
  // Both images hold the same black pixels and differ only by handle, so a rebuilt video view is a
  // response to the handle, not to the picture's content.
  ImageHandle video_a, video_b;

  TileScene() {
    s.app.add_plugins(sp::AssetPlugin{})
        .add_plugins(world::image::PicturePlugin{})
        .add_plugins(video::VideoPlugin{})
        .add_plugins(sp::InputPlugin{})
        .add_plugins(sp::HeadlessWidgetsPlugin{})
        .add_plugins(world::interaction::InteractionPlugin{})
        .add_plugins(world::button::WorldButtonPlugin{})
        .add_plugins(ParticipantTilePlugin{});
    // spawn() reads this resource to build a tile, so it has to be in the world before the first
    // spawn.
    s.app.insert_resource(icon::IconFamily{std::make_shared<const std::string>("DejaVu Sans")});
    // 640 x 360 pixels on 6.4 x 3.6 world units, so one pixel is 0.01 units.
    const ecs::Entity surface = s.with_commands([](ecs::Commands& c) {
      return world::surface::spawn_world_surface(c, sp::Transform{}, world::surface::Surface{640, 360, 6.4F, 3.6F});
    });
    box = s.world().spawn(world::node::LayoutNode{}, UiFlow::row(), ecs::ChildOf(surface));
    auto& images = s.world().resource<sp::Assets<sp::Image>>();
    video_a = images.add(sp::Image::solid(16, 9, {0, 0, 0, 255}));
    video_b = images.add(sp::Image::solid(16, 9, {0, 0, 0, 255}));
  }

  // The baseline the tests vary: video present, with name and participant fixed. Each call gives a
  // fresh value, so a change made for one case does not leak into the next.
  ParticipantTileState state() {
    ParticipantTileState st;
    st.name = "mira";
    st.video_image = video_a;
    st.participant = 7;
    return st;
  }
  // Parents the tile to the box in the same command batch that creates it, then steps once, so the
  // returned tile already has its parts updated and its layout computed.
  ecs::Entity spawn(ParticipantTileState st, direction::LayoutDirection dir = direction::LayoutDirection::LeftToRight) {
    const ecs::Entity root = s.with_commands([&](ecs::Commands& c) {
      const ecs::Entity r = spawn_participant_tile(c, s.theme(), s.world().resource<icon::IconFamily>(), dir,
                                                   TileVideoMode::Cover, std::move(st));
      c.entity(r).insert(ecs::ChildOf(box));
      return r;
    });
    s.step(16);
    return root;
  }
  // Replaces the state only when it differs, so an equal state is not inserted again and cannot
  // count as a change. The step runs either way, which lets a caller change another component
  // first and use this to advance the scene.
  void write(ecs::Entity root, const ParticipantTileState& st) {
    if (!(s.get<ParticipantTileState>(root) == st)) s.world().insert(root, st);
    s.step(16);
  }
  // Looks at the entity's own display value only; a hidden ancestor is not taken into account.
  bool shown(ecs::Entity e) { return s.get<UiFlow>(e).display != FlowDisplay::None; }
  // The reference points into the world's component storage. Tests that go on changing the world
  // take a copy or call this again.
  const TileParts& parts(ecs::Entity root) { return s.get<TileParts>(root); }
  std::string text(ecs::Entity e) { return s.get<world::text::LabelValue>(e).text; }
};

TEST_F(TileScene, ShowsThePartsTheStateAsksFor) {
  struct Row {
    const char* what;
    bool show_avatar, muted, stats, open;
    std::string caption;
    // video layer, avatar layer, caption chip, stats button, stats panel, muted icon
    std::array<bool, 6> shown;
  };
  // One tile goes through all the rows in order, so each row also checks that the parts of the row
  // before are hidden again. "stats closed" and "stats open" have equal states: write() inserts
  // nothing for the second, and the panel must appear from the TileStatsOpen flag alone.
  const Row rows[] = {
      {"video", false, false, false, false, "", {true, false, false, false, false, false}},
      {"avatar, muted, caption", true, true, false, false, "hello", {false, true, true, false, false, true}},
      {"stats closed", false, false, true, false, "", {true, false, false, true, false, false}},
      {"stats open", false, false, true, true, "", {true, false, false, true, true, false}},
      {"open without stats", false, false, false, true, "", {true, false, false, false, false, false}},
  };
  const ecs::Entity root = spawn(state());
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    ParticipantTileState st = state();
    st.show_avatar = row.show_avatar;
    st.muted = row.muted;
    st.caption = row.caption;
    if (row.stats) st.stats = TileStatsText{"a", "b", "c"};
    // Set before write() so that its step sees the flag and the state together.
    s.world().insert(root, TileStatsOpen{row.open});
    write(root, st);
    const TileParts& p = parts(root);
    const std::array<bool, 6> seen{shown(p.video_layer), shown(p.avatar_layer), shown(p.caption_chip),
                                   shown(p.stats_button), shown(p.stats_panel),  shown(p.muted_icon)};
    EXPECT_EQ(seen, row.shown);
  }
}

TEST_F(TileScene, RingFollowsTheAudioLevelAndOnlyChangedPartsAreRebuilt) {
  const ecs::Entity root = spawn(state());
  // A copy, since the writes below change the world while these entities are still in use.
  const TileParts p = parts(root);
  // Entity ids serve as evidence of a rebuild: a part updated in place keeps its id, a rebuilt one
  // gets a new id.
  const ecs::Entity avatar = s.get<TileAvatar>(root).avatar, view = s.get<TileVideo>(root).view;
  // The accent may itself be translucent, so the ring's expected alpha is this value times the
  // level's factor.
  const float primary_alpha = interaction::to_linear(s.theme().accent).a;
  const auto ring_alpha_now = [&] {
    // std::get throws if the border holds another kind of paint, so the ring has to keep a solid
    // border even when it is silent and fully transparent.
    return std::get<rs::paint::Solid>(s.get<rs::ReactiveSurface>(p.ring).border.paint).color.a;
  };
  // Covers silence, the lower edge, the middle, the upper edge and a level beyond it: at 0.9 the
  // factor stays 1, as at 0.35.
  for (const auto& [level, factor] : {std::pair{0.0F, 0.0F}, {0.05F, 0.0F}, {0.2F, 0.5F}, {0.35F, 1.0F}, {0.9F, 1.0F}}) {
    ParticipantTileState st = state();
    st.audio_level = level;
    write(root, st);
    EXPECT_NEAR(ring_alpha_now(), primary_alpha * factor, 1e-5) << level;
  }
  EXPECT_EQ(s.get<TileAvatar>(root).avatar, avatar) << "a level change rebuilds no avatar";
  EXPECT_EQ(s.get<TileVideo>(root).view, view) << "nor the video view";

  // Assistive technology meets the tile as a group and its name chip as a
  // label, both named after the participant, before and after a rename.
  EXPECT_EQ(s.get<sp::AccessibilityNode>(root).role, sp::Role::Group);
  EXPECT_EQ(s.get<sp::AccessibilityNode>(p.name_label).role, sp::Role::Label);
  EXPECT_EQ(s.get<sp::AccessibilityNode>(root).label, std::optional<std::string>("mira"));
  ParticipantTileState renamed = state();
  renamed.name = "noor";
  write(root, renamed);
  EXPECT_NE(s.get<TileAvatar>(root).avatar, avatar);
  // A new id alone would also be seen if the old avatar were left in the tree beside the new one.
  EXPECT_FALSE(s.world().contains(avatar)) << "the old avatar is despawned";
  EXPECT_EQ(text(p.name_label), "noor");
  for (const ecs::Entity named : {root, p.name_label}) {
    EXPECT_EQ(s.get<sp::AccessibilityNode>(named).label, std::optional<std::string>("noor"));
  }
  EXPECT_EQ(s.get<TileVideo>(root).view, view);

  // The name stays "noor", so the image is the only difference from the state written last.
  renamed.video_image = video_b;
  write(root, renamed);
  const ecs::Entity new_view = s.get<TileVideo>(root).view;
  EXPECT_NE(new_view, view);
  EXPECT_FALSE(s.world().contains(view));
  // One child means the new view took the old one's place and was not added next to it.
  EXPECT_EQ(s.get<ecs::Children>(p.video_layer).size(), 1u);
  const ecs::Entity picture = s.get<ecs::Children>(new_view)[0];
  EXPECT_EQ(s.get<video::VideoSurface>(picture).image, video_b.id());
}

TEST_F(TileScene, StatisticsLinesAndTheToggle) {
  ParticipantTileState st = state();
  st.stats = TileStatsText{"720p", "30 fps", ""};
  const ecs::Entity root = spawn(st);
  const TileParts p = parts(root);
  EXPECT_EQ(text(p.stats_line_first), "720p");
  EXPECT_TRUE(shown(p.stats_line_second));
  EXPECT_FALSE(shown(p.stats_line_third)) << "an empty third line takes no space";
  EXPECT_FALSE(shown(p.stats_panel));

  // The activation event goes straight to the button, so no pointer, picking or focus takes part.
  s.world().trigger(button::ButtonActivated::on(p.stats_button, p.stats_button));
  s.step(16);
  EXPECT_TRUE(s.get<TileStatsOpen>(root).open);
  EXPECT_TRUE(shown(p.stats_panel));
  // Absent statistics hide both whatever the flag; back again, both show.
  ParticipantTileState none = st;
  // Only the texts go away; the open flag stays on the tile. That is why the panel is back after
  // the next write without a second press.
  none.stats.reset();
  write(root, none);
  EXPECT_FALSE(shown(p.stats_button));
  EXPECT_FALSE(shown(p.stats_panel));
  write(root, st);
  EXPECT_TRUE(shown(p.stats_button));
  EXPECT_TRUE(shown(p.stats_panel));
  // Had the handler accepted this activation, the flag would have flipped from open to closed.
  s.world().trigger(button::ButtonActivated::on(p.name_label, p.name_label));  // not a statistics button
  s.step(16);
  EXPECT_TRUE(s.get<TileStatsOpen>(root).open);
}

TEST_F(TileScene, CornerChipsFollowTheLayoutDirection) {
  for (const auto dir : {direction::LayoutDirection::LeftToRight, direction::LayoutDirection::RightToLeft}) {
    // The resource and the argument to spawn() are kept in agreement. The second pass adds its
    // tile to the same box as the first.
    s.app.insert_resource(direction::Directionality{dir});
    const ecs::Entity root = spawn(state(), dir);
    // The root's first child is the overlay, whose children are video, avatar, caption,
    // statistics, name chip and ring, so index 4 is the name chip. The path goes through the
    // children because the offsets sit on the chip, while TileParts gives its label. Reordering
    // the layers means changing this index.
    const auto& name_chip_flow = s.get<UiFlow>(s.get<ecs::Children>(s.get<ecs::Children>(root)[0])[4]);
    const bool rtl = dir == direction::LayoutDirection::RightToLeft;
    EXPECT_EQ(name_chip_flow.left, rtl ? FlowLength::auto_length() : FlowLength::px(8.0F));
    EXPECT_EQ(name_chip_flow.right, rtl ? FlowLength::px(8.0F) : FlowLength::auto_length());
  }
}

// The parts stack in depth: the picture above the tile's own fill, the
// avatar above the picture, the chips above both and the ring on top. At
// equal depths their draw order was left to ties: the picture covered the
// name chip, or the tile's fill covered the picture and the chips.
TEST_F(TileScene, EachLayerLiesAboveTheOnesBeforeItAndAboveTheTileFill) {
  const ecs::Entity root = spawn(state());
  const TileParts& p = parts(root);
  const auto depth = [&](ecs::Entity e) { return s.get<world::ui_layout::ComputedUiDepth>(e).value; };
  const float fill = depth(root), video = depth(p.video_layer), avatar = depth(p.avatar_layer), ring = depth(p.ring);
  EXPECT_LT(fill, video);
  EXPECT_LT(video, avatar);
  // Each chip is held between the avatar and the ring. The comparisons are strict, so equal depths
  // fail.
  for (const ecs::Entity chip_part : {p.name_label, p.caption_chip, p.stats_button}) {
    EXPECT_LT(avatar, depth(chip_part));
    EXPECT_LT(depth(chip_part), ring);
  }
}

// Every part of each layer lies in front of every part of the layer before
// it, as the overlay lists them: in a small tile the caption chip reaches
// over the avatar and the open statistics panel down under the name chip,
// and at one depth the statistics' text showed over the chip's name.
TEST_F(TileScene, EachLayersPartsLieInFrontOfTheLayerBefore) {
  // Caption and statistics are both filled in so that these layers have something to show.
  ParticipantTileState st = state();
  st.caption = "hello";
  st.stats = TileStatsText{"H.265 1280x720 30 fps", "657 kbps 0.9 ms jitter", "1 ms end to end"};
  const ecs::Entity root = spawn(st);
  s.world().trigger(button::ButtonActivated::on(parts(root).stats_button, parts(root).stats_button));
  s.step(16);
  ASSERT_TRUE(shown(parts(root).stats_panel));
  // The lowest and highest computed depth of a part's subtree.
  const auto span = [&](ecs::Entity part) {
    // The inverted bounds make the first depth found replace both ends: a first value of 2 turns
    // them into 2 and 2.
    std::pair<float, float> out{INFINITY, -INFINITY};
    // A std::function because the lambda calls itself by name. An entity without a computed depth
    // adds nothing, but its children are still visited.
    const std::function<void(ecs::Entity)> visit = [&](ecs::Entity e) {
      if (const auto* d = s.world().get<world::ui_layout::ComputedUiDepth>(e)) {
        out = {std::min(out.first, d->value), std::max(out.second, d->value)};
      }
      if (const auto* list = s.world().get<ecs::Children>(e)) {
        for (ecs::Entity child : list->collection()) visit(child);
      }
    };
    visit(part);
    return out;
  };
  const auto& layers = s.get<ecs::Children>(s.get<ecs::Children>(root)[0]);
  const char* names[] = {"video", "avatar", "caption", "statistics", "name chip", "ring"};
  ASSERT_EQ(layers.size(), 6u);
  // Comparing neighbours is enough. If one layer spans 2 to 3, the next must start above 3, and
  // the one after that above the second's highest, hence above the first as well.
  for (size_t i = 1; i < layers.size(); ++i) {
    EXPECT_GT(span(layers[i]).first, span(layers[i - 1]).second) << names[i] << " over " << names[i - 1];
  }
}

TEST(RingAlpha, Smoothstep) {
  // Halfway up the ramp: (0.2 - 0.05) / (0.35 - 0.05) = 0.5, and a smoothstep gives 0.5 * 0.5 * (3
  // - 2 * 0.5) = 0.5.
  EXPECT_FLOAT_EQ(ring_alpha(0.2F), 0.5F);
  EXPECT_FLOAT_EQ(ring_alpha(0.05F), 0.0F);
  EXPECT_FLOAT_EQ(ring_alpha(0.35F), 1.0F);
  // Ordered comparisons with NaN are false, so it can slip through a plain clamp; a level that is
  // not a number must give no ring.
  EXPECT_FLOAT_EQ(ring_alpha(std::nanf("")), 0.0F);
}

}  // namespace
}  // namespace vorla_framework::widgets::participant_tile

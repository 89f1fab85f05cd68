// The in-call screen with two cameras laid out on the call stage at
// 1280 x 720, asked through the pointer index the window's input reads.

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "ecs/one_shot.hpp"
#include "screens/incall/menu.hpp"
#include "screens/incall/view.hpp"
#include "screens/theme_menu/view.hpp"
#include "screens/theme_menu/quon.hpp"
#include "../stage_capture.hpp"
#include "vorla_framework/widgets/participant_tile/participant_tile.hpp"
#include "vorla_framework/world/popover/popover.hpp"
#include "vorla_framework/world/ui_layout/picking/retained.hpp"
#include "ecs/std_plugins/name.hpp"
#include "ecs/std_plugins/widgets.hpp"

namespace call {
namespace {

namespace cs = ::fenk_protocol::entity::state::app::call::session;
namespace active = ::quon_call_ui::active;
namespace picking = ::vorla_framework::world::ui_layout::picking;
namespace popover = ::vorla_framework::world::popover;
namespace tile = ::vorla_framework::widgets::participant_tile;
namespace sp = ::ecs::std_plugins;
using testing::H;
using testing::W;

struct InCallStage : testing::StageCapture {
  InCallStage()
      : StageCapture(
            quon_call_ui::theme_menu::quon_theme(),
            [](ecs::World& world, ecs::Entity shell) {
              testing::insert_in_call_with_two_cameras(world, shell);
            },
            [](ecs::Commands& commands, ecs::World&) {
              const ecs::Entity node = testing::full_size_node(commands);
              commands.entity(node).add_child(active::spawn_incall_root(commands));
              return node;
            }) {}

  // The camera renders to a window of the stage's size again, so that the
  // pointer index covers it.
  ecs::Entity window() {
    const ecs::Entity win = world().spawn(sp::PrimaryWindow{});
    for (auto view : world().query<ecs::Mut<sp::Camera>>()) {
      view.get_mut().target.kind = sp::RenderTarget::Kind::Window;
      view.get_mut().target.window = win;
      view.get_mut().target_info = sp::RenderTargetInfo{{W, H}, 1.0F};
    }
    rebuild = ecs::register_system<&picking::rebuild_retained_pointer_index>(world());
    hit_test = ecs::register_system<&picking::retained_pointer_hit_test>(world());
    return win;
  }
  void open(ecs::Entity owner, bool open) {
    popover::SetAnchoredPanelOpen event;
    event.target = owner;
    event.open = open;
    world().trigger(event);
    for (int i = 0; i < 6; ++i) update();
  }
  // Where the camera shows `e`'s centre, in window pixels.
  sp::Vec2 seen_at(ecs::Entity e) {
    for (auto [camera, at] : world().query<const sp::Camera&, const sp::GlobalTransform&>()) {
      const sp::Mat4 clip_from_world = camera.clip_from_view.mul(at.affine.inverse().to_mat4());
      const sp::Vec3 ndc = clip_from_world.project_point(world().get<sp::GlobalTransform>(e)->translation());
      return {(ndc.x + 1.0F) * 0.5F * W, (1.0F - ndc.y) * 0.5F * H};
    }
    ADD_FAILURE() << "no camera";
    return {};
  }
  picking::RetainedPointerHitTest hit(ecs::Entity win, float x, float y) {
    world().flush();
    EXPECT_TRUE(ecs::run_system(world(), rebuild));
    auto r = ecs::run_system_with(world(), hit_test, picking::RetainedPointerLocation{win, {x, y}});
    EXPECT_TRUE(r);
    return r ? *r : picking::RetainedPointerHitTest::undecided();
  }
  bool within(ecs::Entity e, ecs::Entity ancestor) {
    for (std::optional<ecs::Entity> at = e; at;) {
      if (*at == ancestor) return true;
      const auto* parent = world().get<ecs::ChildOf>(*at);
      at = parent ? std::optional<ecs::Entity>(parent->parent) : std::nullopt;
    }
    return false;
  }
  // The entity and its ancestors: names, picking settings, computed depths.
  std::string chain(ecs::Entity e) {
    std::ostringstream out;
    for (std::optional<ecs::Entity> at = e; at;) {
      out << at->bits();
      if (const auto* n = world().get<sp::Name>(*at)) out << "[" << n->value << "]";
      if (const auto* p = world().get<sp::Pickable>(*at)) out << "{" << p->should_block_lower << p->is_hoverable << "}";
      if (const auto* d = world().get<vorla_framework::world::ui_layout::ComputedUiDepth>(*at)) out << "(" << d->value << ")";
      out << " <- ";
      const auto* parent = world().get<ecs::ChildOf>(*at);
      at = parent ? std::optional<ecs::Entity>(parent->parent) : std::nullopt;
    }
    return out.str();
  }

  ecs::SystemId<void, void> rebuild;
  ecs::SystemId<picking::RetainedPointerLocation, picking::RetainedPointerHitTest> hit_test;
};

// Under the centre of each control of the bar and of each tile lies that
// control or tile (or a part of it): no container of the screen takes the
// pointer first.
TEST(InCallPointer, EachControlAndEachTileIsUnderThePointerAtItsCentre) {
  InCallStage stage;
  const ecs::Entity win = stage.window();
  ecs::World& world = stage.world();
  std::optional<ecs::Entity> root;
  for (ecs::Entity e : world.query<ecs::Entity, ecs::With<active::InCallParts>>()) root = e;
  ASSERT_TRUE(root);
  const active::InCallParts parts = *world.get<active::InCallParts>(*root);
  const ecs::Entity bar = *world.get<active::MountedChild>(parts.control_bar_host)->child;

  std::vector<std::pair<std::string, ecs::Entity>> targets;
  // The bar's shown focusable controls (its menus are closed).
  for (auto [e, tab, shown] : world.query<ecs::Entity, const sp::TabIndex&, const sp::InheritedVisibility&>()) {
    if (shown.visible && stage.within(e, bar)) targets.emplace_back("control", e);
  }
  for (auto [e, binding] : world.query<ecs::Entity, const active::TileBinding&>()) {
    targets.emplace_back("tile " + std::to_string(binding.key), e);
  }
  ASSERT_GE(targets.size(), 10u) << "eight controls and two tiles";
  for (const auto& [what, e] : targets) {
    const auto [x, y] = stage.seen_at(e);
    const auto hit = stage.hit(win, x, y);
    EXPECT_EQ(hit.kind, picking::RetainedPointerHitTest::Kind::Hit) << what << " at " << x << "," << y;
    if (hit.kind != picking::RetainedPointerHitTest::Kind::Hit) continue;
    EXPECT_TRUE(stage.within(hit.entity, e))
        << what << " at " << x << "," << y << ": " << stage.chain(hit.entity) << "\n  not under " << stage.chain(e);
  }
}


// The layout and theme menus, each opened in turn: under the
// centre of each of its rows lies that row, not the panel behind it.
TEST(InCallPointer, EachRowOfAnOpenedMenuIsUnderThePointerAtItsCentre) {
  InCallStage stage;
  ecs::World& world = stage.world();
  std::vector<std::pair<std::string, ecs::Entity>> owners;
  for (ecs::Entity e : world.query<ecs::Entity, ecs::With<active::LayoutMenu>>()) owners.emplace_back("layout", e);
  for (const quon_call_ui::theme_menu::ThemeChoice& c : world.query<const quon_call_ui::theme_menu::ThemeChoice&>()) {
    owners.emplace_back("theme", c.menu_button);
    break;
  }
  ASSERT_EQ(owners.size(), 2u);
  for (const auto& [what, owner] : owners) {
    stage.open(owner, true);
    const ecs::Entity panel = world.get<popover::AnchoredPanel>(owner)->panel;
    const ecs::Entity win = stage.window();
    std::vector<ecs::Entity> rows;
    for (auto [e, shown] : world.query<ecs::Entity, const sp::InheritedVisibility&, ecs::With<sp::Button>>()) {
      if (shown.visible && stage.within(e, panel)) rows.push_back(e);
    }
    EXPECT_GE(rows.size(), 2u) << what;
    for (ecs::Entity e : rows) {
      const auto [x, y] = stage.seen_at(e);
      const auto hit = stage.hit(win, x, y);
      EXPECT_EQ(hit.kind, picking::RetainedPointerHitTest::Kind::Hit) << what << " at " << x << "," << y;
      if (hit.kind != picking::RetainedPointerHitTest::Kind::Hit) continue;
      EXPECT_TRUE(stage.within(hit.entity, e))
          << what << " at " << x << "," << y << ": " << stage.chain(hit.entity) << "\n  not under " << stage.chain(e);
    }
    stage.open(owner, false);
  }
}

// A tile with statistics shows its statistics button in its top corner:
// under the button's centre lies the button, not the caption column that
// spans the tile above the name chip.
TEST(InCallPointer, ATilesStatisticsButtonIsUnderThePointerAtItsCentre) {
  InCallStage stage;
  ecs::World& world = stage.world();
  std::vector<ecs::Entity> buttons;
  for (auto [state, parts] : world.query<ecs::Mut<tile::ParticipantTileState>, const tile::TileParts&>()) {
    state.get_mut().stats = tile::TileStatsText{"1280x720 30 fps", "H.264 2.0 Mbps", ""};
    buttons.push_back(parts.stats_button);
  }
  ASSERT_EQ(buttons.size(), 2u);
  for (int i = 0; i < 30; ++i) stage.update();
  const ecs::Entity win = stage.window();
  size_t seen = 0;
  for (ecs::Entity e : buttons) {
    ASSERT_TRUE(world.get<sp::InheritedVisibility>(e)->visible);
    const auto [x, y] = stage.seen_at(e);
    // A tile still flying in from outside the stage is not asked.
    if (!(x >= 0 && x < W && y >= 0 && y < H)) continue;
    ++seen;
    const auto hit = stage.hit(win, x, y);
    EXPECT_EQ(hit.kind, picking::RetainedPointerHitTest::Kind::Hit) << " at " << x << "," << y << " " << stage.chain(e);
    if (hit.kind != picking::RetainedPointerHitTest::Kind::Hit) continue;
    EXPECT_TRUE(stage.within(hit.entity, e))
        << " at " << x << "," << y << ": " << stage.chain(hit.entity) << "\n  not under " << stage.chain(e);
  }
  EXPECT_GE(seen, 1u);
}

}  // namespace
}  // namespace call

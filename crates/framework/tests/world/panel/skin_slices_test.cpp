/*
 * Checks how a painted sheet is cut into nine slices and how those slices live under a panel. The
 * first tests call skin_slices and attach_skin_slices directly with hand-made sheets; the later
 * ones run an app with ThemePlugin, swap the theme's skin and look at what the panel gains or
 * loses. There the skin sits in the Theme resource, painted sheets in SkinSheets, and a panel's
 * slice entities in its SkinSliceSet. Slices and fills follow the theme in an update, so
 * surface_panel and set_skin both end with one.
 */
#include "vorla_framework/world/panel/skin_slices.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "../scene_app.hpp"
#include "ecs/relationship.hpp"
#include "ecs/std_plugins/transform.hpp"
#include "vorla_framework/world/node/layout_components.hpp"
#include "vorla_framework/world/surface/surface.hpp"
#include "vorla_framework/widgets/theme/plugin.hpp"
#include "vorla_framework/world/panel/panel.hpp"

namespace vorla_framework::world::panel {
namespace {

namespace rs = reactive_render::surface;
using ui_layout::flow::FlowLength;
using ui_layout::flow::FlowPosition;

widgets::theme::SkinSheets::Painted sheet(uint32_t w, uint32_t h, std::array<uint16_t, 4> insets) {
  widgets::theme::SkinSheets::Painted p;
  p.width = w;
  p.height = h;
  p.insets = insets;
  return p;
}

// "8" a length of 8; "-" unset.
FlowLength len(const char* s) { return s[0] == '-' ? FlowLength{} : FlowLength::px(std::stof(s)); }

// The insets split the sheet into columns of 8, 26 and 6 and rows of 4, 14 and 2. A corner is
// pinned on one side per axis and given a size, while a stretching axis is pinned on both sides
// with its size unset. The centre thus has left 8, right 6 and no width, and samples from u = 8/40
// over 26/40.
TEST(SkinSlices, CornersKeepTheSheetSizeAndEdgesStretch) {
  struct Row {
    const char* name;
    const char *left, *right, *width, *top, *bottom, *height;
    float u0, v0, du, dv;
  };
  // A 40 x 20 sheet with insets left 8, top 4, right 6, bottom 2.
  const Row rows[] = {
      {"top-left", "0", "-", "8", "0", "-", "4", 0, 0, 8 / 40.0F, 4 / 20.0F},
      {"top", "8", "6", "-", "0", "-", "4", 8 / 40.0F, 0, 26 / 40.0F, 4 / 20.0F},
      {"top-right", "-", "0", "6", "0", "-", "4", 34 / 40.0F, 0, 6 / 40.0F, 4 / 20.0F},
      {"left", "0", "-", "8", "4", "2", "-", 0, 4 / 20.0F, 8 / 40.0F, 14 / 20.0F},
      {"centre", "8", "6", "-", "4", "2", "-", 8 / 40.0F, 4 / 20.0F, 26 / 40.0F, 14 / 20.0F},
      {"right", "-", "0", "6", "4", "2", "-", 34 / 40.0F, 4 / 20.0F, 6 / 40.0F, 14 / 20.0F},
      {"bottom-left", "0", "-", "8", "-", "0", "2", 0, 18 / 20.0F, 8 / 40.0F, 2 / 20.0F},
      {"bottom", "8", "6", "-", "-", "0", "2", 8 / 40.0F, 18 / 20.0F, 26 / 40.0F, 2 / 20.0F},
      {"bottom-right", "-", "0", "6", "-", "0", "2", 34 / 40.0F, 18 / 20.0F, 6 / 40.0F, 2 / 20.0F},
  };
  // The slices come row by row from top-left to bottom-right, so index 4 is the centre. The table
  // above must keep that order, because it is matched by index.
  const auto slices = skin_slices(sheet(40, 20, {8, 4, 6, 2}));
  for (size_t i = 0; i < 9; ++i) {
    const Row& r = rows[i];
    const auto& f = slices[i].flow;
    EXPECT_EQ(f.position, FlowPosition::Absolute) << r.name;
    EXPECT_EQ(f.left, len(r.left)) << r.name;
    EXPECT_EQ(f.right, len(r.right)) << r.name;
    EXPECT_EQ(f.width, len(r.width)) << r.name;
    EXPECT_EQ(f.top, len(r.top)) << r.name;
    EXPECT_EQ(f.bottom, len(r.bottom)) << r.name;
    EXPECT_EQ(f.height, len(r.height)) << r.name;
    EXPECT_FLOAT_EQ(slices[i].region.uv_min.x, r.u0) << r.name;
    EXPECT_FLOAT_EQ(slices[i].region.uv_min.y, r.v0) << r.name;
    EXPECT_FLOAT_EQ(slices[i].region.uv_size.x, r.du) << r.name;
    EXPECT_FLOAT_EQ(slices[i].region.uv_size.y, r.dv) << r.name;
  }
}

// Padding moves a set side outwards by that side's amount: the top-left slice's left goes from 0
// to 0 - 16 = -16, and the centre's right from 6 to 6 - 6 = 0.
TEST(SkinSlices, ReachOverTheParentsPadding) {
  const auto plain = skin_slices(sheet(40, 20, {8, 4, 6, 2}));
  const auto padded = skin_slices(sheet(40, 20, {8, 4, 6, 2}), {16, 10, 6, 4});
  const float by[4] = {16, 10, 6, 4};  // left, top, right, bottom
  for (size_t i = 0; i < 9; ++i) {
    const auto& a = plain[i].flow;
    const auto& b = padded[i].flow;
    const FlowLength* was[4] = {&a.left, &a.top, &a.right, &a.bottom};
    const FlowLength* now[4] = {&b.left, &b.top, &b.right, &b.bottom};
    for (size_t side = 0; side < 4; ++side) {
      // A side left unset must stay unset; turning it into a length would pin the slice on both
      // sides of an axis that already has a size.
      EXPECT_EQ(*now[side], *was[side] == FlowLength{} ? FlowLength{} : FlowLength::px(was[side]->value - by[side]))
          << "slice " << i << " side " << side;
    }
    EXPECT_EQ(b.width, a.width) << "slice " << i;
    EXPECT_EQ(b.height, a.height) << "slice " << i;
  }
}

TEST(SkinSlices, AttachedFirstUnderTheParentsContent) {
  testing::SceneApp app;
  ecs::World& w = app.world();
  const ecs::Entity parent = w.spawn();
  // The content is a child before the slices arrive, so plain appending would leave it at index 0,
  // beneath them.
  const ecs::Entity content = w.spawn(ecs::ChildOf(parent));
  w.flush();
  const auto slices =
      app.with_commands([&](ecs::Commands& c) { return attach_skin_slices(c, parent, sheet(24, 24, {8, 8, 8, 8})); });
  const auto* children = w.get<ecs::Children>(parent);
  ASSERT_NE(children, nullptr);
  ASSERT_EQ(children->size(), 10u);
  for (size_t i = 0; i < 9; ++i) {
    EXPECT_EQ((*children)[i], slices[i]);
    const auto* surface = w.get<rs::ReactiveSurface>(slices[i]);
    ASSERT_NE(surface, nullptr);
    ASSERT_EQ(surface->fills.size(), 1u) << "one region fill";
    EXPECT_TRUE(std::holds_alternative<rs::paint::ImageRegion>(surface->fills[0]));
    EXPECT_EQ(w.get<SkinSliceOf>(slices[i])->parent, parent);
  }
  EXPECT_EQ((*children)[9], content) << "the content stays above the slices";
}

// Paints 4 x 4 sheets with insets 1 of the kinds it is given.
struct TestSkin : widgets::theme::SurfaceSkin {
  uint64_t id;
  std::vector<uint8_t> kinds;
  TestSkin(uint64_t i, std::vector<uint8_t> k) : id(i), kinds(std::move(k)) {}
  widgets::theme::SkinIdentity identity() const override { return {id, 0}; }
  std::optional<widgets::theme::SkinSheet> sheet(uint8_t kind,
                                                 const std::optional<widgets::theme::ThemeColor>&) const override {
    // A kind not listed gets no sheet, which is how a test gives the theme a skin that leaves some
    // surfaces without slices.
    if (std::find(kinds.begin(), kinds.end(), kind) == kinds.end()) return std::nullopt;
    return widgets::theme::SkinSheet{std::vector<uint8_t>(64, kind), 4, 4, {1, 1, 1, 1}, 1};
  }
};

struct SkinApp : testing::SceneApp {
  SkinApp() {
    app.add_plugins(widgets::theme::ThemePlugin{});
    update();
  }
  ecs::Entity surface_panel() {
    const ecs::Entity e = with_commands([&](ecs::Commands& c) {
      return new_surface_panel(world().resource<widgets::theme::Theme>(), nullptr, Color{0.5F, 0.5F, 0.5F, 1})
          .spawn(c);
    });
    update();
    return e;
  }
  // Passing nullptr gives a theme without a skin. The update is needed because the assignment
  // alone touches no panel.
  void set_skin(std::shared_ptr<const widgets::theme::SurfaceSkin> skin) {
    world().resource_mut<widgets::theme::Theme>()->skin = widgets::theme::ThemeSkin(std::move(skin));
    update();
  }
  const SkinSliceSet* slices(ecs::Entity e) { return world().get<SkinSliceSet>(e); }
};

TEST(SurfaceSkins, ASkinPaintsSurfacePanelsAndLeavesWithItsTheme) {
  SkinApp app;
  ecs::World& w = app.world();
  const ecs::Entity panel = app.surface_panel();
  ASSERT_NE(w.get<SkinnedSurface>(panel), nullptr);
  EXPECT_EQ(w.get<SkinnedSurface>(panel)->kind, 0);
  EXPECT_EQ(app.slices(panel), nullptr) << "no skin, no slices";
  // A copy, since the skin empties the panel's fills and the last check compares against them. An
  // empty list here would make the later emptiness check prove nothing.
  const std::vector<rs::ReactivePaint> own = w.get<rs::ReactiveSurface>(panel)->fills;
  ASSERT_FALSE(own.empty());

  app.set_skin(std::make_shared<TestSkin>(1, std::vector<uint8_t>{0}));
  const SkinSliceSet* set = app.slices(panel);
  ASSERT_NE(set, nullptr) << "a theme change brings the skin";
  const auto& painted = w.resource<widgets::theme::SkinSheets>().painted;
  ASSERT_EQ(painted.size(), 1u);
  const auto& sheet = painted.begin()->second;
  ASSERT_TRUE(sheet.has_value());
  // Copied out of the component, because the ids are needed after the skin change has removed the
  // SkinSliceSet.
  const std::array<ecs::Entity, 9> first = set->slices;
  for (size_t i = 0; i < 9; ++i) {
    EXPECT_EQ((*w.get<ecs::Children>(panel))[i], first[i]);
    const auto& fill = w.get<rs::ReactiveSurface>(first[i])->fills.at(0);
    EXPECT_EQ(std::get<rs::paint::ImageRegion>(fill).image, sheet->image);
  }
  EXPECT_TRUE(w.get<rs::ReactiveSurface>(panel)->fills.empty()) << "the sheet takes the place of the panel's paint";
  // A panel spawned under the skin gets its slices from the same sheet.
  const ecs::Entity later = app.surface_panel();
  ASSERT_NE(app.slices(later), nullptr);
  EXPECT_EQ(painted.size(), 1u) << "painted once";

  // A skin without a kind-0 sheet takes the slices away.
  app.set_skin(std::make_shared<TestSkin>(2, std::vector<uint8_t>{4}));
  EXPECT_EQ(app.slices(panel), nullptr);
  for (ecs::Entity slice : first) EXPECT_FALSE(w.contains(slice)) << "despawned";
  // So does a theme without a skin.
  app.set_skin(std::make_shared<TestSkin>(1, std::vector<uint8_t>{0}));
  // The slices must be back first, or the null check after the next skin change would pass without
  // any removal.
  ASSERT_NE(app.slices(panel), nullptr);
  app.set_skin(nullptr);
  EXPECT_EQ(app.slices(panel), nullptr);
  EXPECT_EQ(app.slices(later), nullptr);
  EXPECT_EQ(w.get<rs::ReactiveSurface>(panel)->fills, own) << "the panel's own paint is back";
}

// The slices of a padded panel cover the panel's whole box, padding and
// all (they covered only what lies inside the padding, so a button's label
// ran over the edge of its sheet), and follow a change of the padding.
TEST(SurfaceSkins, SlicesCoverTheWholeBoxOfAPaddedPanel) {
  SkinApp app;
  ecs::World& w = app.world();
  app.set_skin(std::make_shared<TestSkin>(1, std::vector<uint8_t>{0}));
  const ecs::Entity panel = app.with_commands([&](ecs::Commands& c) {
    // A 320 x 240 surface of 3.2 x 2.4 world units: 0.01 a pixel.
    const ecs::Entity surface =
        surface::spawn_world_surface(c, ecs::std_plugins::Transform{}, surface::Surface{320, 240, 3.2F, 2.4F});
    const ecs::Entity e = new_surface_panel(w.resource<widgets::theme::Theme>(), nullptr, Color{0.5F, 0.5F, 0.5F, 1})
                              .set_edge_padding(16, 6, 10, 4)
                              .spawn(c);
    c.entity(surface).insert_child(0, e);
    return e;
  });
  app.update();
  app.update();
  // Left, top, right and bottom of a node, in pixels of the surface.
  const auto box = [&](ecs::Entity e) {
    const auto* size = w.get<ui_layout::Dimension>(e);
    const auto* at = w.get<ecs::std_plugins::GlobalTransform>(e);
    EXPECT_TRUE(size && at);
    // gtest's fatal asserts cannot be used in a lambda that returns a value, so a missing
    // component is recorded above and a zero box is returned in place of a null dereference.
    if (!size || !at) return std::array<float, 4>{};
    // World y points up and pixel y down, hence the negated y for top and bottom. At 100 pixels a
    // unit, half of a size is size * 50: a 1.0 x 0.5 node at the surface's centre gives -50, -25,
    // 50, 25.
    const float x = at->translation().x * 100, y = at->translation().y * 100;
    const float hw = size->width * 50, hh = size->height * 50;
    return std::array<float, 4>{x - hw, -(y + hh), x + hw, -(y - hh)};
  };
  const auto expect_covered = [&](const char* when) {
    const SkinSliceSet* set = app.slices(panel);
    ASSERT_NE(set, nullptr) << when;
    const auto whole = box(panel);
    // Starts from the first slice rather than zeros, which would pull the surface's centre into
    // the union.
    std::array<float, 4> slices = box(set->slices[0]);
    for (ecs::Entity slice : set->slices) {
      const auto b = box(slice);
      slices = {std::min(slices[0], b[0]), std::min(slices[1], b[1]), std::max(slices[2], b[2]),
                std::max(slices[3], b[3])};
    }
    for (size_t side = 0; side < 4; ++side) EXPECT_NEAR(slices[side], whole[side], 0.01F) << when << " side " << side;
    // The centre slice spans the box less the sheet's one-pixel insets.
    const auto centre = box(set->slices[4]);
    // Checks that the borders keep their one pixel; the union alone would also match if the centre
    // covered the whole box.
    EXPECT_NEAR(centre[0], whole[0] + 1, 0.01F) << when;
    EXPECT_NEAR(centre[3], whole[3] - 1, 0.01F) << when;
  };
  expect_covered("padded");
  // The flow alone is edited, with no new skin or theme, so the slices have to follow the padding
  // itself.
  auto& flow = *w.get_mut<ui_layout::flow::UiFlow>(panel);
  flow.padding_left = FlowLength::px(2);
  flow.padding_bottom = FlowLength::px(12);
  app.update();
  app.update();
  expect_covered("after a change of padding");
}

// A skinned button stops painting its state colours under the sheet, so
// its fill cannot come back on hover, and paints them again once the skin
// goes.
TEST(SurfaceSkins, AButtonUnderASkinPaintsNoFillOfItsOwn) {
  SkinApp app;
  ecs::World& w = app.world();
  const ecs::Entity button = app.with_commands([&](ecs::Commands& c) {
    NativePanel p = new_panel();
    p.surface.fills = {rs::paint::Solid{rs::ReactiveColor{0.5F, 0.5F, 0.5F, 1}}};
    // Kind 4 rather than 0, and the skin set below paints just that kind, so the slices show that
    // a sheet is chosen by the surface's own kind.
    p.skin = SkinnedSurface{4, std::nullopt};
    button::WorldButton b;
    b.idle_color = b.hovered_color = Color{0.5F, 0.5F, 0.5F, 1};
    return std::move(p).set_button(std::move(b)).spawn(c);
  });
  app.update();
  app.set_skin(std::make_shared<TestSkin>(1, std::vector<uint8_t>{4}));
  ASSERT_NE(app.slices(button), nullptr);
  EXPECT_TRUE(w.get<rs::ReactiveSurface>(button)->fills.empty());
  EXPECT_FALSE(w.get<button::WorldButton>(button)->paints_surface);
  app.set_skin(nullptr);
  EXPECT_EQ(w.get<rs::ReactiveSurface>(button)->fills.size(), 1u);
  EXPECT_TRUE(w.get<button::WorldButton>(button)->paints_surface);
}

}  // namespace
}  // namespace vorla_framework::world::panel

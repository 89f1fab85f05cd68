#include "vorla_framework/world/panel/skin_slices.hpp"

#include <gtest/gtest.h>

#include "../scene_app.hpp"
#include "ecs/relationship.hpp"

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

TEST(SkinSlices, AttachedFirstUnderTheParentsContent) {
  testing::SceneApp app;
  ecs::World& w = app.world();
  const ecs::Entity parent = w.spawn();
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

}  // namespace
}  // namespace vorla_framework::world::panel

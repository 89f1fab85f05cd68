// Native labels on the 3D text facility: spawn checks, the spawned entity,
// measurement laid out in the same update, the three ways to change a text
// and the parent-derived wrap width.

#include "vorla_framework/world/text/label.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <iterator>
#include <limits>
#include <string>
#include <vector>

#include "../scene_app.hpp"
#include "base/testing/expect_panic.hpp"
#include "ecs/std_plugins/name.hpp"
#include "ecs/message.hpp"
#include "ecs/std_plugins/image.hpp"
#include "ecs/std_plugins/mesh.hpp"
#include "ecs/std_plugins/window.hpp"
#include "reactive_render/plan/components.hpp"
#include "vorla_framework/font/embedded_font_registry.hpp"
#include "vorla_framework/world/flow/flow_builder.hpp"
#include "vorla_framework/world/node/layout_components.hpp"
#include "vorla_framework/world/surface/surface.hpp"

namespace vorla_framework::world::text {
namespace {

namespace sp = ecs::std_plugins;
using ui_layout::flow::FlowLength;
using ui_layout::flow::UiFlowBaseline;
using ui_layout::flow::UiFlowMeasure;

constexpr float NaN = std::numeric_limits<float>::quiet_NaN();
constexpr float INF = std::numeric_limits<float>::infinity();

NativeLabel label(std::string text) { return NativeLabel(std::move(text)).set_family("DejaVu Sans"); }

TEST(NativeLabel, SpawnChecksStopWithTheirMessages) {
  testing::SceneApp app;
  struct Case {
    std::function<NativeLabel()> make;
    std::string message;
  };
  const std::vector<Case> cases = {
      {[] { return label("a").set_font_size(0.0F); }, "a native label requires a finite, positive font size"},
      {[] { return label("a").set_line_height(-1.0F); }, "a native label requires a finite, positive line height"},
      {[] { return label("a").set_letter_spacing(INF); }, "a native label requires finite letter spacing"},
      {[] { return label("a").set_world_scale(1.0F, 0.0F); }, "a native label world scale requires finite positive axes"},
      {[] { return label("a").set_max_width(-1.0F); }, "a native label requires a finite, non-negative maximum width"},
      {[] { return label("a").set_max_width(INF); }, "a native label requires a finite, non-negative maximum width"},
      {[] { return label("a").set_depth(NaN); }, "native label depth must be finite"},
  };
  for (const Case& c : cases)
    QUON_EXPECT_PANIC(app.with_commands([&](ecs::Commands& cmd) { return std::move(c.make()).spawn(cmd); }), c.message);

  // No family: the message names where the builder was made.
  const unsigned line = __LINE__ + 1;
  NativeLabel unresolved("x");
  const std::string where = std::string(__FILE__) + ":" + std::to_string(line) + ":" +
                            std::to_string(unresolved.created_at.column());
  QUON_EXPECT_PANIC(app.with_commands([&](ecs::Commands& cmd) { return std::move(unresolved).spawn(cmd); }),
                    "command-native label created at " + where + " requires explicit theme or family resolution");

  // A theme without a family keeps "sans-serif", and -0 is a valid width.
  const widgets::theme::Theme plain_theme;
  const ecs::Entity ok = app.with_commands([&](ecs::Commands& cmd) {
    return apply_theme_font_family(NativeLabel("x"), plain_theme).set_max_width(-0.0F).spawn(cmd);
  });
  EXPECT_EQ(app.get<Text3dStyle>(ok).family, "sans-serif");
  widgets::theme::Theme theme;
  theme.font_families[0] = "DejaVu Serif";
  EXPECT_EQ(apply_theme_font_family(NativeLabel("x"), theme).style.family, "DejaVu Serif");
  EXPECT_EQ(apply_theme_font_family(label("x"), theme).style.family, "DejaVu Sans");
}

struct LabelScene : ::testing::Test {
  testing::SceneApp app;
  ecs::Entity surface, column;

  LabelScene() {
    surface = app.with_commands([](ecs::Commands& cmd) {
      return surface::spawn_world_surface(cmd, sp::Transform{}, surface::Surface{800, 600, 0.8F, 0.6F});
    });
    // The flow root fills the surface; the labels sit in a 400-wide column inside it.
    column = app.with_commands([&](ecs::Commands& cmd) {
      auto node = flow::spawn_flow_node<node::SceneComponents>(
          flow::new_column().set_width(400.0F).set_axis_padding(20.0F, 0.0F), cmd);
      auto root = flow::spawn_flow_node<node::SceneComponents>(flow::new_column().push_child(node), cmd);
      cmd.entity(root).insert(ecs::ChildOf(surface));
      return node;
    });
  }

  ecs::Entity spawn(NativeLabel l) {
    return app.with_commands([&](ecs::Commands& cmd) {
      const ecs::Entity e = std::move(l).spawn(cmd);
      cmd.entity(e).insert(ecs::ChildOf(column));
      return e;
    });
  }
};

TEST_F(LabelScene, SpawnedLabelIsMeasuredAndLaidOutInTheSameUpdate) {
  const ecs::Entity e = spawn(label("Quon Call").set_align(1).set_depth(2.0F));
  EXPECT_EQ(app.get<sp::Name>(e).value, "vorla_world_label");
  EXPECT_EQ(app.get<LabelValue>(e).text, "Quon Call");
  EXPECT_EQ(app.get<ui_layout::flow::UiFlowIntrinsic>(e), (ui_layout::flow::UiFlowIntrinsic{0.5F, 0.5F}));
  EXPECT_EQ(app.get<reactive_render::plan::ReactiveMaterial>(e).alpha_mode,
            reactive_render::plan::ReactiveAlphaMode::Blend);
  EXPECT_EQ(app.get<ui_layout::UiDepth>(e), ui_layout::UiDepth::relative(2.0F));
  EXPECT_FALSE(app.world().has<ParentTextWidth>(e));

  app.update();
  const auto& dims = app.get<Text3dDimensions>(e);
  EXPECT_GT(dims.width, 60.0F);
  EXPECT_FLOAT_EQ(dims.height, 16.0F);
  EXPECT_EQ(app.get<UiFlowMeasure>(e), (UiFlowMeasure{dims.width, dims.height}));
  EXPECT_EQ(app.get<UiFlowBaseline>(e).offset, dims.baseline);
  // The flow solver has already placed the label by its measure.
  EXPECT_NEAR(app.get<ui_layout::Dimension>(e).height, 16.0F * 0.001F, 1e-6F);
}

TEST_F(LabelScene, TextChangesMarkOnlyWhatChanged) {
  const ecs::Entity e = spawn(label("Quon Call"));
  app.update();
  const float wide = app.get<UiFlowMeasure>(e).width;

  // The same text marks nothing.
  const ecs::Tick text_tick = app.changed_at<Text3d>(e), value_tick = app.changed_at<LabelValue>(e);
  set_label(app.world(), e, "Quon Call");
  EXPECT_EQ(app.changed_at<Text3d>(e), text_tick);
  EXPECT_EQ(app.changed_at<LabelValue>(e), value_tick);

  // An empty text shrinks the label to zero width, one line high.
  set_label(app.world(), e, "");
  EXPECT_EQ(app.get<LabelValue>(e).text, "");
  EXPECT_NE(app.changed_at<Text3d>(e), text_tick);
  app.update();
  EXPECT_EQ(app.get<UiFlowMeasure>(e), (UiFlowMeasure{0.0F, 16.0F}));

  // The command form, and a target that is gone.
  app.with_commands([&](ecs::Commands& cmd) {
    auto entity = cmd.entity(e);
    SetLabel{"Quon Call"}.apply(entity);
    return 0;
  });
  app.update();
  EXPECT_FLOAT_EQ(app.get<UiFlowMeasure>(e).width, wide);

  // Rewriting `LabelValue` with the same string lays the text out again.
  const ecs::Tick before = app.changed_at<Text3d>(e);
  app.edit<LabelValue>(e).text = "Quon Call";
  app.update();
  EXPECT_NE(app.changed_at<Text3d>(e), before);
  EXPECT_EQ(app.get<Text3d>(e).runs.front().text, "Quon Call");

  // Rich runs replace the runs; `set_label` then leaves them alone.
  Text3dRunStyle big;
  big.family = "DejaVu Sans";
  big.font_size = 32.0F;
  app.world().insert(e, RichLabelValue{{Text3dRun{"Quon", big}, Text3dRun{" Call", std::nullopt}}});
  app.update();
  EXPECT_EQ(app.get<Text3d>(e).runs.size(), 2u);
  EXPECT_GT(app.get<UiFlowMeasure>(e).width, wide);
  set_label(app.world(), e, "other");
  EXPECT_EQ(app.get<Text3d>(e).runs.front().text, "Quon");

  const ecs::Entity gone = spawn(label("x"));
  app.world().despawn(gone);
  app.with_commands([&](ecs::Commands& cmd) {
    auto entity = cmd.entity(gone);
    SetLabel{"y"}.apply(entity);
    return 0;
  });
}

// A new text replaces the atlas image and the mesh in place (one change of
// each), the material then samples the atlas; the same text changes nothing.
TEST_F(LabelScene, AtlasAndMeshFollowTheText) {
  using reactive_render::plan::ReactiveMaterial;
  const ecs::Entity e = spawn(label("Quon Call").set_font_size(24.0F));
  EXPECT_EQ(app.get<ReactiveMaterial>(e).base_color_texture, Text3dAtlas::default_glyph_atlas());
  app.update();
  const auto atlas = app.get<Text3dAtlas>(e).image;
  const auto mesh = app.get<sp::Mesh3d>(e).mesh;
  ASSERT_TRUE(app.world().resource<sp::Assets<sp::Image>>().contains(atlas.id()));
  const sp::Mesh* m = app.world().resource<sp::Assets<sp::Mesh>>().get(mesh.id());
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->count_vertices(), 8u * 4u);
  ASSERT_TRUE(app.get<ReactiveMaterial>(e).base_color_texture);
  EXPECT_EQ(app.get<ReactiveMaterial>(e).base_color_texture->id(), atlas.id());
  // The quads stand in world units: 24 px text at 0.001 per pixel.
  const auto& positions = std::get<std::vector<std::array<float, 3>>>(m->attribute(sp::mesh_attribute::POSITION)->values);
  float top = -1e9F, bottom = 1e9F;
  for (const auto& p : positions) {
    top = std::max(top, p[1]);
    bottom = std::min(bottom, p[1]);
  }
  EXPECT_GT(top - bottom, 0.015F);
  EXPECT_LT(top - bottom, 0.030F);

  const ecs::Tick material_tick = app.changed_at<ReactiveMaterial>(e);
  // Asset events written so far: one per added or replaced image and mesh.
  const auto changes = [&] {
    return app.world().resource<ecs::Messages<sp::AssetEvent<sp::Image>>>().count() +
           app.world().resource<ecs::Messages<sp::AssetEvent<sp::Mesh>>>().count();
  };
  // Events queued in one update are written in the next.
  const auto settle = [&] {
    app.update();
    app.update();
  };
  settle();
  const uint64_t before = changes();
  set_label(app.world(), e, "Quon Call");
  settle();
  EXPECT_EQ(changes(), before);
  set_label(app.world(), e, "Quon");
  settle();
  EXPECT_EQ(changes(), before + 2);  // one image, one mesh
  EXPECT_EQ(app.get<Text3dAtlas>(e).image.id(), atlas.id());
  EXPECT_EQ(app.get<sp::Mesh3d>(e).mesh.id(), mesh.id());
  EXPECT_EQ(app.world().resource<sp::Assets<sp::Mesh>>().get(mesh.id())->count_vertices(), 4u * 4u);
  EXPECT_EQ(app.changed_at<ReactiveMaterial>(e), material_tick);  // same atlas, no rewrite

  // The primary window's scale (its override when set) rasterises the glyphs
  // again at the new size; a window change that keeps the scale does not.
  const uint32_t height = app.world().resource<sp::Assets<sp::Image>>().get(atlas.id())->height();
  sp::Window window;
  window.resolution.scale_factor = 1.5F;
  window.resolution.scale_factor_override = 2.0F;
  const ecs::Entity primary = app.world().spawn(window, sp::PrimaryWindow{});
  app.world().spawn(sp::Window{});  // not primary: ignored
  app.update();
  EXPECT_EQ(app.world().resource<TextRasterSettings>().pixels_per_unit, 2.0F);
  EXPECT_GT(app.world().resource<sp::Assets<sp::Image>>().get(atlas.id())->height(), height);
  const ecs::Tick raster_tick = app.world().resource_mut<TextRasterSettings>().last_changed();
  app.edit<sp::Window>(primary).title = "renamed";
  app.update();
  EXPECT_EQ(app.world().resource_mut<TextRasterSettings>().last_changed(), raster_tick);
}

// A label meshed before its subtree joins a surface (an anchored menu's
// rows) stands at the default scale of a world unit a pixel; once a layout
// root lies above it, it is meshed again at the root's scale (before, it
// kept its thousandfold glyphs, which covered the window when the menu
// opened).
TEST_F(LabelScene, ALabelMeshedBeforeItHasARootIsMeshedAgainUnderOne) {
  const ecs::Entity holder = app.with_commands([](ecs::Commands& cmd) {
    return flow::spawn_flow_node<node::SceneComponents>(flow::new_column(), cmd);
  });
  const ecs::Entity e = app.with_commands([&](ecs::Commands& cmd) {
    const ecs::Entity label_entity = label("Medium").set_font_size(24.0F).spawn(cmd);
    cmd.entity(label_entity).insert(ecs::ChildOf(holder));
    return label_entity;
  });
  const auto height = [&] {
    const sp::Mesh* m = app.world().resource<sp::Assets<sp::Mesh>>().get(app.get<sp::Mesh3d>(e).mesh.id());
    if (m == nullptr) return 0.0F;
    const auto& positions = std::get<std::vector<std::array<float, 3>>>(m->attribute(sp::mesh_attribute::POSITION)->values);
    float top = -1e9F, bottom = 1e9F;
    for (const auto& p : positions) {
      top = std::max(top, p[1]);
      bottom = std::min(bottom, p[1]);
    }
    return top - bottom;
  };
  app.update();
  EXPECT_GT(height(), 15.0F) << "no root: a world unit a pixel";
  EXPECT_NE(app.world().get<Text3dUnrooted>(e), nullptr);

  app.with_commands([&](ecs::Commands& cmd) {
    cmd.entity(holder).insert(ecs::ChildOf(column));
    return holder;
  });
  app.update();
  app.update();
  EXPECT_GT(height(), 0.015F);
  EXPECT_LT(height(), 0.030F) << "under the surface's root: 0.001 a pixel";
  EXPECT_EQ(app.world().get<Text3dUnrooted>(e), nullptr);

  // Rooted, it is not meshed again while nothing of it changes.
  const ecs::Tick meshed = app.changed_at<sp::Mesh3d>(e);
  const uint64_t events = app.world().resource<ecs::Messages<sp::AssetEvent<sp::Mesh>>>().count();
  app.update();
  app.update();
  EXPECT_EQ(app.changed_at<sp::Mesh3d>(e), meshed);
  EXPECT_EQ(app.world().resource<ecs::Messages<sp::AssetEvent<sp::Mesh>>>().count(), events);
}

TEST_F(LabelScene, WrapWidthFollowsTheParent) {
  // 400 wide with 20 of padding on either side: (400 - 40) x 0.5 = 180.
  const ecs::Entity half = spawn(label("a b c d e f g h i j k l m n o p q r s t u v w x y z").set_parent_width_fraction(0.5F));
  const ecs::Entity capped =
      spawn(label("a b c d e f g h i j k l m n o p q r s t u v w x y z").set_parent_width_fraction(0.5F).set_max_width(100.0F));
  EXPECT_EQ(app.get<ParentTextWidth>(half).fraction, 0.5F);
  app.update();
  app.update();
  EXPECT_FLOAT_EQ(app.get<Text3dBounds>(half).width, 180.0F);
  EXPECT_FLOAT_EQ(app.get<Text3dBounds>(capped).width, 100.0F);
  EXPECT_LE(app.get<UiFlowMeasure>(half).width, 180.0F);
  EXPECT_GT(app.get<UiFlowMeasure>(half).height, 16.0F);  // wrapped
}

// The wrap width is worked out only in an update in which something it is
// made of changed: a width written past change detection stays while
// nothing changes, and a new parent width replaces it.
TEST_F(LabelScene, WrapWidthIsWorkedOutOnlyWhenItsInputsChange) {
  const ecs::Entity half = spawn(label("a b c d e f g h i j k l m n o p q r s t u v w x y z").set_parent_width_fraction(0.5F));
  app.update();
  app.update();
  ASSERT_FLOAT_EQ(app.get<Text3dBounds>(half).width, 180.0F);
  app.world().get_mut<Text3dBounds>(half).bypass_change_detection().width = 50.0F;
  app.update();
  app.update();
  EXPECT_FLOAT_EQ(app.get<Text3dBounds>(half).width, 50.0F) << "nothing it reads changed: not run";
  // 600 wide with 20 of padding on either side: (600 - 40) x 0.5 = 280.
  app.world().get_mut<ui_layout::flow::UiFlow>(column)->width = FlowLength::px(600.0F);
  app.update();
  app.update();
  EXPECT_FLOAT_EQ(app.get<Text3dBounds>(half).width, 280.0F) << "the parent grew: run";
}

// Fonts registered at start-up are used by name: straight into the database,
// or through the waiting list when it exists.
TEST_F(LabelScene, RegisteredFontsAreUsedByName) {
  auto bytes_of = [](const char* path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  };
  const auto serif = bytes_of("/usr/share/fonts/truetype/dejavu/DejaVuSerif.ttf");
  const auto mono = bytes_of("/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf");
  ASSERT_FALSE(serif.empty());
  app.world().resource<TextFonts>().pending.reset();
  auto registry = [&](const std::vector<uint8_t>& bytes) {
    ecs::SystemMeta meta;
    auto state = ecs::ParamTraits<font::EmbeddedFontRegistry>::init(app.world(), meta);
    auto reg = ecs::ParamTraits<font::EmbeddedFontRegistry>::fetch(state, app.world(), meta, app.world().change_tick());
    return reg.register_font(bytes);
  };
  const auto handle = registry(serif);
  EXPECT_TRUE(handle.is_strong());
  EXPECT_TRUE(app.world().resource<sp::Assets<font::FontAsset>>().contains(handle.id()));
  EXPECT_TRUE(app.world().resource<TextFonts>().database->query("DejaVu Serif", 400, font::Slant::Upright));

  // A label laid out before its font arrives is laid out again with it.
  const ecs::Entity e = spawn(NativeLabel("iiii").set_family("DejaVu Sans Mono"));
  app.update();
  const float fallback_width = app.get<UiFlowMeasure>(e).width;
  app.world().resource<TextFonts>().pending.emplace();
  registry(mono);
  EXPECT_FALSE(app.world().resource<TextFonts>().database->query("DejaVu Sans Mono", 400, font::Slant::Upright));
  app.update();
  EXPECT_NE(app.get<UiFlowMeasure>(e).width, fallback_width);
  EXPECT_TRUE(app.world().resource<TextFonts>().database->query("DejaVu Sans Mono", 400, font::Slant::Upright));
  EXPECT_NEAR(app.get<UiFlowMeasure>(e).width, 4 * 1233 * 16.0F / 2048, 0.01F);  // monospaced advances
}

TEST_F(LabelScene, MaxLinesCutsTheMeasure) {
  const std::string text = "one two three four five six seven eight nine ten";
  const ecs::Entity plain = spawn(label(text).set_max_width(60.0F).set_max_lines(2));
  const ecs::Entity cut = spawn(label(text).set_max_width(60.0F).set_max_lines(2).set_ellipsis(true));
  app.update();
  EXPECT_FLOAT_EQ(app.get<UiFlowMeasure>(plain).height, 32.0F);
  EXPECT_FLOAT_EQ(app.get<UiFlowMeasure>(cut).height, 32.0F);
  EXPECT_TRUE(app.get<Text3dGlyphs>(cut).layout.glyphs.back().ellipsis);
  EXPECT_FALSE(app.get<Text3dGlyphs>(plain).layout.glyphs.back().ellipsis);
}

}  // namespace
}  // namespace vorla_framework::world::text

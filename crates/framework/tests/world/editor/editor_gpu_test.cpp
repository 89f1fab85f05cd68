// The world text editor drawn through the whole renderer (extraction, plan
// and GPU) into the offscreen target on lavapipe: a selection sits behind
// the glyphs it covers, which take the selected-text colour, and a
// collapsed selection shows the caret.

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <memory>
#include <string>

#include "../gpu_scene_app.hpp"
#include "../scene_app.hpp"
#include "ecs/std_plugins/focus.hpp"
#include "ecs/std_plugins/input.hpp"
#include "reactive_render/gpu/gpu_plugin.hpp"
#include "reactive_render/gpu/render_targets.hpp"
#include "reactive_render/gpu/startup.hpp"
#include "support/validated_gpu.hpp"
#include "vorla_framework/world/editor/input.hpp"
#include "vorla_framework/world/editor/render.hpp"
#include "vorla_framework/world/interaction/interaction.hpp"
#include "vorla_framework/world/node/scene_components.hpp"
#include "vorla_framework/world/surface/surface.hpp"
#include "vorla_framework/world/text/editable_text_input.hpp"

namespace vorla_framework::world::editor {
namespace {

namespace rr = reactive_render;
using ui_layout::flow::FlowLength;
using ui_layout::flow::UiFlow;

constexpr uint32_t W = 256, H = 256;
constexpr Color TEXT{0, 1, 0, 1};
constexpr Color SELECTED_TEXT{1, 0, 0, 1};
constexpr Color SELECTION{0, 0, 1, 1};
constexpr Color CARET{1, 1, 1, 1};

using Rgba = std::array<uint8_t, 4>;

struct EditorGpuApp : testing::SceneApp {
  std::shared_ptr<rr::testing::ValidationMessages> validation = std::make_shared<rr::testing::ValidationMessages>();
  ecs::Entity editor;

  EditorGpuApp() {
    app.add_plugins(sp::InputPlugin{})
        .add_plugins(sp::InputFocusPlugin{})
        .add_plugins(interaction::InteractionPlugin{})
        .add_plugins(text::EditableTextPlugin{})
        .add_plugins(text::EditableTextInputPlugin{})
        .add_plugins(EditorRenderPlugin{})
        .add_plugins(WorldEditorPlugin{})
        .add_plugins(testing::offscreen_gpu_plugin(W, H, validation));
    // 2 world units fill about 248 of the 256 pixels at this distance.
    world().spawn(sp::Camera3d{}, sp::Transform::from_xyz(0, 0, 2.5F));
    const ecs::Entity surface = with_commands([](ecs::Commands& c) {
      return surface::spawn_world_surface(c, sp::Transform{}, surface::Surface{200, 40, 2.0F, 0.4F});
    });
    UiFlow column = UiFlow::column();
    column.align_items = ui_layout::flow::FlowAlign::Center;
    column.justify_content = ui_layout::flow::FlowJustify::Center;
    const ecs::Entity box = world().spawn(node::LayoutNode{}, column, ecs::ChildOf(surface));
    UiFlow flow = UiFlow::row();
    flow.width = FlowLength::px(200.0F);
    flow.height = FlowLength::px(40.0F);
    EditorCursorStyle cursor;
    cursor.caret = CARET;
    cursor.selection = SELECTION;
    cursor.unfocused_selection = SELECTION;
    cursor.selected_text = SELECTED_TEXT;
    editor = with_commands([&](ecs::Commands& c) {
      return spawn_world_editor(WorldEditorBuilder("h\u00e9llo")
                                    .set_style(font::TextStyle{"DejaVu Sans", 32.0F})
                                    .set_color(TEXT)
                                    .set_cursor(cursor),
                                c, world().resource<sp::Assets<sp::Mesh>>(), EditorFlowItem{box, flow});
    });
    world().resource<sp::InputFocus>().set(editor, sp::focus_cause::NAVIGATION);
    for (int i = 0; i < 2; ++i) update();
  }

  void expect_no_validation_messages() {
    for (const std::string& m : validation->take()) ADD_FAILURE() << "validation: " << m;
  }

  void select(uint32_t anchor, uint32_t focus) {
    get_mut_text().set_selection(anchor, focus);
    update();
    update();
  }
  font::EditableText& get_mut_text() { return edit<text::EditableTextBox>(editor).editor; }

  rr::gpu::CapturedFrame capture() { return testing::capture_offscreen(app); }
};

Rgba at(const rr::gpu::CapturedFrame& f, uint32_t x, uint32_t y) {
  const uint8_t* p = &f.pixels[(size_t{y} * f.width + x) * 4];
  return {p[0], p[1], p[2], p[3]};
}

// Pixels whose colour is (nearly) one pure channel.
struct Counts {
  uint32_t red = 0, green = 0, blue = 0, white = 0;
  // Bounding box of the blue pixels.
  uint32_t blue_x0 = W, blue_x1 = 0;
};

Counts count(const rr::gpu::CapturedFrame& f) {
  Counts c;
  for (uint32_t y = 0; y < f.height; ++y) {
    for (uint32_t x = 0; x < f.width; ++x) {
      const Rgba p = at(f, x, y);
      const bool r = p[0] > 240, g = p[1] > 240, b = p[2] > 240;
      const bool r0 = p[0] < 16, g0 = p[1] < 16, b0 = p[2] < 16;
      if (r && g0 && b0) ++c.red;
      if (g && r0 && b0) ++c.green;
      if (b && r0 && g0) {
        ++c.blue;
        c.blue_x0 = std::min(c.blue_x0, x);
        c.blue_x1 = std::max(c.blue_x1, x);
      }
      if (r && g && b) ++c.white;
    }
  }
  return c;
}

TEST(EditorGpu, SelectionBehindSelectedGlyphsAndTheCaret) {
  EditorGpuApp s;
  // "ll" of "héllo" (é is two bytes).
  s.select(3, 5);
  rr::gpu::CapturedFrame f = s.capture();
  ASSERT_EQ(f.pixels.size(), size_t{W} * H * 4);
  Counts c = count(f);
  // The selection is drawn, and the selected glyphs are pure red over it:
  // a selection in front of them would tint them blue.
  EXPECT_GT(c.blue, 100u);
  EXPECT_GT(c.red, 20u);
  // The unselected "h", "é" and "o" keep the text colour.
  EXPECT_GT(c.green, 40u);
  EXPECT_EQ(c.white, 0u) << "no caret while text is selected";
  // The red ink lies within the selection's columns.
  for (uint32_t y = 0; y < H; ++y) {
    for (uint32_t x = 0; x < W; ++x) {
      const Rgba p = at(f, x, y);
      if (p[0] > 240 && p[1] < 16 && p[2] < 16) {
        EXPECT_TRUE(x + 1 >= c.blue_x0 && x <= c.blue_x1 + 1) << "selected ink outside the selection at " << x;
      }
    }
  }

  // Collapsed at the end: no selection, no selected colour, the caret shows.
  s.select(6, 6);
  f = s.capture();
  c = count(f);
  EXPECT_EQ(c.blue, 0u);
  EXPECT_EQ(c.red, 0u);
  EXPECT_GT(c.green, 60u);
  EXPECT_GT(c.white, 10u) << "the caret";
  s.expect_no_validation_messages();
}

}  // namespace
}  // namespace vorla_framework::world::editor

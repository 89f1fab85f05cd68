// A focused text field drawn through the whole renderer (extraction, plan
// and GPU) into the offscreen target on lavapipe: its text shows ink in the
// text colour, the caret is a thin vertical bar in the caret colour just
// after the last glyph, and the container between them equals its colour.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <memory>
#include <optional>
#include <string>

#include "../../world/gpu_scene_app.hpp"
#include "../../world/scene_app.hpp"
#include "../common/offscreen_canvas.hpp"
#include "ecs/std_plugins/focus.hpp"
#include "ecs/std_plugins/input.hpp"
#include "reactive_render/gpu/gpu_plugin.hpp"
#include "reactive_render/gpu/render_targets.hpp"
#include "reactive_render/gpu/startup.hpp"
#include "support/validated_gpu.hpp"
#include "vorla_framework/widgets/field/plugin.hpp"
#include "vorla_framework/widgets/field/view.hpp"
#include "vorla_framework/widgets/theme/plugin.hpp"
#include "vorla_framework/world/editor/input.hpp"
#include "vorla_framework/world/editor/render.hpp"
#include "vorla_framework/world/interaction/interaction.hpp"
#include "vorla_framework/world/node/scene_components.hpp"
#include "vorla_framework/world/surface/surface.hpp"
#include "vorla_framework/world/text/editable_text_input.hpp"

namespace vorla_framework::widgets::field {
namespace {

namespace rr = reactive_render;
namespace sp = ecs::std_plugins;
using theme::ThemeColor;
using widgets::testing::srgb_byte;
using world::ui_layout::flow::FlowAlign;
using world::ui_layout::flow::FlowJustify;
using world::ui_layout::flow::UiFlow;

constexpr uint32_t S = 256;
using Rgb = std::array<uint8_t, 3>;

// The field plugins on a world surface of 128 x 64 logical pixels, each two
// target pixels wide, filling the width of a 256 x 256 target.
struct FieldGpuApp : world::testing::SceneApp {
  std::shared_ptr<rr::testing::ValidationMessages> validation = std::make_shared<rr::testing::ValidationMessages>();
  ecs::Entity box;

  FieldGpuApp() {
    app.add_plugins(sp::InputPlugin{})
        .add_plugins(sp::InputFocusPlugin{})
        .add_plugins(world::interaction::InteractionPlugin{})
        .add_plugins(world::text::EditableTextPlugin{})
        .add_plugins(world::text::EditableTextInputPlugin{})
        .add_plugins(world::editor::EditorRenderPlugin{})
        .add_plugins(world::editor::WorldEditorPlugin{})
        .add_plugins(theme::ThemePlugin{})
        .add_plugins(FieldInputPlugin{})
        .add_plugins(FieldPlugin{})
        .add_plugins(world::testing::offscreen_gpu_plugin(S, S, validation));
    world().spawn(sp::Camera3d{}, sp::Transform::from_xyz(0, 0, 3.1F));
    const ecs::Entity surface = with_commands([](ecs::Commands& c) {
      return world::surface::spawn_world_surface(c, sp::Transform{}, world::surface::Surface{128, 64, 2.56F, 1.28F});
    });
    UiFlow column = UiFlow::column();
    column.align_items = FlowAlign::Center;
    column.justify_content = FlowJustify::Center;
    box = world().spawn(world::node::LayoutNode{}, column, ecs::ChildOf(surface));
  }

  theme::Theme& theme() { return world().resource<theme::Theme>(); }

  rr::gpu::CapturedFrame capture() { return world::testing::capture_offscreen(app); }
};

Rgb at(const rr::gpu::CapturedFrame& f, uint32_t x, uint32_t y) {
  const uint8_t* p = &f.pixels[(size_t{y} * f.width + x) * 4];
  return {p[0], p[1], p[2]};
}

struct Box {
  uint32_t count = 0;
  uint32_t x0 = S, x1 = 0, y0 = S, y1 = 0;
  void add(uint32_t x, uint32_t y) {
    ++count;
    x0 = std::min(x0, x), x1 = std::max(x1, x), y0 = std::min(y0, y), y1 = std::max(y1, y);
  }
};

TEST(FieldPixels, FocusedFieldShowsItsTextAndTheCaretAfterIt) {
  FieldGpuApp s;
  // Green text, a red caret, a black container: ink, caret and container
  // tell apart.
  theme::Theme& t = s.theme();
  t.content = ThemeColor::srgb(0, 1, 0);
  t.field.container = ThemeColor::srgb(0, 0, 0);
  t.field.editor_caret = ThemeColor::srgb(1, 0, 0);
  const FieldParts p = s.with_commands([&](ecs::Commands& c) {
    return Field("h\u00e9llo").set_width(110).spawn_parts(
        c, s.world().resource<sp::Assets<sp::Mesh>>(), t);
  });
  s.world().insert(p.root, ecs::ChildOf(s.box));
  for (int i = 0; i < 3; ++i) s.update();
  s.world().resource<sp::InputFocus>().set(p.editor, sp::focus_cause::NAVIGATION);
  for (int i = 0; i < 3; ++i) s.update();

  const Rgb caret_colour{255, 0, 0};

  const rr::gpu::CapturedFrame f = s.capture();
  ASSERT_EQ(f.pixels.size(), size_t{S} * S * 4);
  Box ink, caret;
  for (uint32_t y = 0; y < S; ++y) {
    for (uint32_t x = 0; x < S; ++x) {
      const Rgb c = at(f, x, y);
      if (widgets::testing::distance(c, caret_colour) <= 40) {
        caret.add(x, y);
      } else if (c[1] > 200 && c[0] < 60 && c[2] < 60) {
        ink.add(x, y);
      }
    }
  }
  EXPECT_GT(ink.count, 80u) << "the glyphs of h\u00e9llo";
  ASSERT_GT(caret.count, 10u) << "the caret";
  // A vertical bar: a few pixels wide, about a line tall, just right of the
  // last glyph and beside the ink's rows.
  EXPECT_LE(caret.x1 - caret.x0, 3u);
  EXPECT_GE(caret.y1 - caret.y0, 20u);
  EXPECT_GE(caret.x0 + 1, ink.x1) << "the caret follows the last glyph";
  EXPECT_LE(caret.x0, ink.x1 + 6) << "the caret stands next to the last glyph";
  EXPECT_LE(caret.y0, ink.y0 + 2);
  EXPECT_GE(caret.y1 + 2, ink.y1);
  // Between the glyphs' left edge and the field's, the black container.
  const Rgb container = at(f, ink.x0 - 4, (ink.y0 + ink.y1) / 2);
  const Rgb black{srgb_byte(0), srgb_byte(0), srgb_byte(0)};
  EXPECT_LE(widgets::testing::distance(container, black), 2) << "the container";
  for (const std::string& m : s.validation->take()) ADD_FAILURE() << "validation: " << m;
}

// Text far wider than its field stops at the field's edge: no glyph ink
// right of the field's surface.
TEST(FieldPixels, TextWiderThanTheFieldIsClippedAtItsEdge) {
  FieldGpuApp s;
  theme::Theme& t = s.theme();
  t.content = ThemeColor::srgb(0, 1, 0);
  t.field.container = ThemeColor::srgb(0, 0, 0);
  constexpr float WIDTH = 60;  // logical pixels, two target pixels each
  const FieldParts p = s.with_commands([&](ecs::Commands& c) {
    return Field("5c34caa9d2478dc631d62ae8238a8b98d7881f0df9b99f3f4fd96669b6d8229c")
        .set_width(WIDTH)
        .spawn_parts(c, s.world().resource<sp::Assets<sp::Mesh>>(), t);
  });
  s.world().insert(p.root, ecs::ChildOf(s.box));
  for (int i = 0; i < 3; ++i) s.update();

  const rr::gpu::CapturedFrame f = s.capture();
  ASSERT_EQ(f.pixels.size(), size_t{S} * S * 4);
  Box ink;
  for (uint32_t y = 0; y < S; ++y) {
    for (uint32_t x = 0; x < S; ++x) {
      const Rgb c = at(f, x, y);
      if (c[1] > 120 && c[0] < 60 && c[2] < 60) ink.add(x, y);
    }
  }
  ASSERT_GT(ink.count, 40u) << "the field shows the start of its text";
  // The field is centred in the target: its right edge at S / 2 + WIDTH.
  EXPECT_LE(ink.x1, S / 2 + static_cast<uint32_t>(WIDTH)) << "ink past the field's edge";
  for (const std::string& m : s.validation->take()) ADD_FAILURE() << "validation: " << m;
}

// A 64-digit hash typed into a narrow focused field scrolls with the caret:
// the caret stands inside the field right after the last digit, and every
// digit's ink stays within the field. Home brings the caret and the first
// digits back to the field's left.
TEST(FieldPixels, TypingPastTheFieldsEdgeKeepsTheCaretInside) {
  FieldGpuApp s;
  theme::Theme& t = s.theme();
  t.content = ThemeColor::srgb(0, 1, 0);
  t.field.container = ThemeColor::srgb(0, 0, 0);
  t.field.editor_caret = ThemeColor::srgb(1, 0, 0);
  constexpr uint32_t WIDTH = 60;  // logical pixels, two target pixels each
  const FieldParts p = s.with_commands([&](ecs::Commands& c) {
    return Field("").set_width(WIDTH).spawn_parts(c, s.world().resource<sp::Assets<sp::Mesh>>(), t);
  });
  s.world().insert(p.root, ecs::ChildOf(s.box));
  for (int i = 0; i < 3; ++i) s.update();
  s.world().resource<sp::InputFocus>().set(p.editor, sp::focus_cause::NAVIGATION);
  s.update();
  const auto press = [&](sp::Key key, std::optional<std::string> text) {
    sp::KeyboardInput k;
    k.logical_key = std::move(key);
    k.text = std::move(text);
    s.world().resource<ecs::Messages<sp::KeyboardInput>>().write(k);
  };
  for (char c : std::string_view("5c34caa9d2478dc631d62ae8238a8b98d7881f0df9b99f3f4fd96669b6d8229c")) {
    press(sp::Key::character(std::string(1, c)), std::string(1, c));
  }
  for (int i = 0; i < 3; ++i) s.update();
  ASSERT_EQ(s.get<world::text::EditableTextBox>(p.editor).editor.text().size(), 64U);

  // The field is centred in the target: its edges at S / 2 -+ WIDTH.
  const auto measure = [&](Box& ink, Box& caret) {
    const rr::gpu::CapturedFrame f = s.capture();
    ASSERT_EQ(f.pixels.size(), size_t{S} * S * 4);
    for (uint32_t y = 0; y < S; ++y) {
      for (uint32_t x = 0; x < S; ++x) {
        const Rgb c = at(f, x, y);
        if (widgets::testing::distance(c, Rgb{255, 0, 0}) <= 40) {
          caret.add(x, y);
        } else if (c[1] > 120 && c[0] < 60 && c[2] < 60) {
          ink.add(x, y);
        }
      }
    }
    ASSERT_GT(ink.count, 40u) << "digits shown";
    ASSERT_GT(caret.count, 10u) << "the caret";
    EXPECT_GE(ink.x0, S / 2 - WIDTH) << "ink left of the field";
    EXPECT_LE(ink.x1, S / 2 + WIDTH) << "ink right of the field";
    EXPECT_GE(caret.x0, S / 2 - WIDTH) << "the caret left of the field";
    EXPECT_LE(caret.x1, S / 2 + WIDTH) << "the caret right of the field";
  };
  Box ink, caret;
  measure(ink, caret);
  EXPECT_GE(caret.x0 + 1, ink.x1) << "the caret follows the last digit";
  EXPECT_LE(caret.x0, ink.x1 + 6) << "the caret stands next to the last digit";

  press(sp::Key(sp::NamedKey::Home), std::nullopt);
  for (int i = 0; i < 2; ++i) s.update();
  Box home_ink, home_caret;
  measure(home_ink, home_caret);
  EXPECT_LE(home_caret.x1, home_ink.x0 + 3) << "the caret before the first digit";
  EXPECT_GT(caret.x0, S / 2) << "at the end, the caret in the field's right half";
  EXPECT_LT(home_caret.x0, S / 2) << "at the start, the caret in the field's left half";
  for (const std::string& m : s.validation->take()) ADD_FAILURE() << "validation: " << m;
}

}  // namespace
}  // namespace vorla_framework::widgets::field

// The connect screen's fields on the call stage (1280 x 720, one target
// pixel a logical pixel), typed into past their width: the editor scrolls
// so that the caret and the last typed character stay inside the field,
// drawn so, and Home brings the start back.

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "screens/connect/view.hpp"
#include "call/views/host.hpp"
#include "ecs/std_plugins/focus.hpp"
#include "ecs/std_plugins/input.hpp"
#include "screens/theme_menu/quon.hpp"
#include "../stage_capture.hpp"
#include "vorla_framework/world/editor/input.hpp"
#include "vorla_framework/world/editor/render.hpp"
#include "vorla_framework/world/text/editable_text.hpp"

namespace call {
namespace {

namespace sp = ::ecs::std_plugins;
namespace ed = ::vorla_framework::world::editor;
namespace tx = ::vorla_framework::world::text;

struct ConnectCapture : testing::StageCapture {
  ConnectCapture()
      : StageCapture(
            quon_call_ui::theme_menu::quon_theme(), [](ecs::World&, ecs::Entity) {},
            [](ecs::Commands& commands, ecs::World&) {
              return views::spawn_screen_root(commands, views::HostedScreen::Connect);
            }) {}
  const views::connect::ConnectScreen& screen() {
    const views::connect::ConnectScreen* found = nullptr;
    for (const auto& s : world().query<const views::connect::ConnectScreen&>()) found = &s;
    EXPECT_NE(found, nullptr) << "no connect screen";
    return *found;
  }
  void type(ecs::Entity editor, const std::string& text) {
    world().resource<sp::InputFocus>().set(editor, sp::focus_cause::NAVIGATION);
    update();
    for (char c : text) key(sp::Key::character(std::string(1, c)), std::string(1, c));
    for (int i = 0; i < 3; ++i) update();
  }
  void key(sp::Key k, std::optional<std::string> text = std::nullopt) {
    sp::KeyboardInput in;
    in.logical_key = std::move(k);
    in.text = std::move(text);
    world().resource<ecs::Messages<sp::KeyboardInput>>().write(in);
  }
};

// What of the line shows: the caret inside the box (in layout pixels and as
// drawn), the last glyph inside, the first one left of it.
void expect_scrolled_to_the_end(ConnectCapture& c, ecs::Entity editor, const char* which) {
  ecs::World& w = c.world();
  const auto& view = *w.get<ed::EditorTextViewport>(editor);
  const auto& layout = w.get<tx::EditableTextLayout>(editor)->layout;
  ASSERT_GT(layout.text.width, view.width) << which << ": the line must overflow its box";
  ASSERT_TRUE(layout.caret) << which;
  EXPECT_GE(layout.caret->x0 - view.scroll_x, 0.0F) << which;
  EXPECT_LE(layout.caret->x1 - view.scroll_x, view.width) << which << ": the caret past the box";
  const auto& last = layout.text.glyphs.back();
  EXPECT_LE(last.x + last.advance - view.scroll_x, view.width) << which << ": the last glyph past the box";
  EXPECT_GE(last.x - view.scroll_x, 0.0F) << which;
  const auto& first = layout.text.glyphs.front();
  EXPECT_LT(first.x + first.advance, view.scroll_x) << which << ": the first glyph still shows";
  // The drawn caret, in the editor's local units, within half the node.
  const auto& node = *w.get<::vorla_framework::world::ui_layout::presentation::UiVisualSize>(editor);
  const auto& layers = *w.get<ed::GlyphLayers>(editor);
  ASSERT_FALSE(layers.caret.empty()) << which;
  EXPECT_LE(std::abs(w.get<sp::Transform>(layers.caret[0])->translation.x), node.width / 2) << which;
}

TEST(ConnectFields, TypingPastTheFieldScrollsToTheCaretAndHomeBack) {
  ConnectCapture c;
  struct Case {
    const char* which;
    ecs::Entity field;
    std::string text;
  };
  const Case cases[] = {
      {"host, 48 characters", c.screen().host_field, "call-relay-eu-west-2.staging.quon.example.net.x"},
      {"certificate hash, 64 digits", c.screen().cert_hash_field,
       "5c34caa9d2478dc631d62ae8238a8b98d7881f0df9b99f3f4fd96669b6d8229c"},
  };
  for (const Case& k : cases) {
    ecs::World& w = c.world();
    // Typed after what the field holds (the caret starts at its end).
    const std::string before = w.get<tx::EditableTextBox>(k.field)->editor.text();
    c.type(k.field, k.text);
    ASSERT_EQ(w.get<tx::EditableTextBox>(k.field)->editor.text(), before + k.text) << k.which;
    expect_scrolled_to_the_end(c, k.field, k.which);
    c.key(sp::Key(sp::NamedKey::Home));
    c.update();
    EXPECT_EQ(w.get<tx::EditableTextBox>(k.field)->editor.focus(), 0U) << k.which;
    EXPECT_FLOAT_EQ(w.get<ed::EditorTextViewport>(k.field)->scroll_x, 0.0F) << k.which << ": Home scrolls back";
  }
}

}  // namespace
}  // namespace call

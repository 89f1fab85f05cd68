// The world text editor on a 400 x 200 px surface of 4 x 2 world units
// (0.01 world units per pixel) seen by a camera: spawning, the layout
// targets, pointer presses and drags, keys and input-method messages,
// the glyph and decoration presentation and the latency probe.

#include "vorla_framework/world/editor/input.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "../scene_app.hpp"
#include "base/testing/expect_panic.hpp"
#include "ecs/app/app.hpp"
#include "ecs/std_plugins/focus.hpp"
#include "ecs/std_plugins/input.hpp"
#include "vorla_framework/world/editor/latency.hpp"
#include "vorla_framework/world/editor/render.hpp"
#include "vorla_framework/world/interaction/interaction.hpp"
#include "vorla_framework/world/node/scene_components.hpp"
#include "vorla_framework/world/surface/surface.hpp"
#include "vorla_framework/world/text/editable_text_input.hpp"
#include "vorla_framework/world/text/text3d.hpp"

namespace vorla_framework::world::editor {
namespace {

namespace rs = reactive_render::surface;
using ui_layout::flow::FlowLength;
using ui_layout::flow::UiFlow;

constexpr Color SELECTION{0.1F, 0.2F, 0.9F, 0.5F};
constexpr Color UNFOCUSED{0.5F, 0.5F, 0.5F, 0.25F};
constexpr Color CARET{0.9F, 0.9F, 0.9F, 1.0F};

EditorCursorStyle cursor_style() {
  EditorCursorStyle c;
  c.caret = CARET;
  c.selection = SELECTION;
  c.unfocused_selection = UNFOCUSED;
  c.selected_text = Color{1, 0, 0, 1};
  return c;
}

WorldEditorBuilder builder(std::string text = "hello world") {
  return WorldEditorBuilder(std::move(text)).set_color(Color{0, 0, 0, 1}).set_cursor(cursor_style());
}

rs::ReactivePaint solid(Color c) { return rs::paint::Solid{rs::ReactiveColor{c.r, c.g, c.b, c.a}}; }

// Stands in for the text field's key recorder.
void record_key(ecs::On<sp::FocusedInput<sp::KeyboardInput>> ev, ecs::ResMut<InputLatencyDiagnostics> probe,
                ecs::Res<sp::FrameCount> frame) {
  if (ev->input.state == sp::ButtonState::Pressed) probe->record_input(ev.entity(), frame->value);
}

struct EditorApp : testing::SceneApp {
  ecs::Entity window, camera, surface, editor;

  explicit EditorApp(WorldEditorBuilder b = builder(), std::optional<font::GlyphPages> pages = std::nullopt) {
    app.add_plugins(sp::InputPlugin{})
        .add_plugins(sp::InputFocusPlugin{})
        .add_plugins(interaction::InteractionPlugin{})
        .add_plugins(text::EditableTextPlugin{})
        .add_plugins(text::EditableTextInputPlugin{})
        .add_plugins(EditorRenderPlugin{})
        .add_plugins(WorldEditorPlugin{});
    if (pages) world().resource<EditorGlyphPages>().pages = std::make_shared<font::GlyphPages>(std::move(*pages));
    InputLatencyDiagnostics probe;
    probe.enabled = true;
    app.insert_resource(std::move(probe));
    app.add_observer<&record_key>();
    window = world().spawn(sp::Window{}, sp::PrimaryWindow{});
    camera = world().spawn(sp::Camera3d{}, sp::Transform::from_xyz(0, 0, 5));
    surface = with_commands([](ecs::Commands& c) {
      return surface::spawn_world_surface(c, sp::Transform{}, surface::Surface{400, 200, 4.0F, 2.0F});
    });
    // A column that keeps its items' size, centred on the surface.
    UiFlow column = UiFlow::column();
    column.align_items = ui_layout::flow::FlowAlign::Center;
    column.justify_content = ui_layout::flow::FlowJustify::Center;
    const ecs::Entity box = world().spawn(node::LayoutNode{}, column, ecs::ChildOf(surface));
    UiFlow flow = UiFlow::row();
    flow.width = FlowLength::px(200.0F);
    flow.height = FlowLength::px(40.0F);
    editor = with_commands([&](ecs::Commands& c) {
      return spawn_world_editor(std::move(b), c, world().resource<sp::Assets<sp::Mesh>>(), EditorFlowItem{box, flow});
    });
    for (int i = 0; i < 2; ++i) update();
  }

  const font::EditableText& text() { return get<text::EditableTextBox>(editor).editor; }
  std::pair<uint32_t, uint32_t> selection() { return {text().anchor(), text().focus()}; }
  const GlyphLayers& layers() { return get<GlyphLayers>(editor); }
  std::optional<ecs::Entity> focused() { return world().resource<sp::InputFocus>().get(); }

  // The world point at a place of the editor's plane given in its local units.
  sp::Vec3 on_plane(float x, float y) { return get<sp::GlobalTransform>(editor).affine.transform_point({x, y, 0}); }
  sp::Vec2 half() {
    const auto& s = get<ui_layout::presentation::UiVisualSize>(editor);
    return {s.width * 0.5F, s.height * 0.5F};
  }
  void press(sp::Vec3 at, uint32_t clicks = 1) {
    sp::Press p;
    p.target = editor;
    p.pointer = sp::PointerId::mouse();
    p.window = window;
    p.hit.camera = camera;
    p.hit.position = at;
    p.click_count = clicks;
    world().trigger(p);
    update();
  }
  void key(sp::Key logical, std::optional<std::string> text = std::nullopt) {
    sp::KeyboardInput k;
    k.logical_key = std::move(logical);
    k.text = std::move(text);
    k.window = window;
    world().resource<ecs::Messages<sp::KeyboardInput>>().write(k);
  }
  void ime(sp::Ime::Kind kind, std::string value) {
    world().resource<ecs::Messages<sp::Ime>>().write(sp::Ime{kind, window, std::move(value), std::nullopt});
  }
  void focus_editor() {
    world().resource<sp::InputFocus>().set(editor, sp::focus_cause::NAVIGATION);
    update();
  }
  std::vector<ecs::Entity> named(std::string_view name) {
    std::vector<ecs::Entity> out;
    world().query<ecs::Entity, const sp::Name&>().for_each([&](ecs::Entity e, const sp::Name& n) {
      if (n.value == name) out.push_back(e);
    });
    return out;
  }
};

TEST(WorldEditorSpawn, NodeLayersTextAndTargets) {
  EditorApp s;
  EXPECT_EQ(s.get<sp::Name>(s.editor).value, "vorla_world_editor");
  EXPECT_EQ(s.named("vorla_world_editor_glyphs").size(), 1U);
  EXPECT_EQ(s.named("vorla_world_editor_caret").size(), 1U);
  EXPECT_EQ(s.text().text(), "hello world");
  EXPECT_EQ(s.selection(), (std::pair<uint32_t, uint32_t>{11, 11}));  // the caret at the end
  EXPECT_EQ(s.get<sp::TabIndex>(s.editor).index, 0);
  EXPECT_TRUE(s.get<sp::Pickable>(s.editor).should_block_lower);
  // 0.01 world units per logical pixel at scale 1; the 200 x 40 px node.
  EXPECT_FLOAT_EQ(s.get<GlyphText>(s.editor).value, 0.01F);
  EXPECT_EQ(s.get<EditorLayoutTarget>(s.editor), (EditorLayoutTarget{400, 200, 1}));
  EXPECT_NEAR(s.get<EditorTextViewport>(s.editor).width, 200.0F, 1e-3F);
  EXPECT_NEAR(s.get<EditorTextViewport>(s.editor).height, 40.0F, 1e-3F);
  EXPECT_FALSE(s.get<text::EditableTextLayout>(s.editor).layout.text.glyphs.empty());
}

TEST(WorldEditorSpawn, InvalidBuilderValuesStop) {
  QUON_EXPECT_PANIC((void)builder().set_height(-1.0F), "native editor height must be finite and non-negative");
  QUON_EXPECT_PANIC((void)builder().set_visible_width(0.0F), "native editor visible width must be finite and positive");
  QUON_EXPECT_PANIC((void)builder().set_visible_lines(std::nanf("")),
               "native editor visible lines must be finite and positive");
  testing::SceneApp s;
  QUON_EXPECT_PANIC(s.with_commands([&](ecs::Commands& c) {
    return spawn_world_editor(builder().set_depth(INFINITY), c, s.world().resource<sp::Assets<sp::Mesh>>(),
                              EditorStandalone{UiFlow::row()});
  }),
               "native editor depth must be finite");
}

TEST(WorldEditorBuilder, StyleAndColourComposeInEitherOrder) {
  font::TextStyle style;
  style.font_size = 20.0F;
  style.color[0] = 0.5F;  // the style's own colour
  const Color red{1, 0, 0, 1};
  struct Case {
    const char* name;
    WorldEditorBuilder built;
    float red_channel;
  };
  const Case cases[] = {
      {"colour, then style", WorldEditorBuilder("a").set_color(red).set_style(style), 1.0F},
      {"style, then colour", WorldEditorBuilder("a").set_style(style).set_color(red), 1.0F},
      {"style alone", WorldEditorBuilder("a").set_style(style), 0.5F},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.built.style.font_size, 20.0F);
    EXPECT_EQ(c.built.style.color[0], c.red_channel);
  }
}

TEST(WorldEditorKeys, TypedTextStopsAtTheMaximumCharacters) {
  EditorApp s(builder("hello").set_max_chars(8));
  s.press(s.on_plane(s.half().x, 0.0F));  // focus, caret at the end
  s.key(sp::Key::character("\u00e9"), "\u00e9\u00e9");
  s.key(sp::Key::character("x"), "xyz");
  s.update();
  EXPECT_EQ(s.text().text(), "hello\u00e9\u00e9x");
}

TEST(WorldEditorTargets, WorldWidthScalesGlyphTextWithoutANewLayout) {
  EditorApp s;
  const ecs::Tick laid_out = s.changed_at<text::EditableTextLayout>(s.editor);
  {
    auto surf = s.world().get_mut<surface::Surface>(s.surface);
    auto size = s.world().get_mut<ui_layout::Dimension>(s.surface);
    auto root = s.world().get_mut<ui_layout::UiLayoutRoot>(s.surface);
    surface::resize_world_surface(surf, size, root, surface::Surface{400, 200, 8.0F, 4.0F});
  }
  s.update();
  s.update();
  EXPECT_FLOAT_EQ(s.get<GlyphText>(s.editor).value, 0.02F);
  // The node doubled in world units with it: the same box in pixels.
  EXPECT_NEAR(s.get<EditorTextViewport>(s.editor).width, 200.0F, 1e-3F);
  EXPECT_EQ(s.changed_at<text::EditableTextLayout>(s.editor), laid_out);
  // A 2x window scale: the box in physical pixels doubles and the text is laid out again.
  s.world().query<ecs::Mut<sp::Window>>().for_each(
      [](ecs::Mut<sp::Window> w) { w->resolution.scale_factor_override = 2.0F; });
  s.update();
  EXPECT_FLOAT_EQ(s.get<GlyphText>(s.editor).value, 0.01F);
  EXPECT_NEAR(s.get<EditorTextViewport>(s.editor).width, 400.0F, 1e-2F);
  EXPECT_NE(s.changed_at<text::EditableTextLayout>(s.editor), laid_out);
}

TEST(WorldEditorPointer, PressesPlaceSelectAndRespectTheEdges) {
  struct Case {
    const char* what;
    float x;  // fraction of the half width, -1 left edge, 1 right edge
    uint32_t clicks;
    std::pair<uint32_t, uint32_t> selection;
  };
  for (const Case& c : {Case{"left edge", -1.0F, 1, {0, 0}}, Case{"right edge", 1.0F, 1, {11, 11}},
                        Case{"outside on the left: the nearest edge", -1.5F, 1, {0, 0}},
                        Case{"double click on the first word", -0.9F, 2, {0, 5}},
                        Case{"triple click", -0.9F, 3, {0, 11}}}) {
    EditorApp s;
    s.world().resource<sp::InputFocus>().clear();
    s.press(s.on_plane(c.x * s.half().x, 0.0F), c.clicks);
    EXPECT_EQ(s.selection(), c.selection) << c.what;
    // Focus and the press camera are taken even outside the text.
    EXPECT_EQ(s.focused(), s.editor) << c.what;
    EXPECT_EQ(s.world().resource<sp::InputFocus>().cause, sp::focus_cause::PRESS) << c.what;
    EXPECT_EQ(s.get<EditorDrag>(s.editor).camera, s.camera) << c.what;
  }
}

TEST(WorldEditorPointer, ShiftExtendsAndADragIsClampedToTheEdge) {
  EditorApp s;
  s.press(s.on_plane(-s.half().x, 0.0F));
  EXPECT_EQ(s.selection(), (std::pair<uint32_t, uint32_t>{0, 0}));
  // Shift + click in the middle extends the selection from the caret.
  s.world().resource<sp::ButtonInput<sp::KeyCode>>().press(sp::KeyCode::ShiftLeft);
  s.press(s.on_plane(s.half().x, 0.0F));
  EXPECT_EQ(s.selection(), (std::pair<uint32_t, uint32_t>{0, 11}));
  s.world().resource<sp::ButtonInput<sp::KeyCode>>().release(sp::KeyCode::ShiftLeft);

  // Press at the left edge, then drag far beyond the right edge (the press is still held).
  s.press(s.on_plane(-s.half().x, 0.0F));
  ASSERT_TRUE(s.get<interaction::InteractionState>(s.editor).pressed);
  const auto& cam = s.get<sp::Camera>(s.camera);
  const auto far_right = world_to_viewport(cam, s.get<sp::GlobalTransform>(s.camera), s.on_plane(3.0F, 0.1F));
  ASSERT_TRUE(far_right);
  sp::Drag d;
  d.target = s.editor;
  d.pointer = sp::PointerId::mouse();
  d.window = s.window;
  d.position = *far_right;
  s.world().trigger(d);
  s.update();
  EXPECT_EQ(s.selection(), (std::pair<uint32_t, uint32_t>{0, 11}));
}

TEST(WorldEditorModes, InertEditorsTakeNoPointerAndNoTabStop) {
  EditorApp s(builder().set_mode(font::EditMode::Inert));
  EXPECT_FALSE(s.world().has<sp::TabIndex>(s.editor));
  EXPECT_FALSE(s.get<sp::Pickable>(s.editor).should_block_lower);
  EXPECT_FALSE(s.get<sp::Pickable>(s.editor).is_hoverable);
  s.press(s.on_plane(0.0F, 0.0F));
  EXPECT_EQ(s.focused(), std::nullopt);
  EXPECT_EQ(s.get<EditorDrag>(s.editor).camera, std::nullopt);
}

TEST(WorldEditorKeys, TypingAndTheInputMethodPreEdit) {
  EditorApp s;
  s.press(s.on_plane(s.half().x, 0.0F));  // focus, caret at the end
  s.key(sp::Key::character("!"), "!");
  s.key(sp::Key(sp::NamedKey::Backspace));
  s.key(sp::Key::character("?"), "?");
  s.update();
  EXPECT_EQ(s.text().text(), "hello world?");

  // The pre-edit is drawn in the text colour in front of the glyphs, then committed.
  s.ime(sp::Ime::Kind::Preedit, "ka");
  s.update();
  EXPECT_EQ(s.text().text(), "hello world?");
  const auto preedits = s.layers().preedit;
  ASSERT_EQ(preedits.size(), 1U);
  EXPECT_FLOAT_EQ(s.get<sp::Transform>(preedits[0]).translation.z, 0.0003F);
  EXPECT_EQ(s.get<rs::ReactiveSurface>(preedits[0]).fills, (std::vector<rs::ReactivePaint>{solid(Color{0, 0, 0, 1})}));
  s.ime(sp::Ime::Kind::Commit, "か");
  s.update();
  EXPECT_EQ(s.text().text(), "hello world?か");
  EXPECT_TRUE(s.get<rs::ReactiveSurface>(preedits[0]).fills.empty());
  // The input-method position follows the caret of the focused editor: in
  // the right half of the node, below the top of its text, and to the right
  // as text is typed.
  const sp::Vec2 ime = s.get<sp::Window>(s.window).ime_position;
  auto viewport = [&](float x, float y) {
    return *world_to_viewport(s.get<sp::Camera>(s.camera), s.get<sp::GlobalTransform>(s.camera), s.on_plane(x, y));
  };
  EXPECT_GT(ime.x, viewport(0.0F, 0.0F).x);
  EXPECT_LT(ime.x, viewport(s.half().x, 0.0F).x);
  EXPECT_GT(ime.y, viewport(0.0F, s.half().y).y);
  EXPECT_LT(ime.y, viewport(0.0F, -s.half().y).y);
  s.key(sp::Key::character("m"), "m");
  s.update();
  EXPECT_GT(s.get<sp::Window>(s.window).ime_position.x, ime.x);
  EXPECT_FLOAT_EQ(s.get<sp::Window>(s.window).ime_position.y, ime.y);
}

// A line shorter than its 40 px box sits in the box's vertical middle: the
// caret is centred on the node, and a press there lands on the line.
TEST(WorldEditorRender, ALineShorterThanItsBoxSitsInItsMiddle) {
  EditorApp s;
  s.press(s.on_plane(-s.half().x, 0.0F));  // the vertical middle, left edge
  s.update();
  EXPECT_EQ(s.selection(), (std::pair<uint32_t, uint32_t>{0, 0}));
  const auto& view = s.get<EditorTextViewport>(s.editor);
  const float text_height = s.get<text::EditableTextLayout>(s.editor).layout.text.height;
  ASSERT_GT(text_height, 0.0F);
  ASSERT_LT(text_height, view.height);
  EXPECT_FLOAT_EQ(view.scroll_y, -0.5F * (view.height - text_height));
  ASSERT_EQ(s.layers().caret.size(), 1U);
  const float pixel = s.get<GlyphText>(s.editor).value;
  EXPECT_NEAR(s.get<sp::Transform>(s.layers().caret[0]).translation.y, 0.0F, 0.5F * pixel);
}

// A line longer than its 200 px box scrolls sideways to keep the caret in
// the box: typing 48 characters shows the last ones and the caret, with the
// first scrolled out past the left edge; Home scrolls back to the start and
// End to the end again. What is drawn and where presses land follow; an
// editor without the focus shows the start.
TEST(WorldEditorKeys, ALongLineScrollsToKeepTheCaretInItsBox) {
  EditorApp s(builder(""));
  s.focus_editor();
  const std::string typed = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKL";
  ASSERT_EQ(typed.size(), 48U);
  for (char c : typed) s.key(sp::Key::character(std::string(1, c)), std::string(1, c));
  s.update();
  ASSERT_EQ(s.text().text(), typed);

  const auto& view = s.get<EditorTextViewport>(s.editor);
  const auto shown = [&] { return s.get<text::EditableTextLayout>(s.editor).layout; };
  ASSERT_GT(shown().text.width, 2.0F * view.width) << "the line must overflow its box";
  // (x0, x1) of a box in the editor's visible band, scroll taken off.
  const auto inside = [&](float x0, float x1) { return x0 - view.scroll_x >= 0.0F && x1 - view.scroll_x <= view.width; };
  const auto expect_caret_inside = [&](const char* when) {
    const auto caret = shown().caret;
    ASSERT_TRUE(caret) << when;
    EXPECT_TRUE(inside(caret->x0, caret->x1)) << when << ": caret " << caret->x0 << ".." << caret->x1 << " scroll "
                                              << view.scroll_x << " width " << view.width;
    // The caret surface drawn in front of the node lies within the node.
    const float x = s.get<sp::Transform>(s.layers().caret[0]).translation.x;
    EXPECT_LE(std::abs(x), s.half().x) << when;
  };

  expect_caret_inside("after typing");
  const auto& glyphs = shown().text.glyphs;
  EXPECT_TRUE(inside(glyphs.back().x, glyphs.back().x + glyphs.back().advance)) << "the last typed glyph shows";
  EXPECT_LT(glyphs.front().x + glyphs.front().advance, view.scroll_x) << "the first glyph is scrolled out";
  // A press at the right edge lands near the end of the text, not on what
  // the unscrolled line holds there.
  s.press(s.on_plane(s.half().x, 0.0F));
  EXPECT_GE(s.text().focus(), 46U);

  s.key(sp::Key(sp::NamedKey::Home));
  s.update();
  EXPECT_EQ(s.text().focus(), 0U);
  EXPECT_FLOAT_EQ(view.scroll_x, 0.0F) << "Home scrolls back to the start";
  expect_caret_inside("after Home");

  s.key(sp::Key(sp::NamedKey::End));
  s.update();
  EXPECT_GT(view.scroll_x, 0.0F);
  expect_caret_inside("after End");

  // Without the focus the editor shows the start of its text; focused
  // again, the caret (still at the end) is brought back into view.
  s.world().resource<sp::InputFocus>().clear();
  s.update();
  EXPECT_FLOAT_EQ(view.scroll_x, 0.0F) << "blurred";
  s.focus_editor();
  expect_caret_inside("focused again");

  // Deleting back to a text that fits returns the line to the start.
  for (int i = 0; i < 40; ++i) s.key(sp::Key(sp::NamedKey::Backspace));
  s.update();
  EXPECT_EQ(s.text().text(), typed.substr(0, 8));
  EXPECT_FLOAT_EQ(view.scroll_x, 0.0F);
  expect_caret_inside("after deleting");
}

// Wrapped text keeps its lines within the box and never scrolls sideways.
TEST(WorldEditorKeys, WrappedTextDoesNotScrollSideways) {
  EditorApp s(builder(std::string(60, 'w')).set_multi_line(true).clear_visible_lines());
  s.focus_editor();
  s.key(sp::Key::character("w"), "w");
  s.update();
  ASSERT_GT(s.get<text::EditableTextLayout>(s.editor).layout.text.lines.size(), 1U);
  EXPECT_FLOAT_EQ(s.get<EditorTextViewport>(s.editor).scroll_x, 0.0F);
}

TEST(WorldEditorKeys, AnIdleFocusedEditorWritesNoWindow) {
  EditorApp s;
  s.press(s.on_plane(0.0F, 0.0F));
  s.update();
  const ecs::Tick before = s.changed_at<sp::Window>(s.window);
  s.update();
  s.update();
  EXPECT_EQ(s.changed_at<sp::Window>(s.window), before);
}

TEST(WorldEditorRender, SelectionColoursFollowFocusAndTheCaretItsAlpha) {
  EditorApp s;
  s.press(s.on_plane(0.0F, 0.0F), 3);  // select all, focused
  s.update();
  ASSERT_EQ(s.layers().selection.size(), 1U);
  const ecs::Entity sel = s.layers().selection[0];
  EXPECT_EQ(s.get<rs::ReactiveSurface>(sel).fills, (std::vector<rs::ReactivePaint>{solid(SELECTION)}));
  EXPECT_FLOAT_EQ(s.get<sp::Transform>(sel).translation.z, 0.0001F);
  s.world().resource<sp::InputFocus>().clear();
  s.update();
  EXPECT_EQ(s.get<rs::ReactiveSurface>(sel).fills, (std::vector<rs::ReactivePaint>{solid(UNFOCUSED)}));

  // Collapsing the selection shows the caret; a transparent caret draws nothing.
  s.press(s.on_plane(s.half().x, 0.0F));
  const ecs::Entity caret = s.layers().caret[0];
  EXPECT_EQ(s.get<rs::ReactiveSurface>(caret).fills, (std::vector<rs::ReactivePaint>{solid(CARET)}));
  EXPECT_TRUE(s.get<rs::ReactiveSurface>(sel).fills.empty());  // kept for reuse, empty
  s.edit<EditorCursorStyle>(s.editor).caret.a = 0.0F;
  s.update();
  EXPECT_TRUE(s.get<rs::ReactiveSurface>(caret).fills.empty());
}

// The caret is drawn only while the editor holds the input focus.
TEST(WorldEditorRender, TheCaretShowsOnlyWhileFocused) {
  EditorApp s;
  ASSERT_EQ(s.layers().caret.size(), 1U);
  const ecs::Entity caret = s.layers().caret[0];
  const std::vector<rs::ReactivePaint> drawn{solid(CARET)};
  EXPECT_TRUE(s.get<rs::ReactiveSurface>(caret).fills.empty()) << "never focused";
  s.focus_editor();
  EXPECT_EQ(s.get<rs::ReactiveSurface>(caret).fills, drawn) << "focused";
  s.world().resource<sp::InputFocus>().clear();
  s.update();
  EXPECT_TRUE(s.get<rs::ReactiveSurface>(caret).fills.empty()) << "blurred";
}

// A builder height is the node's height, whatever the placement's flow says.
TEST(WorldEditorSpawn, TheBuilderHeightIsTheNodesHeight) {
  EditorApp s(builder().set_height(24.0F));
  EXPECT_EQ(s.get<UiFlow>(s.editor).height, FlowLength::px(24.0F));
}

TEST(WorldEditorRender, SelectedGlyphsTakeTheSelectedTextColour) {
  EditorApp s;
  auto colours = [&] {
    const GlyphLayer& layer = s.layers().active.begin()->second;
    const sp::Mesh& mesh = *s.world().resource<sp::Assets<sp::Mesh>>().get(layer.mesh.id());
    return std::get<std::vector<std::array<float, 4>>>(mesh.attribute(sp::mesh_attribute::COLOR)->values);
  };
  ASSERT_EQ(s.layers().active.size(), 1U);
  EXPECT_EQ(colours().front(), (std::array<float, 4>{0, 0, 0, 1}));
  s.press(s.on_plane(0.0F, 0.0F), 3);
  EXPECT_EQ(colours().front(), (std::array<float, 4>{1, 0, 0, 1}));
  EXPECT_EQ(colours().back(), (std::array<float, 4>{1, 0, 0, 1}));
}

TEST(WorldEditorRender, TwoPagesTwoLayersThenASpare) {
  // Pages too small for the whole text at 60 px.
  EditorApp s(builder("WMQBGHKD").set_style(font::TextStyle{"sans-serif", 60.0F}), font::GlyphPages(128));
  ASSERT_GE(s.world().resource<EditorGlyphPages>().pages->page_count(), 2U);
  EXPECT_EQ(s.layers().active.size(), s.world().resource<EditorGlyphPages>().pages->page_count());
  EXPECT_TRUE(s.layers().spare.empty());
  s.edit<text::EditableTextBox>(s.editor).editor.push(font::edit::SelectAll{});
  s.edit<text::EditableTextBox>(s.editor).editor.push(font::edit::Insert{"W"});
  s.update();
  EXPECT_EQ(s.layers().active.size(), 1U);
  EXPECT_EQ(s.layers().spare.size() + 1, s.world().resource<EditorGlyphPages>().pages->page_count());
  const sp::Mesh& spare = *s.world().resource<sp::Assets<sp::Mesh>>().get(s.layers().spare[0].mesh.id());
  EXPECT_EQ(spare.count_vertices(), 0U);
}

// A text that needs a second glyph page spawns a second layer: in that very
// update the layer is visible to the views and its mesh and page image are
// announced to the renderer (nothing left queued for an update that an idle
// loop may never run).
// Rebuilds write into the vectors of the meshes they replace: what a longer
// text left there must not survive into a shorter one, on one page or two.
// Each page's mesh holds exactly its glyphs' quads, in layout order, with
// their atlas rectangles.
TEST(WorldEditorRender, ARebuildIntoKeptBuffersHoldsOnlyTheNewGlyphs) {
  struct Row {
    const char* name;
    float size;
    uint32_t page;
    std::vector<std::string> texts;  // each typed over the whole text in turn
  };
  const Row rows[] = {
      {"shorter", 16.0F, 1024, {"a much longer line than the last", "hi"}},
      {"longer, then shorter again", 16.0F, 1024, {"ab", "a somewhat longer line", "abc"}},
      {"two pages, then one", 60.0F, 128, {"WMQBGHKD", "WM", "WMQBGHKD", "Q"}},
  };
  for (const Row& r : rows) {
    EditorApp s(builder("hello world").set_style(font::TextStyle{"sans-serif", r.size}), font::GlyphPages(r.page));
    for (const std::string& t : r.texts) {
      SCOPED_TRACE(std::string(r.name) + ": " + t);
      s.edit<text::EditableTextBox>(s.editor).editor.push(font::edit::SelectAll{});
      s.edit<text::EditableTextBox>(s.editor).editor.push(font::edit::Insert{t});
      s.update();
      const font::EditLayout& layout = s.get<text::EditableTextLayout>(s.editor).layout;
      for (const auto& [page, layer] : s.layers().active) {
        const sp::Mesh& mesh = *s.world().resource<sp::Assets<sp::Mesh>>().get(layer.mesh.id());
        const auto& uvs = std::get<std::vector<std::array<float, 2>>>(mesh.attribute(sp::mesh_attribute::UV_0)->values);
        const auto& indices = std::get<std::vector<uint32_t>>(*mesh.indices);
        std::vector<std::array<float, 2>> expected;
        for (const auto& p : layout.placements) {
          if (p && p->page == page) expected.push_back({p->u0, p->v0});
        }
        ASSERT_EQ(mesh.count_vertices(), 4 * expected.size()) << "page " << page;
        ASSERT_EQ(indices.size(), 6 * expected.size());
        for (size_t q = 0; q < expected.size(); ++q) {
          EXPECT_EQ(uvs[4 * q], expected[q]) << "quad " << q;
          EXPECT_EQ(indices[6 * q + 4], 4 * q + 3) << "quad " << q;
        }
        for (const auto& a : mesh.attributes) EXPECT_EQ(sp::vertex_count(a.second.values), 4 * expected.size());
      }
    }
  }
}

TEST(WorldEditorRender, ANewLayerIsVisibleAndAnnouncedInTheUpdateThatSpawnsIt) {
  EditorApp s(builder("W").set_style(font::TextStyle{"sans-serif", 60.0F}), font::GlyphPages(128));
  ASSERT_EQ(s.layers().active.size(), 1U);
  s.edit<text::EditableTextBox>(s.editor).editor.push(font::edit::SelectAll{});
  s.edit<text::EditableTextBox>(s.editor).editor.push(font::edit::Insert{"WMQBGHKD"});
  s.update();
  ASSERT_GE(s.layers().active.size(), 2U);
  for (const auto& [page, layer] : s.layers().active) {
    const sp::ViewVisibility* shown = s.world().get<sp::ViewVisibility>(layer.entity);
    EXPECT_TRUE(shown == nullptr || shown->get()) << "page " << page;
  }
  EXPECT_FALSE(s.world().resource<sp::Assets<sp::Mesh>>().has_pending_events());
  EXPECT_FALSE(s.world().resource<sp::Assets<sp::Image>>().has_pending_events());
}

TEST(WorldEditorTyping, ReachesTheScreenInOneUpdateAndAllocatesNothingAfterTheFirstKey) {
  EditorApp s;
  s.focus_editor();
  s.key(sp::Key::character("a"), "a");
  s.update();
  const uint32_t entities = s.world().entity_count();
  const size_t meshes = s.world().resource<sp::Assets<sp::Mesh>>().len();
  for (int i = 0; i < 49; ++i) {
    s.key(sp::Key::character("a"), "a");
    s.update();
    const LatencyRecord& r = s.world().resource<InputLatencyDiagnostics>().pending.at(s.editor);
    ASSERT_TRUE(r.reported) << i;  // presented in the update that received it
    EXPECT_EQ(r.received_frame + 1, s.world().resource<sp::FrameCount>().value) << i;
  }
  EXPECT_EQ(s.text().text(), "hello world" + std::string(50, 'a'));
  EXPECT_EQ(s.world().entity_count(), entities);
  EXPECT_EQ(s.world().resource<sp::Assets<sp::Mesh>>().len(), meshes);

  // Three keys in one update are one record of three inputs.
  for (int i = 0; i < 3; ++i) s.key(sp::Key::character("b"), "b");
  s.update();
  EXPECT_EQ(s.world().resource<InputLatencyDiagnostics>().pending.at(s.editor).inputs, 3U);
}

TEST(WorldEditorPlugin, FinishNamesWhatIsMissing) {
  {
    ecs::App app;
    app.add_plugins(WorldEditorPlugin{});
    QUON_EXPECT_PANIC(ecs::ManualRunner runner(app), "WorldEditorPlugin requires CorePlugin");
  }
  {
    testing::SceneApp s;
    s.app.add_plugins(WorldEditorPlugin{});
    QUON_EXPECT_PANIC(ecs::ManualRunner runner(s.app), "WorldEditorPlugin requires EditorRenderPlugin");
  }
  {
    testing::SceneApp s;
    s.app.add_plugins(sp::InputFocusPlugin{}).add_plugins(EditorRenderPlugin{}).add_plugins(WorldEditorPlugin{});
    QUON_EXPECT_PANIC(ecs::ManualRunner runner(s.app),
                      "WorldEditorPlugin requires the editable-text input plugin "
                      "(world::text::EditableTextInputPlugin); add the plugin itself");
  }
}

}  // namespace
}  // namespace vorla_framework::world::editor

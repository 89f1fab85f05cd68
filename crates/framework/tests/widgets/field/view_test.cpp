// The field's view: style resolution, the parts a builder spawns, the
// decoration the projection draws for each state, the support line and
// counter, the hint, and presses forwarded from the field's panel.

#include "vorla_framework/widgets/field/view.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <memory>

#include "base/log.hpp"
#include "base/testing/expect_panic.hpp"
#include "base/testing/log_capture.hpp"
#include "field_app.hpp"
#include "vorla_framework/widgets/interaction/glow.hpp"
#include "vorla_framework/world/editor/render.hpp"
#include "vorla_framework/world/panel/panel.hpp"
#include "vorla_framework/world/text/label.hpp"
#include "vorla_framework/world/text/text3d.hpp"

namespace vorla_framework::widgets::field {
namespace {

namespace rs = reactive_render::surface;
using testing::FieldApp;

// Resolves the same theme under changing options. The theme is edited along the way, so later
// expectations rest on the earlier edits.
TEST(ResolvedFieldStyleTest, ThemeAndOptions) {
  theme::Theme t;
  t.field.text_size = 16;
  t.field.caret_width = 2;
  ResolvedFieldStyle r = ResolvedFieldStyle::resolve(t, {});
  // The line height is 1.2 times the text size: 16 * 1.2 = 19.2.
  EXPECT_FLOAT_EQ(r.line_height, 19.2F);
  // The caret width is kept as a fraction of the font size, so 2 pixels at size 16 give 0.125.
  EXPECT_FLOAT_EQ(r.caret_factor, 2.0F / 16.0F);
  EXPECT_FLOAT_EQ(r.base_height, 46);
  EXPECT_FLOAT_EQ(r.padding_x, 16);
  EXPECT_FLOAT_EQ(r.padding_y, 12);
  EXPECT_EQ(r.editor.color, t.muted) << "no placeholder colour: hints take the secondary text colour";
  EXPECT_EQ(r.family, "sans-serif") << "a theme without families";

  FieldStyleOptions small;
  small.font_size = 0.5F;
  // The divisor is held at 1 or more: 2 / 1 = 2, where dividing by the size itself would give 4.
  EXPECT_FLOAT_EQ(ResolvedFieldStyle::resolve(t, small).caret_factor, 2.0F) << "divided by 1, not by the size";

  FieldStyleOptions plain;
  plain.plain = true;
  r = ResolvedFieldStyle::resolve(t, plain);
  EXPECT_EQ(r.padding_x + r.padding_y + r.rest_outline + r.focused_outline, 0.0F);
  EXPECT_FALSE(r.container || r.outline || r.focus);

  FieldStyleOptions compact;
  compact.compact = true;
  // A compact field takes its base height from the theme's control height, so setting that to 0
  // below brings the base height to 0 as well.
  EXPECT_FLOAT_EQ(ResolvedFieldStyle::resolve(t, compact).base_height, 36);
  t.field.control_height = 0;
  EXPECT_FLOAT_EQ(ResolvedFieldStyle::resolve(t, compact).base_height, 0);

  // With these optional theme values unset, the resolver falls back to paddings of 12 and 6 and to
  // the theme's general shape radius.
  t.field.padding_x.reset();
  t.field.padding_y.reset();
  t.field.corner_radius.reset();
  t.field.placeholder = theme::ThemeColor::srgb(1, 0, 0);
  t.font_families[0] = "Sofia Sans";
  r = ResolvedFieldStyle::resolve(t, {});
  EXPECT_FLOAT_EQ(r.padding_x, 12);
  EXPECT_FLOAT_EQ(r.padding_y, 6);
  EXPECT_FLOAT_EQ(r.corner_radius, t.shape_radius);
  // A placeholder colour set in the theme replaces the muted colour that the first resolve
  // returned.
  EXPECT_EQ(r.editor.color, *t.field.placeholder);
  EXPECT_EQ(r.label.family, "Sofia Sans");
}

// Checks the values derived from a builder without spawning it. The base height already holds one
// line, so a minimum of n lines adds n - 1 line heights: three lines give b + 2 * lh. A minimum
// above the maximum raises the maximum, so 4 and 2 become {4, 4}. An explicit editor height
// replaces the base height and gets the vertical padding on both sides.
TEST(FieldDerived, LineLimitsMultiLineAndSurfaceHeight) {
  const ResolvedFieldStyle style = ResolvedFieldStyle::resolve(theme::Theme{}, {});
  const float b = style.base_height, lh = style.line_height, pv = style.padding_y;
  struct Row {
    Field field;
    std::optional<LineLimits> limits;
    bool multi;
    float height;
    const char* what;
  } rows[] = {
      {Field(""), std::nullopt, false, b, "single line"},
      {Field("").set_min_lines(3), LineLimits{3, UINT32_MAX}, true, b + 2 * lh, "three lines at least"},
      {Field("").set_max_lines(1), LineLimits{1, 1}, false, b, "one line at most"},
      {Field("").set_min_lines(4).set_max_lines(2), LineLimits{4, 4}, true, b + 3 * lh, "minimum above maximum"},
      {Field("").set_multiline(true).set_obscured(true), std::nullopt, false, b, "obscured is single-line"},
      {Field("").set_height(20), std::nullopt, false, 20 + 2 * pv, "explicit editor height"},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(r.field.line_limits(), r.limits) << r.what;
    EXPECT_EQ(r.field.is_multi_line(), r.multi) << r.what;
    EXPECT_FLOAT_EQ(r.field.surface_height(style), r.height) << r.what;
  }
}

// Adds to the field app a way to spawn a builder under the box, and readers for what the view
// drew.
struct ViewApp : FieldApp {
  FieldParts spawn(const Field& f) {
    const FieldParts parts = with_commands([&](ecs::Commands& c) {
      return f.spawn_parts(c, world().resource<sp::Assets<sp::Mesh>>(), world().resource<theme::Theme>());
    });
    // The root is parented before the updates, so both frames run with the field already inside
    // the box's layout.
    world().insert(parts.root, ecs::ChildOf(box));
    update();
    update();
    return parts;
  }
  // Reads the first run alone. A label without runs counts as empty text, which keeps front() off
  // an empty vector.
  std::string label_text(ecs::Entity e) {
    const auto& runs = get<world::text::Text3d>(e).runs;
    return runs.empty() ? std::string() : runs.front().text;
  }
  sp::Color label_color(ecs::Entity e) { return get<world::text::Text3dStyle>(e).color; }
  const rs::ReactiveSurface& surface(const FieldParts& p) { return get<rs::ReactiveSurface>(p.surface); }
  const theme::Theme& theme() { return world().resource<theme::Theme>(); }
};

// Builds the whole expected border, one solid colour at one width on four sides, so a single
// comparison covers paint and widths. The theme colour is converted because the surface holds
// linear colour.
rs::ReactiveBorder border(const theme::ThemeColor& c, float w) {
  return rs::ReactiveBorder{rs::paint::Solid{interaction::to_linear(c)}, w, w, w, w};
}

// A field with no options still gets a root of its own, apart from the editor, and the two refer
// to each other through TextFieldParts and TextFieldOwner.
TEST(FieldView, PartsOfAPlainBuilder) {
  ViewApp s;
  const FieldParts p = s.spawn(Field("abc"));
  EXPECT_NE(p.root, p.editor);
  EXPECT_FALSE(p.label || p.hint || p.support || p.counter);
  EXPECT_EQ(s.get<TextFieldParts>(p.root).editor, p.editor);
  EXPECT_EQ(s.get<TextFieldOwner>(p.editor).entity, p.root);
  EXPECT_EQ(s.get<sp::AccessibilityNode>(p.editor).role, sp::Role::TextInput);
  EXPECT_EQ(s.get<sp::AccessibilityNode>(p.editor).value, "abc");
  // The caret starts behind the initial text: three characters give the collapsed selection {3,
  // 3}.
  EXPECT_EQ(s.get<TextSelection>(p.editor), (TextSelection{3, 3}));
  EXPECT_EQ(s.get<UndoHistory>(p.editor).current, (UndoSnapshot{"abc", 3, 3})) << "the first undo keeps the caret";
  EXPECT_EQ(s.get<world::ui_layout::flow::UiFlow>(p.surface).height, world::ui_layout::flow::FlowLength::px(46));
  // Without the focus the outline has the rest width of 1.
  EXPECT_EQ(s.surface(p).border, border(*ResolvedFieldStyle::resolve(s.theme(), {}).outline, 1));
  EXPECT_TRUE(s.get<sp::Pickable>(p.editor).is_hoverable) << "an enabled full field is picked";
}

// An empty string and no value mean different things here: "" is a support line that exists
// without text, nullopt is no line at all. A counter brings an empty support line with it, and
// without a maximum length it shows the bare count. An error takes the place of the support text.
TEST(FieldView, CounterSupportAndError) {
  ViewApp s;
  struct Row {
    Field field;
    std::optional<std::string> support, counter;
    bool error_colour;
  } rows[] = {
      {Field("").set_max_length(48), "", "0/48", false},
      {Field("").set_max_length(48).set_counter(false), std::nullopt, std::nullopt, false},
      {Field("ab").set_counter(true), "", "2", false},
      {Field("").set_support("Port 1-65535").set_error("Not a port"), "Not a port", std::nullopt, true},
      {Field("").set_error("Required"), "Required", std::nullopt, true},
      {Field("").set_support("Optional"), "Optional", std::nullopt, false},
  };
  for (const Row& r : rows) {
    const FieldParts p = s.spawn(r.field);
    // These must be assertions, since the optionals are dereferenced below on the strength of the
    // expected row.
    ASSERT_EQ(p.support.has_value(), r.support.has_value());
    ASSERT_EQ(p.counter.has_value(), r.counter.has_value());
    if (r.support) {
      EXPECT_EQ(s.label_text(*p.support), *r.support);
      EXPECT_EQ(s.label_color(*p.support),
                world::panel::linear_color(r.error_colour ? s.theme().error : s.theme().muted));
    }
    if (r.counter) {
      EXPECT_EQ(s.label_text(*p.counter), *r.counter);
    }
  }
}

// Obscuring wins over the other options: the field becomes a single line, gets no MarkdownInput,
// and both the accessibility value and the editor text hold one asterisk per character, four for
// "pin1".
TEST(FieldView, ObscuredMultiLineIsASingleLinePassword) {
  ViewApp s;
  // The capture has to exist before the first spawn, which is when the warning is logged.
  base::testing::LogCapture log({"vorla_framework::widgets::field::view"}, base::log::Level::debug);
  const FieldParts p = s.spawn(Field("pin1").set_obscured(true).set_multiline(true).set_markdown(true));
  EXPECT_EQ(log.at("warning"), (std::vector<std::string>{"field: markdown projection is disabled for obscured input"}));
  EXPECT_EQ(s.get<sp::AccessibilityNode>(p.editor).role, sp::Role::PasswordInput);
  EXPECT_EQ(s.get<sp::AccessibilityNode>(p.editor).value, "****");
  EXPECT_EQ(s.editor(p.editor).text(), "****");
  EXPECT_FALSE(s.editor(p.editor).accepts_newlines);
  EXPECT_FALSE(s.world().get<MarkdownInput>(p.editor)) << "no markdown over an obscured value";
  const FieldParts md = s.spawn(Field("*hi*").set_markdown(true));
  ASSERT_TRUE(s.world().get<MarkdownInput>(md.editor));
  EXPECT_FALSE((*s.get<MarkdownInput>(md.editor).resolver)("x")) << "the default resolver resolves nothing";
  // The capture keeps what it has collected, so a count still at 1 means that the second spawn
  // added no warning.
  EXPECT_EQ(log.at("warning").size(), 1U) << "markdown over a clear value warns of nothing";
}

TEST(FieldView, MinLinesGrowTheSurface) {
  ViewApp s;
  const FieldParts p = s.spawn(Field("one").set_min_lines(3));
  const ResolvedFieldStyle style = ResolvedFieldStyle::resolve(s.theme(), {});
  EXPECT_TRUE(s.editor(p.editor).accepts_newlines);
  EXPECT_EQ(s.get<sp::AccessibilityNode>(p.editor).role, sp::Role::MultilineTextInput);
  EXPECT_EQ(s.get<world::ui_layout::flow::UiFlow>(p.surface).height,
            world::ui_layout::flow::FlowLength::px(style.base_height + 2 * style.line_height));
  // The growth component sits on the editor but names the surface as the entity to resize.
  EXPECT_EQ(s.get<TextFieldGrowth>(p.editor).target, p.surface);
}

// A multi-line field without limits leaves visible_lines unset, a minimum of three lines sets it
// to 3, and a single-line field sets it to 1.
TEST(FieldView, EditorLinesAndWrapping) {
  ViewApp s;
  const FieldParts free = s.spawn(Field("a\nb\nc").set_multiline(true));
  const FieldParts limited = s.spawn(Field("a").set_min_lines(3));
  const FieldParts single = s.spawn(Field("a"));
  const FieldParts unwrapped = s.spawn(Field("a").set_multiline(true).set_text_layout(font::Wrap::None));
  EXPECT_EQ(s.editor(free.editor).visible_lines, std::nullopt) << "no single default line for a multi-line field";
  EXPECT_EQ(s.editor(limited.editor).visible_lines, std::optional<float>(3.0F));
  EXPECT_EQ(s.editor(single.editor).visible_lines, std::optional<float>(1.0F));
  // All three lines of the free field are laid out in its box.
  const auto& layout = s.get<world::text::EditableTextLayout>(free.editor).layout;
  ASSERT_EQ(layout.text.lines.size(), 3U);
  // The text height has to reach past the top of the third line, so a box cut to one or two lines
  // would fail here.
  EXPECT_GE(layout.text.height, layout.text.lines.back().top + 1.0F);
  EXPECT_EQ(s.editor(free.editor).params.wrap, font::Wrap::WordOrGlyph) << "the editor's default";
  EXPECT_EQ(s.editor(unwrapped.editor).params.wrap, font::Wrap::None) << "handed to the editor unchanged";
}

// A bare field has no parts around its editor, so root, surface and editor are one entity. It is
// spawned directly and not through the helper, which would parent it to the box.
TEST(FieldView, BareFieldIsTheHiddenEditorAlone) {
  ViewApp s;
  const FieldParts p = s.with_commands([&](ecs::Commands& c) {
    return Field("x").set_bare(true).spawn_parts(c, s.world().resource<sp::Assets<sp::Mesh>>(), s.theme());
  });
  s.update();
  EXPECT_EQ(p.root, p.editor);
  EXPECT_EQ(p.surface, p.editor);
  EXPECT_FALSE(p.label || p.hint || p.support || p.counter);
  EXPECT_EQ(s.get<world::ui_layout::flow::UiFlow>(p.editor).display, world::ui_layout::flow::FlowDisplay::None);
  EXPECT_EQ(s.get<sp::Visibility>(p.editor), sp::Visibility::hidden());
  EXPECT_FALSE(s.get<sp::Pickable>(p.editor).is_hoverable) << "a field without a surface is never picked";
}

// A visible width of zero panics during the spawn, while a height of zero goes through. The same
// app serves both, so the second spawn also runs after a caught panic.
TEST(FieldView, BadNumbersStop) {
  ViewApp s;
  QUON_EXPECT_PANIC(s.spawn(Field("").set_visible_width(0)), "native editor visible width must be finite and positive");
  const FieldParts zero = s.spawn(Field("").set_height(0));
  EXPECT_TRUE(s.world().contains(zero.editor)) << "a zero height is accepted";
}

TEST(FieldProjection, DecorationByState) {
  ViewApp s;
  theme::Theme& t = s.world().resource_mut<theme::Theme>().get_mut();
  t.field.focus_glow.reset();
  // Resolved after the theme edit above, so the expected colours come from the theme that the
  // field is spawned with.
  const ResolvedFieldStyle style = ResolvedFieldStyle::resolve(t, {});
  const FieldParts p = s.spawn(Field("").set_error("Required").set_hint("host"));
  s.focus(p.editor);
  s.update();
  // The error decides the colour and the focus decides the width, so an invalid focused field has
  // the error colour at width 2.
  EXPECT_EQ(s.surface(p).border, border(t.error, 2)) << "an error outline at the focused width";
  ASSERT_EQ(s.surface(p).shadows.size(), 1U);
  // The expected glow is the error colour with its alpha multiplied by the theme's glow opacity.
  // It is scaled before the conversion to linear colour.
  theme::ThemeColor glow = t.error;
  glow.a *= t.field.glow_opacity;
  EXPECT_EQ(s.surface(p).shadows[0].color, interaction::to_linear(glow));

  // A second refresh of an unchanged field writes nothing.
  const ecs::Tick surface_at = s.changed_at<rs::ReactiveSurface>(p.surface);
  const ecs::Tick node_at = s.changed_at<sp::AccessibilityNode>(p.editor);
  // The change ticks were taken before these two frames. A component written again, even with an
  // equal value, would move its tick if the write went through change detection.
  s.update();
  s.update();
  EXPECT_EQ(s.changed_at<rs::ReactiveSurface>(p.surface), surface_at);
  EXPECT_EQ(s.changed_at<sp::AccessibilityNode>(p.editor), node_at);

  // Disabled while focused and in error: half-alpha outline, rest width, no
  // glow, not picked, no Tab stop, secondary text.
  s.edit<TextFieldEnabled>(p.editor).enabled = false;
  s.update();
  theme::ThemeColor half = *style.outline;
  half.a *= 0.5F;
  // Being disabled outranks both the error and the focus: the colour is the normal outline at half
  // its alpha, not the error colour.
  EXPECT_EQ(s.surface(p).border, border(half, 1));
  EXPECT_TRUE(s.surface(p).shadows.empty());
  EXPECT_FALSE(s.get<sp::Pickable>(p.editor).is_hoverable);
  // The component is removed, not merely changed, so Tab navigation finds no stop here.
  EXPECT_FALSE(s.world().get<sp::TabIndex>(p.editor));
  EXPECT_TRUE(s.get<sp::AccessibilityNode>(p.editor).disabled);

  // Enabled again, the error cleared and typing: the hint goes, focus colour.
  s.edit<TextFieldEnabled>(p.editor).enabled = true;
  s.edit<TextFieldError>(p.editor).text.reset();
  s.update();
  s.focus(p.editor);
  // With the error gone, the focus supplies the colour as well as the width.
  EXPECT_EQ(s.surface(p).border, border(*style.focus, 2));
  // The focus alone does not hide the hint. It depends on the value: typing "a" hides it, and
  // deleting that character brings it back.
  EXPECT_EQ(s.get<sp::Visibility>(*p.hint), sp::Visibility::inherited());
  s.type("a");
  EXPECT_EQ(s.value(p.editor), "a");
  EXPECT_EQ(s.get<sp::Visibility>(*p.hint), sp::Visibility::hidden());
  s.named(sp::NamedKey::Backspace, sp::KeyCode::Backspace);
  EXPECT_EQ(s.get<sp::Visibility>(*p.hint), sp::Visibility::inherited());
}

// An error counts by being set, not by having text: the empty string still colours the outline, at
// rest width since nothing is focused, and the support line.
TEST(FieldProjection, EmptyErrorStillCountsAndCounterCountsCharacters) {
  ViewApp s;
  const FieldParts p = s.spawn(Field("").set_error("").set_max_length(48));
  EXPECT_EQ(s.surface(p).border, border(s.theme().error, 1));
  EXPECT_EQ(s.label_color(*p.support), world::panel::linear_color(s.theme().error));
  s.edit<TextValue>(p.editor).value = "h\xC3\xA9llo";  // five characters, six bytes
  s.update();
  EXPECT_EQ(s.label_text(*p.counter), "5/48");
}

// Sends presses straight to the panels of an enabled and a disabled field. The press that should
// take the focus comes last, because the checks before it rely on the editor not holding the focus
// yet.
TEST(FieldProjection, PressesOnThePanelFocusTheEditor) {
  ViewApp s;
  const FieldParts p = s.spawn(Field("abc"));
  const FieldParts off = s.spawn(Field("abc").set_enabled(false));
  const auto press = [&](ecs::Entity panel_of, ecs::Entity landed, sp::PointerButton button) {
    sp::Press e;
    e.target = landed;
    e.button = button;
    e.pointer = sp::PointerId::mouse();
    e.window = s.window;
    (void)panel_of;
    // The event is triggered on the panel directly, with no picking involved. The flush applies
    // commands queued by observers before the frame runs.
    s.world().trigger(e);
    s.world().flush();
    s.update();
  };
  const ecs::Entity panel = s.get<NativeFieldVisual>(p.editor).content;
  const ecs::Entity off_panel = s.get<NativeFieldVisual>(off.editor).content;
  press(panel, panel, sp::PointerButton::Secondary);
  EXPECT_NE(s.world().resource<sp::InputFocus>().get(), p.editor);
  press(off_panel, off_panel, sp::PointerButton::Primary);
  EXPECT_NE(s.world().resource<sp::InputFocus>().get(), off.editor);
  press(panel, panel, sp::PointerButton::Primary);
  EXPECT_EQ(s.world().resource<sp::InputFocus>().get(), p.editor);
}

// The editor starts with its caret at 3, so the first press to 0 is a real move. The second press
// goes to the other end, which makes the third a real move again.
TEST(FieldProjection, APressOnThePanelAroundTheTextPlacesTheCaretAtItsNearestPlace) {
  ViewApp s;
  const FieldParts p = s.spawn(Field("abc"));
  const ecs::Entity panel = s.get<NativeFieldVisual>(p.editor).content;
  const auto& size = s.get<world::ui_layout::presentation::UiVisualSize>(p.editor);
  // Local coordinates start at the editor's centre with y pointing up, so half sizes reach the
  // edges: a factor above 1 lies outside the editor, and hy * 1.4 is above it by 0.4 of the half
  // height.
  const float hx = size.width * 0.5F;
  const float hy = size.height * 0.5F;
  // A press that lands on the panel at a point of the editor's plane given
  // in the editor's local units.
  const auto press = [&](float x, float y) {
    sp::Press e;
    e.target = panel;
    e.button = sp::PointerButton::Primary;
    e.pointer = sp::PointerId::mouse();
    e.window = s.window;
    e.hit.camera = s.camera;
    // The hit position is given in world space, so the local point goes through the editor's
    // global transform.
    e.hit.position = s.get<sp::GlobalTransform>(p.editor).affine.transform_point({x, y, 0});
    e.click_count = 1;
    s.world().trigger(e);
    s.world().flush();
    s.update();
    // Equal anchor and focus mean a collapsed caret, so the comparisons also rule out a selection
    // left by the press.
    return std::pair{s.editor(p.editor).anchor(), s.editor(p.editor).focus()};
  };
  using Caret = std::pair<uint32_t, uint32_t>;
  EXPECT_EQ(press(-hx, hy * 1.4F), (Caret{0, 0})) << "above the text, over its start";
  EXPECT_EQ(s.world().resource<sp::InputFocus>().get(), p.editor);
  EXPECT_EQ(press(hx * 3.0F, -hy * 1.4F), (Caret{3, 3})) << "below and past the end";
  EXPECT_EQ(press(-hx * 1.2F, 0.0F), (Caret{0, 0})) << "in the padding before the text";
}

// Adds theme changes at run time, for fields that were already spawned.
struct ThemedApp : ViewApp {
  // Changes a copy and inserts it as the whole resource. An empty change therefore still replaces
  // the theme, which a test below uses to run a refresh with equal values. One update follows, so
  // callers can check the result at once.
  void retheme(const std::function<void(theme::Theme&)>& change) {
    theme::Theme next = world().resource<theme::Theme>();
    change(next);
    world().insert_resource(std::move(next));
    update();
  }
  float text_size(ecs::Entity e) { return get<world::text::Text3dStyle>(e).font_size; }
  world::ui_layout::flow::FlowLength flow_height(ecs::Entity e) {
    return get<world::ui_layout::flow::UiFlow>(e).height;
  }
};

using world::ui_layout::flow::FlowLength;

// Both fields follow the theme, but the second has an explicit font size, and that outranks the
// theme for its editor and its hint.
TEST(FieldTheme, TextSizeFollowsWhereTheFieldRoleRules) {
  ThemedApp s;
  const FieldParts p = s.spawn(Field("").set_label("Host").set_hint("example.org").set_themed(true));
  const FieldParts fixed = s.spawn(Field("").set_hint("x").set_font_size(14).set_themed(true));
  // Taken before the change, because the label has to keep this size while the editor and the hint
  // move to 20.
  const float label_size = s.text_size(*p.label);
  s.retheme([](theme::Theme& t) { t.field.text_size = 20; });
  EXPECT_FLOAT_EQ(s.editor(p.editor).style.font_size, 20);
  EXPECT_FLOAT_EQ(s.text_size(*p.hint), 20);
  EXPECT_FLOAT_EQ(s.text_size(*p.label), label_size) << "the label keeps its own role's size";
  // One line at size 20 is 20 * 1.2 = 24 pixels.
  EXPECT_EQ(s.flow_height(p.editor), FlowLength::px(24)) << "a single-line editor is one line high";
  EXPECT_FLOAT_EQ(s.editor(fixed.editor).style.font_size, 14) << "an explicit size stays";
  EXPECT_FLOAT_EQ(s.text_size(*fixed.hint), 14);
  // The caret keeps the theme's width: its factor is taken per font size.
  EXPECT_FLOAT_EQ(s.editor(p.editor).caret_width_factor, 1.0F / 20);
  // The theme's caret width of 1 is divided by the size in force, so the factor differs between
  // the fields while the caret stays one pixel wide: 20 * 1/20 = 14 * 1/14 = 1.
  EXPECT_FLOAT_EQ(s.editor(fixed.editor).caret_width_factor, 1.0F / 14);
  // The layout reads the hint at its new size; the label keeps its own.
  EXPECT_FLOAT_EQ(s.get<world::text::UiTextSize>(*p.hint).value, 20);
  EXPECT_FLOAT_EQ(s.get<world::text::UiTextSize>(*p.label).value, label_size);

  // The same values again: only the refresh runs, nothing changes.
  const ecs::Tick surface_at = s.changed_at<rs::ReactiveSurface>(p.surface);
  const ecs::Tick style_at = s.changed_at<world::text::Text3dStyle>(*p.hint);
  // Replaces the theme with an equal copy, so a projection that wrote without comparing would move
  // the ticks taken above.
  s.retheme([](theme::Theme&) {});
  s.update();
  EXPECT_EQ(s.changed_at<rs::ReactiveSurface>(p.surface), surface_at);
  EXPECT_EQ(s.changed_at<world::text::Text3dStyle>(*p.hint), style_at);
}

// Covers three kinds of height under one theme change: an explicit one, a plain field and a line
// minimum.
TEST(FieldTheme, HeightsPlainFieldsAndGrowth) {
  ThemedApp s;
  const FieldParts tall = s.spawn(Field("").set_height(40).set_themed(true));
  const FieldParts plain = s.spawn(Field("").set_plain(true).set_themed(true));
  const FieldParts lines = s.spawn(Field("").set_min_lines(2).set_themed(true));
  s.retheme([](theme::Theme& t) {
    t.field.padding_y = 6.0F;
    t.field.height.reset();
    t.field.control_height = 0;
  });
  // The explicit height of 40 gets the new padding on both sides: 40 + 2 * 6 = 52. Such a field
  // has a fixed height and carries no growth component.
  EXPECT_EQ(s.flow_height(tall.surface), FlowLength::px(52));
  EXPECT_FALSE(s.world().get<TextFieldGrowth>(tall.editor));
  // The theme now asks for a padding of 6, but a plain field keeps 0 through the refresh.
  EXPECT_EQ(s.get<world::ui_layout::flow::UiFlow>(s.get<NativeFieldVisual>(plain.editor).content).padding_top,
            FlowLength::px(0));
  EXPECT_EQ(s.surface(plain).border.top, 0.0F);
  EXPECT_FALSE(s.get<NativeFieldVisual>(plain.editor).focus_glow);
  EXPECT_FALSE(s.world().get<TextFieldGrowth>(lines.editor)) << "no base height: nothing to grow from";
  // A base height is available again, so the refresh has to put the growth component back with the
  // new value.
  s.retheme([](theme::Theme& t) { t.field.height = 50.0F; });
  ASSERT_TRUE(s.world().get<TextFieldGrowth>(lines.editor));
  EXPECT_FLOAT_EQ(s.get<TextFieldGrowth>(lines.editor).base_height, 50);
}

// A bare field has no surface or support line to recolour, so its text colour is what the refresh
// can reach. The other field must take the new error colour for its support line, not the muted
// one.
TEST(FieldTheme, SupportLineKeepsTheErrorColourAndBareFieldsOnlyTheirText) {
  ThemedApp s;
  const FieldParts p = s.spawn(Field("").set_error("Required").set_themed(true));
  const FieldParts bare = s.with_commands([&](ecs::Commands& c) {
    return Field("x").set_bare(true).set_themed(true).spawn_parts(c, s.world().resource<sp::Assets<sp::Mesh>>(),
                                                                   s.theme());
  });
  s.update();
  s.retheme([](theme::Theme& t) {
    t.error = theme::ThemeColor::srgb(1, 0.5F, 0);
    t.content = theme::ThemeColor::srgb(0.8F, 0.8F, 0.8F);
  });
  EXPECT_EQ(s.label_color(*p.support), world::panel::linear_color(theme::ThemeColor::srgb(1, 0.5F, 0)));
  const sp::Color c = world::panel::linear_color(theme::ThemeColor::srgb(0.8F, 0.8F, 0.8F));
  // The colour is grey, with the same value in all channels, so one channel is enough to compare.
  EXPECT_FLOAT_EQ(s.editor(bare.editor).style.color[0], c.r);
}

// Compares a full and a bare themed field with one built without `themed`, which has to ignore the
// new theme.
TEST(FieldTheme, CaretColoursAndWidthFollowTheTheme) {
  ThemedApp s;
  const FieldParts full = s.spawn(Field("abc").set_themed(true));
  const FieldParts still = s.spawn(Field("abc"));
  const FieldParts bare = s.with_commands([&](ecs::Commands& c) {
    return Field("x").set_bare(true).set_themed(true).spawn_parts(c, s.world().resource<sp::Assets<sp::Mesh>>(),
                                                                   s.theme());
  });
  s.update();
  // A default-constructed style supplies the expected value wherever the theme leaves a colour
  // unset.
  const world::editor::EditorCursorStyle defaults;
  const auto red = theme::ThemeColor::srgb(1, 0, 0), blue = theme::ThemeColor::srgb(0, 0, 1);
  s.retheme([&](theme::Theme& t) {
    t.field.editor_caret = red;
    t.field.editor_selected_text = blue;
    t.field.caret_width = 3;
  });
  for (const ecs::Entity e : {full.editor, bare.editor}) {
    const auto& cursor = s.get<world::editor::EditorCursorStyle>(e);
    EXPECT_EQ(cursor.caret, world::panel::linear_color(red));
    EXPECT_EQ(cursor.selected_text, world::panel::linear_color(blue));
    EXPECT_EQ(cursor.selection, defaults.selection) << "an unset colour keeps the editor's";
    EXPECT_EQ(cursor.selection_roundness, 0.0F);
    // The factor is the theme's width over the font size, 3 / 14, so the layout at size 14 gives
    // back 3 pixels.
    EXPECT_FLOAT_EQ(s.editor(e).caret_width_factor, 3.0F / 14);
  }
  // The laid-out caret is three pixels wide.
  s.focus(full.editor);
  const auto& caret = s.get<world::text::EditableTextLayout>(full.editor).layout.caret;
  ASSERT_TRUE(caret);
  EXPECT_NEAR(caret->x1 - caret->x0, 3.0F, 0.01F);
  // A field built without `themed` keeps the look it was built with.
  EXPECT_EQ(s.get<world::editor::EditorCursorStyle>(still.editor).caret, defaults.caret);
  EXPECT_FLOAT_EQ(s.editor(still.editor).caret_width_factor, 1.0F / 14);

  // Unsetting the colour has to restore the editor's default; keeping the last themed red would
  // fail.
  s.retheme([](theme::Theme& t) { t.field.editor_caret.reset(); });
  EXPECT_EQ(s.get<world::editor::EditorCursorStyle>(full.editor).caret, defaults.caret);
}

// Ranges are offsets into the source text with the end excluded. Emphasis leaves its delimiters
// out, so "a **bold** b" gives 4 to 8, while code includes its backticks, so "`x`" gives 0 to 3.
// Code inside emphasis splits it: "*a `b` c*" gives 1 to 3, 3 to 6 and 6 to 8. A link colours its
// text alone.
TEST(FieldMarkdown, ColourStretches) {
  MarkdownInput input{theme::ThemeColor::srgb(1, 0, 0), theme::ThemeColor::srgb(0, 0, 1), "monospace",
                      std::make_shared<const std::function<std::optional<std::string>(const std::string&)>>(
                          [](const std::string& name) {
                            // One known name and no other, so the same text can show a resolved
                            // mention, coloured from "<" to ">", beside one that stays plain.
                            return name == "alice" ? std::optional<std::string>("Alice") : std::nullopt;
                          })};
  const sp::Color e = world::panel::linear_color(input.emphasis), c = world::panel::linear_color(input.code);
  using R = world::editor::EditorColorRange;
  struct Case {
    const char* text;
    std::vector<R> want;
  } cases[] = {
      {"plain text", {}},
      {"a **bold** b", {{4, 8, e}}},
      {"`x` y", {{0, 3, c}}},
      {"*a `b` c*", {{1, 3, e}, {3, 6, c}, {6, 8, e}}},
      {"see [docs](https://example.org)", {{5, 9, e}}},
      {"hi <@alice> and <@bob>", {{3, 11, e}}},
  };
  for (const Case& k : cases) {
    EXPECT_EQ(markdown_color_ranges(k.text, input), k.want) << k.text;
  }
  // With a resolver that knows no one, the mention that was coloured above must yield no range.
  input.resolver = resolve_nothing();
  EXPECT_TRUE(markdown_color_ranges("hi <@alice>", input).empty()) << "an unknown mention stays plain";
}

// Follows the emphasis from the colour ranges down to the vertex colours of the glyph meshes,
// before and after an edit.
TEST(FieldMarkdown, TheEditorDrawsItsTextAsMarkdownAsItIsTyped) {
  ViewApp s;
  theme::Theme& t = s.world().resource_mut<theme::Theme>().get_mut();
  // The theme is edited before the spawn, so the field takes the red from the start.
  t.field.markdown_emphasis = theme::ThemeColor::srgb(1, 0, 0);
  const FieldParts p = s.spawn(Field("a **b**").set_markdown(true));
  const FieldParts plain = s.spawn(Field("a **b**"));
  const sp::Color red = world::panel::linear_color(theme::ThemeColor::srgb(1, 0, 0));
  const auto& colors = s.get<world::editor::EditorTextColors>(p.editor).ranges;
  ASSERT_EQ(colors.size(), 1U);
  // In "a **b**" the letter b is at offset 4, after the opening delimiter, which gives the range 4
  // to 5.
  EXPECT_EQ(colors[0], (world::editor::EditorColorRange{4, 5, red}));
  EXPECT_FALSE(s.world().get<world::editor::EditorTextColors>(plain.editor));
  // The glyph meshes carry the emphasis colour for the stretch alone.
  const auto glyph_colours = [&] {
    std::vector<std::array<float, 4>> out;
    // The glyphs may be spread over several layers, one mesh each, so the colours of all of them
    // are joined.
    for (const auto& [page, layer] : s.get<world::editor::GlyphLayers>(p.editor).active) {
      const sp::Mesh* mesh = s.world().resource<sp::Assets<sp::Mesh>>().get(layer.mesh.id());
      // A layer without a loaded mesh or without vertex colours adds nothing.
      if (!mesh || !mesh->attribute(sp::mesh_attribute::COLOR)) continue;
      const auto& values = std::get<std::vector<std::array<float, 4>>>(mesh->attribute(sp::mesh_attribute::COLOR)->values);
      out.insert(out.end(), values.begin(), values.end());
    }
    return out;
  };
  const std::array<float, 4> r{red.r, red.g, red.b, red.a};
  auto seen = glyph_colours();
  EXPECT_EQ(std::count(seen.begin(), seen.end(), r), 4) << "the four vertices of \"b\"";
  // Six visible glyphs, the two letters and four asterisks, have four vertices each. The space
  // needs none, hence at least 24.
  EXPECT_GE(seen.size(), size_t{4 * 6});

  // Typing re-projects: the closing delimiters gone, nothing is emphasised.
  s.focus(p.editor);
  // The caret stands at the end of the text, so two Backspaces remove exactly the closing
  // delimiter.
  s.named(sp::NamedKey::Backspace, sp::KeyCode::Backspace);
  s.named(sp::NamedKey::Backspace, sp::KeyCode::Backspace);
  EXPECT_EQ(s.value(p.editor), "a **b");
  EXPECT_TRUE(s.get<world::editor::EditorTextColors>(p.editor).ranges.empty());
  seen = glyph_colours();
  // The meshes must be rebuilt too: cleared ranges over old vertex colours would still draw a red
  // letter.
  EXPECT_EQ(std::count(seen.begin(), seen.end(), r), 0);
}

// Code is laid out in the theme's code family, inline and in fenced blocks,
// as runs of the editor's own layout; the caret still walks through it and
// typing inside it keeps it monospaced.
TEST(FieldMarkdown, CodeIsLaidOutInTheCodeFamily) {
  ViewApp s;
  font::FontDatabase& fonts = *s.world().resource<world::text::TextFonts>().database;
  ASSERT_TRUE(fonts.load_file(std::string(font::DEJAVU_SANS_DIR) + "DejaVuSansMono.ttf"));
  // The face id is what tells code glyphs from the rest below. The font has to be loaded before
  // the query, whose result is dereferenced.
  const font::FaceId mono = *fonts.query("DejaVu Sans Mono", 400, font::Slant::Upright);
  // Set before the spawns, so both fields lay out their code in this family.
  s.world().resource_mut<theme::Theme>().get_mut().field.code_family = "DejaVu Sans Mono";
  const FieldParts p = s.spawn(Field("a `iW` b").set_markdown(true).set_multiline(true));
  const FieldParts block = s.spawn(Field("x\n```ascii\niW\n```").set_markdown(true).set_multiline(true));
  // The family range includes the backticks: in "a `iW` b" they are at offsets 2 and 5, which
  // gives 2 to 6.
  EXPECT_EQ(s.editor(p.editor).families, (std::vector<font::FamilyRange>{{2, 6, "DejaVu Sans Mono"}}));

  // One letter per glyph in text order: m for the code face, b otherwise.
  const auto faces = [&](ecs::Entity editor) {
    // A copy, since sorting must not reorder the editor's own layout. The cluster is the glyph's
    // offset in the text, so sorting by it gives reading order.
    std::vector<font::PositionedGlyph> gs = s.get<world::text::EditableTextLayout>(editor).layout.text.glyphs;
    std::sort(gs.begin(), gs.end(), [](const auto& a, const auto& b) { return a.cluster < b.cluster; });
    std::string out;
    for (const auto& g : gs) out += g.face == mono ? 'm' : 'b';
    return out;
  };
  // The advance of the glyph that starts at this offset, or 0 if none starts there.
  const auto advance_at = [&](ecs::Entity editor, uint32_t cluster) {
    for (const auto& g : s.get<world::text::EditableTextLayout>(editor).layout.text.glyphs)
      if (g.cluster == cluster) return g.advance;
    return 0.0F;
  };
  EXPECT_EQ(faces(p.editor), "bbmmmmbb");
  EXPECT_FLOAT_EQ(advance_at(p.editor, 3), advance_at(p.editor, 4)) << "\"i\" as wide as \"W\"";
  // Newlines have no glyph here. The nine letters before the code are "x", three backticks and
  // "ascii", then come "iW" in the code face and the three closing backticks.
  EXPECT_EQ(faces(block.editor), "bbbbbbbbbmmbbb") << "the block's contents, not its fences";
  // In the block's text "i" is at offset 11 and "W" at 12, after "x", the opening fence line and
  // two newlines.
  EXPECT_FLOAT_EQ(advance_at(block.editor, 11), advance_at(block.editor, 12));

  // The caret walks back through the span one glyph at a time.
  s.focus(p.editor);
  const auto caret = [&] { return s.get<world::text::EditableTextLayout>(p.editor).layout.caret->x0; };
  // Holds the caret's place at the end, offset 8, and after each step left, so xs[k] belongs to
  // offset 8 - k and the last one to offset 3.
  std::vector<float> xs{caret()};
  for (int i = 0; i < 5; ++i) {
    s.named(sp::NamedKey::ArrowLeft, sp::KeyCode::ArrowLeft);
    xs.push_back(caret());
  }
  EXPECT_EQ(s.editor(p.editor).focus(), 3U);
  // Sorted when read backwards: no step to the left moved the caret to the right.
  EXPECT_TRUE(std::is_sorted(xs.rbegin(), xs.rend()));
  // xs[2] and xs[3] are the places at offsets 6 and 5, on both sides of the closing backtick. In a
  // monospaced face its advance equals that of "W".
  EXPECT_NEAR(xs[2] - xs[3], advance_at(p.editor, 4), 1e-3F) << "over the monospaced \"W\"";

  // Typed inside the span: still code; the closing delimiter gone: plain.
  s.type("W");
  // The caret was at offset 3, just inside the opening backtick, so the letter lands in the span,
  // which grows from four code glyphs to five.
  EXPECT_EQ(s.value(p.editor), "a `WiW` b");
  EXPECT_EQ(faces(p.editor), "bbmmmmmbb");
  s.named(sp::NamedKey::End, sp::KeyCode::End);
  // From the end, offset 9, two steps lead to offset 7, just behind the closing backtick, which
  // Backspace then removes.
  for (int i = 0; i < 2; ++i) s.named(sp::NamedKey::ArrowLeft, sp::KeyCode::ArrowLeft);
  s.named(sp::NamedKey::Backspace, sp::KeyCode::Backspace);
  EXPECT_EQ(s.value(p.editor), "a `WiW b");
  // An opening backtick without a partner is ordinary text, so the letters behind it return to the
  // base face.
  EXPECT_EQ(faces(p.editor), "bbbbbbbb");
}


// The world y range of a mesh's vertices, through the entity's transform.
std::pair<float, float> mesh_y_range(ViewApp& s, ecs::Entity e, const sp::Handle<sp::Mesh>& handle) {
  // Starts from an inverted range, lowest above highest. A mesh that is absent or has no positions
  // returns it unchanged, and the caller's check that first is below second then fails.
  const sp::Mesh* mesh = s.world().resource<sp::Assets<sp::Mesh>>().get(handle.id());
  std::pair<float, float> out{std::numeric_limits<float>::max(), std::numeric_limits<float>::lowest()};
  if (!mesh || !mesh->attribute(sp::mesh_attribute::POSITION)) return out;
  const auto& at = s.get<sp::GlobalTransform>(e).affine;
  for (const auto& v :
       std::get<std::vector<std::array<float, 3>>>(mesh->attribute(sp::mesh_attribute::POSITION)->values)) {
    // Vertices are in the entity's own space, and meshes of different entities can be compared
    // only in world space.
    const float y = at.transform_point({v[0], v[1], v[2]}).y;
    out = {std::min(out.first, y), std::max(out.second, y)};
  }
  return out;
}

// A field's value, its placeholder and its caret share one vertical place:
// the middle of the field's cell. The same words as value and as placeholder
// land on the same rows, and the caret of the empty field is centred there.
TEST(FieldView, ValuePlaceholderAndCaretSitInTheFieldsMiddle) {
  ViewApp s;
  const FieldParts valued = s.spawn(Field("Dev cert").set_label("Hash"));
  const FieldParts empty = s.spawn(Field("").set_label("Hash").set_hint("Dev cert"));
  ASSERT_TRUE(empty.hint);
  // The editor's GlyphText value serves as the tolerance for the comparisons below.
  const float pixel = s.get<world::editor::GlyphText>(valued.editor).value;
  // The two fields stand at different heights in the box, so each text is measured from the middle
  // of its own surface.
  const auto middle = [&](const FieldParts& p) { return s.get<sp::GlobalTransform>(p.surface).affine.translation.y; };

  const auto& layers = s.get<world::editor::GlyphLayers>(valued.editor).active;
  // The value must be in a single layer, because only the first layer's mesh is measured.
  ASSERT_EQ(layers.size(), 1U);
  const auto value = mesh_y_range(s, layers.begin()->second.entity, layers.begin()->second.mesh);
  const auto hint = mesh_y_range(s, *empty.hint, s.get<sp::Mesh3d>(*empty.hint).mesh);
  ASSERT_LT(value.first, value.second);
  ASSERT_LT(hint.first, hint.second);
  // The lower and the upper edges are compared separately, so a difference in size shows up as
  // well as a shift.
  EXPECT_NEAR(value.first - middle(valued), hint.first - middle(empty), pixel);
  EXPECT_NEAR(value.second - middle(valued), hint.second - middle(empty), pixel);

  // The caret has something to draw only with the focus, so its surface would have no fills before
  // this.
  s.focus(empty.editor);
  const auto& carets = s.get<world::editor::GlyphLayers>(empty.editor).caret;
  ASSERT_EQ(carets.size(), 1U);
  ASSERT_FALSE(s.get<rs::ReactiveSurface>(carets[0]).fills.empty());
  // The placeholder's node is centred in the field's cell.
  EXPECT_NEAR(s.get<sp::GlobalTransform>(carets[0]).affine.translation.y,
              s.get<sp::GlobalTransform>(*empty.hint).affine.translation.y, 0.5F * pixel);
}

// Fields that do not hold the focus draw no caret; the focused one does.
TEST(FieldView, OnlyTheFocusedFieldShowsACaret) {
  ViewApp s;
  const FieldParts a = s.spawn(Field("host"));
  const FieldParts b = s.spawn(Field("").set_hint("hash"));
  // A caret entity may exist without being drawn, so the test looks for fills on its surface and
  // not for the entity.
  const auto shown = [&](const FieldParts& p) {
    const auto& carets = s.get<world::editor::GlyphLayers>(p.editor).caret;
    return std::any_of(carets.begin(), carets.end(),
                       [&](ecs::Entity c) { return !s.get<rs::ReactiveSurface>(c).fills.empty(); });
  };
  EXPECT_FALSE(shown(a));
  EXPECT_FALSE(shown(b));
  s.focus(b.editor);
  EXPECT_FALSE(shown(a));
  EXPECT_TRUE(shown(b));
  // Moving the focus back checks both directions: the first field gains a caret and the one that
  // had it must lose it again.
  s.focus(a.editor);
  EXPECT_TRUE(shown(a));
  EXPECT_FALSE(shown(b));
}

}  // namespace
}  // namespace vorla_framework::widgets::field

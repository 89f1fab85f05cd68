// Dropdowns and the typed select: the selected row, the trigger label, the
// builder's checks, a whole pick by keyboard and by pointer, the drawer
// joining its trigger, and the select's value and event.

#include "vorla_framework/widgets/overlay/dropdown.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "../menu/menu_scene.hpp"
#include "base/testing/expect_panic.hpp"
#include "ecs/app/app.hpp"
#include "vorla_framework/focus/focus.hpp"
#include "vorla_framework/widgets/select/select.hpp"
#include "vorla_framework/world/paint/paint.hpp"
#include "vorla_framework/world/text/label.hpp"

namespace vorla_framework::widgets::overlay {
namespace {

using menu::testing::MenuScene;
using namespace menu::anchored;
using sp::KeyCode;

// Picks are kept in the order heard, with the entity each event was triggered on. A vector keeps
// duplicates, so a pick announced twice fails an exact comparison.
template <class T>
struct Picked {
  std::vector<std::pair<ecs::Entity, T>> heard;
};
// Registered on the app and not on one entity, so it hears a pick whichever value entity the
// select targets.
template <class T>
void hear_pick(ecs::On<SelectDropdown<T>> e, ecs::ResMut<Picked<T>> p) {
  p->heard.emplace_back(e.entity(), e->value);
}

using Options = std::vector<DropdownOption<std::string>>;

// A MenuScene that records string picks and owns one value entity. That value starts as "none",
// which matches no option in these tests, so reading "cap" from it later proves that a pick wrote
// it.
struct DropdownScene : MenuScene {
  ecs::Entity value_entity;
  explicit DropdownScene(const std::function<void(ecs::App&)>& extra = {}) : MenuScene(extra) {
    app.init_resource<Picked<std::string>>();
    app.add_observer<&hear_pick<std::string>>();
    value_entity = world().spawn(DropdownValue<std::string>{"none"});
  }
  // Builds a dropdown for `current`, which is passed apart from the value entity: the first label
  // and check come from `current`, while the entity still holds "none". The options go into a
  // shared const list because the builder takes shared ownership of them.
  ecs::Entity dropdown(Options options, const std::string& current, DropdownTriggerConfig config = {}) {
    DropdownBuilder<std::string> b;
    b.config = config;
    b.value_entity = value_entity;
    b.options = std::make_shared<const Options>(std::move(options));
    const ecs::Entity owner = with_commands([&](ecs::Commands& c) {
      return spawn_dropdown(std::move(b), c, current, MenuBuildContext{theme(), &icons}, false);
    });
    // The owner is spawned without a parent, so it is hung under the scene's column here, and the
    // update that follows lets the systems run on it before a test reads it.
    world().insert(owner, ecs::ChildOf(column));
    update();
    return owner;
  }
  // The trigger button: the owner itself or the only child of its flow.
  ecs::Entity button(ecs::Entity owner) {
    // With a plain trigger the owner carries the WorldButton itself. With fill the owner is a
    // wrapping flow, and its first child is the button.
    if (world().get<world::button::WorldButton>(owner)) return owner;
    return (*world().get<ecs::Children>(owner))[0];
  }
  std::string trigger_text(ecs::Entity owner) {
    const auto* v = world().get<button::NativeButtonVisual>(button(owner));
    return world().get<world::text::LabelValue>(*v->label)->text;
  }
  // Drains the record, so each call returns just the picks since the last one. The explicit clear
  // matters because a moved-from vector has no guaranteed content.
  std::vector<std::pair<ecs::Entity, std::string>> picks() {
    auto out = std::move(world().resource_mut<Picked<std::string>>()->heard);
    world().resource_mut<Picked<std::string>>()->heard.clear();
    return out;
  }
  // Reads the check marks actually shown, independently of PopupSelection, so the tests can
  // compare the two. Rows are looked up by layer and index because query order says nothing about
  // row order.
  std::optional<uint32_t> checked_row(ecs::Entity owner) {
    std::optional<uint32_t> out;
    for (ecs::Entity layer : get<AnchoredMenuParts>(owner).layers) {
      for (uint32_t i = 0; i < 8; ++i) {
        std::optional<ecs::Entity> r;
        world().query<ecs::Entity, const AnchoredMenuRowView&>().for_each(
            [&](ecs::Entity e, const AnchoredMenuRowView& v) {
              if (v.layer == layer && v.index == i) r = e;
            });
        // Row indices run without gaps, so the first missing one ends the layer: with three rows,
        // 0 to 2 are examined and 3 stops the loop.
        if (!r) break;
        if (shown(*get<AnchoredMenuRowParts>(*r).check)) out = i;
      }
    }
    return out;
  }
};

// Row order is what the tests count on: "cam" is row 0, "cap" row 1 and "scr" row 2. The empty
// braces in the last option mean the same as std::nullopt.
Options three() {
  return {{"cam", "Camera", std::nullopt, true}, {"cap", "Capture card", "usb", true}, {"scr", "Screen", {}, true}};
}

TEST(Dropdown, SelectedRowAndTriggerLabel) {
  struct Case {
    const char* name;
    Options options;
    std::string current;
    std::string label;
    std::optional<uint32_t> selected;
  };
  // The last case shows that the selected index counts rows, not enabled options: "y" is the only
  // enabled option, yet it is row 1 because the disabled "x" keeps row 0.
  const Case cases[] = {
      {"the matching option", three(), "cap", "Capture card", 1u},
      {"no match reads a dash", three(), "mic", "-", std::nullopt},
      {"equal values: the first wins", {{"a", "First", {}, true}, {"a", "Second", {}, true}}, "a", "First", 0u},
      {"a disabled option still counts as a row",
       {{"x", "Off", {}, false}, {"y", "On", {}, true}}, "y", "On", 1u},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DropdownScene s;
    const ecs::Entity owner = s.dropdown(c.options, c.current);
    EXPECT_EQ(s.trigger_text(owner), c.label);
    // The stored selection and the visible check are compared with the same expected index, so
    // neither can drift from the other unnoticed.
    EXPECT_EQ(s.get<PopupSelection>(owner).selected, c.selected);
    EXPECT_EQ(s.checked_row(owner), c.selected);
    EXPECT_EQ(s.get<AnchoredMenuTrigger>(owner).menu, owner);
    EXPECT_EQ(s.get<select::TypedSelect<std::string>>(owner).target, s.value_entity);
  }
}

// An empty list still yields an owner with a TypedSelect, but no menu trigger or state is
// attached, so code that looks for AnchoredMenuState must cope with its absence.
TEST(Dropdown, NoOptionsGiveADisabledTriggerWithoutAMenu) {
  DropdownScene s;
  const ecs::Entity owner = s.dropdown({}, "x");
  EXPECT_EQ(s.trigger_text(owner), "-");
  EXPECT_TRUE(s.get<world::button::WorldButton>(owner).disabled);
  EXPECT_FALSE(s.world().get<AnchoredMenuTrigger>(owner));
  EXPECT_FALSE(s.world().get<AnchoredMenuState>(owner));
  EXPECT_TRUE(s.world().get<select::TypedSelect<std::string>>(owner));
}

TEST(Dropdown, WidthsAndTheWrappingFlow) {
  DropdownScene s;
  const ecs::Entity plain = s.dropdown(three(), "cam");
  EXPECT_TRUE(s.world().get<world::button::WorldButton>(plain)) << "without fill or a maximum the button is the owner";
  // Filling needs a flow around the button, so the owner is then the flow. AnchoredMenuTrigger
  // stays on the inner button but names the owner as its menu.
  DropdownTriggerConfig fill;
  fill.fill = true;
  const ecs::Entity wrapped = s.dropdown(three(), "cam", fill);
  EXPECT_FALSE(s.world().get<world::button::WorldButton>(wrapped));
  EXPECT_EQ(s.get<AnchoredMenuTrigger>(s.button(wrapped)).menu, wrapped);
  // Zero is the lowest maximum width accepted, unlike the fixed width below, where zero already
  // panics.
  DropdownTriggerConfig zero;
  zero.maximum_width = 0.0F;
  EXPECT_NO_THROW(s.dropdown(three(), "cam", zero));
  // One value for each half of the check: -1 is finite but negative, infinity is positive but not
  // finite.
  for (float bad : {-1.0F, std::numeric_limits<float>::infinity()}) {
    DropdownTriggerConfig c;
    c.maximum_width = bad;
    QUON_EXPECT_PANIC(s.dropdown(three(), "cam", c), "native flow maximum width must be finite and non-negative");
  }
  DropdownTriggerConfig w;
  w.width = 0.0F;
  QUON_EXPECT_PANIC(s.dropdown(three(), "cam", w), "native button width must be finite and positive");
}

TEST(Dropdown, KeyboardPickWritesTheValueRelabelsAndMovesTheCheck) {
  DropdownScene s;
  const ecs::Entity owner = s.dropdown(three(), "cam");
  const ecs::Entity root = s.get<AnchoredMenuParts>(owner).root;
  // Activates the trigger by event, without pointer or focus. The flush applies the queued
  // commands, so the open state can be read before the next update.
  s.world().trigger(button::ButtonActivated::on(owner, owner));
  s.world().flush();
  ASSERT_TRUE(s.get<AnchoredMenuState>(owner).open);
  s.update();
  EXPECT_FALSE(s.shown(root));
  s.update();
  // The drawer first takes the trigger's width, then waits for its layout.
  for (int i = 0; i < 4 && !s.shown(root); ++i) s.update();
  // The loop above gives up after four more updates, so this stops the test before it measures a
  // drawer that never appeared.
  ASSERT_TRUE(s.shown(root));
  const ecs::Entity drawer = s.get<AnchoredMenuParts>(owner).layers[0];
  EXPECT_NEAR(s.get<world::ui_layout::Dimension>(drawer).width, s.get<world::ui_layout::Dimension>(owner).width, 0.01F);
  // Flush under the trigger: square corners where they meet.
  const auto trigger_corners = s.get<reactive_render::surface::ReactiveSurface>(owner).corners;
  const auto drawer_corners = s.get<reactive_render::surface::ReactiveSurface>(drawer).corners;
  // The look's dropdown radius is used on the outer corners of both surfaces, so trigger and
  // drawer read as one rounded shape while the menu is open.
  const float r = menu_look(s.theme()).dropdown_radius;
  EXPECT_EQ(trigger_corners.bottom, (sp::Vec4{0, 0, 0, 0}));
  EXPECT_EQ(trigger_corners.top, (sp::Vec4{r, r, r, r}));
  EXPECT_EQ(drawer_corners.top, (sp::Vec4{0, 0, 0, 0}));
  EXPECT_EQ(drawer_corners.bottom, (sp::Vec4{r, r, r, r}));

  // The highlight starts on no row, even though "cam" is checked: the first Down lands on row 0,
  // the second on row 1, and Enter picks "cap".
  s.key(KeyCode::ArrowDown);
  s.key(KeyCode::ArrowDown);
  s.key(KeyCode::Enter);
  s.update();
  // The event is triggered on the value entity, not on the dropdown's owner, so listeners for one
  // value must observe that entity.
  EXPECT_EQ(s.picks(), (std::vector<std::pair<ecs::Entity, std::string>>{{s.value_entity, "cap"}}));
  EXPECT_EQ(s.get<DropdownValue<std::string>>(s.value_entity).value, "cap");
  EXPECT_EQ(s.trigger_text(owner), "Capture card");
  EXPECT_EQ(s.checked_row(owner), 1u);
  EXPECT_FALSE(s.get<AnchoredMenuState>(owner).open);
  EXPECT_FALSE(s.shown(root));
  EXPECT_EQ(s.get<reactive_render::surface::ReactiveSurface>(owner).corners.bottom, (sp::Vec4{r, r, r, r}))
      << "closed: the trigger's radii are back";
  // The selected row carries the selection colour at rest.
  const MenuLook look = menu_look(s.theme());
  const ecs::Entity row1 = s.row(drawer, 1);
  // The selection shows in the alpha of the idle colour: the picked row has the look's selected
  // opacity, and row 0, which was selected before, is back to 0.
  EXPECT_FLOAT_EQ(s.get<world::button::WorldButton>(row1).idle_color.a, look.selected_opacity);
  EXPECT_FLOAT_EQ(s.get<world::button::WorldButton>(s.row(drawer, 0)).idle_color.a, 0.0F);
}

TEST(Dropdown, ReselectingTheCurrentRowStillAnnounces) {
  DropdownScene s;
  const ecs::Entity owner = s.dropdown(three(), "cap");
  s.open(owner, s.button(owner));
  s.update();
  // Change ticks tell a write from no write even when the content stays equal, which comparing
  // "cap" with "cap" could not.
  const ecs::Tick before = s.changed_at<PopupSelection>(owner);
  const ecs::Tick value_before = s.changed_at<DropdownValue<std::string>>(s.value_entity);
  // Row 1 is "cap", the current option, so this pick changes nothing in content but must still be
  // announced and close the menu.
  s.world().trigger(ActivateAnchoredMenuRow::on(s.row(s.get<AnchoredMenuParts>(owner).layers[0], 1)));
  s.world().flush();
  EXPECT_EQ(s.picks(), (std::vector<std::pair<ecs::Entity, std::string>>{{s.value_entity, "cap"}}));
  EXPECT_EQ(s.changed_at<PopupSelection>(owner), before) << "the pop-up selection did not change";
  EXPECT_NE(s.changed_at<DropdownValue<std::string>>(s.value_entity), value_before) << "the value is marked changed";
  EXPECT_FALSE(s.get<AnchoredMenuState>(owner).open);
}

TEST(Dropdown, ASelectionPastTheLabelsLeavesTheTriggerLabel) {
  DropdownScene s;
  const ecs::Entity owner = s.dropdown(three(), "cam");
  // A fourth key makes index 3 valid for the selection while the dropdown still has three labels,
  // which isolates the label lookup.
  s.world().get_mut<PopupSelection>(owner)->keys.push_back("3");
  s.world().get_mut<PopupSelection>(owner)->selected = 3u;
  s.update();
  s.update();
  EXPECT_EQ(s.trigger_text(owner), "Camera");
  // Going back to an index that has a label shows that relabelling still works, so the unchanged
  // "Camera" above was not merely a late update.
  s.world().get_mut<PopupSelection>(owner)->selected = 2u;
  s.update();
  s.update();
  EXPECT_EQ(s.trigger_text(owner), "Screen");
}

TEST(Dropdown, OpenOnSpawnOpensRightAway) {
  DropdownScene s;
  DropdownTriggerConfig c;
  c.open_on_spawn = true;
  const ecs::Entity owner = s.dropdown(three(), "cam", c);
  EXPECT_TRUE(s.get<AnchoredMenuState>(owner).open);
  // With no activation event to name it, the state must still record the trigger, which here is
  // the owner itself.
  EXPECT_EQ(s.get<AnchoredMenuState>(owner).trigger, owner);
}

// Runs `choose` on bare entities without any dropdown, so just the mapping from a row index to an
// option value is under test.
TEST(TypedSelect, ChooseWritesTheValueAndAnnounces) {
  DropdownScene s;
  // This target has no DropdownValue, so there is nothing to write to, but the event must still
  // reach it.
  const ecs::Entity bare_target = s.world().spawn();
  auto options = std::make_shared<const std::vector<std::string>>(std::vector<std::string>{"a", "b"});
  const ecs::Entity menu_with_value = s.world().spawn(select::TypedSelect<std::string>{s.value_entity, options});
  const ecs::Entity menu_without = s.world().spawn(select::TypedSelect<std::string>{bare_target, options});
  s.with_commands([&](ecs::Commands& c) {
    c.entity(menu_with_value).observe<&select::choose<std::string>>();
    c.entity(menu_without).observe<&select::choose<std::string>>();
    return 0;
  });
  // Sends the selection event to a menu entity by hand. The index refers to the select's own
  // options, so 1 means "b".
  auto pick = [&](ecs::Entity on, size_t index) {
    menu::MenuItemSelected e;
    e.target = on;
    e.menu = on;
    e.index = index;
    s.world().trigger(e);
    s.world().flush();
  };
  pick(menu_with_value, 1);
  EXPECT_EQ(s.get<DropdownValue<std::string>>(s.value_entity).value, "b");
  EXPECT_EQ(s.picks(), (std::vector<std::pair<ecs::Entity, std::string>>{{s.value_entity, "b"}}));
  // Two options allow indices 0 and 1, so 2 is the first index past the end: no event is sent and
  // the value stays "b".
  pick(menu_with_value, 2);
  EXPECT_TRUE(s.picks().empty()) << "a row past the options is ignored";
  EXPECT_EQ(s.get<DropdownValue<std::string>>(s.value_entity).value, "b");
  pick(menu_without, 0);
  EXPECT_EQ(s.picks(), (std::vector<std::pair<ecs::Entity, std::string>>{{bare_target, "a"}}));
}

TEST(TypedSelect, FinishChecksInOrder) {
  // Both required plugins are absent at first, so the message shows which one is checked first.
  // Once WorldButtonPlugin is added, the same call gets as far as the menu check.
  world::testing::SceneApp core(false);
  QUON_EXPECT_PANIC(select::SelectPlugin{}.finish(core.app), "SelectPlugin requires WorldButtonPlugin");
  core.app.add_plugins(sp::InputPlugin{})
      .add_plugins(world::paint::PaintPlugin{})
      .add_plugins(world::button::WorldButtonPlugin{});
  QUON_EXPECT_PANIC(select::SelectPlugin{}.finish(core.app), "SelectPlugin requires AnchoredMenuPlugin");
}

}  // namespace
}  // namespace vorla_framework::widgets::overlay

namespace vorla_framework::widgets::overlay {
namespace {

// The drawer keeps its own width within half a pixel of its trigger's.
TEST(Dropdown, DrawerWidthFollowsTheTriggerBeyondHalfAPixel) {
  // The two values sit on either side of the limit. At exactly 0.5 the drawer keeps the look's
  // width; at 0.6 it takes the trigger's, menu_width + 0.6.
  for (const float extra : {0.5F, 0.6F}) {
    SCOPED_TRACE(extra);
    DropdownScene s;
    const float menu_width = menu_look(s.theme()).width;
    DropdownTriggerConfig c;
    c.width = menu_width + extra;
    const ecs::Entity owner = s.dropdown(three(), "cam", c);
    s.open(owner, owner);
    // Gives the drawer time to take a new width, have it laid out and be revealed.
    for (int i = 0; i < 5; ++i) s.update();
    const ecs::Entity drawer = s.get<AnchoredMenuParts>(owner).layers[0];
    const auto width = s.get<world::ui_layout::flow::UiFlow>(drawer).width;
    // The kind is checked first because a value means something else under a percent length.
    EXPECT_EQ(width.kind, world::ui_layout::flow::FlowLength::px(0).kind);
    EXPECT_NEAR(width.value, extra <= 0.5F ? menu_width : menu_width + extra, 1e-3F);
    EXPECT_TRUE(s.shown(s.get<AnchoredMenuParts>(owner).root)) << "revealed once the width is laid out";
  }
}

}  // namespace
}  // namespace vorla_framework::widgets::overlay

namespace vorla_framework::widgets::overlay {
namespace {

// Enter on a focused trigger opens its menu; the same key press does not
// also pick the first row of the menu it opened.
TEST(Dropdown, TheKeyThatOpensTheMenuDoesNotPickInIt) {
  DropdownScene s;
  const ecs::Entity owner = s.dropdown(three(), "scr");
  // Sets the focus directly, so that Enter reaches the trigger as a key press and not as a
  // ready-made activation event.
  s.world().resource_mut<sp::InputFocus>()->set(owner, sp::focus_cause::NAVIGATION);
  s.key(KeyCode::Enter);
  s.update();
  EXPECT_TRUE(s.get<AnchoredMenuState>(owner).open);
  EXPECT_TRUE(s.picks().empty());
  // A fresh press does pick. "scr" is the checked row, but the highlight does not start there, so
  // one Down reaches row 0, "cam".
  s.key(KeyCode::ArrowDown);
  s.key(KeyCode::Enter);
  EXPECT_EQ(s.picks(), (std::vector<std::pair<ecs::Entity, std::string>>{{s.value_entity, "cam"}}));
  EXPECT_FALSE(s.get<AnchoredMenuState>(owner).open);
}

}  // namespace
}  // namespace vorla_framework::widgets::overlay

namespace vorla_framework::widgets::overlay {
namespace {

// The arrows move an open menu's highlight, not the focus behind it (the
// focus module's side of this is in its keyboard tests).
TEST(Dropdown, ArrowsBelongToTheOpenMenuNotToTheFocusBehindIt) {
  // Both plugins are needed here: without directional navigation the arrows could not move the
  // focus at all, and the last check would prove nothing.
  DropdownScene s([](ecs::App& app) {
    app.add_plugins(sp::DirectionalNavigationPlugin{}).add_plugins(focus::FocusPlugin{});
  });
  const ecs::Entity focused = s.add_trigger("Focused");
  const ecs::Entity owner = s.dropdown(three(), "cam");
  s.world().resource_mut<sp::InputFocus>()->set(focused, sp::focus_cause::NAVIGATION);
  // Opens the dropdown while the other trigger keeps the focus, so one arrow press could act on
  // either of them.
  s.open(owner, owner);
  s.update();
  s.update();
  s.key(KeyCode::ArrowDown);
  s.update();
  EXPECT_EQ(s.get<AnchoredMenuState>(owner).highlighted->index, 0u);
  EXPECT_EQ(s.world().resource<sp::InputFocus>().focus, focused);
}

}  // namespace
}  // namespace vorla_framework::widgets::overlay

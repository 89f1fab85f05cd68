// Anchored menus in a headless scene: the built tree, the two-pass reveal
// with its wake, keyboard navigation with type-ahead, pointer presses and
// releases, the barrier, Escape, and stacking over other modals.

#include <gtest/gtest.h>

#include "base/testing/expect_panic.hpp"
#include "ecs/app/app.hpp"
#include "ecs/std_plugins/name.hpp"
#include "menu_scene.hpp"
#include "vorla_framework/world/paint/paint.hpp"

namespace vorla_framework::widgets::menu {
namespace {

using namespace testing;
using sp::KeyCode;

// Root rows: 0 Camera, 1 Cable (disabled), 2 Capture, 3 More (submenu),
// 4 Zoom (submenu); a title before Capture and a rule before Zoom.
std::vector<MenuItem> device_items() {
  // Inside More, Alpha is row 0 and Deep is row 1, since each layer counts its own rows. The three
  // submenus and the root give four layers.
  return {entry("Camera"),
          entry("Cable", false),
          title("Devices"),
          entry("Capture"),
          submenu("More", {entry("Alpha"), submenu("Deep", {entry("x")})}),
          rule(),
          submenu("Zoom", {entry("z")})};
}

// The initial row is used twice: as the definition's own initial row and as the row given to the
// automatic presentation. The check column is on, so rows have a check mark part to test even when
// nothing is selected.
MenuDefinition definition(ecs::Entity trigger, std::vector<MenuItem> items, std::optional<uint32_t> initial = {}) {
  MenuDefinition d;
  d.trigger = trigger;
  d.items = std::move(items);
  d.initial_row = initial;
  d.check_column = true;
  d.presentation = PresentAutomatic{initial};
  return d;
}

// The button is both owner and trigger here, with a single definition at index 0 and no menu bar.
struct OpenMenu : MenuScene {
  ecs::Entity owner;
  OpenMenu(std::vector<MenuItem> items = device_items(), std::optional<uint32_t> initial = {}) {
    owner = add_trigger("Devices");
    world().insert(owner, AnchoredMenuTrigger{owner, 0, false});
    world().init_resource<sp::InputFocus>();
    build_menu(owner, {definition(owner, std::move(items), initial)});
  }
  ecs::Entity root_layer() { return parts(owner).layers.at(0); }
  // Only the row index is returned and the layer is dropped. Tests that move between layers
  // compare the full MenuRowKey from the state instead.
  std::optional<uint32_t> highlighted() {
    const auto& h = state(owner).highlighted;
    return h ? std::optional<uint32_t>(h->index) : std::nullopt;
  }
  // The first update places the menu while it is still hidden, and the second reveals it. With
  // only one, the menu root would not be visible yet.
  void open_now() {
    open(owner, owner);
    update();
    update();
  }
};

TEST(AnchoredMenuBuild, LayersDepthFirstWithPathsAndRowIndices) {
  OpenMenu m(device_items(), 2u);
  const AnchoredMenuParts parts = m.parts(m.owner);
  ASSERT_EQ(parts.layers.size(), 4u) << "root, More, Deep, Zoom";
  const ecs::Entity root = parts.layers[0], more = parts.layers[1], deep = parts.layers[2], zoom = parts.layers[3];
  EXPECT_TRUE(m.get<AnchoredMenuLayer>(root).path.empty());
  // A path lists the rows to go through from the root to reach a layer. Deep is reached by row 3
  // of the root and then row 1 of More, so it has two keys. Zoom hangs directly off the root, so
  // its path starts over with one.
  EXPECT_EQ(m.get<AnchoredMenuLayer>(more).path, (std::vector<MenuRowKey>{{root, 3}}));
  EXPECT_EQ(m.get<AnchoredMenuLayer>(deep).path, (std::vector<MenuRowKey>{{root, 3}, {more, 1}}));
  EXPECT_EQ(m.get<AnchoredMenuLayer>(zoom).path, (std::vector<MenuRowKey>{{root, 4}}));
  EXPECT_EQ(m.get<AnchoredMenuRoot>(root).trigger, m.owner);
  EXPECT_EQ(m.get<AnchoredMenuLayerView>(more).parent_row, (MenuRowKey{root, 3}));
  EXPECT_EQ(m.get<AnchoredMenuSubmenuView>(m.row(root, 4)).layer, zoom);
  // The title does not take a row index: Capture is row 2.
  EXPECT_EQ(m.get<world::button::WorldButton>(m.row(root, 2)).label, "Capture");
  // The initial row 2 comes back as a full key with the root layer, because an index alone would
  // be ambiguous between layers.
  EXPECT_EQ(m.get<AnchoredMenuProjectionConfig>(m.owner).selected_row, (MenuRowKey{root, 2}));
  EXPECT_EQ(m.get<AnchoredMenuProjectionConfig>(m.owner).placement, PLACE_AUTOMATIC);
  // Only the selected row's check mark shows; everything starts hidden.
  for (uint32_t i : {0u, 1u, 2u, 3u}) {
    const auto check = m.get<AnchoredMenuRowParts>(m.row(root, i)).check;
    ASSERT_TRUE(check);
    EXPECT_EQ(m.shown(*check), i == 2) << i;
  }
  EXPECT_FALSE(m.shown(parts.root));
  EXPECT_FALSE(m.shown(root));
  EXPECT_FALSE(m.state(m.owner).open);
  EXPECT_EQ(m.get<sp::Name>(parts.root).as_str(), "vorla_anchored_menu");
  EXPECT_EQ(m.get<sp::Name>(root).as_str(), "vorla_anchored_menu_layer");
  EXPECT_FALSE(m.world().get<DropdownMenuLayer>(root));
}

TEST(AnchoredMenuBuild, DropdownLookMarksOnlyTheRootLayer) {
  MenuScene s;
  const ecs::Entity owner = s.add_trigger("Pick");
  MenuDefinition d = definition(owner, {entry("a"), submenu("b", {entry("c")})});
  d.dropdown_look = true;
  // This replaces the automatic presentation that definition() filled in.
  d.presentation = PresentDropdown{};
  s.build_menu(owner, {d});
  const std::vector<ecs::Entity> layers = s.parts(owner).layers;
  EXPECT_TRUE(s.world().get<DropdownMenuLayer>(layers[0]));
  EXPECT_FALSE(s.world().get<DropdownMenuLayer>(layers[1]));
  EXPECT_EQ(s.get<sp::Name>(layers[0]).as_str(), "vorla_dropdown_drawer");
  EXPECT_EQ(s.get<AnchoredMenuProjectionConfig>(owner).placement, PLACE_DROPDOWN);
  // No gap between a drawer's rows; the menu look keeps the theme's gap.
  using world::ui_layout::flow::FlowLength;
  using world::ui_layout::flow::UiFlow;
  EXPECT_EQ(s.get<UiFlow>(s.get<AnchoredMenuLayerView>(layers[0]).rows).row_gap, FlowLength::px(0));
  EXPECT_EQ(s.get<UiFlow>(s.get<AnchoredMenuLayerView>(layers[1]).rows).row_gap, FlowLength::px(0))
      << "a submenu of a dropdown-look definition is drawn in that look too";
}

TEST(AnchoredMenuBuild, MisuseStops) {
  MenuScene s;
  const ecs::Entity owner = s.add_trigger("x");
  QUON_EXPECT_PANIC(s.build_menu(owner, {}), "an anchored menu owner requires a definition");
  // The selection starts on row 2 of three. select returns whether anything changed, so 2 gives
  // false and 0 gives true. An index of 3 is past the last row and stops the program rather than
  // returning false.
  PopupSelection p{2u, {"0", "1", "2"}};
  EXPECT_FALSE(p.select(2)) << "already selected";
  EXPECT_TRUE(p.select(0));
  EXPECT_EQ(p.selected, 0u);
  QUON_EXPECT_PANIC(p.select(3), "pop-up row index is out of bounds");

  // The view's layers against the plan of root, A, A1, B.
  const std::vector<PlannedLayer> plan = plan_layers({submenu("A", {submenu("A1", {entry("x")})}), submenu("B", {})});
  // B has no items but still gets a layer, which is why the plan has four entries.
  ASSERT_EQ(plan.size(), 4u);
  const ecs::Entity r = s.world().spawn(), a = s.world().spawn(), a1 = s.world().spawn(), b = s.world().spawn();
  struct Row {
    const char* name;
    std::vector<ecs::Entity> layers;
    ecs::Entity root;
    bool stops;
  };
  // The check covers both the count and the first entity. {a, r, a1, b} has the right count of
  // four and stops only because its first layer is not the root.
  const Row rows[] = {
      {"one layer for each planned layer, the root first", {r, a, a1, b}, r, false},
      {"a submenu layer missing", {r, a, a1}, r, true},
      {"one layer too many", {r, a, a1, b, b}, r, true},
      {"the root layer not first", {a, r, a1, b}, r, true},
      {"no layers at all", {}, r, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    if (row.stops) {
      QUON_EXPECT_PANIC(check_layer_traversal(plan, row.layers, row.root),
                        "menu view and retained layer plan must have identical traversal");
    } else {
      check_layer_traversal(plan, row.layers, row.root);
    }
  }
  // Equal counts of nothing still stop: there is no root layer to compare.
  QUON_EXPECT_PANIC(check_layer_traversal({}, std::vector<ecs::Entity>{}, r),
                    "menu view and retained layer plan must have identical traversal");
}

TEST(AnchoredMenuBuild, FinishChecksInOrder) {
  // finish is called directly on a temporary plugin, so the requirement checks run without
  // starting an app.
  ecs::App bare;
  QUON_EXPECT_PANIC(AnchoredMenuPlugin{}.finish(bare), "AnchoredMenuPlugin requires CorePlugin");
  world::testing::SceneApp core(false);
  QUON_EXPECT_PANIC(AnchoredMenuPlugin{}.finish(core.app), "AnchoredMenuPlugin requires ModalPlugin");
  // Each step adds just what the previous message asked for, along with input or paint plugins, so
  // the next check in the order becomes the first to fail. Changing the order of the checks in
  // finish changes which message appears here.
  core.app.add_plugins(sp::InputPlugin{}).add_plugins(plugin::modal::ModalPlugin{});
  QUON_EXPECT_PANIC(AnchoredMenuPlugin{}.finish(core.app), "AnchoredMenuPlugin requires WorldButtonPlugin");
  core.app.add_plugins(world::paint::PaintPlugin{}).add_plugins(world::button::WorldButtonPlugin{});
  QUON_EXPECT_PANIC(AnchoredMenuPlugin{}.finish(core.app), "AnchoredMenuPlugin requires OverlayLayoutPlugin");
  core.app.add_plugins(world::overlay::OverlayLayoutPlugin{});
  QUON_EXPECT_PANIC(AnchoredMenuPlugin{}.finish(core.app), "AnchoredMenuPlugin requires ThemePlugin");
}

TEST(AnchoredMenuReveal, OpensHiddenShowsOnePassLaterWithOneWake) {
  OpenMenu m;
  const AnchoredMenuParts parts = m.parts(m.owner);
  // No wake is registered before the menu opens, so one seen later must come from the opening.
  EXPECT_FALSE(m.waking<PendingMenuReveal>());
  m.open(m.owner, m.owner);
  EXPECT_TRUE(m.state(m.owner).open);
  // The owner joins the modal stack as soon as the open event is handled, before any update.
  EXPECT_EQ(m.world().resource<plugin::modal::ModalStack>().entries, std::vector<ecs::Entity>{m.owner});
  m.update();
  EXPECT_FALSE(m.shown(parts.root)) << "placed, still hidden";
  EXPECT_TRUE(m.shown(parts.layers[0])) << "the root layer shows under the hidden root";
  EXPECT_FALSE(m.shown(parts.layers[1])) << "closed submenus stay hidden";
  EXPECT_TRUE(m.world().get<PendingMenuPreparation>(m.owner));
  // The wait must exist before the next line reads its interval through the pointer.
  ASSERT_TRUE(m.waking<PendingMenuReveal>());
  // An interval of one nanosecond asks for another pass at once. Without it, an event loop that
  // sleeps until input arrives could leave the placed menu hidden.
  EXPECT_EQ(m.pacer().get<PendingMenuReveal>()->interval, event_loop_bridge::config::WaitDuration::from_nanos(1));
  m.update();
  EXPECT_TRUE(m.shown(parts.root));
  EXPECT_FALSE(m.world().get<PendingMenuPreparation>(m.owner));
  EXPECT_FALSE(m.waking<PendingMenuReveal>());
  // A menu at the bottom of the modal stack has depth 80.
  EXPECT_EQ(m.get<world::ui_layout::UiDepth>(parts.root).value, 80.0F);

  // An open, resting menu writes nothing.
  const ecs::Tick state_at = m.changed_at<AnchoredMenuState>(m.owner);
  const ecs::Tick root_at = m.changed_at<sp::Visibility>(parts.root);
  const ecs::Tick layer_at = m.changed_at<sp::Transform>(parts.layers[0]);
  m.update();
  m.update();
  EXPECT_EQ(m.changed_at<AnchoredMenuState>(m.owner), state_at);
  EXPECT_EQ(m.changed_at<sp::Visibility>(parts.root), root_at);
  EXPECT_EQ(m.changed_at<sp::Transform>(parts.layers[0]), layer_at);
  EXPECT_FALSE(m.waking<PendingMenuReveal>());

  // Opening an open menu leaves the stack as it is.
  m.open(m.owner, m.owner);
  EXPECT_EQ(m.world().resource<plugin::modal::ModalStack>().entries.size(), 1u);
  m.world().trigger(CloseAnchoredMenu::on(m.owner));
  // The second close finds the menu already closed and has to leave everything as it is.
  m.world().trigger(CloseAnchoredMenu::on(m.owner));
  m.world().flush();
  // The stack is empty right after the flush, while the entities keep their old visibility until
  // the next update.
  EXPECT_TRUE(m.world().resource<plugin::modal::ModalStack>().entries.empty());
  m.update();
  EXPECT_FALSE(m.shown(parts.root));
  EXPECT_FALSE(m.shown(parts.layers[0]));
}

TEST(AnchoredMenuReveal, PlacesTheRootLayerBesideItsTrigger) {
  OpenMenu m;
  m.open_now();
  // The overlay, the dimension and the transform are what surface_frame reads through its queries.
  // Testing them one by one shows which is absent before the frame itself is tested.
  const auto& overlay = m.world().get<world::overlay::SurfaceOverlay>(m.parts(m.owner).root);
  ASSERT_TRUE(overlay) << "the menu root is attached to the surface";
  EXPECT_EQ(overlay->surface, m.surface);
  ASSERT_TRUE(m.world().get<world::ui_layout::Dimension>(m.surface));
  ASSERT_TRUE(m.world().get<sp::GlobalTransform>(m.surface));
  const auto frame = surface_frame(m.parts(m.owner).root, m.world().query<const world::overlay::SurfaceOverlay&>(),
                                   m.world().query<const world::surface::Surface&>(),
                                   m.world().query<const world::ui_layout::Dimension&, const sp::GlobalTransform&>());
  ASSERT_TRUE(frame);
  auto rect = [&](ecs::Entity e) {
    return project_node_rect(m.get<world::ui_layout::Dimension>(e), m.get<sp::GlobalTransform>(e), *frame).value();
  };
  const MenuRect anchor = rect(m.owner);
  const MenuRect layer = rect(m.parts(m.owner).layers[0]);
  // 20 and 40 are the column's paddings in MenuScene. Checking the anchor against them first
  // proves the projection itself, so a later mismatch points to the placement.
  EXPECT_NEAR(anchor.left, 20.0F, 0.01F);
  EXPECT_NEAR(anchor.top, 40.0F, 0.01F);
  // Automatic: the trigger is near the left edge, there is room below.
  EXPECT_NEAR(layer.left, anchor.left, 0.01F);
  // The 4 is the gap between the anchor and the menu.
  EXPECT_NEAR(layer.top, anchor.bottom + 4.0F, 0.01F);
}

TEST(AnchoredMenuKeys, ArrowsHomeEndWrapAndSkipDisabledRows) {
  OpenMenu m;
  m.open_now();
  // The enabled rows are 0, 2, 3 and 4, so the last one is 4. The next ArrowDown wraps to 0, and
  // the one after it passes over row 1 and lands on 2.
  m.key(KeyCode::ArrowUp);
  EXPECT_EQ(m.highlighted(), 4u) << "nothing highlighted: ArrowUp takes the last enabled row";
  m.key(KeyCode::ArrowDown);
  EXPECT_EQ(m.highlighted(), 0u) << "wraps to the first";
  m.key(KeyCode::ArrowDown);
  EXPECT_EQ(m.highlighted(), 2u) << "the disabled row is skipped";
  m.key(KeyCode::End);
  EXPECT_EQ(m.highlighted(), 4u);
  // Home and ArrowDown in one update: Home wins.
  sp::KeyboardInput k;
  k.state = sp::ButtonState::Pressed;
  // Both messages are written before a single update, so the menu reads them in the same pass. The
  // key helper would run an update between them.
  for (KeyCode c : {KeyCode::ArrowDown, KeyCode::Home}) {
    k.key_code = c;
    m.world().resource<ecs::Messages<sp::KeyboardInput>>().write(k);
  }
  m.update();
  EXPECT_EQ(m.highlighted(), 0u);
  // The highlighted row shows hovered.
  m.update();
  EXPECT_TRUE(m.get<world::interaction::InteractionState>(m.row(m.root_layer(), 0)).hovered);
}

TEST(AnchoredMenuKeys, EnterActivatesTheFirstEnabledRowAndCloses) {
  OpenMenu m({entry("off", false), entry("on"), entry("other")});
  m.open_now();
  // Nothing is highlighted, so Enter falls to the first enabled row. The reported index is 1 and
  // not 0, because disabled rows count too.
  m.key(KeyCode::Enter);
  EXPECT_EQ(m.selections(), (std::vector<std::pair<ecs::Entity, size_t>>{{m.owner, 1}}));
  EXPECT_FALSE(m.state(m.owner).open);
  EXPECT_TRUE(m.world().resource<plugin::modal::ModalStack>().entries.empty());
}

TEST(AnchoredMenuKeys, SubmenusOpenForwardAndCloseBackMirroredInRightToLeft) {
  for (const bool rtl : {false, true}) {
    SCOPED_TRACE(rtl ? "right-to-left" : "left-to-right");
    OpenMenu m;
    // The menu was built left-to-right and the direction changes afterwards. The arrows therefore
    // have to follow the Directionality resource and not the flag given at build time.
    if (rtl) m.world().insert_resource(direction::Directionality{direction::LayoutDirection::RightToLeft});
    m.open_now();
    const KeyCode forward = rtl ? KeyCode::ArrowLeft : KeyCode::ArrowRight;
    const KeyCode back = rtl ? KeyCode::ArrowRight : KeyCode::ArrowLeft;
    // End goes to Zoom, row 4, and ArrowUp then steps back to row 3.
    m.key(KeyCode::End);
    m.key(KeyCode::ArrowUp);  // More
    // The key changes the path in its own update; the extra update after it lets the layer's
    // visibility catch up.
    m.key(forward);
    m.update();
    const ecs::Entity more = m.parts(m.owner).layers[1];
    ASSERT_EQ(m.state(m.owner).path, (std::vector<MenuRowKey>{{m.root_layer(), 3}}));
    EXPECT_TRUE(m.shown(more));
    m.key(KeyCode::ArrowDown);
    // Landing on row 0 shows that the forward arrow opened the submenu without highlighting Alpha.
    // Had it done so, ArrowDown would have gone on to Deep, row 1.
    EXPECT_EQ(m.state(m.owner).highlighted, (MenuRowKey{more, 0}));
    m.key(back);
    m.update();
    EXPECT_TRUE(m.state(m.owner).path.empty());
    EXPECT_EQ(m.state(m.owner).highlighted, (MenuRowKey{m.root_layer(), 3})) << "the row that opened it";
    EXPECT_FALSE(m.shown(more));
    // The path is already empty here, so the back arrow has nothing left to close and must not
    // close the menu itself.
    m.key(back);
    EXPECT_TRUE(m.state(m.owner).open) << "a plain trigger has no bar to step through";
  }
}

TEST(AnchoredMenuKeys, TypeAheadOnTheEngineClock) {
  OpenMenu m({entry("Alpha"), entry("Camera"), entry("Cable"), entry("Capture")});
  m.open_now();
  // The typed text grows from "c" to "ca" to "cap". "c" finds Camera at row 1, and "cap" matches
  // only Capture at row 3. The 400 ms step is under the one-second limit, so the text is kept.
  m.key(KeyCode::KeyC);
  EXPECT_EQ(m.highlighted(), 1u);
  m.step(400);
  m.key(KeyCode::KeyA);
  m.key(KeyCode::KeyP);
  EXPECT_EQ(m.highlighted(), 3u) << "\"cap\" within a second of each key";
  EXPECT_EQ(m.state(m.owner).type_ahead, "cap");
  // After a gap of a full second the old text is dropped. Otherwise the next key would make
  // "capa", which matches no row.
  m.step(1000);
  m.key(KeyCode::KeyA);
  EXPECT_EQ(m.highlighted(), 0u) << "a second later \"a\" searches alone";
  m.key(KeyCode::KeyZ);
  EXPECT_EQ(m.highlighted(), 0u) << "no match keeps the highlight";
  // A letter without a match still joins the text, although the highlight stays.
  EXPECT_EQ(m.state(m.owner).type_ahead, "az");
}

TEST(AnchoredMenuKeys, OpeningAnOpenMenuStartsItOverInPlace) {
  OpenMenu m({entry("Alpha"), submenu("More", {entry("Camera"), entry("Cable")})});
  m.open_now();
  const ecs::Entity more = m.parts(m.owner).layers[1];
  // End highlights More, the last root row, and ArrowRight opens it. The typed "c" then searches
  // the open submenu and finds Camera, its row 0.
  m.key(KeyCode::End);
  m.key(KeyCode::ArrowRight);
  m.key(KeyCode::KeyC);
  m.update();
  ASSERT_EQ(m.state(m.owner).path, (std::vector<MenuRowKey>{{m.root_layer(), 1}}));
  ASSERT_EQ(m.state(m.owner).highlighted, (MenuRowKey{more, 0}));
  ASSERT_EQ(m.state(m.owner).type_ahead, "c");
  ASSERT_TRUE(m.shown(more));
  // Hovering and pressing fill the remaining short-lived fields. Path, highlight, hover, press and
  // type-ahead are then all set before the reopening, so finding them empty afterwards means
  // something.
  m.pointer<sp::Over>(m.row(more, 1));
  m.pointer<sp::Press>(m.row(more, 1));
  ASSERT_TRUE(m.state(m.owner).pressed_row);
  // A dialog above the menu stays above it.
  const ecs::Entity dialog = m.world().spawn();
  // Pushing the dialog last puts it on top. Had the reopening removed the menu and pushed it
  // again, the order would come out as dialog, owner.
  m.world().resource_mut<plugin::modal::ModalStack>()->push(dialog);

  m.open(m.owner, m.owner);
  const AnchoredMenuState& s = m.state(m.owner);
  EXPECT_TRUE(s.open);
  EXPECT_TRUE(s.path.empty()) << "its submenus close";
  EXPECT_FALSE(s.highlighted);
  EXPECT_FALSE(s.hovered);
  EXPECT_FALSE(s.pressed_row);
  EXPECT_TRUE(s.type_ahead.empty());
  EXPECT_FALSE(s.type_ahead_at);
  EXPECT_EQ(m.world().resource<plugin::modal::ModalStack>().entries, (std::vector<ecs::Entity>{m.owner, dialog}))
      << "the menu keeps its place in the stack";
  m.update();
  EXPECT_FALSE(m.shown(more));
  EXPECT_TRUE(m.shown(m.root_layer()));
  // Once the dialog is gone, the keys act on the root layer again.
  m.world().resource_mut<plugin::modal::ModalStack>()->remove(dialog);
  // The highlight was cleared, so Enter takes the first enabled root row, Alpha at index 0.
  m.key(KeyCode::Enter);
  EXPECT_EQ(m.selections(), (std::vector<std::pair<ecs::Entity, size_t>>{{m.owner, 0}}));
}

TEST(AnchoredMenuKeys, OnlyTheTopModalReceivesKeys) {
  OpenMenu m;
  m.open_now();
  const ecs::Entity dialog = m.world().spawn();
  // The menu is still open and visible, but the entry above it now owns the keyboard.
  m.world().resource_mut<plugin::modal::ModalStack>()->push(dialog);
  m.key(KeyCode::ArrowDown);
  EXPECT_EQ(m.highlighted(), std::nullopt);
  // Stacked above another modal, the menu's root goes 4 deeper per level.
  m.world().trigger(CloseAnchoredMenu::on(m.owner));
  // Closing took the owner off the stack while the dialog stayed, so this opening pushes the owner
  // above it. That is one level up: 80 + 4 = 84, and the menu hears keys again.
  m.open(m.owner, m.owner);
  m.update();
  EXPECT_EQ(m.get<world::ui_layout::UiDepth>(m.parts(m.owner).root).value, 84.0F);
  m.key(KeyCode::ArrowDown);
  EXPECT_EQ(m.highlighted(), 0u);
}

TEST(AnchoredMenuKeys, EscapeClosesTheMenuAndKeepsTheFocus) {
  OpenMenu m;
  // The focus is set before the menu opens, so this covers both opening and closing: neither may
  // move it.
  m.world().resource_mut<sp::InputFocus>()->focus = m.owner;
  m.open_now();
  m.key(KeyCode::Escape);
  m.update();
  EXPECT_FALSE(m.state(m.owner).open);
  EXPECT_FALSE(m.shown(m.parts(m.owner).root));
  EXPECT_EQ(m.world().resource<sp::InputFocus>().focus, m.owner);
}

// Focus leaves the arrows to an open menu through the grab on its owner;
// the grab outlives a reopen and goes with the close.
TEST(AnchoredMenuKeys, AnOpenMenuGrabsTheArrowsUntilItCloses) {
  OpenMenu m;
  EXPECT_FALSE(m.world().get<focus::KeyGrab>(m.owner));
  m.open_now();
  const std::vector<KeyCode> arrows{KeyCode::ArrowUp, KeyCode::ArrowDown, KeyCode::ArrowLeft, KeyCode::ArrowRight};
  ASSERT_TRUE(m.world().get<focus::KeyGrab>(m.owner));
  // The grabbed keys are compared as a list, so their order counts as well.
  EXPECT_EQ(m.world().get<focus::KeyGrab>(m.owner)->keys, arrows);
  // Opening again passes through the same reset as in the reopening test, and the grab must not be
  // lost on the way.
  m.open(m.owner, m.owner);
  m.update();
  EXPECT_TRUE(m.world().get<focus::KeyGrab>(m.owner));
  m.key(KeyCode::Escape);
  m.update();
  EXPECT_FALSE(m.state(m.owner).open);
  EXPECT_FALSE(m.world().get<focus::KeyGrab>(m.owner));
}

TEST(AnchoredMenuPointer, TheOpeningPressNeverActivatesARow) {
  OpenMenu m;
  // A press on the trigger opens the menu and is remembered in press_origin. Until it is released,
  // it is treated as the opening press and not as a press on a row.
  m.pointer<sp::Press>(m.owner);
  EXPECT_TRUE(m.state(m.owner).open);
  EXPECT_TRUE(m.state(m.owner).press_origin);
  m.update();
  m.update();
  // Drag onto a row and release there: nothing.
  const ecs::Entity camera = m.row(m.root_layer(), 0);
  // The highlight follows the pointer even while the opening press is held.
  m.pointer<sp::Over>(camera);
  EXPECT_EQ(m.highlighted(), 0u);
  // This release ends the opening press and clears press_origin, which lets the next press and
  // release count as a click.
  m.pointer<sp::Release>(camera);
  EXPECT_TRUE(m.selections().empty());
  EXPECT_FALSE(m.state(m.owner).press_origin);
  EXPECT_TRUE(m.state(m.owner).open);
  // A click on the row then activates it.
  m.pointer<sp::Press>(camera);
  m.pointer<sp::Release>(camera);
  EXPECT_EQ(m.selections(), (std::vector<std::pair<ecs::Entity, size_t>>{{m.owner, 0}}));
  EXPECT_FALSE(m.state(m.owner).open);
}

TEST(AnchoredMenuPointer, PressAndReleaseMustMeetOnOneRowWithOnePointer) {
  OpenMenu m;
  m.open_now();
  const ecs::Entity camera = m.row(m.root_layer(), 0), capture = m.row(m.root_layer(), 2);
  // The release on another row selects nothing and also clears pressed_row, so no later release
  // can complete the old press.
  m.pointer<sp::Press>(camera);
  m.pointer<sp::Release>(capture);
  EXPECT_TRUE(m.selections().empty());
  EXPECT_FALSE(m.state(m.owner).pressed_row);
  // A cancelled press activates nothing on release.
  m.pointer<sp::Press>(camera);
  // Cancel makes the menu forget the press, so the release after it has no press to pair with.
  m.pointer<sp::Cancel>(camera);
  m.pointer<sp::Release>(camera);
  EXPECT_TRUE(m.selections().empty());
  // A touch on a row while the mouse's opening press is still held.
  m.world().trigger(CloseAnchoredMenu::on(m.owner));
  // The mouse's press opens the menu and is never released in this test. The touch has its own
  // pointer id, so its press and release on Capture still form a full click.
  m.pointer<sp::Press>(m.owner);
  m.update();
  const sp::PointerId touch = sp::PointerId::touch(7);
  m.pointer<sp::Press>(capture, touch);
  m.pointer<sp::Release>(capture, touch);
  EXPECT_EQ(m.selections(), (std::vector<std::pair<ecs::Entity, size_t>>{{m.owner, 2}}));
  // A disabled row neither highlights nor activates.
  m.open(m.owner, m.owner);
  const ecs::Entity cable = m.row(m.root_layer(), 1);
  // Hover, press and release go to the row directly, so the menu itself has to turn them down.
  m.pointer<sp::Over>(cable);
  m.pointer<sp::Press>(cable);
  m.pointer<sp::Release>(cable);
  EXPECT_EQ(m.highlighted(), std::nullopt);
  EXPECT_TRUE(m.selections().empty());
}

TEST(AnchoredMenuPointer, HoverOpensSubmenusAndAShallowerRowClosesThem) {
  OpenMenu m;
  m.open_now();
  const ecs::Entity more_row = m.row(m.root_layer(), 3);
  // Hovering opens the submenu during the event, with no delay and no update in between.
  m.pointer<sp::Over>(more_row);
  ASSERT_EQ(m.state(m.owner).path.size(), 1u);
  const ecs::Entity more = m.parts(m.owner).layers[1];
  // A hovered row sets the path for its own depth: Deep adds a second key to the one for More.
  // Going back to Camera, a root row without a submenu, cuts the path to nothing.
  m.pointer<sp::Over>(m.row(more, 1));  // Deep
  EXPECT_EQ(m.state(m.owner).path.size(), 2u);
  m.pointer<sp::Over>(m.row(m.root_layer(), 0));
  EXPECT_TRUE(m.state(m.owner).path.empty());
  EXPECT_EQ(m.highlighted(), 0u);
  // Only hovered is cleared when the pointer leaves. The arrow keys can then go on from the row
  // last pointed at.
  m.pointer<sp::Out>(m.row(m.root_layer(), 0));
  EXPECT_FALSE(m.state(m.owner).hovered);
  EXPECT_EQ(m.highlighted(), 0u) << "leaving keeps the highlight";
}

TEST(AnchoredMenuPointer, ABarrierClickCloses) {
  OpenMenu m;
  m.open_now();
  sp::Click c;
  c.target = m.parts(m.owner).barrier;
  m.world().trigger(c);
  m.world().flush();
  EXPECT_FALSE(m.state(m.owner).open);
  // A click that only bubbles through the barrier does not close.
  m.open_now();
  // The click travels up from the child to its parent, the barrier. The menu has to compare the
  // original target with the barrier, or content inside it would close the menu when clicked.
  const ecs::Entity child = m.world().spawn(ecs::ChildOf(m.parts(m.owner).barrier));
  c.target = child;
  m.world().trigger(c);
  m.world().flush();
  EXPECT_TRUE(m.state(m.owner).open);
}

}  // namespace
}  // namespace vorla_framework::widgets::menu

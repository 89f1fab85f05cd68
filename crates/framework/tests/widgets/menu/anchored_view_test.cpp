// The menu's drawn parts and their projection: row paddings and colours,
// chevrons, indicators, menu bars, and a selected row lined up with its
// anchor.

#include <gtest/gtest.h>

#include "menu_scene.hpp"
#include "vorla_framework/widgets/icon/icon.hpp"
#include "vorla_framework/world/panel/panel.hpp"
#include "vorla_framework/world/text/label.hpp"
#include "vorla_framework/world/text/text3d.hpp"

namespace vorla_framework::widgets::menu {
namespace {

using namespace testing;
using sp::KeyCode;
using world::ui_layout::flow::FlowLength;
using world::ui_layout::flow::UiFlow;

// The item is taken by value, edited and handed back, so calls can sit inside an item list.
// std::get throws if the item holds anything but a MenuEntry, such as a submenu.
MenuItem with(MenuItem item, auto&& edit) {
  edit(std::get<MenuEntry>(item.value));
  return item;
}

TEST(AnchoredMenuView, RowsPaddingsColoursChevronsAndIndicators) {
  MenuScene s;
  const ecs::Entity owner = s.add_trigger("Menu");
  // The indicator is an entity of its own, and row 4 refers to it only by id. Its state can
  // therefore change later without rebuilding the menu.
  const ecs::Entity indicator = s.world().spawn(MenuIndicatorState{false});
  MenuDefinition d;
  d.trigger = owner;
  d.items = {
      entry("Plain"),
      with(entry("Sup"), [](MenuEntry& e) { e.supporting_text = "more"; }),
      with(entry("Off", false), [](MenuEntry& e) { e.alternate_tone = true; }),
      with(entry("Alt"), [](MenuEntry& e) { e.alternate_tone = true; }),
      with(entry("Flagged"), [&](MenuEntry& e) {
        e.trailing_icon = 0xE876;
        e.indicator = indicator;
      }),
      with(entry("Always"), [](MenuEntry& e) { e.trailing_icon = 0xE876; }),
      submenu("Sub", {entry("x")}),
  };
  s.build_menu(owner, {d}, true);
  const ecs::Entity layer = s.parts(owner).layers[0];
  // Expected colours are read from the scene's theme, so a change of theme values does not break
  // the comparisons.
  const MenuLook look = menu_look(s.theme());
  auto part = [&](uint32_t i) { return s.get<AnchoredMenuRowParts>(s.row(layer, i)); };
  auto label_colour = [&](uint32_t i) { return s.get<world::text::Text3dStyle>(part(i).label).color; };

  EXPECT_EQ(s.get<UiFlow>(s.row(layer, 0)).padding_top, FlowLength::px(7));
  EXPECT_EQ(s.get<UiFlow>(s.row(layer, 1)).padding_top, FlowLength::px(5)) << "with supporting text";
  EXPECT_TRUE(part(1).supporting_label);
  // A disabled label keeps the look's disabled colour but takes an alpha of 0.28, set before the
  // conversion to linear colour. Row 2 also asks for the alternate tone, so this comparison
  // settles which of the two wins.
  theme::ThemeColor faded = look.disabled_text;
  faded.a = 0.28F;
  EXPECT_EQ(label_colour(2), world::panel::linear_color(faded)) << "disabled wins over the alternate tone";
  EXPECT_EQ(label_colour(3), world::panel::linear_color(look.alternate_text));
  EXPECT_EQ(label_colour(0), world::panel::linear_color(look.normal_text));
  EXPECT_TRUE(s.get<world::button::WorldButton>(s.row(layer, 2)).disabled);

  // Right-to-left: the submenu chevron points to the start side.
  const auto chevron = part(6).trailing;
  ASSERT_TRUE(chevron);
  EXPECT_EQ(s.get<world::text::LabelValue>(*chevron).text, icon::encode_utf8(CHEVRON_START));
  EXPECT_TRUE(s.world().get<AnchoredMenuSubmenuView>(s.row(layer, 6)));

  // An indicator decides whether its row's trailing icon shows.
  EXPECT_FALSE(s.shown(*part(4).trailing));
  EXPECT_TRUE(s.shown(*part(5).trailing));
  // The flag is written straight into the component, and the icon follows only in the next update.
  // Row 5 has the same icon but no indicator, so it has to stay visible through both changes.
  s.world().get_mut<MenuIndicatorState>(indicator)->on = true;
  s.update();
  EXPECT_TRUE(s.shown(*part(4).trailing));
  s.world().get_mut<MenuIndicatorState>(indicator)->on = false;
  s.update();
  EXPECT_FALSE(s.shown(*part(4).trailing));
  EXPECT_TRUE(s.shown(*part(5).trailing));
}

TEST(AnchoredMenuView, DisabledAndHiddenRowsDoNotTakeThePointer) {
  MenuScene s;
  const ecs::Entity owner = s.add_trigger("Menu");
  MenuDefinition d;
  d.trigger = owner;
  d.items = {entry("on"), entry("off", false)};
  s.build_menu(owner, {d});
  const ecs::Entity layer = s.parts(owner).layers[0];
  // The menu has to be open here, because a closed one disables its enabled rows too, as the end
  // of the test shows.
  s.open(owner, owner);
  s.update();
  EXPECT_FALSE(s.world().get<sp::InteractionDisabled>(s.row(layer, 0)));
  EXPECT_TRUE(s.world().get<sp::InteractionDisabled>(s.row(layer, 1)));
  s.world().trigger(CloseAnchoredMenu::on(owner));
  s.update();
  EXPECT_TRUE(s.world().get<sp::InteractionDisabled>(s.row(layer, 0))) << "closed: no row takes input";
}

// A menu bar is one owner with several definitions. The owner is a bare entity and not a button;
// both buttons point to it through AnchoredMenuTrigger, whose last field marks them as bar
// triggers.
struct BarMenu : MenuScene {
  ecs::Entity owner, file, edit;
  BarMenu() {
    owner = world().spawn();
    file = add_trigger("File", 80);
    edit = add_trigger("Edit", 80);
    world().insert(owner, ecs::ChildOf(column));
    // The numbers 0 and 1 index the definitions given to build_menu below, so they must keep the
    // order {a, b}.
    world().insert(file, AnchoredMenuTrigger{owner, 0, true});
    world().insert(edit, AnchoredMenuTrigger{owner, 1, true});
    MenuDefinition a, b;
    a.trigger = file;
    a.items = {entry("New"), entry("Open")};
    b.trigger = edit;
    b.items = {entry("Cut")};
    build_menu(owner, {a, b});
  }
  std::optional<uint32_t> active() { return state(owner).active_definition; }
};

TEST(AnchoredMenuBar, PressHoverAndArrowsSwitchDefinitionsAndWrap) {
  BarMenu m;
  const std::vector<ecs::Entity> layers = m.parts(m.owner).layers;
  ASSERT_EQ(layers.size(), 2u);
  // Pointer events are handled when triggered, so the active definition is known before any
  // update. The layers' visibility changes only in the update that follows.
  m.pointer<sp::Press>(m.file);
  EXPECT_EQ(m.active(), 0u);
  m.update();
  EXPECT_TRUE(m.shown(layers[0]));
  EXPECT_FALSE(m.shown(layers[1]));
  m.pointer<sp::Over>(m.edit);
  EXPECT_EQ(m.active(), 1u);
  // The trigger moves along with the definition, so the menu is anchored to the button now in use.
  EXPECT_EQ(m.state(m.owner).trigger, m.edit);
  m.update();
  EXPECT_FALSE(m.shown(layers[0]));
  EXPECT_TRUE(m.shown(layers[1]));
  m.key(KeyCode::ArrowRight);
  EXPECT_EQ(m.active(), 0u) << "forward from the last bar menu wraps to the first";
  m.key(KeyCode::ArrowLeft);
  EXPECT_EQ(m.active(), 1u) << "back from the first wraps to the last";
  // The stack holds the owner and not the triggers, so switching definitions three times still
  // leaves one entry.
  EXPECT_EQ(m.world().resource<plugin::modal::ModalStack>().entries, std::vector<ecs::Entity>{m.owner});
  // A press on the open definition's own trigger changes nothing.
  m.pointer<sp::Press>(m.edit);
  EXPECT_EQ(m.active(), 1u);
  EXPECT_TRUE(m.state(m.owner).open);
}

TEST(AnchoredMenuPlacement, TheSelectedRowLinesUpWithTheAnchor) {
  MenuScene s;
  // Lining up the third row pushes the menu's top above the anchor. The larger padding leaves room
  // for that, so the margin at the surface's top does not shift the result.
  s.world().get_mut<UiFlow>(s.column)->padding_top = FlowLength::px(300);
  const ecs::Entity owner = s.add_trigger("Pick");
  MenuDefinition d;
  d.trigger = owner;
  d.items = {entry("a"), entry("b"), entry("c")};
  d.presentation = PresentAutomatic{2u};
  s.build_menu(owner, {d});
  s.open(owner, owner);
  // Several updates let layout and placement settle before the rectangles are measured.
  for (int i = 0; i < 4; ++i) s.update();
  const auto frame = surface_frame(s.parts(owner).root, s.world().query<const world::overlay::SurfaceOverlay&>(),
                                   s.world().query<const world::surface::Surface&>(),
                                   s.world().query<const world::ui_layout::Dimension&, const sp::GlobalTransform&>());
  ASSERT_TRUE(frame);
  // Both rectangles are projected into the same surface frame, which makes their edges comparable.
  // value() throws if a node cannot be projected.
  auto rect = [&](ecs::Entity e) {
    return project_node_rect(s.get<world::ui_layout::Dimension>(e), s.get<sp::GlobalTransform>(e), *frame).value();
  };
  const MenuRect anchor = rect(owner);
  const MenuRect row = rect(s.row(s.parts(owner).layers[0], 2));
  // Middles are compared rather than tops, so the row and the button may differ in height.
  EXPECT_NEAR((row.top + row.bottom) / 2.0F, (anchor.top + anchor.bottom) / 2.0F, 0.05F);
  EXPECT_NEAR(rect(s.parts(owner).layers[0]).left, anchor.left, 0.05F);
}

}  // namespace
}  // namespace vorla_framework::widgets::menu

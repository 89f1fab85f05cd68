/*
 * Drives anchored menus without a window. A test adds a trigger button, builds a menu on an owner
 * entity, sends events and then reads the state and parts stored on that owner. Opening and
 * pointer events are handled and flushed at once, whereas keys are messages that wait for an
 * update. Visibility also follows only in an update, so tests often run one before looking at what
 * is shown. The free functions at the end make the item lists that go into a MenuDefinition.
 */
#pragma once
// A scene for anchored-menu tests: an 800 × 600 world surface (0.01 world
// units per pixel) with a native button in its top-left area, the plugins
// the menus need, pointer and key helpers, and a journal of the selections
// menus raise.

#include <functional>
#include <string>
#include <vector>

#include "../common/widget_scene.hpp"
#include "ecs/std_plugins/focus.hpp"
#include "ecs/std_plugins/input.hpp"
#include "ecs/std_plugins/widgets.hpp"
#include "vorla_framework/plugin/modal/modal.hpp"
#include "vorla_framework/widgets/button/native.hpp"
#include "vorla_framework/widgets/button/plugin.hpp"
#include "vorla_framework/widgets/menu/anchored/input.hpp"
#include "vorla_framework/widgets/menu/anchored/plugin.hpp"
#include "vorla_framework/widgets/menu/anchored/project.hpp"
#include "vorla_framework/world/button/button.hpp"
#include "vorla_framework/world/interaction/interaction.hpp"
#include "vorla_framework/world/overlay/overlay_layer.hpp"
#include "vorla_framework/world/surface/surface.hpp"

namespace vorla_framework::widgets::menu::testing {

namespace sp = ecs::std_plugins;
using namespace anchored;

// A resource filled by the observer below and emptied by MenuScene::selections().
struct Selections {
  std::vector<std::pair<ecs::Entity, size_t>> heard;  // (target, index)
};
inline void hear_selected(ecs::On<MenuItemSelected> e, ecs::ResMut<Selections> s) {
  s->heard.emplace_back(e.entity(), e->index);
}

// trigger and trigger_label refer to the button added last; earlier ones are known only by the
// entity that add_trigger returned.
struct MenuScene : vorla_framework::testing::WidgetScene {
  ecs::Entity surface, column, trigger;
  std::optional<ecs::Entity> trigger_label;
  // Build contexts take a pointer to this, so it is kept in the scene and not made for each call.
  icon::IconFamily icons{std::make_shared<const std::string>("Material Icons")};

  // `extra` adds plugins before the first update.
  explicit MenuScene(const std::function<void(ecs::App&)>& extra = {}) {
    if (extra) extra(app);
    app.add_plugins(sp::InputPlugin{})
        .add_plugins(sp::InputFocusPlugin{})
        .add_plugins(sp::HeadlessWidgetsPlugin{})
        .add_plugins(world::interaction::InteractionPlugin{})
        .add_plugins(world::button::WorldButtonPlugin{})
        .add_plugins(plugin::modal::ModalPlugin{})
        .add_plugins(world::overlay::OverlayLayoutPlugin{})
        .add_plugins(AnchoredMenuPlugin{});
    // The observer writes to this resource, so it is created before the observer is added.
    app.init_resource<Selections>();
    app.add_observer<&hear_selected>();
    surface = with_commands([](ecs::Commands& cm) {
      return world::surface::spawn_world_surface(cm, sp::Transform{}, world::surface::Surface{800, 600, 8.0F, 6.0F});
    });
    world::ui_layout::flow::UiFlow flow = world::ui_layout::flow::UiFlow::column();
    flow.align_items = world::ui_layout::flow::FlowAlign::Start;
    // These paddings put the first trigger's corner at (20, 40), and the placement tests rely on
    // those numbers.
    flow.padding_left = world::ui_layout::flow::FlowLength::px(20);
    flow.padding_top = world::ui_layout::flow::FlowLength::px(40);
    flow.width = world::ui_layout::flow::FlowLength::percent(1.0F);
    flow.height = world::ui_layout::flow::FlowLength::percent(1.0F);
    column = world().spawn(world::node::LayoutNode{}, flow, ecs::ChildOf(surface));
    update();
  }

  // A plain trigger button in the column.
  ecs::Entity add_trigger(const std::string& label, float width = 200.0F) {
    auto parts = with_commands([&](ecs::Commands& c) {
      return button::build_native_button(button::NativeButton(label).set_width(width), c,
                                         button::NativeButtonContext{theme(), &icons, seconds()});
    });
    // The button is built without a parent and joins the column here, which makes it part of the
    // surface's layout.
    world().insert(parts.root, ecs::ChildOf(column));
    trigger = parts.root;
    trigger_label = parts.label;
    return parts.root;
  }

  // The definitions' order matters: an AnchoredMenuTrigger refers to them by index. The closing
  // update lets the new entities pass through the systems before a test reads them.
  void build_menu(ecs::Entity owner, std::vector<MenuDefinition> definitions, bool rtl = false) {
    with_commands([&](ecs::Commands& c) {
      spawn_anchored_menu(c, MenuBuildContext{theme(), &icons}, owner, rtl, std::move(definitions));
      // with_commands hands back what the callback returns, so a dummy value is given.
      return 0;
    });
    update();
  }

  const AnchoredMenuState& state(ecs::Entity owner) { return get<AnchoredMenuState>(owner); }
  const AnchoredMenuParts& parts(ecs::Entity owner) { return get<AnchoredMenuParts>(owner); }
  // Looks only at the entity's own visibility and not at its ancestors. A layer can count as shown
  // while the menu root above it is hidden.
  bool shown(ecs::Entity e) { return get<sp::Visibility>(e).kind == sp::VisibilityKind::Inherited; }

  // The row entity of (layer, index).
  ecs::Entity row(ecs::Entity layer, uint32_t index) {
    // Row indices repeat from layer to layer, so both layer and index must match.
    std::optional<ecs::Entity> found;
    world().query<ecs::Entity, const AnchoredMenuRowView&>().for_each(
        [&](ecs::Entity e, const AnchoredMenuRowView& v) {
          if (v.layer == layer && v.index == index) found = e;
        });
    // A missing row fails the test but does not end it; the placeholder lets the caller continue.
    EXPECT_TRUE(found) << "no row " << index;
    return found.value_or(ecs::Entity::PLACEHOLDER);
  }

  void open(ecs::Entity owner, ecs::Entity by) {
    world().trigger(OpenAnchoredMenu::on(owner, by));
    // The flush applies commands queued while the event was handled, so the state can be read
    // right after.
    world().flush();
  }

  // E is a pointer event such as Press, Over or Release. Giving another id than the mouse's plays
  // a second pointer.
  template <class E>
  void pointer(ecs::Entity on, sp::PointerId id = sp::PointerId::mouse(), sp::Vec2 at = {}) {
    E e;
    e.target = on;
    e.pointer = id;
    e.position = at;
    world().trigger(e);
    world().flush();
  }

  void key(sp::KeyCode code, bool release = true) {
    sp::KeyboardInput k;
    k.key_code = code;
    // Only Enter, Space and Escape get a logical key; letters and arrows are told apart by
    // key_code alone.
    if (code == sp::KeyCode::Enter) k.logical_key = sp::Key(sp::NamedKey::Enter);
    if (code == sp::KeyCode::Space) k.logical_key = sp::Key(sp::NamedKey::Space);
    if (code == sp::KeyCode::Escape) k.logical_key = sp::Key(sp::NamedKey::Escape);
    k.state = sp::ButtonState::Pressed;
    world().resource<ecs::Messages<sp::KeyboardInput>>().write(k);
    update();
    // The release is written after the update, so it is read only in the next one. Passing false
    // leaves the key held.
    if (release) {
      k.state = sp::ButtonState::Released;
      world().resource<ecs::Messages<sp::KeyboardInput>>().write(k);
    }
  }

  std::vector<std::pair<ecs::Entity, size_t>> selections() {
    auto out = std::move(world().resource_mut<Selections>()->heard);
    // A moved-from vector has no guaranteed content, so it is cleared explicitly. Each call thus
    // returns only what was heard since the one before.
    world().resource_mut<Selections>()->heard.clear();
    return out;
  }
};

inline MenuItem entry(std::string label, bool enabled = true, MenuAction action = MenuActionSelect{}) {
  MenuEntry e;
  e.label = std::move(label);
  e.enabled = enabled;
  e.action = action;
  return {e};
}
// Items may themselves be submenus, which is how deeper layers are made.
inline MenuItem submenu(std::string label, std::vector<MenuItem> items) {
  MenuSubmenu s;
  s.label = std::move(label);
  s.items = std::move(items);
  return {s};
}
// Titles and rules take up no row index, so adding one does not renumber the rows after it.
inline MenuItem title(std::string text) { return {MenuTitle{std::move(text)}}; }
inline MenuItem rule() { return {MenuRule{}}; }

}  // namespace vorla_framework::widgets::menu::testing

/*
 * Gives button tests a world in which to build a button, raise a gesture on it and read back the
 * events that follow. The constructor adds the plugins, registers the observers and spawns a
 * layout root with a flow column, under which both build overloads place their button before
 * running one update. raise triggers an event on an entity, the observers append what they hear to
 * the Journal resource, and heard drains it, so each read returns only what was recorded since the
 * previous read.
 */
#pragma once
// A scene with the button family's plugins and a journal of button events.

#include <string>
#include <vector>

#include "../common/widget_scene.hpp"
#include "ecs/std_plugins/widgets.hpp"
#include "vorla_framework/widgets/button/combo.hpp"
#include "vorla_framework/widgets/button/plugin.hpp"
#include "vorla_framework/widgets/gesture/gesture.hpp"
#include "vorla_framework/widgets/spinner/spinner.hpp"
#include "vorla_framework/world/button/button.hpp"
#include "vorla_framework/world/interaction/interaction.hpp"

namespace vorla_framework::widgets::button::testing {

namespace sp = ecs::std_plugins;

// checked is filled in only for toggled events and stays false for the others, so expected values
// may leave it out. Equality compares all four fields.
struct Heard {
  std::string event;
  ecs::Entity entity;
  ecs::Entity source;
  bool checked = false;
  friend bool operator==(const Heard&, const Heard&) = default;
};
struct Journal {
  std::vector<Heard> heard;
};
inline void hear_activated(ecs::On<ButtonActivated> ev, ecs::ResMut<Journal> j) {
  j->heard.push_back({"activated", ev->entity, ev->source});
}
inline void hear_toggled(ecs::On<ButtonToggled> ev, ecs::ResMut<Journal> j) {
  j->heard.push_back({"toggled", ev->entity, ev->source, ev->checked});
}
inline void hear_long_pressed(ecs::On<ButtonLongPressed> ev, ecs::ResMut<Journal> j) {
  j->heard.push_back({"long pressed", ev->entity, ev->source});
}

struct ButtonScene : vorla_framework::testing::WidgetScene {
  ecs::Entity layout_root, screen;
  icon::IconFamily icons{std::make_shared<const std::string>("Material Icons")};

  ButtonScene() {
    app.add_plugins(sp::HeadlessWidgetsPlugin{})
        .add_plugins(world::interaction::InteractionPlugin{})
        .add_plugins(world::button::WorldButtonPlugin{})
        .add_plugins(spinner::SpinnerPlugin{})
        .add_plugins(gesture::GesturePlugin{})
        .add_plugins(ButtonPlugin{});
    app.init_resource<Journal>();
    app.add_observer<&hear_activated>().add_observer<&hear_toggled>().add_observer<&hear_long_pressed>();
    layout_root = world().spawn(world::ui_layout::UiLayoutRoot{1.0F}, world::ui_layout::Dimension{800.0F, 600.0F},
                                sp::Transform{});
    // The flow root takes the layout root's space; buttons sit in it.
    world::ui_layout::flow::UiFlow column = world::ui_layout::flow::UiFlow::column();
    column.align_items = world::ui_layout::flow::FlowAlign::Start;
    screen = world().spawn(column, ecs::ChildOf(layout_root));
    update();
  }

  NativeButtonParts build(NativeButton b) {
    auto parts = with_commands([&](ecs::Commands& c) {
      return build_native_button(std::move(b), c, NativeButtonContext{theme(), &icons, seconds()});
    });
    // The parent is attached before the update, so the button's first update already finds it
    // under the column. Callers get the parts back after that update has run.
    world().insert(parts.root, ecs::ChildOf(screen));
    update();
    return parts;
  }
  ComboButtonParts build(ComboButton b) {
    auto parts = with_commands([&](ecs::Commands& c) {
      return build_combo_button(std::move(b), c, NativeButtonContext{theme(), &icons, seconds()});
    });
    world().insert(parts.root, ecs::ChildOf(screen));
    update();
    return parts;
  }
  template <class E>
  void raise(ecs::Entity on) {
    // E must be default constructible and have both target and entity, which are set to the same
    // entity here. The flush applies commands that the observers queued, so a test can check the
    // world straight after the call.
    E e;
    e.target = on;
    e.entity = on;
    world().trigger(e);
    world().flush();
  }
  std::vector<Heard> heard() {
    auto out = std::move(world().resource_mut<Journal>()->heard);
    // A moved-from vector is valid but its contents are unspecified, so the clear is what
    // guarantees an empty journal for the next read.
    world().resource_mut<Journal>()->heard.clear();
    return out;
  }
};

}  // namespace vorla_framework::widgets::button::testing

/*
 * Builds an app without a window, spawns a world surface with the theme button and its menu, and
 * lets a test drive them by triggering ButtonActivated on an entity. An observer records each
 * SetAnchoredPanelOpen event with the theme held at that moment, and an Update system counts the
 * updates that find the theme marked as changed. What observers do shows as soon as activate()
 * returns, while the count moves in update(). The constructor settles the world with two updates
 * before a test begins.
 */
#pragma once
// A headless theme menu to drive: a world surface holding the "Theme"
// button and its menu under the Quon preset, with a log of every open and
// close of the menu and a count of the theme's changes.

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "ecs/app/app.hpp"
#include "ecs/ecs.hpp"
#include "ecs/std_plugins/camera.hpp"
#include "ecs/std_plugins/image.hpp"
#include "ecs/std_plugins/input.hpp"
#include "ecs/std_plugins/mesh.hpp"
#include "ecs/std_plugins/picking.hpp"
#include "ecs/std_plugins/time.hpp"
#include "ecs/std_plugins/transform.hpp"
#include "ecs/std_plugins/visibility.hpp"
#include "ecs/std_plugins/widgets.hpp"
#include "screens/theme_menu/view.hpp"
#include "screens/theme_menu/presets.hpp"
#include "reactive_render/plugin.hpp"
#include "vorla_framework/plugin/core/core_plugin.hpp"
#include "vorla_framework/plugin/modal/modal.hpp"
#include "vorla_framework/widgets/button/plugin.hpp"
#include "vorla_framework/widgets/gesture/gesture.hpp"
#include "vorla_framework/widgets/spinner/spinner.hpp"
#include "vorla_framework/world/button/button.hpp"
#include "vorla_framework/world/clip/clip_rect.hpp"
#include "vorla_framework/world/display/display.hpp"
#include "vorla_framework/world/interaction/interaction.hpp"
#include "vorla_framework/world/overlay/overlay_layer.hpp"
#include "vorla_framework/world/paint/paint.hpp"
#include "vorla_framework/world/popover/popover.hpp"
#include "vorla_framework/world/scroll/scroll.hpp"
#include "vorla_framework/world/surface/surface.hpp"

namespace quon_call_ui::theme_menu::testing {

namespace sp = ecs::std_plugins;
namespace vf = vorla_framework;
namespace popover = vf::world::popover;
using vf::widgets::button::ButtonActivated;

// What each close of the menu saw: the open flag and whether the theme was
// already the one chosen.
struct Closes {
  // Runs parallel to theme_at_event: index i in both vectors belongs to the same event.
  std::vector<bool> open_flags;
  std::vector<th::Theme> theme_at_event;
};
// Runs at the moment of the event and copies the theme by value, so a theme installed later does
// not alter what was recorded.
inline void note_open(ecs::On<popover::SetAnchoredPanelOpen> e, ecs::Res<th::Theme> theme, ecs::ResMut<Closes> log) {
  log->open_flags.push_back(e->open);
  log->theme_at_event.push_back(*theme);
}

// Did the theme change since the last update that ran this system?
struct ThemeSeen {
  int changes = 0;
};
// Adds at most one per run, however often the theme was written between two updates. Installing an
// equal theme counts as well, since the mark is read and not the value.
inline void watch_theme(ecs::Res<th::Theme> theme, ecs::ResMut<ThemeSeen> seen) {
  if (theme.is_changed()) ++seen->changes;
}

// A headless world with a surface, the Theme button in it and its menu.
struct MenuWorld {
  ecs::App app;
  std::unique_ptr<ecs::ManualRunner> runner;
  // Shared with the TimeSource closure below, so that update() can move the app's clock by hand.
  std::shared_ptr<sp::Duration> now = std::make_shared<sp::Duration>(std::chrono::seconds(1));
  vf::widgets::icon::IconFamily icons{std::make_shared<const std::string>("Material Icons")};
  ecs::Entity surface, button, column;

  MenuWorld() {
    app.add_plugins(sp::TimePlugin{})
        .add_plugins(sp::TransformPlugin{})
        .add_plugins(sp::HierarchyPlugin{})
        .add_plugins(sp::VisibilityPlugin{})
        .add_plugins(sp::ImagePlugin{})
        .add_plugins(sp::MeshPlugin{})
        .add_plugins(sp::CameraPlugin{})
        .add_plugins(sp::PickingPlugin{})
        .add_plugins(reactive_render::ReactiveRenderPlugin{})
        .add_plugins(vf::plugin::core::CorePlugin{})
        .add_plugins(vf::world::paint::PaintPlugin{})
        .add_plugins(vf::world::clip::ClipPlugin{})
        .add_plugins(vf::world::display::DisplayPlugin{});
    // The closure keeps its own copy of the shared pointer and does not capture `this`.
    auto n = now;
    app.insert_resource(sp::TimeSource{[n] { return *n; }});
    // Goes in before ThemePlugin, so the plugin is added to a world that already holds the Quon
    // theme.
    app.insert_resource(quon_theme());
    app.add_plugins(th::ThemePlugin{})
        .add_plugins(sp::InputPlugin{})
        .add_plugins(sp::HeadlessWidgetsPlugin{})
        .add_plugins(vf::world::interaction::InteractionPlugin{})
        .add_plugins(vf::world::button::WorldButtonPlugin{})
        .add_plugins(vf::widgets::spinner::SpinnerPlugin{})
        .add_plugins(vf::widgets::gesture::GesturePlugin{})
        .add_plugins(vf::widgets::button::ButtonPlugin{})
        .add_plugins(vf::plugin::modal::ModalPlugin{})
        .add_plugins(vf::world::overlay::OverlayLayoutPlugin{})
        .add_plugins(vf::world::scroll::ScrollPlugin{})
        .add_plugins(popover::WorldPopoverPlugin{});
    app.init_resource<Closes>();
    app.init_resource<ThemeSeen>();
    app.add_observer<&note_open>();
    app.add_systems(ecs::Update, ecs::system<&watch_theme>());
    ecs::World& w = world();
    {
      // The spawn calls return entity ids at once, which lets the menu refer to the button before
      // apply() carries out the queued commands.
      ecs::CommandQueue queue;
      ecs::Commands c(queue, w);
      surface = vf::world::surface::spawn_world_surface(c, sp::Transform{},
                                                         vf::world::surface::Surface{800, 600, 8.0F, 6.0F});
      const th::Theme& theme = w.resource<th::Theme>();
      const vf::widgets::button::NativeButtonContext context{theme, &icons, 1.0};
      button = vf::widgets::button::spawn_native_button(theme_button(theme, "Theme"), c, context);
      c.entity(button).insert(ecs::ChildOf(surface));
      // The returned column is the parent whose children entries() walks.
      column = attach_theme_menu(c, context, nullptr, vf::direction::LayoutDirection::LeftToRight, button);
      queue.apply(w);
      w.flush();
    }
    runner = std::make_unique<ecs::ManualRunner>(app);
    // Changes marked by the setup itself are counted during these updates and then discarded, so a
    // test's count starts at 0.
    update();
    update();
    world().resource_mut<ThemeSeen>()->changes = 0;
  }
  ecs::World& world() { return app.world(); }
  // Applies pending commands, then moves the clock 16 ms and runs one frame. The constructor calls
  // it twice, so a test starts at 1.032 s.
  void update() {
    world().flush();
    *now += std::chrono::milliseconds(16);
    runner->update();
  }
  // Bypasses pointer and keyboard input, so it works on a closed menu's entries and on entities
  // that are not buttons. The flush applies what the observers queued.
  void activate(ecs::Entity e) {
    world().trigger(ButtonActivated::on(e, e));
    world().flush();
  }
  // The column's entry buttons in order (a skinned menu also holds its
  // sheet's slices).
  std::vector<ecs::Entity> entries() {
    std::vector<ecs::Entity> out;
    // A column without children gives an empty list.
    if (const auto* children = world().get<ecs::Children>(column)) {
      for (ecs::Entity e : *children) {
        if (world().get<ThemeChoice>(e) != nullptr) out.push_back(e);
      }
    }
    return out;
  }
  // Needs the AnchoredPanel that the button carries once the constructor has run.
  bool open() { return world().get<popover::AnchoredPanel>(button)->open; }
  // Mutable, so that a test can empty the log between two steps.
  Closes& closes() { return *world().resource_mut<Closes>(); }
};

}  // namespace quon_call_ui::theme_menu::testing

#pragma once
// World buttons: scene entities with a painted surface that the user can
// press (native buttons, tab choices, switch tracks, menu rows, clickable
// panels).
//
// `AttachWorldButton` (an entity command, `attach_world_button`) paints the
// initial colour into the surface's first fill layer and inserts the
// button with its action, picking, disabled marker or hand cursor and Tab
// stop, and accessibility state.
// `project_button_state` (Update, `WorldButtonSystems`) keeps that
// engine-side state in line with changed buttons; `present_buttons`
// (after it) paints the state colour, first match of disabled, pressed,
// hovered, idle, and the enabled or disabled decoration. A disabled button
// drops its hover and press. Both write only values that differ, so a hover
// whose colour equals the idle colour touches no surface.
// `activate_button` (observer of the engine's `Activate`) raises
// `ButtonActivated` on the action's target unless the button is disabled or
// loading.
//
// `present_focus_rings` (after them) adds a button's `FocusRing` to the end
// of its surface's shadows while it (or the ring's `of`) holds the keyboard
// focus and the focus is shown, and takes it out again otherwise.
//
// Widgets edit `WorldButton` and `WorldButtonDecoration` from systems
// ordered before `WorldButtonSystems`; the edit shows in the same update.

#include <optional>
#include <string>
#include <vector>

#include "ecs/commands.hpp"
#include "ecs/fwd.hpp"
#include "ecs/observer.hpp"
#include "ecs/params.hpp"
#include "ecs/plugin.hpp"
#include "ecs/std_plugins/accessibility.hpp"
#include "ecs/std_plugins/camera.hpp"
#include "ecs/std_plugins/focus.hpp"
#include "ecs/std_plugins/picking.hpp"
#include "ecs/std_plugins/widgets.hpp"
#include "reactive_render/surface.hpp"
#include "vorla_framework/cursor/hover_cursor.hpp"
#include "vorla_framework/widgets/button/action.hpp"
#include "vorla_framework/world/interaction/interaction.hpp"

namespace vorla_framework::world::button {

using ecs::std_plugins::Color;
using reactive_render::surface::ReactiveBorder;
using reactive_render::surface::ReactivePaint;
using reactive_render::surface::ReactiveShadow;
using reactive_render::surface::ReactiveSurface;

struct WorldButton {
  static constexpr bool tracks_column_changes = true;
  using Required = ecs::Requires<interaction::Interactive, interaction::InteractionState, ecs::std_plugins::Pickable,
                                 ecs::std_plugins::Button>;

  // Accessibility label; none clears the node's label.
  std::optional<std::string> label;
  Color idle_color;
  Color hovered_color;
  Color pressed_color;
  Color disabled_color;
  // Receives `ButtonActivated`; none: the button itself.
  std::optional<ecs::Entity> target;
  bool disabled = false;
  // A Tab stop (index 0) while enabled.
  bool focusable = false;
  // False: the surface is never touched; only the state is kept.
  bool paints_surface = true;
  friend bool operator==(const WorldButton&, const WorldButton&) = default;
};

struct WorldButtonDecoration {
  std::vector<ReactiveShadow> shadows;
  std::vector<ReactiveShadow> disabled_shadows;
  ReactiveBorder border;
  ReactiveBorder disabled_border;
};

// The ring a button shows while it has visible keyboard focus: one more
// surface shadow (an inset one with spread and no blur draws a solid ring
// just inside the outline, and fills nothing where the body is clear).
// `of`: the entity whose focus shows the ring, when that is not the ring's
// own (a control whose focused root paints no surface).
struct FocusRing {
  ReactiveShadow ring;
  std::optional<ecs::Entity> of;
};

struct AttachWorldButton {
  WorldButton button;
  void apply(ecs::World& world, ecs::Entity entity) const;
};

void attach_world_button(ecs::Commands& commands, ecs::Entity entity, WorldButton button);

// Makes the first fill layer a solid layer of `color` (appended to an empty
// list); later layers stay. Returns whether anything changed.
bool set_decoration_color(std::vector<ReactivePaint>& fills, Color color);

ECS_LABEL_ENUM(WorldButtonSystems, Present)

using ChangedButtons =
    ecs::Query<ecs::Entity, const WorldButton&, ecs::Opt<const widgets::button::ButtonAction&>,
               ecs::Opt<ecs::Mut<ecs::std_plugins::Pickable>>, ecs::Opt<ecs::Mut<ecs::std_plugins::AccessibilityNode>>,
               ecs::Has<ecs::std_plugins::InteractionDisabled>, ecs::Has<ecs::std_plugins::TabIndex>,
               ecs::Opt<const cursor::HoverCursor&>, ecs::Changed<WorldButton>>;

void project_button_state(ecs::Commands commands, ChangedButtons buttons);

using PresentedButtons =
    ecs::Query<const WorldButton&, ecs::Mut<interaction::InteractionState>, ecs::Mut<ReactiveSurface>,
               ecs::Opt<const WorldButtonDecoration&>, ecs::With<ecs::std_plugins::Button>,
               ecs::Or<ecs::Changed<WorldButton>, ecs::Changed<interaction::InteractionState>>>;

void present_buttons(PresentedButtons buttons);

using RingedButtons = ecs::Query<ecs::Entity, const FocusRing&, ecs::Mut<ReactiveSurface>>;

void present_focus_rings(ecs::Option<ecs::Res<ecs::std_plugins::InputFocus>> focus,
                         ecs::Option<ecs::Res<ecs::std_plugins::InputFocusVisible>> visible, RingedButtons buttons);

void activate_button(ecs::On<ecs::std_plugins::Activate> event,
                     ecs::Query<const WorldButton&, const widgets::button::ButtonAction&,
                                ecs::Has<widgets::button::ButtonLoading>>
                         buttons,
                     ecs::Commands commands);

// Finish, the first missing plugin stops start-up: "WorldButtonPlugin
// requires CorePlugin", then the engine's headless widgets plugin (named in
// the message), "WorldButtonPlugin requires PaintPlugin", "WorldButtonPlugin
// requires world::InteractionPlugin".
struct WorldButtonPlugin : ecs::Plugin {
  void build(ecs::App& app) override;
  void finish(ecs::App& app) override;
};

}  // namespace vorla_framework::world::button

#pragma once
// The switch: an on/off control drawn as a rounded track whose thumb sits
// at the left when off and at the right when on. The track is one depth
// step in front of what holds it and the thumb one in front of the track,
// so a filled row or card around the switch never covers either.
//
// The track is a world button of the scene, so taps and the keyboard
// activation of the focused switch arrive as `ButtonActivated`;
// `toggle_switch` flips `SwitchValue` and raises `ButtonToggled` on the
// entity `SwitchAction` names (the switch itself unless the builder gave
// one). A disabled switch never flips: the button layer raises nothing for
// it. Code that writes `SwitchValue` directly gets the same picture but no
// `ButtonToggled`.
//
// `present_switches` (Update, before the world button systems) follows a
// changed value: the four state colours, the border, the gloss layer, the
// thumb's margin and colour, and the accessibility node's toggled state.
// Every write compares first. There is no motion: the thumb takes its new
// place in the update after the flip.

#include <optional>
#include <string>

#include "ecs/commands.hpp"
#include "ecs/fwd.hpp"
#include "ecs/observer.hpp"
#include "ecs/params.hpp"
#include "ecs/plugin.hpp"
#include "ecs/std_plugins/accessibility.hpp"
#include "reactive_render/surface.hpp"
#include "vorla_framework/widgets/button/action.hpp"
#include "vorla_framework/widgets/theme/theme.hpp"
#include "vorla_framework/world/button/button.hpp"
#include "vorla_framework/world/ui_layout/flow/model.hpp"

namespace vorla_framework::widgets::switch_ {

namespace sp = ecs::std_plugins;
using theme::Theme;
using theme::ThemeColor;

struct Switch {};

struct SwitchValue {
  static constexpr bool tracks_column_changes = true;
  bool on = false;
  friend constexpr bool operator==(SwitchValue, SwitchValue) = default;
};

struct SwitchParts {
  ecs::Entity thumb = ecs::Entity::PLACEHOLDER;
  // The thumb's left margin when on.
  float travel = 0.0F;
  // The widest border the track may take.
  float border_limit = 0.0F;
};

// Receives `ButtonToggled`.
struct SwitchAction {
  ecs::Entity entity = ecs::Entity::PLACEHOLDER;
};

struct SwitchBuilder {
  std::optional<std::string> label;
  std::optional<ecs::Entity> action;
  bool on = false;
  // A Tab stop of its own; rows that take the focus themselves pass false.
  bool button = true;
};

// The track's measures under a theme; the same at spawn and presentation.
struct SwitchGeometry {
  float width = 0.0F, height = 0.0F, thumb = 0.0F;
  // Top and bottom inset of the thumb.
  float inset = 0.0F;
  float border_limit = 0.0F;
  // Left and right padding of the track.
  float side = 0.0F;
  float travel = 0.0F;
};
SwitchGeometry switch_geometry(const Theme& theme);

// Colours of one state of the switch.
struct SwitchColors {
  ThemeColor track;
  ThemeColor thumb;
  // Rest, hovered, pressed, disabled.
  world::button::WorldButton button_colors;
};
SwitchColors switch_colors(const Theme& theme, bool on);
// The border width of the state, cut to [0, limit].
float switch_border(const Theme& theme, bool on, float limit);

// Transparent black at the top of the track to black at alpha 0.32 at the
// bottom; drawn over an on track when the theme asks for gloss.
reactive_render::surface::ReactivePaint switch_gloss_layer();

// The thumb's left margin in a track of travel `travel`: the theme's thumb
// inset in from the travel's end when on, its off inset (else the on one)
// from the start when off, both kept within [0, travel].
float switch_thumb_margin(const Theme& theme, float travel, bool on);
// The thumb's paint layers: one solid layer of `color`, then, when the
// theme asks for a thumb shade and the switch is on, a radial shade from
// transparent black at the centre to black at alpha 0.32 at the rim.
std::vector<reactive_render::surface::ReactivePaint> switch_thumb_fills(const Theme& theme, const ThemeColor& color,
                                                                        bool on);

// Queues the switch under the commands and returns its root (the track).
ecs::Entity spawn_switch(const SwitchBuilder& builder, ecs::Commands& commands, const Theme& theme);

void toggle_switch(ecs::On<button::ButtonActivated> event,
                   ecs::Query<ecs::Mut<SwitchValue>, const SwitchAction&, ecs::With<Switch>> switches,
                   ecs::Commands commands);

using PresentedSwitches =
    ecs::Query<const SwitchValue&, const SwitchParts&, ecs::Mut<world::button::WorldButton>,
               ecs::Mut<reactive_render::surface::ReactiveSurface>, ecs::Opt<ecs::Mut<sp::AccessibilityNode>>,
               ecs::With<Switch>, ecs::Changed<SwitchValue>>;
using SwitchThumbs = ecs::Query<ecs::Mut<world::ui_layout::flow::UiFlow>,
                                ecs::Mut<reactive_render::surface::ReactiveSurface>, ecs::Without<Switch>>;

void present_switches(ecs::Res<Theme> theme, PresentedSwitches switches, SwitchThumbs thumbs);

// Finish, the first missing plugin stops start-up: "SwitchPlugin requires
// CorePlugin", "... WorldButtonPlugin", "... PaintPlugin", "...
// ThemePlugin".
struct SwitchPlugin : ecs::Plugin {
  void build(ecs::App& app) override;
  void finish(ecs::App& app) override;
};

}  // namespace vorla_framework::widgets::switch_

#pragma once
// Engine-UI buttons: a UI node with `ButtonVisual` (and, for a toggle,
// `ToggleVisual`) whose look follows its disabled, loading, keyboard-focus,
// hover and press state with animated transitions.
//
// `ButtonMotion` holds two channels: disabled (toward 1 while the engine's
// disabled marker is present) and focus (toward 1 while the button has
// visible keyboard focus and is neither disabled nor loading).
//  - `RefreshButton` retargets the channels from the current state;
//    `project_button_focus` queues it for every button every update, and
//    the disabled marker and `ButtonLoading` queue it when inserted or
//    removed.
//  - `project_button_pointer` marks every button `AnimatingButton` every
//    update so that `animate_buttons` re-evaluates hover and press.
//  - `animate_buttons` blends background, text, tint and border toward the
//    disabled colour, picks the state image, projects shadows and glow
//    (`ProjectButtonShadows`) and settles finished channels; it keeps one
//    pacer request under `AnimatingButton` (16,666,667 ns) only while a
//    channel moves.
//  - `ProjectTogglePaint` paints a toggle's checked or unchecked colours
//    (background, label text, state-layer tint, ripple colour); the engine's
//    checked marker queues it when inserted or removed.
// Every write compares first. Main thread.

#include <optional>
#include <vector>

#include "ecs/commands.hpp"
#include "ecs/fwd.hpp"
#include "ecs/observer.hpp"
#include "ecs/params.hpp"
#include "ecs/std_plugins/focus.hpp"
#include "ecs/std_plugins/image.hpp"
#include "ecs/std_plugins/picking.hpp"
#include "ecs/std_plugins/time.hpp"
#include "ecs/std_plugins/ui.hpp"
#include "ecs/std_plugins/widgets.hpp"
#include "event_loop_bridge/config.hpp"
#include "vorla_framework/animation/animator.hpp"
#include "vorla_framework/widgets/button/action.hpp"
#include "vorla_framework/widgets/theme/theme.hpp"

namespace vorla_framework::widgets::button {

namespace sp = ecs::std_plugins;

struct ButtonMotion {
  animation::Animator disabled;
  animation::Animator focus;
  float disabled_target = 0;
  float focus_target = 0;
};

// Marker and pacer key: the button's channels may still move.
struct AnimatingButton {};

// Where the blended base colour goes.
enum class ButtonPaint : uint8_t {
  Background,  // the button's own background colour
  None,        // the button paints no background of its own
};

struct ButtonImages {
  sp::Handle<sp::Image> rest;
  std::optional<sp::Handle<sp::Image>> hovered, pressed, disabled;
};

struct ButtonVisual {
  std::optional<std::vector<sp::ShadowStyle>> shadows;
  std::optional<theme::FocusGlowStyle> glow;
  ButtonPaint paint = ButtonPaint::Background;
  std::optional<ecs::Entity> image;
  std::optional<ButtonImages> images;
  std::optional<ecs::Entity> label;
  std::optional<ecs::Entity> tint;
  std::optional<ecs::Entity> second_text;
  sp::Color base_color;
  sp::Color text_color = sp::Color::white();
  sp::Color disabled_color;
  sp::Color border_color;
  float disabled_blend = 1;
  float disabled_shadow_opacity = 1;
  bool transparent_background = false;
  bool border = false;            // draw a border in the border colour
  bool border_from_base = false;  // draw a border in the base colour
};

struct TogglePaint {
  sp::Color container;
  sp::Color content;
  sp::Color state_layer_tint;
  sp::Color ripple;
};

struct ToggleVisual {
  TogglePaint checked;
  TogglePaint unchecked;
};

// Commands (applied with exclusive world access).
struct RefreshButton {
  ecs::Entity entity;
  void operator()(ecs::World& world) const;
};

struct ProjectTogglePaint {
  ecs::Entity entity;
  bool checked = false;
  void operator()(ecs::World& world) const;
};

struct ProjectButtonShadows {
  ecs::Entity entity;
  std::optional<std::vector<sp::ShadowStyle>> shadows;
  std::optional<theme::FocusGlowStyle> glow;
  theme::ThemeColor default_color;
  float shadow_opacity = 1;
  float glow_intensity = 0;
  void operator()(ecs::World& world) const;
};

// Which image a button shows.
enum class ButtonImageState : uint8_t { Rest, Hovered, Pressed, Disabled };
const sp::Handle<sp::Image>& button_image(const ButtonImages& images, ButtonImageState state);

void project_button_focus(ecs::Query<ecs::Entity, ecs::With<ButtonVisual>> buttons, ecs::Commands commands);
void project_button_pointer(ecs::Query<ecs::Entity, ecs::With<ButtonVisual>> buttons, ecs::Commands commands);
void animate_buttons(
    ecs::Query<ecs::Entity, ecs::Mut<ButtonMotion>, const ButtonVisual&, ecs::Opt<const sp::Hovered&>,
               ecs::Has<sp::Pressed>, ecs::With<AnimatingButton>>
        buttons,
    ecs::Query<ecs::Mut<sp::BackgroundColor>> backgrounds, ecs::Query<ecs::Mut<sp::UiBorderColor>> borders,
    ecs::Query<ecs::Mut<sp::TextColor>> texts, ecs::Query<ecs::Mut<sp::ImageNode>> images,
    ecs::Option<ecs::Res<sp::Time<>>> time, ecs::ResMut<event_loop_bridge::config::ReactiveUpdatePacer> pacer,
    ecs::Commands commands);

// The button visuals' observers and systems; called by `ButtonPlugin`.
void add_button_visuals(ecs::App& app);

}  // namespace vorla_framework::widgets::button

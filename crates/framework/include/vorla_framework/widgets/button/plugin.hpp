#pragma once
// The button plugin: turns gestures on hit targets into the button events
// (action.hpp), replaces native button labels, and projects native button
// state.
//
// Observers, in registration order: `set_label` (`SetButtonLabel` on a
// native button), `forward_activation` (`Tapped` -> `ButtonActivated`, with
// the debug line "button tap activated" on "vorla::input"),
// `forward_long_press` (`LongPressed` -> `ButtonLongPressed`),
// `toggle_activation` (`Tapped` -> flip `Checked`, `ButtonToggled`).
// Disabled hit targets raise nothing; loading ones raise no activation or
// long press but still toggle.
//
// Systems (Update, `NativeButtonStateProjection`, before
// `WorldButtonSystems` and `SpinnerStyleProjection`):
// `project_native_button_loading` (buttons whose enabled or loading flag
// changed) then `project_theme`. Every write compares first.
//
// Finish, the first missing plugin stops start-up: "ButtonPlugin requires
// CorePlugin", "... WorldButtonPlugin", "... SpinnerPlugin", "...
// PaintPlugin", "... ThemePlugin", "... GesturePlugin".

#include "ecs/plugin.hpp"
#include "ecs/commands.hpp"
#include "ecs/fwd.hpp"
#include "ecs/observer.hpp"
#include "ecs/params.hpp"
#include "ecs/std_plugins/visibility.hpp"
#include "ecs/std_plugins/widgets.hpp"
#include "reactive_render/surface.hpp"
#include "vorla_framework/world/panel/skin_slices.hpp"
#include "vorla_framework/widgets/button/action.hpp"
#include "vorla_framework/widgets/button/native.hpp"
#include "vorla_framework/widgets/gesture/gesture.hpp"
#include "vorla_framework/widgets/spinner/spinner.hpp"
#include "vorla_framework/world/button/button.hpp"
#include "vorla_framework/world/interaction/interaction.hpp"
#include "vorla_framework/world/text/label.hpp"

namespace vorla_framework::widgets::button {

namespace sp = ecs::std_plugins;

ECS_LABEL_ENUM(NativeButtonStateProjection, Project)

namespace plugin {

// Native buttons: the label part (a native label or 3D text) and, when the
// world button mirrors the label, the world button's label.
void set_label(ecs::On<SetButtonLabel> event, ecs::Commands commands, ecs::Query<const NativeButtonVisual&> visuals,
               ecs::Query<ecs::Entity, ecs::With<world::text::LabelNode>, ecs::With<world::text::LabelValue>> labels,
               ecs::Query<ecs::Mut<world::text::Text3d>> texts, ecs::Query<ecs::Mut<world::button::WorldButton>> buttons);

}  // namespace plugin

using ActionTargets = ecs::Query<ecs::Opt<const ButtonAction&>, ecs::Opt<const ButtonLongPressAction&>,
                                 ecs::Opt<const ToggleAction&>, ecs::Has<sp::InteractionDisabled>,
                                 ecs::Has<ButtonLoading>, ecs::Has<sp::Checked>>;

void forward_activation(ecs::On<gesture::Tapped> event, ActionTargets targets, ecs::Commands commands);
void forward_long_press(ecs::On<gesture::LongPressed> event, ActionTargets targets, ecs::Commands commands);
void toggle_activation(ecs::On<gesture::Tapped> event, ActionTargets targets, ecs::Commands commands);

void project_native_button_loading(
    ecs::Query<const NativeButtonVisual&, ecs::Ref<NativeButtonEnabled>, ecs::Ref<NativeButtonLoading>,
               ecs::Mut<world::button::WorldButton>,
               ecs::Or<ecs::Changed<NativeButtonEnabled>, ecs::Changed<NativeButtonLoading>>>
        buttons,
    ecs::Query<ecs::Mut<sp::Visibility>> parts);

// A skinned button's sheet follows its idle fill: the `SkinnedSurface` tint
// is rewritten when it differs (before `sync_surface_skins`, which paints
// the new sheet); while the skin's slices stand, the button's own paint is
// kept in the slices' set, shown again when they go.
void project_theme(
    ecs::Res<theme::Theme> theme,
    ecs::Query<ecs::Entity, ecs::Ref<ThemedNativeButton>, const NativeButtonVisual&, ecs::Mut<world::button::WorldButton>,
               ecs::Mut<world::button::WorldButtonDecoration>, const world::interaction::InteractionState&,
               ecs::Mut<world::ui_layout::flow::UiFlow>, ecs::Mut<reactive_render::surface::ReactiveSurface>>
        buttons,
    ecs::Query<ecs::Mut<world::ui_layout::flow::UiFlow>, ecs::Without<ThemedNativeButton>> flows,
    ecs::Query<ecs::Mut<world::text::Text3dStyle>, ecs::Opt<ecs::Mut<world::text::UiTextSize>>> texts,
    ecs::Query<ecs::Mut<spinner::SpinnerStyle>> spinners,
    ecs::Query<ecs::Mut<world::panel::SkinnedSurface>, ecs::Opt<ecs::Mut<world::panel::SkinSliceSet>>> skins);

// Run condition of `project_theme`: the theme or some button's style
// inputs changed.
bool themed_buttons_stale(ecs::Res<theme::Theme> theme,
                          ecs::Query<ecs::Entity, ecs::Changed<ThemedNativeButton>> changed);

struct ButtonPlugin : ecs::Plugin {
  void build(ecs::App& app) override;
  void finish(ecs::App& app) override;
};

}  // namespace vorla_framework::widgets::button

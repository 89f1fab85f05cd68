#pragma once
// The field's projection: `RefreshNativeField` (an entity command) brings
// the editor's engine-side state in line with the field's state — the
// configuration's two refusing flags, the editor's interaction mode, its
// picking, its Tab stop, the accessibility node (disabled, read-only, role
// and the value, masked for an obscured field) — and turns a change of the
// input focus into one `TextFieldFocused` or `TextFieldBlurred`, starting a
// new undo step on a gain. Every write compares first; the Tab stop is
// written only when absent or different, so a refresh of an unchanged field
// changes nothing.
//
// `project_native_field_focus` looks at every `NativeField` each update
// (focus changes live in no field component) and refreshes those whose
// recorded focus disagrees with the input focus; `project_native_field_state`
// refreshes fields whose value, configuration or flags changed.
//
// The surface, labels and colours of a full field belong to its view.

#include "ecs/commands.hpp"
#include "ecs/fwd.hpp"
#include "ecs/params.hpp"
#include "ecs/std_plugins/focus.hpp"
#include "ecs/world.hpp"
#include "vorla_framework/widgets/field/field.hpp"

namespace vorla_framework::widgets::field {

struct RefreshNativeField {
  void apply(ecs::World& world, ecs::Entity entity) const;
};

void project_native_field_focus(ecs::Res<sp::InputFocus> focus,
                                ecs::Query<ecs::Entity, ecs::Opt<const TextFieldFocusState&>, ecs::With<NativeField>> fields,
                                ecs::Commands commands);

void project_native_field_state(
    ecs::Query<ecs::Entity, ecs::With<NativeField>,
               ecs::Or<ecs::Changed<TextValue>, ecs::Changed<TextFieldConfig>, ecs::Changed<TextFieldEnabled>,
                       ecs::Changed<TextFieldReadOnly>, ecs::Changed<TextFieldError>>>
        fields,
    ecs::Commands commands);

}  // namespace vorla_framework::widgets::field

#include "vorla_framework/widgets/field/system.hpp"

#include "ecs/std_plugins/accessibility.hpp"
#include "ecs/std_plugins/picking.hpp"

namespace vorla_framework::widgets::field {

void RefreshNativeField::apply(ecs::World& world, ecs::Entity e) const {
  if (!world.contains(e)) return;
  const auto* enabled_c = world.get<TextFieldEnabled>(e);
  const auto* read_only_c = world.get<TextFieldReadOnly>(e);
  const bool enabled = !enabled_c || enabled_c->enabled;
  const bool read_only = read_only_c && read_only_c->read_only;
  const auto* value_c = world.get<TextValue>(e);
  const std::string text = value_c ? value_c->value : std::string();
  const auto focused_now = world.resource<sp::InputFocus>().get();
  const bool focused = focused_now == e;

  if (const auto* config = world.get<TextFieldConfig>(e);
      config && (config->disabled != !enabled || config->read_only != read_only)) {
    auto c = world.get_mut<TextFieldConfig>(e);
    c.get_mut().disabled = !enabled;
    c.get_mut().read_only = read_only;
  }
  const auto* config = world.get<TextFieldConfig>(e);
  const bool obscured = config && config->obscured;

  if (const auto* box = world.get<EditableTextBox>(e)) {
    const font::EditMode mode =
        !enabled ? font::EditMode::Inert : (read_only ? font::EditMode::ReadOnly : font::EditMode::Editable);
    if (box->editor.mode != mode) world.get_mut<EditableTextBox>(e).get_mut().editor.mode = mode;
  }

  // A field without its view's surface is never picked.
  const auto* pick = world.get<sp::Pickable>(e);
  if (!pick || pick->should_block_lower || pick->is_hoverable) world.insert(e, sp::Pickable{false, false});

  const auto* tab = world.get<sp::TabIndex>(e);
  if (enabled && (!tab || tab->index != 0)) world.insert(e, sp::TabIndex{0});
  if (!enabled && tab) world.remove<sp::TabIndex>(e);

  if (world.get<sp::AccessibilityNode>(e)) {
    const auto* box = world.get<EditableTextBox>(e);
    const sp::Role role = obscured ? sp::Role::PasswordInput
                          : box && box->editor.accepts_newlines ? sp::Role::MultilineTextInput
                                                                : sp::Role::TextInput;
    const std::string shown = obscured ? mask(text) : text;
    auto node = world.get_mut<sp::AccessibilityNode>(e);
    const sp::AccessibilityNode& n = node.get();
    if (n.disabled != !enabled || n.read_only != read_only || n.role != role || n.value != shown) {
      sp::AccessibilityNode& m = node.get_mut();
      m.disabled = !enabled;
      m.read_only = read_only;
      m.role = role;
      m.value = shown;
    }
  }

  if (const auto* state = world.get<TextFieldFocusState>(e); state && state->focused != focused) {
    world.get_mut<TextFieldFocusState>(e).get_mut().focused = focused;
    const auto* owner = world.get<TextFieldOwner>(e);
    const ecs::Entity field = owner ? owner->entity : e;
    if (focused) {
      if (world.get<UndoHistory>(e)) world.get_mut<UndoHistory>(e).get_mut().last_kind = change_kind::NONE;
      if (const auto* action = world.get<TextFieldFocusAction>(e)) {
        TextFieldFocused note;
        note.target = note.entity = action->target;
        note.field = field;
        world.trigger(note);
      }
    } else if (const auto* action = world.get<TextFieldBlurAction>(e)) {
      TextFieldBlurred note;
      note.target = note.entity = action->target;
      note.field = field;
      world.trigger(note);
    }
  }
}

void project_native_field_focus(ecs::Res<sp::InputFocus> focus,
                                ecs::Query<ecs::Entity, ecs::With<NativeField>> fields, ecs::Commands commands) {
  (void)focus;
  fields.for_each([&](ecs::Entity e) { commands.queue([e](ecs::World& w) { RefreshNativeField{}.apply(w, e); }, "RefreshNativeField"); });
}

void project_native_field_state(
    ecs::Query<ecs::Entity, ecs::With<NativeField>,
               ecs::Or<ecs::Changed<TextValue>, ecs::Changed<TextFieldConfig>, ecs::Changed<TextFieldEnabled>,
                       ecs::Changed<TextFieldReadOnly>, ecs::Changed<TextFieldError>>>
        fields,
    ecs::Commands commands) {
  fields.for_each([&](ecs::Entity e) { commands.queue([e](ecs::World& w) { RefreshNativeField{}.apply(w, e); }, "RefreshNativeField"); });
}

}  // namespace vorla_framework::widgets::field

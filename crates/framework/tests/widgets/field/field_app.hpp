#pragma once
// A live text field for tests: the world editor on a world surface with
// the field plugins, a bare field's state on it, notifications logged as
// "changed v", "submitted v", "focused N", "blurred N" (N the field's
// entity index), and helpers that type, press keys and chords.

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "../../world/scene_app.hpp"
#include "ecs/std_plugins/accessibility.hpp"
#include "ecs/std_plugins/input.hpp"
#include "vorla_framework/widgets/field/field.hpp"
#include "vorla_framework/widgets/field/plugin.hpp"
#include "vorla_framework/widgets/theme/plugin.hpp"
#include "vorla_framework/world/editor/input.hpp"
#include "vorla_framework/world/editor/render.hpp"
#include "vorla_framework/world/node/scene_components.hpp"
#include "vorla_framework/world/surface/surface.hpp"
#include "vorla_framework/world/text/editable_text_input.hpp"

namespace vorla_framework::widgets::field::testing {

using world::ui_layout::flow::FlowLength;
using world::ui_layout::flow::UiFlow;

// The layout box the fields are spawned in.
struct BoxOf {
  ecs::Entity entity = ecs::Entity::PLACEHOLDER;
};

struct Log {
  std::vector<std::string> seen;
};
inline void note_changed(ecs::On<TextFieldChanged> e, ecs::ResMut<Log> log) { log->seen.push_back("changed " + e->value); }
inline void note_submitted(ecs::On<TextFieldSubmitted> e, ecs::ResMut<Log> log) {
  log->seen.push_back("submitted " + e->value);
}
inline void note_focused(ecs::On<TextFieldFocused> e, ecs::ResMut<Log> log) {
  log->seen.push_back("focused " + std::to_string(e->field.index));
}
inline void note_blurred(ecs::On<TextFieldBlurred> e, ecs::ResMut<Log> log) {
  log->seen.push_back("blurred " + std::to_string(e->field.index));
}

struct FieldSetup {
  std::string text;
  TextFieldConfig config;
  bool multi_line = false;
  std::optional<TextFieldSubmitPolicy> policy;
};

struct FieldApp : world::testing::SceneApp {
  ecs::Entity window, camera, surface, box, sink;

  FieldApp() {
    app.add_plugins(sp::InputPlugin{})
        .add_plugins(sp::InputFocusPlugin{})
        .add_plugins(world::interaction::InteractionPlugin{})
        .add_plugins(world::text::EditableTextPlugin{})
        .add_plugins(world::text::EditableTextInputPlugin{})
        .add_plugins(world::editor::EditorRenderPlugin{})
        .add_plugins(world::editor::WorldEditorPlugin{})
        .add_plugins(theme::ThemePlugin{})
        .add_plugins(FieldInputPlugin{})
        .add_plugins(FieldPlugin{});
    app.init_resource<Log>();
    app.add_observer<&note_changed>();
    app.add_observer<&note_submitted>();
    app.add_observer<&note_focused>();
    app.add_observer<&note_blurred>();
    window = world().spawn(sp::Window{}, sp::PrimaryWindow{});
    camera = world().spawn(sp::Camera3d{}, sp::Transform::from_xyz(0, 0, 5));
    surface = with_commands([](ecs::Commands& c) {
      return world::surface::spawn_world_surface(c, sp::Transform{}, world::surface::Surface{400, 200, 4.0F, 2.0F});
    });
    box = world().spawn(world::node::LayoutNode{}, UiFlow::column(), ecs::ChildOf(surface));
    sink = world().spawn();
  }

  // A bare field: the editor with the field's state, reporting to `sink`.
  ecs::Entity field(FieldSetup look) {
    UiFlow flow = UiFlow::row();
    flow.width = FlowLength::px(200.0F);
    flow.height = FlowLength::px(40.0F);
    const std::string shown = look.config.obscured ? mask(look.text) : look.text;
    const ecs::Entity e = with_commands([&](ecs::Commands& c) {
      return world::editor::spawn_world_editor(
          world::editor::WorldEditorBuilder(shown).set_multi_line(look.multi_line), c,
          world().resource<sp::Assets<sp::Mesh>>(), world::editor::EditorFlowItem{box, flow});
    });
    const auto end = static_cast<uint32_t>(shown.size());
    UndoHistory history;
    history.current = UndoSnapshot{look.text, end, end};
    world().insert(e, NativeField{}, RetainedTextField{}, TextValue{look.text},
                   TextSelection{static_cast<uint32_t>(look.text.size()), static_cast<uint32_t>(look.text.size())},
                   look.config, TextFieldEnabled{!look.config.disabled}, TextFieldReadOnly{look.config.read_only},
                   TextFieldFocusState{}, std::move(history), TextFieldChangedAction{sink},
                   TextFieldSubmitAction{sink}, TextFieldFocusAction{sink}, TextFieldBlurAction{sink},
                   sp::AccessibilityNode{});
    if (look.policy) world().insert(e, *look.policy);
    // A multi-line field whose Enter submits takes line breaks only from
    // Shift+Enter.
    world().get_mut<world::text::EditableTextBox>(e).get_mut().editor.accepts_newlines =
        look.multi_line && look.policy != TextFieldSubmitPolicy::EnterSubmits;
    for (int i = 0; i < 2; ++i) update();
    return e;
  }

  Log& log() { return world().resource<Log>(); }
  font::EditableText& get_editable(ecs::Entity e) {
    return world().get_mut<world::text::EditableTextBox>(e).get_mut().editor;
  }
  const std::string& value(ecs::Entity e) { return get<TextValue>(e).value; }
  const font::EditableText& editor(ecs::Entity e) { return get<world::text::EditableTextBox>(e).editor; }
  void focus(ecs::Entity e) {
    world().resource<sp::InputFocus>().set(e, sp::focus_cause::NAVIGATION);
    update();
  }
  void send(sp::KeyboardInput k) {
    k.window = window;
    world().resource<ecs::Messages<sp::KeyboardInput>>().write(k);
  }
  void type(std::string_view text) {
    for (char ch : text) {
      sp::KeyboardInput k;
      k.logical_key = sp::Key::character(std::string(1, ch));
      k.text = std::string(1, ch);
      send(k);
      update();
    }
  }
  void named(sp::NamedKey key, sp::KeyCode code) {
    sp::KeyboardInput k;
    k.logical_key = sp::Key(key);
    k.key_code = code;
    send(k);
    update();
    k.state = sp::ButtonState::Released;
    send(k);
    update();
  }
  // A chord: modifiers held while `key` goes down, then all released.
  // Presses the modifiers and the key, then releases them; with
  // `one_update` all of it reaches the app in a single update (as on a
  // loaded machine), otherwise presses and releases come one update apart.
  void chord(std::vector<sp::KeyCode> modifiers, sp::KeyCode key, std::string letter, bool one_update = false) {
    auto down = [&](sp::KeyCode c, bool pressed) {
      sp::KeyboardInput k;
      k.key_code = c;
      k.logical_key = sp::Key::character(letter);
      k.state = pressed ? sp::ButtonState::Pressed : sp::ButtonState::Released;
      send(k);
    };
    for (auto m : modifiers) down(m, true);
    down(key, true);
    if (!one_update) update();
    down(key, false);
    for (auto m : modifiers) down(m, false);
    update();
  }
};

}  // namespace vorla_framework::widgets::field::testing

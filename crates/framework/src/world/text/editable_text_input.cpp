#include "vorla_framework/world/text/editable_text_input.hpp"

#include <optional>

#include "ecs/app/app.hpp"
#include "ecs/schedule.hpp"

namespace vorla_framework::world::text {

namespace sp = ecs::std_plugins;
namespace edit = font::edit;

namespace {

// The action of one key press, none for keys the editor leaves alone.
std::optional<edit::Action> action_for(const sp::KeyboardInput& in, bool ctrl, bool shift) {
  using sp::NamedKey;
  if (const auto named = in.logical_key.named()) {
    const edit::Unit by_char = ctrl ? edit::Unit::Word : edit::Unit::Grapheme;
    switch (*named) {
      case NamedKey::Backspace:
        return edit::Delete{by_char, false};
      case NamedKey::Delete:
        return edit::Delete{by_char, true};
      case NamedKey::ArrowLeft:
        return edit::Move{by_char, false, shift};
      case NamedKey::ArrowRight:
        return edit::Move{by_char, true, shift};
      case NamedKey::ArrowUp:
        return edit::Move{edit::Unit::VisualLine, false, shift};
      case NamedKey::ArrowDown:
        return edit::Move{edit::Unit::VisualLine, true, shift};
      case NamedKey::Home:
        return edit::Move{ctrl ? edit::Unit::TextEdge : edit::Unit::LineEdge, false, shift};
      case NamedKey::End:
        return edit::Move{ctrl ? edit::Unit::TextEdge : edit::Unit::LineEdge, true, shift};
      case NamedKey::Enter:
        return edit::Insert{"\n"};
      default:
        break;
    }
  }
  if (ctrl) {
    const auto& t = in.logical_key.kind() == sp::Key::Kind::Character ? in.logical_key.text() : std::string();
    if (t == "a" || t == "A") return edit::SelectAll{};
    if (t == "c" || t == "C") return edit::Copy{};
    if (t == "x" || t == "X") return edit::Cut{};
    if (t == "v" || t == "V") return edit::Paste{};
    return std::nullopt;
  }
  // Printable text only: control characters (Tab, Escape) stay with navigation.
  if (in.text && !in.text->empty() && static_cast<unsigned char>(in.text->front()) >= 0x20 &&
      in.text->front() != 0x7F) {
    return edit::Insert{*in.text};
  }
  return std::nullopt;
}

}  // namespace

void edit_on_key(ecs::On<sp::FocusedInput<sp::KeyboardInput>> event, ecs::Query<ecs::Mut<EditableTextBox>> boxes,
                 ecs::Option<ecs::Res<TextFonts>> fonts, ecs::Option<ecs::NonSend<TextClipboardHandle>> clipboard,
                 ecs::Commands commands) {
  const sp::KeyboardInput& in = event->input;
  if (in.state != sp::ButtonState::Pressed) return;
  const ecs::Entity e = event.entity();
  auto item = boxes.get(e);
  if (!item) return;
  ecs::Mut<EditableTextBox> box = *item;
  if (box.get().editor.mode == font::EditMode::Inert) return;
  // Held at this key, not at the end of the update delivering it.
  auto action = action_for(in, event->modifiers.control, event->modifiers.shift);
  if (!action) return;
  event.propagate(false);
  const bool line_break = in.logical_key.named() == sp::NamedKey::Enter;
  box->editor.push(std::move(*action));
  // The edit lands before the next key or press of this update is handled:
  // a Tab and Space on a button right after typing must find
  // the typed text. Enter's line break stays queued for the service's pass,
  // so a field submits the text as it stood at Enter.
  if (line_break || !fonts || (*fonts)->database->face_count() == 0) return;
  font::TextClipboard* board = clipboard ? (*clipboard)->clipboard.get() : nullptr;
  font::EditableText& editor = box->editor;
  if (run_queued_edits(editor, *(*fonts)->database, board))
    commands.trigger(TextEditChange{{e}, editor.generation()});
}

void edit_on_ime(ecs::MessageReader<sp::Ime> messages, ecs::Res<sp::InputFocus> focus,
                 ecs::Query<ecs::Mut<EditableTextBox>> boxes) {
  if (messages.is_empty()) return;
  const auto focused = focus->get();
  auto item = boxes.get(focused.value_or(ecs::Entity::PLACEHOLDER));
  if (!focused || !item) {
    messages.clear();
    return;
  }
  ecs::Mut<EditableTextBox> box = *item;
  messages.for_each([&](const sp::Ime& m) {
    switch (m.kind) {
      case sp::Ime::Kind::Preedit:
        box->editor.push(edit::Preedit{m.value});
        break;
      case sp::Ime::Kind::Commit:
        box->editor.push(edit::Commit{m.value});
        break;
      case sp::Ime::Kind::Disabled:
        if (box.get().editor.composing()) box->editor.push(edit::Preedit{});
        break;
      case sp::Ime::Kind::Enabled:
        break;
    }
  });
}

void EditableTextInputPlugin::build(ecs::App& app) {
  app.add_message<sp::Ime>();
  app.add_observer<&edit_on_key>();
  app.add_systems(ecs::PreUpdate, ecs::system<&edit_on_ime>()
                                      .in_set(EditableTextInputSystems::Apply)
                                      .after(sp::InputFocusSystems::Dispatch));
}

}  // namespace vorla_framework::world::text

#include "vorla_framework/world/text/editable_text.hpp"

#include "ecs/schedule.hpp"

namespace vorla_framework::world::text {

void apply_text_edits(ecs::Res<TextFonts> fonts, ecs::Option<ecs::Res<TextClipboardHandle>> clipboard,
                      ecs::Query<ecs::Entity, ecs::Mut<EditableTextBox>, ecs::Mut<EditableTextLayout>> boxes,
                      ecs::Commands commands) {
  const font::FontDatabase& database = *fonts->database;
  if (database.face_count() == 0) return;
  font::TextClipboard* board = clipboard ? (*clipboard)->clipboard.get() : nullptr;
  boxes.for_each([&](ecs::Entity e, ecs::Mut<EditableTextBox> box, ecs::Mut<EditableTextLayout> layout) {
    const bool pending = box.get().editor.has_pending();
    if (!pending && !box.is_changed() && layout.get().generation == box.get().editor.generation()) return;
    font::EditableText& editor = box.bypass_change_detection().editor;
    editor.clipboard = board;
    const bool changed = pending && editor.apply(database);
    editor.clipboard = nullptr;
    EditableTextLayout& out = layout.get_mut();
    out.layout = editor.layout(database);
    out.generation = editor.generation();
    if (changed) commands.trigger(TextEditChange{{e}, editor.generation()});
  });
}

void EditableTextPlugin::build(ecs::App& app) {
  app.register_required_components<EditableTextBox, EditableTextLayout>();
  app.add_systems(ecs::PostUpdate, ecs::system<&apply_text_edits>().in_set(Text3dSystems::Layout));
}

}  // namespace vorla_framework::world::text

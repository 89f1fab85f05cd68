/*
 * Applies the edits queued in text boxes, refreshes their layouts and announces changes. The
 * plugin adapts the windowing clipboard to the interface the editors expect, and apply_text_edits
 * lends it to an editor only while its edits run. Each stored layout carries the editor's
 * generation, which tells later runs whether it is still current.
 */
#include "vorla_framework/world/text/editable_text.hpp"

#include "base/log.hpp"
#include "ecs/app/app.hpp"
#include "ecs/schedule.hpp"
#include "event_loop_bridge/types.hpp"
#include "vorla_framework/world/text/text3d.hpp"
#include "windowing/backend.hpp"

namespace vorla_framework::world::text {

namespace {

QUON_LOG_TARGET("vorla_framework::world::text")

class WindowingTextClipboard final : public font::TextClipboard {
 public:
  explicit WindowingTextClipboard(std::shared_ptr<windowing::Clipboard> clipboard)
      : clipboard_(std::move(clipboard)) {}

  // Any error ends here: it is logged, and the editor merely gets no text.
  std::optional<std::string> read_text() override {
    auto text = clipboard_->text();
    if (!text) {
      log().warn("clipboard read failed: {}", text.error().message);
      return std::nullopt;
    }
    return std::move(*text);
  }

  void write_text(const std::string& text) override {
    auto written = clipboard_->set_text(text);
    if (!written) log().warn("clipboard write failed: {}", written.error().message);
  }

 private:
  std::shared_ptr<windowing::Clipboard> clipboard_;
};

}  // namespace

std::shared_ptr<font::TextClipboard> windowing_text_clipboard(std::shared_ptr<windowing::Clipboard> clipboard) {
  return std::make_shared<WindowingTextClipboard>(std::move(clipboard));
}

// The editor holds a plain pointer that it does not own, so it is cleared after the edits and
// cannot outlast the clipboard. `clipboard` may be null.
bool run_queued_edits(font::EditableText& editor, const font::FontDatabase& fonts, font::TextClipboard* clipboard) {
  editor.clipboard = clipboard;
  const bool changed = editor.apply(fonts);
  editor.clipboard = nullptr;
  return changed;
}

void apply_text_edits(ecs::Res<TextFonts> fonts, ecs::Option<ecs::NonSend<TextClipboardHandle>> clipboard,
                      ecs::Query<ecs::Entity, ecs::Mut<EditableTextBox>, ecs::Mut<EditableTextLayout>> boxes,
                      ecs::Commands commands) {
  const font::FontDatabase& database = *fonts->database;
  // Without a font face nothing can be laid out; queued edits stay in their editors for a later
  // update.
  if (database.face_count() == 0) return;
  font::TextClipboard* board = clipboard ? (*clipboard)->clipboard.get() : nullptr;
  boxes.for_each([&](ecs::Entity e, ecs::Mut<EditableTextBox> box, ecs::Mut<EditableTextLayout> layout) {
    const bool pending = box.get().editor.has_pending();
    // A box is skipped only if it has no edits, was not changed from outside and its layout
    // matches the editor's generation.
    if (!pending && !box.is_changed() && layout.get().generation == box.get().editor.generation()) return;
    // Applying edits should not count as an outside change to the box; readers learn of it from
    // TextEditChange and the new layout.
    font::EditableText& editor = box.bypass_change_detection().editor;
    const bool changed = pending && run_queued_edits(editor, database, board);
    EditableTextLayout& out = layout.get_mut();
    out.layout = editor.layout(database);
    out.generation = editor.generation();
    if (changed) commands.trigger(TextEditChange{{e}, editor.generation()});
  });
}

void EditableTextPlugin::build(ecs::App& app) {
  const auto* bridge = app.world().get_resource<event_loop_bridge::BridgeClipboard>();
  // A handle that the app inserted beforehand is kept. If neither exists, editing still works,
  // with a null clipboard.
  if (bridge && bridge->clipboard && app.world().get_non_send<TextClipboardHandle>() == nullptr)
    app.insert_non_send(TextClipboardHandle{windowing_text_clipboard(bridge->clipboard)});
  app.register_required_components<EditableTextBox, EditableTextLayout>();
  // Before the labels' layout, with the edits' commands applied in between:
  // what an edit changes in other labels (a field's counter, its support
  // line) is then laid out in the update of the edit. Unordered, that
  // waited for whatever next woke a full update.
  app.add_systems(ecs::PostUpdate,
                  ecs::system<&apply_text_edits>().in_set(Text3dSystems::Layout).before<&layout_text3d>());
}

}  // namespace vorla_framework::world::text

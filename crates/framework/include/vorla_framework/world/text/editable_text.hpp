#pragma once
// The editable-text service on entities: an `EditableTextBox` holds the
// editor (buffer, selection, action queue, mode, style), `apply_text_edits`
// runs the queued actions once per update, triggers `TextEditChange` on the
// entity when the text or the selection changed, and keeps the layout in
// `EditableTextLayout` (physical pixels) in step.
//
// Clipboard actions use the `TextClipboardHandle` non-send resource when
// present and do nothing without it. `EditableTextPlugin` inserts one over
// the windowing layer's clipboard (the bridge's `BridgeClipboard`) unless
// the application inserted its own first; reads and writes are synchronous,
// and a failure is logged and reads as no text.
//
// Thread: a system of the main world's post-update schedule, in the text
// facility's set; on the main thread, which is the event loop's: the
// windowing clipboard answers a call from another thread only once the loop
// runs again, and the loop waits for the update.

#include <cstdint>
#include <memory>

#include "ecs/commands.hpp"
#include "ecs/event.hpp"
#include "ecs/params.hpp"
#include "ecs/fwd.hpp"
#include "vorla_framework/font/editable_text.hpp"
#include "windowing/fwd.hpp"
#include "vorla_framework/world/text/text3d.hpp"

namespace vorla_framework::world::text {

struct EditableTextBox {
  static constexpr bool tracks_column_changes = true;
  font::EditableText editor;
};

struct EditableTextLayout {
  static constexpr bool tracks_column_changes = true;
  font::EditLayout layout;
  uint64_t generation = 0;  // the editor's generation this layout shows
};

// Entity event: the text or the selection of the target's editor changed.
struct TextEditChange : ecs::EntityEvent {
  uint64_t generation = 0;
};

struct TextClipboardHandle {
  std::shared_ptr<font::TextClipboard> clipboard;
};

// The windowing layer's clipboard as the editors' clipboard.
std::shared_ptr<font::TextClipboard> windowing_text_clipboard(std::shared_ptr<windowing::Clipboard> clipboard);

// Runs the editor's queued actions with `clipboard` (may be null) lent for
// their duration; whether the text or the selection changed.
bool run_queued_edits(font::EditableText& editor, const font::FontDatabase& fonts, font::TextClipboard* clipboard);

void apply_text_edits(ecs::Res<TextFonts> fonts, ecs::Option<ecs::NonSend<TextClipboardHandle>> clipboard,
                      ecs::Query<ecs::Entity, ecs::Mut<EditableTextBox>, ecs::Mut<EditableTextLayout>> boxes,
                      ecs::Commands commands);

// Registers `apply_text_edits` in `Text3dSystems::Layout`, before
// `layout_text3d` (so labels an edit rewrites are laid out in the same
// update), and inserts the
// windowing clipboard as `TextClipboardHandle` (see above).
struct EditableTextPlugin : ecs::Plugin {
  void build(ecs::App& app) override;
};

}  // namespace vorla_framework::world::text

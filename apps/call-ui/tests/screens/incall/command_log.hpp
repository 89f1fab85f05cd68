/*
 * Turns triggered commands into short strings, so that a test can compare a whole sequence with
 * one equality check. The observers append to one shared list, which keeps the order between
 * different kinds of command. They take the log as a mutable resource, so it must be in the world
 * before the first trigger. None of them clears it; a test that wants the lines of a single step
 * empties it first.
 */
#pragma once
// The commands an in-call test's observers saw, each as a short text in
// trigger order: the in-call commands, the share commands and the settings
// updates.

#include <string>
#include <type_traits>
#include <variant>
#include <vector>

#include "ecs/observer.hpp"
#include "ecs/params.hpp"
#include "quon_call_engine/state/session.hpp"
#include "quon_call_engine/state/setting.hpp"
#include "quon_call_engine/state/share.hpp"

namespace quon_call_ui::active::command_log {

using ::quon_call_engine::state::session::InCallCommand;
using ::quon_call_engine::state::share::ShareCommand;

// Each command as a short text, in trigger order.
struct Log {
  std::vector<std::string> lines;
};
inline void on_incall(ecs::On<InCallCommand> c, ecs::ResMut<Log> log) {
  std::string line;
  std::visit(
      [&](const auto& v) {
        using V = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<V, InCallCommand::TrackEnabled>) {
          // The track is written as its wire number: a kind with byte 1 that is enabled gives
          // "track 1 on".
          line = "track " + std::to_string(fenk_protocol::entity::wire_byte(v.kind)) + (v.enabled ? " on" : " off");
        } else if constexpr (std::is_same_v<V, InCallCommand::Layout>) {
          line = "layout " + std::to_string(v.layout);
        } else if constexpr (std::is_same_v<V, InCallCommand::PinTile>) {
          line = "pin " + std::to_string(v.tile);
        } else if constexpr (std::is_same_v<V, InCallCommand::Leave>) {
          line = "leave " + std::to_string(v.call_id);
        } else if constexpr (std::is_same_v<V, InCallCommand::CopyCallCode>) {
          // Dereferenced unchecked, so a copy command must carry a text.
          line = "copy " + *v.text;
        } else if constexpr (std::is_same_v<V, InCallCommand::ToggleRecording>) {
          line = "record";
        } else {
          // The fallback branch: an alternative added to the variant would also be logged as
          // captions until it gets a branch of its own.
          line = "captions";
        }
      },
      c->value);
  log->lines.push_back(line);
}
inline void on_share(ecs::On<ShareCommand> c, ecs::ResMut<Log> log) {
  if (const auto* pick = std::get_if<ShareCommand::Pick>(&c->value)) {
    log->lines.push_back("pick " + std::to_string(pick->entry.id));
  } else {
    // std::get throws if the command is neither a pick nor a visibility change.
    log->lines.push_back(std::string("picker ") + (std::get<ShareCommand::SetPickerVisible>(c->value).visible ? "on" : "off"));
  }
}
inline void on_settings(ecs::On<quon_call_engine::state::setting::CallSettingsUpdate> u, ecs::ResMut<Log> log) {
  // One line for each edit, so an update with several edits adds several lines and an empty one
  // adds none.
  for (const auto& e : u->edits) {
    if (const auto* mic = std::get_if<quon_call_engine::state::setting::CallSettingEdit::MicId>(&e.value)) {
      log->lines.push_back("mic " + std::string(mic->id.as_str()) + (u->apply ? " apply" : ""));
    } else {
      // Other edits are logged by tag number, without their value or the apply flag.
      log->lines.push_back("edit " + std::to_string(e.tag()));
    }
  }
}

}  // namespace quon_call_ui::active::command_log

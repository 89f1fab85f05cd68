#pragma once
// The in-call screen's actions. Every control that acts on the call is
// built with an action entity carrying `InCallAction`; one global observer,
// `handle_action`, turns its `ButtonActivated` into commands of the call
// state layer, or presents an overlay mode in the root's overlay host.
// Toggles never change the screen themselves: it follows the engine's
// records.
//
// Overlay modes: nothing, the share picker, the settings dialog. The
// presenter sets `settings_open` = (Settings) and `picker_open` = (Picker).
// Settings mounts a full-size column carrying the settings root (the Camera
// tab, open), which owns its two action entities; Picker mounts the picker's
// root with its two action entities.

#include <cstdint>

#include "ecs/commands.hpp"
#include "ecs/observer.hpp"
#include "ecs/query.hpp"
#include "quon_call_engine/state/share.hpp"
#include "screens/incall/view.hpp"
#include "vorla_framework/widgets/button/action.hpp"

namespace quon_call_ui::active {

enum class ActionCode : std::uint8_t {
  ToggleMicrophone = 0,
  ToggleCamera = 1,
  ToggleScreenShare = 2,
  EnableDataTrack = 3,
  ShareChosenSource = 4,
  StopScreenShare = 5,
  LeaveCall = 6,
  CopyCallCode = 7,
  ToggleRecording = 8,
  ToggleCaptions = 9,
  ToggleSettings = 10,
  OpenPicker = 11,
  CancelPicker = 12,
};

// What the root's overlay host presents.
enum class OverlayMode : std::uint8_t { None = 0, Picker = 1, Settings = 2 };

struct InCallAction {
  ecs::Entity root;
  ActionCode action = ActionCode::ToggleMicrophone;
};

// The source the picker's user chose, on the share action entity
// (ShareChosenSource).
struct PendingShareSource {
  quon_call_engine::state::share::ScreenSourceEntry source;
};

// Queues the spawn of an entity carrying only InCallAction{root, code}.
ecs::Entity spawn_action(ecs::Commands& commands, ecs::Entity root, ActionCode code);

// Presents `mode` in the root's overlay host; nothing without parts.
void mount_settings_content(ecs::Commands& commands, ecs::Entity root, InCallState& state, const InCallParts* parts,
                            const ecs::Query<const MountedChild&>& hosts, OverlayMode mode);

void handle_action(ecs::On<vorla_framework::widgets::button::ButtonActivated> event,
                   ecs::Query<const InCallAction&, ecs::Opt<const PendingShareSource&>> actions,
                   ecs::Query<ecs::Mut<InCallState>, const InCallParts&> roots,
                   ecs::Query<const MountedChild&> hosts, ecs::Commands commands);

}  // namespace quon_call_ui::active

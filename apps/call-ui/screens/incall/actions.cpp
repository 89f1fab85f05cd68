// The in-call screen's actions: the action entities its controls act
// through, and `handle_action`, which turns their activation into call-state
// and share commands or presents an overlay mode in the root's overlay host.

#include "screens/incall/view.hpp"

#include <memory>

#include "screens/picker/view.hpp"
#include "screens/settings/view.hpp"
#include "vorla_framework/world/flow/compose.hpp"

namespace quon_call_ui::active {

namespace compose = ::vorla_framework::world::flow::compose;

namespace {

using session::InCallCommand;
using quon_call_engine::state::share::ShareCommand;

// A full-size column: the settings root's node.
ecs::Entity overlay_content(ecs::Commands& commands) {
  // Controls and call logic meet here through action entities: a button points at one, its
  // activation reaches `handle_action`, and the code stored there selects the command to trigger.
  // The entity also names its root, which is how the handler finds the state and parts to work on.
  // Overlays take the same route, since the picker and the settings are given action entities of
  // their own when mounted.
  return compose::flow_node(commands, compose::full(compose::column()), {});
}

// `enabled` is the wanted state, not a request to flip, so callers work out the new value first.
void track(ecs::Commands& commands, MediaKind kind, bool enabled) {
  commands.trigger(InCallCommand{InCallCommand::TrackEnabled{kind, enabled}});
}

}  // namespace

ecs::Entity spawn_action(ecs::Commands& commands, ecs::Entity root, ActionCode code) {
  // The id is available at once although the spawn is queued, so it can be given to a button built
  // in the same batch.
  return commands.spawn(InCallAction{root, code}).id();
}

void mount_settings_content(ecs::Commands& commands, ecs::Entity root, InCallState& state, const InCallParts* parts,
                            const ecs::Query<const MountedChild&>& hosts, OverlayMode mode) {
  if (parts == nullptr) return;
  // Both flags come from the one mode, so at most one is true and None clears both. The null check
  // comes first, so a root without parts keeps its old flags.
  state.settings_open = mode == OverlayMode::Settings;
  state.picker_open = mode == OverlayMode::Picker;
  std::optional<ecs::Entity> content;
  if (mode == OverlayMode::Picker) {
    // This entity starts without a `PendingShareSource`; until one is inserted, activating it does
    // nothing in `handle_action`.
    const ecs::Entity share = spawn_action(commands, root, ActionCode::ShareChosenSource);
    content = picker::spawn_picker_root(commands, share, spawn_action(commands, root, ActionCode::CancelPicker));
  } else if (mode == OverlayMode::Settings) {
    const ecs::Entity close = spawn_action(commands, root, ActionCode::ToggleSettings);
    const ecs::Entity picker = spawn_action(commands, root, ActionCode::OpenPicker);
    content = overlay_content(commands);
    settings::insert_settings_root(commands, *content, settings::SettingsTab::Camera, close, picker, true);
  }
  // For None, `content` is still empty, which leaves the host with no new child.
  replace_mounted_child(commands, hosts, parts->overlay_host, content);
}

void handle_action(ecs::On<vorla_framework::widgets::button::ButtonActivated> event,
                   ecs::Query<const InCallAction&, ecs::Opt<const PendingShareSource&>> actions,
                   ecs::Query<ecs::Mut<InCallState>, const InCallParts&> roots,
                   ecs::Query<const MountedChild&> hosts, ecs::Commands commands) {
  auto found = actions.get(event->entity);
  // The observer also hears buttons that carry no `InCallAction`; those end here.
  if (!found) return;
  auto [found_action, pending] = *found;
  const InCallAction& action = found_action;  // named references: lambdas below capture them
  auto root = roots.get(action.root);
  // A root that is gone, or has not been given its state and parts yet, is ignored.
  if (!root) return;
  auto [found_state, found_parts] = *root;
  auto& state = found_state;
  const InCallParts& parts = found_parts;
  // Reading this way does not mark the state as changed; `get_mut` is reached only when an overlay
  // is presented.
  const InCallState& now = state.bypass_change_detection();
  const auto present = [&](OverlayMode mode) {
    mount_settings_content(commands, action.root, state.get_mut(), &parts, hosts, mode);
  };
  switch (action.action) {
    // The state is not written here, so two presses before it is refreshed ask for the same value:
    // with the microphone on, both send false.
    case ActionCode::ToggleMicrophone: track(commands, MediaKind::Audio, !now.microphone_on); break;
    case ActionCode::ToggleCamera: track(commands, MediaKind::Video, !now.camera_on); break;
    case ActionCode::ToggleScreenShare: track(commands, MediaKind::ScreenShare, !now.screen_on); break;
    case ActionCode::EnableDataTrack: track(commands, MediaKind::Data, true); break;
    case ActionCode::StopScreenShare: track(commands, MediaKind::ScreenShare, false); break;
    case ActionCode::LeaveCall: commands.trigger(InCallCommand{InCallCommand::Leave{now.call_code}}); break;
    case ActionCode::CopyCallCode:
      // The command gets its own copy of the text and does not depend on the state staying in
      // place.
      commands.trigger(InCallCommand{InCallCommand::CopyCallCode{std::make_shared<const std::string>(now.call_code_text)}});
      break;
    case ActionCode::ToggleRecording: commands.trigger(InCallCommand{InCallCommand::ToggleRecording{}}); break;
    case ActionCode::ToggleCaptions: commands.trigger(InCallCommand{InCallCommand::ToggleCaptions{}}); break;
    case ActionCode::ShareChosenSource:
      // Without a chosen source the picker stays open and nothing is sent.
      if (!pending) return;
      commands.trigger(ShareCommand{ShareCommand::SetPickerVisible{false}});
      // The source is picked before the track is enabled, so the request to share follows the
      // choice it depends on.
      commands.trigger(ShareCommand{ShareCommand::Pick{pending->source}});
      track(commands, MediaKind::ScreenShare, true);
      present(OverlayMode::None);
      break;
    // The flag is read before `present` rewrites it. With the picker open it is false, so settings
    // replace the picker.
    case ActionCode::ToggleSettings: present(now.settings_open ? OverlayMode::None : OverlayMode::Settings); break;
    case ActionCode::OpenPicker: present(OverlayMode::Picker); break;
    case ActionCode::CancelPicker:
      commands.trigger(ShareCommand{ShareCommand::SetPickerVisible{false}});
      present(OverlayMode::None);
      break;
  }
}

}  // namespace quon_call_ui::active

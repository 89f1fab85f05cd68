// The control bar's content from the in-call state and the theme: the
// controls in bar order (`control_specs`) and the icons' colour on each
// fill (`control_icon_color`), read again by the in-call retheme.

#include "screens/control_bar/view.hpp"

#include "screens/theme_menu/view.hpp"

namespace quon_call_ui::control {

namespace {

using active::ActionCode;

}  // namespace

// Derives plain values from the call state and the theme and spawns nothing, so either function
// can be called again at any time. One lists the controls with a role each; the other turns a role
// into an icon colour, which the call code's copy button also asks for. An empty colour tells the
// caller to leave the button's own colour alone.
std::optional<vorla_framework::widgets::theme::ThemeColor> control_icon_color(
    const vorla_framework::widgets::theme::Theme& theme, ControlRole role) {
  if (theme.icon_color) return std::nullopt;
  return role == ControlRole::Error ? theme.danger_content : theme.content;
}

std::vector<ControlSpec> control_specs(const active::InCallState& s) {
  const bool captions = active::captions_on(s.transcript);
  // The flag means "show as error", not "is on": a muted microphone passes true and gets Error,
  // while for sharing and recording it is the running state that gets Error.
  const auto error_if = [](bool on) { return on ? ControlRole::Error : ControlRole::Surface; };
  // The share entry swaps its action with the state, so a press while sharing stops it and a press
  // otherwise opens the picker. A missing camera changes just the text key.
  return {
      {ControlKind::Combo, s.microphone_on ? 0xE029U : 0xE02BU, error_if(!s.microphone_on),
       ActionCode::ToggleMicrophone, "incall.device.microphone", 1},
      {ControlKind::Combo, s.camera_on ? 0xE04BU : 0xE04CU, error_if(!s.camera_on), ActionCode::ToggleCamera,
       s.camera_missing ? "incall.camera.missing" : "incall.device.camera", 0},
      {ControlKind::Button, s.screen_on ? 0xE0E3U : 0xE0E2U, error_if(s.screen_on),
       s.screen_on ? ActionCode::StopScreenShare : ActionCode::OpenPicker, "incall.share", std::nullopt},
      {ControlKind::Layout, 0xE871U, ControlRole::Surface, std::nullopt, "incall.layout", std::nullopt},
      {ControlKind::Theme, theme_menu::THEME_GLYPH, ControlRole::Surface, std::nullopt, "incall.theme", std::nullopt},
      {ControlKind::Button, s.recording.active ? 0xE047U : 0xE061U, error_if(s.recording.active),
       ActionCode::ToggleRecording, "incall.record", std::nullopt},
      {ControlKind::Button, captions ? 0xE01CU : 0xE996U, ControlRole::Surface, ActionCode::ToggleCaptions,
       "incall.captions", std::nullopt},
      {ControlKind::Button, 0xE8B8U, ControlRole::Surface, ActionCode::ToggleSettings, "incall.settings", std::nullopt},
      {ControlKind::Button, 0xE0B1U, ControlRole::Error, ActionCode::LeaveCall, "incall.leave", std::nullopt},
  };
}

}  // namespace quon_call_ui::control

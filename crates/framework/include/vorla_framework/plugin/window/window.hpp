#pragma once
// The desktop window: a frameless primary window whose title-bar dragging,
// double-click maximising and edge resizing the framework does itself.
//
// `WindowPolicyPlugin` (once, when built): a valid `VORLA_UI_SCALE`
// (a whole decimal number, 0.25 to 8 inclusive after rounding to a 32-bit
// float) becomes the scale-factor override of the primary windows that
// exist then; anything else is ignored without a message. It keeps
// `WindowMaximized` with `sync_maximized` (pre-update), which asks the
// bridge's native window and writes only a real change. What a press does
// depends on the state at the press: `maximized_now` asks the native window
// itself (the mirror may be an update behind, or not yet refreshed in the
// update of the press), and falls back on the mirror without one.
//
// `apply_chrome` switches the system frame on for `WindowChrome::System`
// and off for `Custom`, writing only a differing flag; without the
// resource it does nothing. `titlebar_gestures` turns left presses into
// requests on the primary window (carried out by the bridge):
//  - in the 5 px band along the edges of a restored, resizable window:
//    a resize from that edge or corner (strict comparisons);
//  - in the 40 px title strip, left of the 144 px caption reserve: a move,
//    or, a second press within 0.45 s, maximise or restore.
// Under the `System` chrome it consumes the presses without effect; with
// no single primary window it leaves them for the next run.
//
// `DesktopWindowPlugin` (desktop.hpp) assembles these with the caption
// buttons.
//
// Thread: systems of the main world.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string_view>

#include "ecs/fwd.hpp"
#include "ecs/message.hpp"
#include "ecs/params.hpp"
#include "ecs/plugin.hpp"
#include "ecs/query.hpp"
#include "ecs/std_plugins/input.hpp"
#include "ecs/std_plugins/time.hpp"
#include "ecs/std_plugins/window.hpp"
#include "event_loop_bridge/windows.hpp"

namespace vorla_framework::plugin::window {

struct WindowMaximized {
  bool value = false;
};

enum class WindowChrome : uint8_t { System = 0, Custom = 1 };

inline constexpr float TITLE_STRIP_HEIGHT = 40.0F;
inline constexpr float CAPTION_RESERVE = 144.0F;
inline constexpr float RESIZE_BORDER = 5.0F;
inline constexpr float DOUBLE_CLICK_SECONDS = 0.45F;

// The UI scale a value of `VORLA_UI_SCALE` asks for, if it is valid.
std::optional<float> parse_ui_scale(std::string_view value);

// Whether the window of `window` is maximised now: its native window's own
// state, or `mirrored` when it has none.
bool maximized_now(const ecs::Option<ecs::NonSend<event_loop_bridge::windows::BridgeWindows>>& natives,
                   ecs::Entity window, const WindowMaximized& mirrored);

void sync_maximized(ecs::Query<ecs::Entity, ecs::With<ecs::std_plugins::PrimaryWindow>> primary,
                    ecs::Option<ecs::NonSend<event_loop_bridge::windows::BridgeWindows>> natives,
                    ecs::ResMut<WindowMaximized> maximized);

void apply_chrome(ecs::Option<ecs::Res<WindowChrome>> chrome,
                  ecs::Query<ecs::Mut<ecs::std_plugins::Window>, ecs::With<ecs::std_plugins::PrimaryWindow>> windows);

// The last title-strip press, seconds of the real-time clock; 0: none pending.
struct LastTitlebarPress {
  float at = 0.0F;
  // The press's own time, when its input carried one.
  std::optional<std::chrono::nanoseconds> input_time;
};

void titlebar_gestures(
    ecs::Query<ecs::Entity, ecs::Mut<ecs::std_plugins::Window>, ecs::With<ecs::std_plugins::PrimaryWindow>> windows,
    ecs::MessageReader<ecs::std_plugins::MouseButtonInput> buttons, ecs::Res<ecs::std_plugins::Time<>> time,
    ecs::Res<WindowMaximized> maximized, ecs::Local<LastTitlebarPress> last,
    ecs::Option<ecs::Res<WindowChrome>> chrome,
    ecs::Option<ecs::NonSend<event_loop_bridge::windows::BridgeWindows>> natives);

// Finish: stops start-up when the engine's window plugin is missing.
struct WindowPolicyPlugin : ecs::Plugin {
  void build(ecs::App& app) override;
  void finish(ecs::App& app) override;
};

// Marker the application inserts on the root entity of its interface; its
// insertion mounts the caption buttons (widgets/caption) under that entity.
struct DesktopWindowHost {};

}  // namespace vorla_framework::plugin::window

#pragma once
// The bridge's systems of the engine's last schedule, chained in this
// order: `changed_windows` pushes changed window components out to their
// platform windows; `changed_cursor_options` applies changed cursor
// options; `despawn_windows` closes the platform windows of closing or
// removed window entities and closes every window on exit;
// `check_keyboard_focus_lost` releases every held key when keyboard focus
// leaves all windows.
//
// Main thread only (they borrow the window table, a non-send resource).

#include <memory>
#include <vector>

#include "ecs/ecs.hpp"
#include "ecs/std_plugins/window.hpp"
#include "event_loop_bridge/monitors.hpp"
#include "event_loop_bridge/types.hpp"
#include "event_loop_bridge/windows.hpp"

namespace event_loop_bridge::system {

namespace sp = ecs::std_plugins;

void changed_windows(ecs::Commands commands,
                     ecs::Query<ecs::Entity, ecs::Mut<sp::Window>, ecs::Mut<CachedWindow>, ecs::Opt<const sp::OnMonitor&>,
                                ecs::Changed<sp::Window>>
                         windows,
                     ecs::NonSend<windows::BridgeWindows> table, ecs::Res<monitors::BridgeMonitors> monitors,
                     ecs::MessageWriter<sp::WindowResized> resized, ecs::MessageWriter<sp::WindowEvent> events,
                     ecs::MessageWriter<sp::WindowScaleFactorChanged> scale_changed);

void changed_cursor_options(
    ecs::Query<ecs::Entity, const sp::Window&, ecs::Mut<sp::CursorOptions>, ecs::Mut<CachedCursorOptions>,
               ecs::Changed<sp::CursorOptions>>
        windows,
    ecs::NonSend<windows::BridgeWindows> table);

// Handles taken out of the window table, released one run later.
struct WindowDropList {
  std::vector<std::shared_ptr<windowing::Window>> handles;
};

void despawn_windows(ecs::Query<ecs::Entity, ecs::With<sp::ClosingWindow>> closing,
                     ecs::RemovedComponents<sp::Window> removed, ecs::Query<ecs::Entity, ecs::With<sp::Window>> windows,
                     ecs::MessageWriter<sp::WindowClosing> closing_messages,
                     ecs::MessageWriter<sp::WindowClosed> closed_messages, ecs::Local<WindowDropList> drop_list,
                     ecs::MessageReader<ecs::AppExit> exit, ecs::NonSendMut<windows::BridgeWindows> table);

void check_keyboard_focus_lost(ecs::MessageReader<sp::WindowFocused> focused,
                               ecs::MessageWriter<sp::KeyboardFocusLost> focus_lost,
                               ecs::MessageWriter<sp::KeyboardInput> keyboard, ecs::MessageWriter<sp::WindowEvent> events,
                               ecs::Query<ecs::Entity, ecs::Mut<BridgeWindowPressedKeys>> pressed);

}  // namespace event_loop_bridge::system

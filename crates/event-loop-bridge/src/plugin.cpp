/*
 * Connects an ECS app to a windowing backend. BridgePlugin::build makes the backend, installs a
 * runner that drives it, and fills the world with the resources, messages, observer and systems
 * the loop works with. The runner and the world meet through proxies made from that one backend:
 * notify_window_added sends through the stored proxy, and terminal interrupts go through a sender
 * of their own. Nothing runs the loop until the app calls its runner.
 */
#include "event_loop_bridge/plugin.hpp"

#include "base/check.hpp"
#include "base/log.hpp"
#include "ecs/app/app.hpp"
#include "ecs/app/external.hpp"
#include "event_loop_bridge/accessibility.hpp"
#include "event_loop_bridge/config.hpp"
#include "event_loop_bridge/cursor.hpp"
#include "event_loop_bridge/external.hpp"
#include "event_loop_bridge/monitors.hpp"
#include "event_loop_bridge/state.hpp"
#include "event_loop_bridge/system.hpp"
#include "event_loop_bridge/types.hpp"
#include "event_loop_bridge/windows.hpp"
#include "windowing/sdl.hpp"

namespace event_loop_bridge {

namespace {
QUON_LOG_TARGET("event_loop_bridge::state")
namespace sp = ecs::std_plugins;

// A new window entity: have the runner create its platform window now. A
// post the loop refuses (it has ended) goes to the world's error handler.
ecs::Result<> notify_window_added(ecs::On<ecs::Add, sp::Window>, ecs::Res<external::EventLoopProxyWrapper> proxy) {
  if (!proxy->proxy.send_event(static_cast<uint32_t>(BridgeUserEvent::WindowAdded))) {
    return ecs::err("the event loop refused the window-added wake: it has ended");
  }
  return base::ok;
}
}  // namespace

BridgePlugin::BridgePlugin()
    : make_backend([]() -> std::unique_ptr<windowing::WindowingBackend> {
        // A backend that cannot start is logged here with its reason and turned into null, which
        // build() then stops on; the check itself carries no reason.
        auto made = windowing::make_sdl_backend();
        if (!made) {
          log().error("the windowing event loop could not start: {}", made.error().message);
          return nullptr;
        }
        return std::move(made).value();
      }) {}

void BridgePlugin::build(ecs::App& app) {
  QUON_CHECK(static_cast<bool>(make_backend), "Failed to build event loop");
  std::shared_ptr<windowing::WindowingBackend> backend = make_backend();
  QUON_CHECK(backend != nullptr, "Failed to build event loop");
  // The closure shares ownership of the backend, so it outlives build() for as long as the app
  // holds the runner.
  app.set_runner([backend](ecs::App& a) { return state::run_event_loop(a, *backend); });

  app.init_resource<config::BridgeSettings>();
  app.init_resource<config::ReactiveUpdatePacer>();
  app.init_resource<ReactiveUpdateDiagnostics>();
  app.init_resource<KeyboardWakePolicy>();
  app.init_resource<KeyboardWakeDiagnostics>();
  app.init_resource<MouseButtonWakeDiagnostics>();
  app.init_resource<WindowMoveWakeDiagnostics>();
  app.init_resource<WindowRedrawRequests>();
  app.init_resource<monitors::BridgeMonitors>();
  app.init_resource<ecs::ExternalMessageEpoch>();
  // notify_window_added takes this resource as a parameter, so it has to be in the world before a
  // window entity triggers the observer.
  app.insert_resource(external::EventLoopProxyWrapper{backend->create_proxy()});
  app.insert_resource(BridgeClipboard{backend->clipboard()});

  // Ctrl-C wakes the loop so the exit it requests is seen at once.
  app.init_resource<ecs::TerminalInterruptWakers>();
  auto sender = std::make_shared<external::WakeSender>(backend->create_proxy(), BridgeUserEvent::WakeUp);
  app.world().resource<ecs::TerminalInterruptWakers>().add([sender] { (*sender)(); });

  app.add_message<RawBridgeWindowEvent>();
  // A table that is already there is kept. BridgeLoopState's constructor makes the same check, so
  // whichever comes first creates it.
  if (!app.world().get_non_send<windows::BridgeWindows>()) app.insert_non_send(windows::BridgeWindows{});
  app.add_plugins(accessibility::BridgeAccessibilityPlugin{});
  app.add_plugins(cursor::BridgeCursorPlugin{});
  app.add_observer<&notify_window_added>();

  // The chain fixes the order: changes are pushed to platform windows first, and only then does
  // despawn_windows take windows out of the table.
  app.add_systems(
      ecs::Last,
      ecs::chain(ecs::system<&system::changed_windows>().wake_ignored_inputs<ecs::Messages<sp::WindowEvent>>(),
                 ecs::system<&system::changed_cursor_options>(),
                 ecs::system<&system::despawn_windows>().after(sp::WindowSystems::ExitCheck),
                 ecs::system<&system::check_keyboard_focus_lost>()
                     .wake_ignored_inputs<ecs::Messages<sp::KeyboardInput>, ecs::Messages<sp::WindowEvent>>()));
}

}  // namespace event_loop_bridge

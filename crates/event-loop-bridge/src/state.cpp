// The runner and the application handler's entries other than the window
// events (intake.cpp) and the update step (update_step.cpp).

#include "event_loop_bridge/state.hpp"

#include <cmath>
#include <limits>

#include "base/check.hpp"
#include "base/log.hpp"
#include "ecs/app/app.hpp"
#include "ecs/app/external.hpp"
#include "ecs/task_pool.hpp"
#include "event_loop_bridge/accessibility.hpp"
#include "event_loop_bridge/external.hpp"
#include "event_loop_bridge/monitors.hpp"
#include "event_loop_bridge/windows.hpp"

namespace event_loop_bridge::state {

namespace {
QUON_LOG_TARGET("event_loop_bridge::state")

namespace sp = ecs::std_plugins;

namespace system_log {
QUON_LOG_TARGET("event_loop_bridge::system")
}

// Drops the fraction and clamps to the range of uint32_t: 151.5 becomes 151. The limits are tested
// before the cast because converting an out-of-range double to an integer is undefined behaviour.
uint32_t truncate_saturating(double v) {
  if (!(v > 0)) return 0;  // negative and NaN
  if (v >= static_cast<double>(std::numeric_limits<uint32_t>::max())) return std::numeric_limits<uint32_t>::max();
  return static_cast<uint32_t>(v);
}

sp::RawHandleWrapper engine_handles(const windowing::RawHandles& h) {
  return sp::RawHandleWrapper{h.window, h.display};
}

// If no store for T has been registered, the message is dropped without a word.
template <class T>
void write_message(ecs::World& w, T m) {
  if (auto* store = w.get_resource<ecs::Messages<T>>()) store->write(std::move(m));
}

// After-show callbacks for every visible window with raw handles, while the
// application is still being set up.
void notify_shown_windows(ecs::App& app) {
  ecs::World& w = app.world();
  const auto* bootstrap = w.get_resource<WindowBootstrap>();
  if (!bootstrap || !bootstrap->after_show) return;
  // The windows are gathered first and the callbacks run once the query is gone, so no iteration
  // is open while outside code runs.
  std::vector<std::pair<ecs::Entity, sp::RawHandleWrapper>> shown;
  {
    ecs::SystemState<ecs::Query<ecs::Entity, const sp::Window&, const sp::RawHandleWrapper&>> q(w);
    auto [windows] = q.get(w);
    for (auto [e, win, handles] : windows) {
      if (win.visible) shown.emplace_back(e, handles);
    }
  }
  // Copied so that the loop does not read through the bootstrap pointer while the callbacks are
  // running.
  const WindowBootstrap::Callback after = bootstrap->after_show;
  for (const auto& [e, h] : shown) after(e, h);
}

}  // namespace

// Keeps a pointer to the app, which must outlive this object. A window table the plugin already
// inserted is left in place.
BridgeLoopState::BridgeLoopState(ecs::App& app)
    : window_component_state(app.world()), window_flags_state(app.world()), app_(&app) {
  if (!app.world().get_non_send<windows::BridgeWindows>()) app.world().insert_non_send(windows::BridgeWindows{});
}

BridgeLoopState::~BridgeLoopState() = default;

// ------------------------------------------------------------ handler entries

void BridgeLoopState::new_events(windowing::ActiveEventLoop& loop, windowing::StartCause cause) {
  begin_loop_iteration(loop, cause);
}
void BridgeLoopState::resumed(windowing::ActiveEventLoop& loop) { resume_application(loop); }
void BridgeLoopState::suspended(windowing::ActiveEventLoop&) { suspend_application(); }
void BridgeLoopState::window_event(windowing::ActiveEventLoop& loop, windowing::WindowId window,
                                   windowing::WindowEvent event) {
  intake_window_event(loop, window, std::move(event));
}
void BridgeLoopState::device_event(windowing::ActiveEventLoop&, windowing::DeviceId,
                                   const windowing::DeviceEvent& event) {
  record_device_event(event);
}
void BridgeLoopState::user_event(windowing::ActiveEventLoop& loop, uint32_t code) {
  // The bound relies on RenderMessagesReady having the highest value of BridgeUserEvent: an
  // enumerator placed after it would be dropped here.
  if (code > static_cast<uint32_t>(BridgeUserEvent::RenderMessagesReady)) return;  // not ours
  receive_user_event(loop, static_cast<BridgeUserEvent>(code));
}
void BridgeLoopState::about_to_wait(windowing::ActiveEventLoop& loop) { finish_loop_iteration(loop); }
void BridgeLoopState::exiting(windowing::ActiveEventLoop&) { shut_down_world(); }

void BridgeLoopState::begin_loop_iteration(windowing::ActiveEventLoop& loop, const windowing::StartCause& cause) {
  // Once the loop is exiting, neither plugin setup nor the wait state is touched.
  if (loop.exiting()) return;
  if (app_->plugins_state() != ecs::PluginsState::Cleaned) {
    // Runs on each iteration until setup is complete, so an after_show callback has to accept the
    // same window more than once.
    notify_shown_windows(*app_);
    // Read again because the callbacks have run since the first look.
    const ecs::PluginsState st = app_->plugins_state();
    if (st == ecs::PluginsState::Ready || st == ecs::PluginsState::Finished) {
      app_->finish();
      app_->cleanup();
      // A second pass, for windows and handles that finish() and cleanup() may have brought in.
      notify_shown_windows(*app_);
      // Requests the first redraw, now that setup is complete.
      redraw_requested = true;
    } else {
      // No redraw yet: there is nothing to draw, and a requested redraw
      // starts the next iteration at once, so the loop would spin until
      // the plugins are ready instead of sleeping until something wakes it.
      ecs::MainThreadExecutor::get().tick();
    }
  }
  // An event cut the wait short, so the wait counts as elapsed only if its deadline has passed
  // anyway. With a resume time of 100 ms, waking at 40 ms gives false and waking at 100 ms gives
  // true; with no resume time it is false.
  if (cause.kind == windowing::StartCause::Kind::WaitCancelled) {
    wait_elapsed = cause.requested_resume && *cause.requested_resume <= loop.now();
  } else {
    wait_elapsed = true;
  }
}

void BridgeLoopState::record_device_event(const windowing::DeviceEvent& event) {
  // Set for every device event, although only mouse motion is queued below.
  device_event_received = true;
  if (const auto* m = std::get_if<windowing::DeviceMouseMotion>(&event)) {
    window_events.emplace_back(sp::MouseMotion{sp::Vec2{static_cast<float>(m->dx), static_cast<float>(m->dy)}});
    // Goes up together with the queue entry, so it counts the motions this function has added.
    ++device_motions_held;
  }
}

void BridgeLoopState::receive_user_event(windowing::ActiveEventLoop& loop, BridgeUserEvent event) {
  switch (event) {
    case BridgeUserEvent::WakeUp:
      // Unlike the other events, a plain wake asks for a full redraw as well.
      user_event_received = true;
      redraw_requested = true;
      break;
    case BridgeUserEvent::WindowAdded:
      user_event_received = true;
      // The pass runs at once because creating a platform window needs the active loop, which is
      // at hand only inside a handler call.
      window_creation_pass(loop);
      break;
    case BridgeUserEvent::ExternalMessagesReady: {
      external_messages_received = true;
      // The epoch number moves on with each such wake, so a reader that kept the old value can
      // tell that something arrived.
      auto epoch = world().resource_mut<ecs::ExternalMessageEpoch>();
      epoch->value += 1;  // wraps
      break;
    }
    case BridgeUserEvent::RenderMessagesReady:
      // Kept apart from redraw_requested, and user_event_received stays unset, so this wake can be
      // told from one that asks for a full update.
      render_only_redraw_requested = true;
      break;
  }
}

// Only records the coming change; neither the windows nor the world are touched here.
void BridgeLoopState::suspend_application() { lifecycle = Lifecycle::WillSuspend; }

void BridgeLoopState::resume_application(windowing::ActiveEventLoop& loop) {
  lifecycle = Lifecycle::WillResume;
  // Window entities that were spawned before the loop was active get their platform windows here.
  window_creation_pass(loop);
}

void BridgeLoopState::finish_loop_iteration(windowing::ActiveEventLoop& loop) {
  {
    ecs::World& w = world();
    // The monitor list is refreshed and its commands applied before the update step below, so that
    // systems in the same iteration see the current monitors.
    auto& monitors = w.resource<monitors::BridgeMonitors>();
    ecs::CommandQueue queue;
    ecs::Commands commands(queue, w);
    monitors::refresh_monitors(loop, commands, monitors);
    queue.apply(w);
  }
  // After an exit request the monitors are still refreshed, but no further update is started from
  // here.
  if (requested_exit) return;
  bool visible = false;
  if (auto* t = world().get_non_send<windows::BridgeWindows>()) {
    // The borrow ends with this block, before the update step, whose systems need the table
    // themselves.
    windows::BridgeWindows::Borrow b(*t, false);
    visible = t->any_visible();
  }
  // The step is left out only when all four fail: startup updates used up, cadence not reactive,
  // no window event received, and at least one window visible. An app with no visible window
  // therefore keeps updating from here.
  if (startup_forced_updates > 0 || current_cadence.reactive() || window_event_received || !visible) {
    reactive_update_step(*this, loop);
  }
}

void BridgeLoopState::release_platform_objects() {
  // The order matters: registered releasers go first, while the windows still exist, then the
  // accessibility adapters, and the windows themselves last.
  if (const auto* releasers = world().get_resource<PlatformObjectReleasers>()) {
    for (const std::function<void()>& release : releasers->callbacks) release();
  }
  if (auto* a = world().get_non_send<accessibility::BridgeAccessibilityAdapters>()) {
    *a = accessibility::BridgeAccessibilityAdapters{};
  }
  if (auto* t = world().get_non_send<windows::BridgeWindows>()) t->clear();
}

void BridgeLoopState::shut_down_world() {
  // Adapters and windows go while the loop that made them still exists.
  release_platform_objects();
  // Comes after the release above, which finds the releasers, adapters and window table through
  // the world.
  world().clear_all();
}

// ------------------------------------------------------ window creation pass

void BridgeLoopState::window_creation_pass(windowing::ActiveEventLoop& loop) {
  // Creates a platform window for each window entity that has none in the table. Entities already
  // in the table are skipped, so the pass can be repeated: if three windows are spawned and three
  // wakes arrive, the first wake creates all three and the others find nothing to do.
  ecs::World& w = world();
  auto* table = w.get_non_send<windows::BridgeWindows>();
  QUON_CHECK(table != nullptr, "Requested resource {} does not exist", "event_loop_bridge::windows::BridgeWindows");
  const auto& monitors = w.resource<monitors::BridgeMonitors>();

  // Collected up front because the loop below writes to the window components and calls out to
  // bootstrap callbacks.
  std::vector<ecs::Entity> pending;
  {
    ecs::SystemState<ecs::Query<ecs::Entity, ecs::With<sp::Window>>> q(w);
    auto [windows] = q.get(w);
    for (ecs::Entity e : windows) {
      if (!table->window_for(e)) pending.push_back(e);
    }
  }
  ecs::CommandQueue queue;
  ecs::Commands commands(queue, w);
  for (ecs::Entity e : pending) {
    // A working copy: the values the platform reports are written into it, then it goes to the
    // entity and to CachedWindow alike. Since both start equal, changed_windows has no difference
    // to push back.
    sp::Window win = *w.get<sp::Window>(e);
    const sp::CursorOptions* co = w.get<sp::CursorOptions>(e);
    const sp::CursorOptions cursor_options = co ? *co : sp::CursorOptions{};
    system_log::log().info("Creating new window {} ({})", win.title, entity_text(e));
    auto created = table->create_window(loop, e, win, cursor_options, monitors);
    // A window that cannot be created is treated as fatal, not skipped.
    if (!created) base::fatal("failed to create a window: " + created.error().message);
    const std::shared_ptr<windowing::Window> native = std::move(created.value());
    // The adapter must exist before the window is first shown.
    if (auto* adapters = w.get_non_send<accessibility::BridgeAccessibilityAdapters>()) {
      accessibility::BridgeAccessibilityAdapters::Borrow borrow(*adapters);
      std::function<void()> wake;
      if (const auto* proxy = w.get_resource<external::EventLoopProxyWrapper>()) {
        // Without a proxy the wake function stays empty.
        wake = external::WakeSender(proxy->proxy, BridgeUserEvent::WakeUp);
      }
      accessibility::prepare_window_accessibility(loop, *native, e, win.title,
                                                  w.resource<sp::AccessibilityRequested>(), *adapters,
                                                  w.resource<accessibility::BridgeActionRequestHandlers>(),
                                                  std::move(wake));
    }

    // Theme and scale factor as the platform window reports them.
    win.window_theme = static_cast<sp::WindowTheme>(native->theme());
    const double sf = native->scale_factor();
    win.resolution.scale_factor = static_cast<float>(sf);
    // The size asked for is scaled by the window's own factor, so 1280 x 720 at a factor of 2
    // becomes 2560 x 1440 physical pixels.
    win.resolution.physical_width = truncate_saturating(double(win.resolution.physical_width) * sf);
    win.resolution.physical_height = truncate_saturating(double(win.resolution.physical_height) * sf);
    *w.get_mut<sp::Window>(e) = win;
    // Queued until the end of the pass: the cached components are not on the entity yet while the
    // callbacks below run.
    commands.entity(e).insert(CachedWindow{win}, BridgeWindowPressedKeys{}, CachedCursorOptions{cursor_options});

    auto handles = native->raw_handles();
    const auto* bootstrap = w.get_resource<WindowBootstrap>();
    if (handles) {
      const sp::RawHandleWrapper h = engine_handles(handles.value());
      // before_show comes ahead of set_visible so that it can act on a window not yet shown.
      // after_show follows only if the window is meant to be visible.
      if (bootstrap && bootstrap->before_show) bootstrap->before_show(e, h);
      native->set_visible(win.visible);
      if (bootstrap && bootstrap->after_show && win.visible) bootstrap->after_show(e, h);
      commands.entity(e).insert(h);
      // Writes through the holder, so whoever shares its handle sees the value without waiting for
      // the queued commands.
      if (const auto* holder = w.get<sp::RawHandleWrapperHolder>(e)) *holder->handle = h;
    } else {
      // Every new window gets its visibility, with or without handles.
      native->set_visible(win.visible);
    }
    // Sent for every window created, including one whose handles could not be had.
    write_message(w, sp::WindowCreated{e});
  }
  queue.apply(w);
}

// ------------------------------------------------------------------ runner

ecs::AppExit run_event_loop(ecs::App& app, windowing::WindowingBackend& backend) {
  // Plugins that are ready already are finished before the loop starts. Otherwise
  // begin_loop_iteration does the same once they are.
  const ecs::PluginsState st = app.plugins_state();
  if (st == ecs::PluginsState::Ready || st == ecs::PluginsState::Finished) {
    app.finish();
    app.cleanup();
  }
  // Stays an error unless the loop leaves an exit code behind.
  ecs::AppExit result = ecs::AppExit::error(1);
  // A plugin that gets ready on another thread wakes the loop when it is
  // (the world goes with the loop: the record is held by a copy).
  std::optional<ecs::PluginReadiness> readiness;
  if (const auto* r = app.world().get_resource<ecs::PluginReadiness>()) readiness = *r;
  if (const auto* proxy = app.world().get_resource<external::EventLoopProxyWrapper>(); readiness && proxy) {
    readiness->set_waker(external::WakeSender(proxy->proxy, BridgeUserEvent::WakeUp));
  }
  {
    // The inner scope destroys the loop state before the waker is cleared and the result returned.
    BridgeLoopState state(app);
    log().trace("starting the windowing event loop");
    if (auto r = backend.run_app(state); !r) {
      log().error("the windowing event loop failed: {}", r.error().message);
      // A loop that failed may not have said it was exiting: platform
      // windows and adapters still go before the loop that made them.
      state.release_platform_objects();
    }
    // An exit code that was requested counts even if the loop itself reported a failure.
    if (state.requested_exit) {
      result = *state.requested_exit;
    } else {
      log().error("Failed to receive an app exit code! This is a bug");
    }
  }
  // The record may outlive the loop, so the waker is taken out; a plugin that gets ready later
  // then has no ended loop to wake.
  if (readiness) readiness->set_waker({});
  return result;
}

}  // namespace event_loop_bridge::state

// The reactive update step: whether and how the application is updated on
// this loop iteration, and how the loop waits afterwards.

#include <algorithm>
#include <chrono>
#include <limits>

#include "ecs/app/external.hpp"
#include "event_loop_bridge/cursor.hpp"
#include "event_loop_bridge/external.hpp"
#include "event_loop_bridge/retained_input.hpp"
#include "event_loop_bridge/state.hpp"
#include "event_loop_bridge/windows.hpp"

namespace event_loop_bridge::state {

namespace {

namespace sp = ecs::std_plugins;
using config::UpdateCadence;
using config::WaitDuration;

struct WindowFlags {
  bool any_focused = false;
  bool any_visible = false;
};

WindowFlags window_flags(BridgeLoopState& s) {
  WindowFlags f;
  auto [windows] = s.window_flags_state.get(s.world());
  for (const sp::Window& win : windows) {
    f.any_focused |= win.focused;
    f.any_visible |= win.visible;
  }
  return f;
}

// The settings' cadence for the focus state, with the pacer folded in, and
// whether some pacer entry needs full updates.
struct Cadence {
  UpdateCadence effective = config::Continuous{};
  bool full_update_paced = false;
};

Cadence read_cadence(BridgeLoopState& s) {
  ecs::World& w = s.world();
  const auto& settings = w.resource<config::BridgeSettings>();
  const auto& pacer = w.resource<config::ReactiveUpdatePacer>();
  const WindowFlags f = window_flags(s);
  return {config::effective_cadence(settings, f.any_focused, pacer), pacer.any_full_update()};
}

bool differs(const UpdateCadence& a, const UpdateCadence& b) { return !(a == b); }

// How often the loop looks at plugins that are not ready yet.
constexpr std::chrono::milliseconds SETUP_POLL_INTERVAL{2};

// Whether a plugin that is not ready yet wakes the loop when it is.
bool readiness_announced(ecs::World& w) {
  const auto* readiness = w.get_resource<ecs::PluginReadiness>();
  return readiness && readiness->wake_pending();
}

// base + wait, or none when the instant type overflows.
std::optional<windowing::Instant> checked_deadline(windowing::Instant base, WaitDuration wait) {
  using Rep = windowing::Clock::duration::rep;
  using Period = windowing::Clock::duration::period;
  static_assert(std::is_same_v<Period, std::nano>, "instants count nanoseconds");
  const Rep now = base.time_since_epoch().count();
  if (now < 0) return std::nullopt;
  const uint64_t room = static_cast<uint64_t>(std::numeric_limits<Rep>::max() - now);
  if (wait.secs > room / 1'000'000'000u) return std::nullopt;
  const uint64_t total = wait.secs * 1'000'000'000u + wait.nanos;
  if (total > room) return std::nullopt;
  return base + windowing::Clock::duration(static_cast<Rep>(total));
}

windows::BridgeWindows* window_table(ecs::World& w) { return w.get_non_send<windows::BridgeWindows>(); }

bool any_platform_window_visible(ecs::World& w) {
  windows::BridgeWindows* t = window_table(w);
  if (!t) return false;
  windows::BridgeWindows::Borrow b(*t, false);
  return t->any_visible();
}

bool store_retains(ecs::World& w, auto* tag) {
  using T = std::remove_pointer_t<decltype(tag)>;
  const auto* m = w.get_resource<ecs::Messages<T>>();
  return m && m->peek_oldest() != nullptr;
}

// 5. Whether any input is pending for this cadence.
bool input_pending(const BridgeLoopState& s, const Cadence& c) {
  if (const config::Reactive* r = c.effective.reactive()) {
    return s.wait_elapsed || (s.device_event_received && r->wake_on_device_events) ||
           (s.user_event_received && r->wake_on_user_events) ||
           (s.window_event_received && r->wake_on_window_events) || s.external_messages_received ||
           s.render_only_redraw_requested;
  }
  return s.wait_elapsed || s.user_event_received || s.window_event_received || s.device_event_received ||
         s.external_messages_received || s.render_only_redraw_requested;
}

// 6-9. Whether to update: only an active lifecycle updates on input, forced
// start-up updates always do, and a lifecycle transition does (and is
// announced).
bool take_update_decision(BridgeLoopState& s, bool pending) {
  bool should_update = pending && (s.lifecycle == Lifecycle::Running || s.lifecycle == Lifecycle::WillSuspend ||
                                   s.lifecycle == Lifecycle::WillResume);
  if (s.startup_forced_updates > 0) {
    --s.startup_forced_updates;
    should_update = true;
  }
  if (s.lifecycle == Lifecycle::WillResume) {
    s.lifecycle = Lifecycle::Running;
    s.redraw_requested = true;
    should_update = true;
  } else if (s.lifecycle == Lifecycle::WillSuspend) {
    s.lifecycle = Lifecycle::Suspended;
    s.ran_update_since_last_redraw = false;
    should_update = true;
  }
  if (s.lifecycle != s.previous_lifecycle) {
    s.previous_lifecycle = s.lifecycle;
    s.window_events.emplace_back(sp::AppLifecycle{s.lifecycle});
  }
  return should_update;
}

// 12.2-12.4. One full update: the per-update flags are remembered and
// cleared (the elapsed wait stays), window events delivered, the app updated
// once set-up is complete, and the update counted.
void run_full_update(BridgeLoopState& s, windowing::ActiveEventLoop& loop) {
  ecs::World& w = s.world();
  const bool W = s.window_event_received, D = s.device_event_received, U = s.user_event_received,
             X = s.external_messages_received, R = s.render_only_redraw_requested, T = s.wait_elapsed;
  const Lifecycle lifecycle = s.lifecycle;
  const uint32_t forced = s.startup_forced_updates;
  s.window_event_received = s.device_event_received = s.user_event_received = false;
  s.external_messages_received = s.render_only_redraw_requested = false;
  forward_window_events(s);
  if (s.app().plugins_state() == ecs::PluginsState::Cleaned) {
    s.app().update();
    s.app_updated = true;
    refresh_keyboard_wake_plan(s);
  }
  {
    auto d = w.resource_mut<ReactiveUpdateDiagnostics>();
    d->full_updates += 1;
    d->full_with_window_events += W;
    d->full_with_device_events += D;
    d->full_with_user_events += U;
    d->full_with_external_messages += X;
    d->full_with_render_only_request += R;
    d->full_with_elapsed_wait += T;
    d->full_while_not_running += lifecycle != Lifecycle::Running;
    d->full_during_startup_forcing += forced > 0;
  }
  cursor::apply_pending_cursors(loop, w);
  s.ran_update_since_last_redraw = true;
}

// A render-only update draws what the last full update extracted: once the
// set-up is cleaned up, the application's first update must be a full one.
// Before that no update reaches the application, so render-only ones stay
// as they are.
bool first_update_due(BridgeLoopState& s) {
  return !s.app_updated && s.app().plugins_state() == ecs::PluginsState::Cleaned;
}

struct UpdateRun {
  bool full = false;
  bool render_only = false;
};

// 12. A render-only update where one will do (and the app accepts it), else
// a full one, held while a visible window has not drawn the last.
UpdateRun run_update(BridgeLoopState& s, windowing::ActiveEventLoop& loop, const Cadence& c) {
  ecs::World& w = s.world();
  UpdateRun ran;
  // A timed wake that fell due while this pass handled its events is due
  // now: a full update the pacer asks for must not wait behind a render-only
  // pass that incoming pictures asked for.
  if (!s.wait_elapsed && s.scheduled_wake && *s.scheduled_wake <= loop.now()) s.wait_elapsed = true;
  bool full = !render_only_candidate(s.render_only_redraw_requested, s.wait_elapsed, c.full_update_paced);
  if (!full) {
    // Device input a reactive cadence does not wake on (mouse motion over
    // nothing) waits for the next full update; it does not turn a redraw
    // into one.
    const config::Reactive* r = c.effective.reactive();
    const bool device_wakes = r == nullptr || r->wake_on_device_events;
    const std::size_t held = device_wakes ? 0 : std::min(s.device_motions_held, s.window_events.size());
    full = c.effective.is_continuous() || s.window_event_received || (device_wakes && s.device_event_received) ||
           s.user_event_received || s.external_messages_received || s.window_events.size() > held ||
           !s.raw_window_events.empty() || s.lifecycle != Lifecycle::Running || s.startup_forced_updates != 0 ||
           first_update_due(s);
  }
  if (!full) {
    if (external::try_render_only_update(s.app())) {
      w.resource_mut<ReactiveUpdateDiagnostics>()->render_only_updates += 1;
      s.render_only_redraw_requested = false;
      s.wait_elapsed = false;
      ran.render_only = true;
    } else {
      w.resource_mut<ReactiveUpdateDiagnostics>()->render_only_declined += 1;
      full = true;
    }
  }
  if (full) {
    // 12.1 Hold the update while a visible window has not drawn the last one.
    if (window_flags(s).any_visible && s.ran_update_since_last_redraw) {
      s.redraw_requested = true;
    } else {
      const std::optional<ecs::Entity> hovered = retained_input::retained_hover(w);
      run_full_update(s, loop);
      ran.full = true;
      s.deliver_held_motion_if_hover_moved(hovered);
    }
    // 12.5 Retained redraw or close requests ask for a redraw.
    if (store_retains(w, static_cast<sp::RequestRedraw*>(nullptr))) s.redraw_requested = true;
    if (store_retains(w, static_cast<sp::WindowCloseRequested*>(nullptr))) s.redraw_requested = true;
  }
  return ran;
}

// 15. How the loop waits: a reactive cadence schedules its next wake from
// the timed wake's deadline or from this frame's start; otherwise the loop
// waits for a visible window's events or polls.
// `paced_at_start` is whether a pacer entry needed full updates before this
// step's update ran.
void set_control_flow(BridgeLoopState& s, windowing::ActiveEventLoop& loop, const Cadence& c,
                      bool paced_at_start, windowing::Instant frame_start, UpdateRun ran) {
  ecs::World& w = s.world();
  if (const config::Reactive* r = c.effective.reactive()) {
    std::optional<windowing::Instant> base;
    if (s.wait_elapsed) {
      s.redraw_requested = true;
      base = s.scheduled_wake ? *s.scheduled_wake : frame_start;
    } else if (ran.full && !(s.scheduled_wake && *s.scheduled_wake > frame_start)) {
      // A deadline still ahead stands: an update that is not the timed wake
      // itself (input, or the update a timed wake held back until the
      // windows had redrawn) must not move the cadence off its grid, or a
      // 16 ms entry drifts by the redraw round trip on every frame.
      base = frame_start;
    } else if (ran.render_only && !paced_at_start) {
      base = frame_start;
    }
    if (base) {
      const std::optional<windowing::Instant> deadline = checked_deadline(*base, r->wait);
      const windowing::Instant now = loop.now();
      if (!deadline) {
        loop.set_control_flow(windowing::ControlFlow::wait());
        s.scheduled_wake.reset();
      } else if (*deadline < now) {
        loop.set_control_flow(windowing::ControlFlow::poll());
        s.scheduled_wake = now;
      } else {
        loop.set_control_flow(windowing::ControlFlow::wait_until(*deadline));
        s.scheduled_wake = *deadline;
      }
    }
  } else if (any_platform_window_visible(w)) {
    loop.set_control_flow(windowing::ControlFlow::wait());
    s.redraw_requested = true;
  } else {
    loop.set_control_flow(windowing::ControlFlow::poll());
  }

  // A plugin still getting ready (a start-up running on another thread):
  // one that holds the plugin readiness wakes the loop when it is done, so
  // the loop waits as it would anyway; one that posts nothing is looked at
  // again shortly rather than the loop sleeping until some input arrives.
  if (s.app().plugins_state() == ecs::PluginsState::Adding && !readiness_announced(w)) {
    loop.set_control_flow(windowing::ControlFlow::wait_until(loop.now() + SETUP_POLL_INTERVAL));
  }
}

}  // namespace

bool render_only_candidate(bool render_only_requested, bool wait_elapsed, bool full_update_paced) {
  if (render_only_requested && !wait_elapsed) return true;
  if (!render_only_requested && !wait_elapsed) return false;
  // A timed wake: render-only unless some pacer entry needs a full update.
  return !full_update_paced;
}

void reactive_update_step(BridgeLoopState& s, windowing::ActiveEventLoop& loop) {
  ecs::World& w = s.world();
  // 1-4. Parameters, focus, pacer, full-update pacing (computed once).
  Cadence c = read_cadence(s);
  const bool full_update_paced = c.full_update_paced;
  const bool should_update = take_update_decision(s, input_pending(s, c));
  // 10. Frame start.
  const windowing::Instant frame_start = loop.now();
  UpdateRun ran;
  if (should_update) {
    ran = run_update(s, loop, c);
    // 13. Re-read: the update may have changed the settings, focus or pacer.
    if (ran.full || ran.render_only) c = read_cadence(s);
  }

  // 14. Cadence change.
  if (differs(c.effective, s.current_cadence)) {
    s.redraw_requested = true;
    s.wait_elapsed = true;
    s.scheduled_wake.reset();
    s.current_cadence = c.effective;
  }

  set_control_flow(s, loop, c, full_update_paced, frame_start, ran);

  // 16. Redraw (held while suspended).
  if (s.redraw_requested && s.lifecycle != Lifecycle::Suspended) {
    if (windows::BridgeWindows* t = window_table(w)) {
      windows::BridgeWindows::Borrow b(*t, false);
      t->request_redraw_all();
    }
    s.redraw_requested = false;
  }

  // 17. Exit.
  if (auto exit = s.app().should_exit()) {
    s.requested_exit = *exit;
    loop.exit();
  }
}

}  // namespace event_loop_bridge::state

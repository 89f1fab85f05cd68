#pragma once
// The runner: the application handed to the windowing event loop.
//
// `run_event_loop` runs the loop on the calling (main) thread with one
// `BridgeLoopState` as its application handler and returns the
// application's exit outcome when the loop ends: the outcome the
// application asked for, or an error (code 1) when it never asked or the
// loop failed without one. The entry exits the process with it.
//
// Most handler entries only record what happened; at the end of an
// iteration (`about_to_wait`) the reactive update step decides whether the
// application is updated at all, fully or render-only, and how the loop
// waits afterwards. An idle application with its windows drawn runs no
// update and the loop sleeps until input, a user event or a paced deadline.
//
// Main thread only. Other threads reach the loop only through the proxy
// (`BridgeUserEvent` codes).

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "ecs/fwd.hpp"
#include "ecs/system_state.hpp"
#include "event_loop_bridge/config.hpp"
#include "event_loop_bridge/types.hpp"
#include "windowing/backend.hpp"

namespace event_loop_bridge::state {

using Lifecycle = ecs::std_plugins::AppLifecycle::Kind;

// Values held back from `window_event_received` by the intake, for the
// wake stages to decide on. At most one is filled per event.
struct WakeCandidates {
  std::optional<ecs::std_plugins::KeyboardInput> keyboard_input;
  std::optional<ecs::std_plugins::CursorMoved> cursor_moved;
  std::optional<CursorBoundaryEvent> cursor_boundary;
  std::optional<ecs::std_plugins::MouseButtonInput> mouse_button;
  std::optional<ecs::std_plugins::WindowMoved> window_moved;
  bool update_now = false;
};

class BridgeLoopState final : public windowing::ApplicationHandler {
 public:
  using WindowComponentState =
      ecs::SystemState<ecs::Query<ecs::Entity, ecs::Mut<ecs::std_plugins::Window>, ecs::Mut<CachedWindow>,
                                  ecs::Mut<BridgeWindowPressedKeys>>>;

  explicit BridgeLoopState(ecs::App& app);
  ~BridgeLoopState() override;

  // ----- the handler entries (windowing::ApplicationHandler)
  void new_events(windowing::ActiveEventLoop& loop, windowing::StartCause cause) override;
  void resumed(windowing::ActiveEventLoop& loop) override;
  void suspended(windowing::ActiveEventLoop& loop) override;
  void window_event(windowing::ActiveEventLoop& loop, windowing::WindowId window,
                    windowing::WindowEvent event) override;
  void device_event(windowing::ActiveEventLoop& loop, windowing::DeviceId device,
                    const windowing::DeviceEvent& event) override;
  void user_event(windowing::ActiveEventLoop& loop, uint32_t code) override;
  void about_to_wait(windowing::ActiveEventLoop& loop) override;
  void exiting(windowing::ActiveEventLoop& loop) override;
  void memory_warning(windowing::ActiveEventLoop&) override {}

  // ----- the same entries under their own names
  void begin_loop_iteration(windowing::ActiveEventLoop& loop, const windowing::StartCause& cause);
  void intake_window_event(windowing::ActiveEventLoop& loop, windowing::WindowId window,
                           windowing::WindowEvent event);
  void record_device_event(const windowing::DeviceEvent& event);
  void receive_user_event(windowing::ActiveEventLoop& loop, BridgeUserEvent event);
  void suspend_application();
  void resume_application(windowing::ActiveEventLoop& loop);
  void finish_loop_iteration(windowing::ActiveEventLoop& loop);
  void shut_down_world();
  // Drops what was made from the platform windows (`PlatformObjectReleasers`),
  // then every platform window and accessibility adapter (the loop's
  // objects), keeping the world.
  void release_platform_objects();

  ecs::App& app() { return *app_; }
  ecs::World& world() { return app_->world(); }

  using WindowFlagsState = ecs::SystemState<ecs::Query<const ecs::std_plugins::Window&>>;

  // ----- the record (fields in the documented order)
  WindowComponentState window_component_state;
  // The update step's look at every window's focus and visibility flags.
  WindowFlagsState window_flags_state;
  std::vector<std::pair<ecs::ScheduleLabel, uint64_t>> keyboard_plan_signature;
  bool keyboard_plan_focused_observer = false;
  uint64_t keyboard_plan_consumers = 0;
  bool keyboard_plan_conservative = true;
  bool keyboard_plan_valid = false;
  std::vector<ecs::std_plugins::WindowEvent> window_events;
  // How many of `window_events` are device mouse motions: held for the next
  // full update, they ask for none themselves unless the cadence wakes on
  // device events.
  std::size_t device_motions_held = 0;
  std::vector<RawBridgeWindowEvent> raw_window_events;
  config::UpdateCadence current_cadence = config::Continuous{};
  std::optional<windowing::Instant> scheduled_wake;
  uint32_t startup_forced_updates = 5;
  // Whether the application has run one update since its set-up was
  // cleaned up. Until it has, nothing was extracted for the render side to
  // draw, so every update is a full one (the forced start-up updates may
  // all have been spent while a plugin was still getting ready).
  bool app_updated = false;
  std::optional<ecs::AppExit> requested_exit;
  bool window_event_received = false;
  bool device_event_received = false;
  bool user_event_received = false;
  bool external_messages_received = false;
  bool render_only_redraw_requested = false;
  bool redraw_requested = false;
  bool ran_update_since_last_redraw = false;
  bool wait_elapsed = false;
  // The last cursor motion the wake stages held back (it stayed over the
  // hovered target), with its raw copy; cleared when a motion is delivered
  // or the cursor leaves. A press, release or wheel delivered after it takes
  // it along first, so that the update sees the pointer where it is.
  std::optional<std::pair<RawBridgeWindowEvent, ecs::std_plugins::CursorMoved>> held_cursor_motion;
  // After an update in which the retained wake stage's hover moved under
  // the resting pointer (what lies beneath it was laid out anew), delivers
  // `held_cursor_motion`: the engine's picking must cast the pointer from
  // where it rests, and the motions over the new target no longer wake.
  // `hovered_before` is the stage's hover as the update began.
  void deliver_held_motion_if_hover_moved(std::optional<ecs::Entity> hovered_before);
  Lifecycle lifecycle = Lifecycle::Idle;
  Lifecycle previous_lifecycle = Lifecycle::Idle;

 private:
  void apply_window_event(windowing::WindowId id, const windowing::WindowEvent& event, bool has_wake_class,
                          bool render_only_redraw, const RawBridgeWindowEvent& raw, WakeCandidates& candidates);
  void run_wake_stages(const RawBridgeWindowEvent& raw, WakeCandidates& candidates);
  // Delivers `held_cursor_motion` when it belongs to `window`.
  void deliver_held_cursor_motion(ecs::Entity window);
  void window_creation_pass(windowing::ActiveEventLoop& loop);

  ecs::App* app_;
};

// Runs the loop of `backend` with the application; the exit outcome.
ecs::AppExit run_event_loop(ecs::App& app, windowing::WindowingBackend& backend);

// Once per loop iteration (and after a redraw request): update or not, full
// or render-only; the loop's control flow; redraws; exit.
void reactive_update_step(BridgeLoopState& state, windowing::ActiveEventLoop& loop);

// Empties both event buffers into the world's messages: raw events first,
// then one message per event of its own kind, then the general batch.
void forward_window_events(BridgeLoopState& state);

// Keeps the keyboard wake plan in step with the active schedules; called
// after each application update.
void refresh_keyboard_wake_plan(BridgeLoopState& state);

// Whether an observer of the focused keyboard-input event would react for
// the current focus target.
bool focused_keyboard_observer_dependency(ecs::World& world);

enum class KeyboardAccess : uint8_t { None, Consumer, Unbounded };
// The keyboard dependency resources' component ids, in their fixed order.
struct KeyboardDependencies {
  std::vector<std::pair<ecs::ComponentId, ecs::TypeId>> resources;
};
KeyboardAccess classify_keyboard_access(const ecs::FilteredAccessSet& access, const KeyboardDependencies& deps,
                                        ecs::ComponentId resource_marker, const std::vector<ecs::TypeId>& ignored);

// Whether the candidate of a timed or requested wake is render-only, from
// R (render-only requested), T (wait elapsed) and whether a pacer entry
// needs full updates.
bool render_only_candidate(bool render_only_requested, bool wait_elapsed, bool full_update_paced);

// Windowing-layer key event to the engine's keyboard-input value.
ecs::std_plugins::KeyboardInput to_engine_keyboard_input(const windowing::KeyEvent& event, ecs::Entity window);
ecs::std_plugins::KeyCode to_engine_key_code(const windowing::PhysicalKey& key);
ecs::std_plugins::Key to_engine_logical_key(const windowing::LogicalKey& key);

// Sets the window's base factor; the backend value always, the window value
// only without an override and for a real change (beyond 2^-23, absolute
// and relative).
std::pair<ecs::std_plugins::WindowBackendScaleFactorChanged, std::optional<ecs::std_plugins::WindowScaleFactorChanged>>
apply_scale_factor_change(ecs::Entity window, ecs::std_plugins::Window& component, double factor);

}  // namespace event_loop_bridge::state

#pragma once
// Connecting external message queues to the event loop, and the wake
// senders that post user events from other threads.
//
// Worker threads never touch the world: they write into a queue whose wake
// handle posts `ExternalMessagesReady` (or `RenderMessagesReady`) to the
// loop through its proxy; the next (full or render-only) update imports the
// queued messages in send order. The wake handle is, in this order of
// preference, an explicit `RenderMessageWakeEdge` (render messages only),
// an `ExternalMessageWakeEdge` (for windowless harnesses), or a sender on
// the bridge's proxy. Without any, registration stops start-up.
//
// Full queues never drop silently: registration picks the engine's policy
// (`Grow` by default: the queue keeps growing and logs once past its
// capacity; `Replace` for sources where only the newest value counts).
//
// Registration runs on the main thread while plugins are built. Senders and
// writers may be used from any thread; a wake after the loop ended is lost
// quietly.

#include <functional>
#include <memory>
#include <string>

#include "base/check.hpp"
#include "ecs/app/external.hpp"
#include "event_loop_bridge/types.hpp"
#include "windowing/backend.hpp"

namespace event_loop_bridge::external {

// A clone of the event loop's proxy (resource inserted by `BridgePlugin`).
struct EventLoopProxyWrapper {
  windowing::EventLoopProxy proxy;
};

// Explicit wake handles that replace the proxy (resources, optional).
struct ExternalMessageWakeEdge {
  std::function<void()> wake;
};
struct RenderMessageWakeEdge {
  std::function<void()> wake;
};

// Posts one fixed user event through its own proxy clone; the outcome of
// the post (a closed loop) is ignored.
class WakeSender {
 public:
  WakeSender(windowing::EventLoopProxy proxy, BridgeUserEvent event) : proxy_(std::move(proxy)), event_(event) {}
  void operator()() const { (void)proxy_.send_event(static_cast<uint32_t>(event_)); }

 private:
  windowing::EventLoopProxy proxy_;
  BridgeUserEvent event_;
};

// The plugin whose presence lets registration use the proxy.
inline constexpr std::string_view BRIDGE_PLUGIN_NAME = "event_loop_bridge::BridgePlugin";

std::function<void()> ordinary_wake_handle(ecs::App& app);
std::function<void()> render_wake_handle(ecs::App& app);

namespace detail {
template <class T>
void bind_or_stop(ecs::ExternalMessageReader<T>& reader, std::function<void()> wake) {
  if (!reader.bind_waker(std::move(wake))) base::fatal("external message source must be registered by exactly one App");
}
}  // namespace detail

// A new queue for T (capacity 0 means 1), bound at once to the ordinary
// wake handle; imported in Update. Inserts the writer and reader resources.
template <class T>
ecs::App& add_external_message(ecs::App& app, size_t capacity,
                               ecs::FullQueuePolicy policy = ecs::FullQueuePolicy::Grow) {
  std::function<void()> wake = ordinary_wake_handle(app);  // chosen first: a stop changes nothing
  auto writer = ecs::add_external_message<T>(app, capacity, policy);
  if (!writer) base::fatal("external message source must be registered by exactly one App");
  detail::bind_or_stop(app.world().resource<ecs::ExternalMessageReader<T>>(), std::move(wake));
  app.insert_resource(std::move(writer.value()));
  return app;
}

// Binds an existing, unbound source (its writers may already be in use;
// messages waiting in it wake the loop at once) and registers it.
template <class T>
ecs::App& add_external_message_source(ecs::App& app, ecs::ExternalMessageReader<T> source) {
  std::function<void()> wake = ordinary_wake_handle(app);
  ecs::World& w = app.world();
  if (w.contains_resource<ecs::ExternalMessageReader<T>>()) {
    base::fatal("external message source must be registered by exactly one App");
  }
  detail::bind_or_stop(source, std::move(wake));
  source.attach_pending(w);
  w.init_resource<ecs::ExternalMessageEpoch>();
  ecs::register_message<T>(w);
  app.insert_resource(source.writer());
  app.insert_resource(std::move(source));
  app.add_systems(ecs::Update, ecs::external_import_system<T>());
  return app;
}

// A new render queue for T, bound to the render wake handle; imported in
// RenderOnly (never skipped as unchanged).
template <class T>
ecs::App& add_external_render_message(ecs::App& app, size_t capacity,
                                      ecs::FullQueuePolicy policy = ecs::FullQueuePolicy::Grow) {
  std::function<void()> wake = render_wake_handle(app);
  auto writer = ecs::add_external_render_message<T>(app, capacity, policy);
  if (!writer) base::fatal("external message source must be registered by exactly one App");
  detail::bind_or_stop(app.world().resource<ecs::ExternalMessageReader<T>>(), std::move(wake));
  app.insert_resource(std::move(writer.value()));
  return app;
}

// Runs one render-only update when the world offers them (called by the
// update step): clears the full-update request, runs `RenderOnly`, and
// gives up (false) when a system asked for a full update meanwhile.
bool try_render_only_update(ecs::App& app);
// Render-only updates are available: `ecs::RenderOnlyUpdate` with `run` set.
bool render_only_available(ecs::World& w);

}  // namespace event_loop_bridge::external

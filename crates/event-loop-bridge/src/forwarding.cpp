// Forwarding of the buffered window events into the world's messages.

#include "base/log.hpp"
#include "event_loop_bridge/state.hpp"

namespace event_loop_bridge::state {

namespace {
QUON_LOG_TARGET("event_loop_bridge::state")

namespace sp = ecs::std_plugins;

template <class T>
void write_kind(ecs::World& w, T value) {
  auto* store = w.get_resource<ecs::Messages<T>>();
  if (!store) {
    log().error("message {} is not registered: add it to the application (event dropped from its own message)",
                ecs::type_name<T>());
    return;
  }
  store->write(std::move(value));
}

}  // namespace

void forward_window_events(BridgeLoopState& s) {
  // 1. Take both buffers (they keep their storage for reuse).
  std::vector<RawBridgeWindowEvent> raw(std::make_move_iterator(s.raw_window_events.begin()),
                                        std::make_move_iterator(s.raw_window_events.end()));
  s.raw_window_events.clear();
  std::vector<sp::WindowEvent> events(std::make_move_iterator(s.window_events.begin()),
                                      std::make_move_iterator(s.window_events.end()));
  s.window_events.clear();
  s.device_motions_held = 0;
  ecs::World& w = s.world();

  // 2. Raw events as one batch.
  if (!raw.empty()) {
    auto& store = w.resource<ecs::Messages<RawBridgeWindowEvent>>();
    for (RawBridgeWindowEvent& e : raw) store.write(std::move(e));
  }
  // 3. One message per event in its own kind's store.
  for (const sp::WindowEvent& e : events) {
    std::visit([&](const auto& v) { write_kind(w, v); }, e);
  }
  // 4. The general batch, after every per-kind message.
  if (!events.empty()) {
    auto& store = w.resource<ecs::Messages<sp::WindowEvent>>();
    for (sp::WindowEvent& e : events) store.write(std::move(e));
  }
}

}  // namespace event_loop_bridge::state

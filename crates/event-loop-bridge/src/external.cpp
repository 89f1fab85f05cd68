/*
 * Supplies the callbacks that wake the loop for external messages, and attempts updates that only
 * render. An explicitly registered wake edge wins over the event-loop proxy, which lets a
 * windowless setup supply its own. With neither an edge nor the bridge plugin the lookup is fatal.
 */
#include "event_loop_bridge/external.hpp"

#include "ecs/app/app.hpp"

namespace event_loop_bridge::external {

namespace {
std::function<void()> proxy_sender(ecs::App& app, BridgeUserEvent event) {
  const windowing::EventLoopProxy& proxy = app.world().resource<EventLoopProxyWrapper>().proxy;
  // Held by shared pointer, so copies of the returned function use one WakeSender and its state.
  auto sender = std::make_shared<WakeSender>(proxy, event);
  return [sender] { (*sender)(); };
}
}  // namespace

std::function<void()> ordinary_wake_handle(ecs::App& app) {
  if (auto* edge = app.world().get_resource<ExternalMessageWakeEdge>()) return edge->wake;
  if (app.is_plugin_added(BRIDGE_PLUGIN_NAME)) return proxy_sender(app, BridgeUserEvent::ExternalMessagesReady);
  base::fatal(
      "add_external_message requires the event-loop bridge plugin: add the default plugin group or BridgePlugin "
      "first, or register an ExternalMessageWakeEdge for a windowless setup");
}

std::function<void()> render_wake_handle(ecs::App& app) {
  if (auto* edge = app.world().get_resource<RenderMessageWakeEdge>()) return edge->wake;
  if (auto* edge = app.world().get_resource<ExternalMessageWakeEdge>()) return edge->wake;
  if (app.is_plugin_added(BRIDGE_PLUGIN_NAME)) return proxy_sender(app, BridgeUserEvent::RenderMessagesReady);
  base::fatal(
      "add_external_render_message requires the event-loop bridge plugin or an explicit headless wake edge "
      "(RenderMessageWakeEdge or ExternalMessageWakeEdge)");
}

bool render_only_available(ecs::World& w) {
  const auto* r = w.get_resource<ecs::RenderOnlyUpdate>();
  return r && r->run;
}

bool try_render_only_update(ecs::App& app) {
  ecs::World& w = app.world();
  if (!render_only_available(w)) return false;
  // Cleared first so that the check after the schedule sees just the requests made while it ran.
  if (auto* req = w.get_resource<ecs::RenderOnlyUpdateRequest>()) req->requested = false;
  ecs::try_run_schedule(w, ecs::RenderOnly);
  if (auto* req = w.get_resource<ecs::RenderOnlyUpdateRequest>()) {
    const bool wanted_full = req->requested;
    req->requested = false;
    // Something in the RenderOnly schedule asked for a full update, so the render-only run is
    // skipped and false tells the caller that it did not happen. The schedule itself has already
    // run by then.
    if (wanted_full) return false;
  }
  // Copied: the update may replace the resource.
  const std::function<void(ecs::App&)> run = w.resource<ecs::RenderOnlyUpdate>().run;
  run(app);
  return true;
}

}  // namespace event_loop_bridge::external

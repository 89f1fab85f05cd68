/*
 * Runs permission requests one at a time against a PermissionPlatform and reports results to the
 * requesting entities as PermissionCompleted events. A request is answered at once, joins a
 * waiting one of its kind, queues behind another kind, or becomes the active one with a deadline.
 * settle_permissions ends the active request on a matching PermissionReady message or at the
 * deadline and queues a command that delivers the results and starts the next entry.
 * PendingPermissions holds the active request and the queue, and is the state both paths share. A
 * requester left waiting hears Pending first and the final status later.
 */
#include "vorla_framework/permissions/permissions.hpp"

#include <algorithm>

#include "base/check.hpp"
#include "base/log.hpp"
#include "ecs/app/app.hpp"
#include "event_loop_bridge/external.hpp"
#include "event_loop_bridge/pacing.hpp"
#include "vorla_framework/permissions/reset.hpp"

namespace vorla_framework::permissions {
namespace {

QUON_LOG_TARGET("vorla_framework::permissions")

using ecs::std_plugins::Duration;

// The fallback platform: it answers Granted on the spot, so no request ever becomes active or
// queued with it.
class ImmediatePlatform final : public PermissionPlatform {
 public:
  std::optional<PermissionStatus> answer(PermissionKind, const ecs::ExternalMessageWriter<PermissionReady>&) override {
    return PermissionStatus::Granted;
  }
  PermissionStatus best_known_status(PermissionKind) const override { return PermissionStatus::Granted; }
};

std::string entity_text(ecs::Entity e) { return fmt::format("{}v{}", e.index, e.generation); }

// Keeps a requester that asks twice from getting the final status twice.
void add_once(std::vector<ecs::Entity>& list, ecs::Entity e) {
  if (std::find(list.begin(), list.end(), e) == list.end()) list.push_back(e);
}

void complete(ecs::World& w, ecs::Entity requester, PermissionStatus status) {
  PermissionCompleted ev;
  ev.target = requester;
  ev.status = status;
  w.trigger(ev);
}

Duration now_of(ecs::World& w) {
  const auto* time = w.get_resource<ecs::std_plugins::Time<>>();
  return time ? time->elapsed() : Duration(0);
}

PermissionPlatform& platform_of(ecs::World& w) {
  auto* h = w.get_resource<PermissionPlatformHandle>();
  QUON_CHECK(h != nullptr && h->platform != nullptr, "permission requests require PermissionsPlugin");
  return *h->platform;
}

ecs::ExternalMessageWriter<PermissionReady> ready_writer(ecs::World& w) {
  return w.resource<ecs::ExternalMessageReader<PermissionReady>>().writer();
}


}  // namespace

// There is no default case, so compilers that warn on unhandled enumerators point out a kind
// without a name; a value outside the enum gives Unknown.
std::string_view kind_name(PermissionKind kind) {
  switch (kind) {
    case PermissionKind::Camera: return "Camera";
    case PermissionKind::Microphone: return "Microphone";
    case PermissionKind::ScreenCapture: return "ScreenCapture";
    case PermissionKind::LocationFine: return "LocationFine";
    case PermissionKind::LocationCoarse: return "LocationCoarse";
    case PermissionKind::Notifications: return "Notifications";
    case PermissionKind::MediaImages: return "MediaImages";
    case PermissionKind::Contacts: return "Contacts";
  }
  return "Unknown";
}

std::shared_ptr<PermissionPlatform> immediate_platform() { return std::make_shared<ImmediatePlatform>(); }

void PermissionService::request(ecs::Commands& commands, PermissionKind kind, ecs::Entity requester) {
  commands.queue([requester, kind](ecs::World& w) { apply_request_permission(w, requester, kind); },
                 "RequestPermission");
}

void apply_request_permission(ecs::World& w, ecs::Entity requester, PermissionKind kind) {
  // The command runs later than the call that queued it, so the requester may be gone by now.
  if (!w.contains(requester)) {
    log().warn("vorla: ignored {} request for despawned target {}", kind_name(kind), entity_text(requester));
    return;
  }
  auto* pending = w.get_resource<PendingPermissions>();
  QUON_CHECK(pending != nullptr, "permission requests require PermissionsPlugin");
  // A question of this kind is already with the platform: share its answer instead of asking
  // again.
  if (pending->active && pending->active->kind == kind) {
    add_once(pending->active->requesters, requester);
    complete(w, requester, PermissionStatus::Pending);
    return;
  }
  for (QueuedPermissionRequest& q : pending->queue) {
    if (q.kind == kind) {
      add_once(q.requesters, requester);
      complete(w, requester, PermissionStatus::Pending);
      return;
    }
  }
  PermissionPlatform& platform = platform_of(w);
  if (pending->active) {
    // The platform is busy with another kind: wait in line.
    pending->queue.push_back({{requester}, kind});
    complete(w, requester, PermissionStatus::Pending);
    return;
  }
  // A status means the matter is settled now; an empty result means the platform will answer later
  // through the writer.
  if (auto status = platform.answer(kind, ready_writer(w))) {
    complete(w, requester, *status);
    return;
  }
  w.resource<PendingPermissions>().active = ActivePermissionRequest{{requester}, kind, now_of(w) + platform.deadline()};
  complete(w, requester, PermissionStatus::Pending);
}

// Delivers the finished results, then takes queue entries until one has to wait for the platform
// or none are left. With Camera and Contacts queued and Camera answered at once, Contacts is asked
// in the same call.
void apply_complete_permission_requests(ecs::World& w, std::vector<PermissionCompletion> completions) {
  for (const PermissionCompletion& c : completions) {
    for (ecs::Entity e : c.requesters) {
      if (w.contains(e)) complete(w, e, c.status);
    }
  }
  for (;;) {
    auto& pending = w.resource<PendingPermissions>();
    // Set by the previous turn, or by a request that a handler made; the remaining entries wait
    // for it.
    if (pending.active) return;
    if (pending.queue.empty()) {
      event_loop_bridge::config::clear_pacing<PermissionPacing>(w);
      return;
    }
    QueuedPermissionRequest entry = std::move(pending.queue.front());
    pending.queue.pop_front();
    std::erase_if(entry.requesters, [&](ecs::Entity e) { return !w.contains(e); });
    // With no requester left alive the platform is not asked at all.
    if (entry.requesters.empty()) continue;
    PermissionPlatform& platform = platform_of(w);
    if (auto status = platform.answer(entry.kind, ready_writer(w))) {
      for (ecs::Entity e : entry.requesters) complete(w, e, *status);
      continue;
    }
    // These requesters heard Pending when they were queued, so it is not sent again.
    w.resource<PendingPermissions>().active =
        ActivePermissionRequest{std::move(entry.requesters), entry.kind, now_of(w) + platform.deadline()};
  }
}

void settle_permissions(ecs::Res<ecs::std_plugins::Time<>> time, ecs::MessageReader<PermissionReady> ready,
                        ecs::ResMut<PendingPermissions> pending, ecs::Res<PermissionPlatformHandle> platform,
                        ecs::ResMut<event_loop_bridge::config::ReactiveUpdatePacer> pacer, ecs::Commands commands) {
  const Duration now = time->elapsed();
  std::vector<PermissionCompletion> completions;
  for (const PermissionReady* m : ready.read()) {
    const auto& active = pending.get().active;
    // An answer for a kind that is not active is dropped, such as one that comes after its
    // deadline or a second one in the same batch.
    if (active && active->kind == m->kind) {
      completions.push_back({active->requesters, m->status});
      pending->active.reset();
    }
  }
  // Checked after the messages, so an answer arriving in the same update as the deadline still
  // counts.
  if (pending.get().active && pending.get().active->deadline <= now) {
    ActivePermissionRequest expired = std::move(*pending->active);
    pending->active.reset();
    log().warn("vorla: permission request for {} was never answered; giving up and reporting the best-known status",
               kind_name(expired.kind));
    completions.push_back({std::move(expired.requesters), platform->platform->best_known_status(expired.kind)});
  }
  if (!pending.get().active && (!completions.empty() || !pending.get().queue.empty())) {
    commands.queue([c = std::move(completions)](ecs::World& w) mutable { apply_complete_permission_requests(w, std::move(c)); },
                   "CompletePermissionRequests");
  }
  // Asks for an update by the deadline, since a platform that stays silent would not cause one. A
  // deadline at 12 s seen at 9.5 s gives a wait of 2.5 s.
  if (const auto& active = pending.get().active) {
    Duration left = active->deadline - now;
    if (left < Duration(1)) left = Duration(1);  // never a zero wait
    pacer->set<PermissionPacing>(
        event_loop_bridge::config::WaitDuration::from_nanos(static_cast<uint64_t>(left.count())));
  } else if (pacer.get().contains<PermissionPacing>()) {
    pacer->remove<PermissionPacing>();
  }
}

void PermissionsPlugin::build(ecs::App& app) {
  event_loop_bridge::external::add_external_message<PermissionReady>(app, 32);
  reset::register_reset(app);
  app.init_resource<PermissionService>();
  app.init_resource<PendingPermissions>();
  ecs::World& w = app.world();
  // A platform handle inserted before this plugin is built is kept.
  if (!w.contains_resource<PermissionPlatformHandle>()) app.insert_resource(PermissionPlatformHandle{immediate_platform()});
  app.init_resource<event_loop_bridge::config::ReactiveUpdatePacer>();
  // Import comes first, so an answer is settled in the update that receives it.
  app.configure_sets(ecs::Update,
                     ecs::Configs(PermissionCompletionSystems::Settle).after(ecs::ExternalMessageSystems::Import));
  app.add_systems(ecs::Update, ecs::system<&settle_permissions>().in_set(PermissionCompletionSystems::Settle));
}

void PermissionsPlugin::finish(ecs::App& app) {
  if (!app.is_plugin_added(core::CORE_PLUGIN)) base::fatal("PermissionsPlugin requires CorePlugin");
  if (!app.is_plugin_added(core::EVENT_LOOP_BRIDGE_PLUGIN)) {
    base::fatal("PermissionsPlugin requires the event-loop bridge plugin for external-message delivery");
  }
  if (!app.is_plugin_added<ecs::std_plugins::TimePlugin>()) {
    base::fatal("PermissionsPlugin requires the time plugin for request deadlines");
  }
}

}  // namespace vorla_framework::permissions

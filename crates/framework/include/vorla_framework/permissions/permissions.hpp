#pragma once
// Device permissions: requests made on behalf of an entity, answered with
// the entity event `PermissionCompleted`.
//
// Requests of one kind that wait at the same time are answered together; at
// most one request is with the platform at a time (`active`, with a
// deadline); a request the platform never answers is given up at its
// deadline with the platform's best-known status.
//
// The platform layer of this build needs no prompt: it grants every kind at
// once (`immediate_platform`), so requests never wait. A platform that
// answers later (`answer` returns nothing) makes the queue, joins and
// deadlines run; it answers through the `PermissionReady` writer it is
// handed.
//
// Everything runs inside the world's update, on the main thread; the only
// cross-thread path is `PermissionReady`.

#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "ecs/app/external.hpp"
#include "ecs/fwd.hpp"
#include "ecs/params.hpp"
#include "ecs/plugin.hpp"
#include "ecs/std_plugins/time.hpp"
#include "event_loop_bridge/config.hpp"
#include "vorla_framework/core/plugin_names.hpp"

namespace vorla_framework::permissions {

enum class PermissionKind : uint8_t {
  Camera = 0,
  Microphone = 1,
  ScreenCapture = 2,
  LocationFine = 3,
  LocationCoarse = 4,
  Notifications = 5,
  MediaImages = 6,
  Contacts = 7,
};
std::string_view kind_name(PermissionKind kind);

enum class PermissionStatus : uint8_t {
  NotRequested = 0,
  Pending = 1,
  Granted = 2,
  Denied = 3,
  Blocked = 4,
  RestartRequired = 5,
  Unsupported = 6,
};

// Entity event on the requester.
struct PermissionCompleted : ecs::EntityEvent {
  PermissionStatus status = PermissionStatus::NotRequested;
  ecs::Entity requester() const { return target; }
};

// External message: a later answer of the platform for the active request.
struct PermissionReady {
  PermissionKind kind = PermissionKind::Camera;
  PermissionStatus status = PermissionStatus::Granted;
};

struct QueuedPermissionRequest {
  std::vector<ecs::Entity> requesters;
  PermissionKind kind;
};
struct ActivePermissionRequest {
  std::vector<ecs::Entity> requesters;
  PermissionKind kind;
  ecs::std_plugins::Duration deadline;  // engine clock
};

// Resource.
struct PendingPermissions {
  std::deque<QueuedPermissionRequest> queue;
  std::optional<ActivePermissionRequest> active;
};

struct PermissionCompletion {
  std::vector<ecs::Entity> requesters;
  PermissionStatus status;
};

// The platform layer.
class PermissionPlatform {
 public:
  virtual ~PermissionPlatform() = default;
  // An immediate answer, or nothing when the answer comes later through
  // `ready` (the request then waits, with `deadline()` to answer).
  virtual std::optional<PermissionStatus> answer(PermissionKind kind,
                                                 const ecs::ExternalMessageWriter<PermissionReady>& ready) = 0;
  virtual PermissionStatus best_known_status(PermissionKind kind) const = 0;
  virtual ecs::std_plugins::Duration deadline() const { return std::chrono::seconds(60); }
};
// Grants every kind at once without asking the system.
std::shared_ptr<PermissionPlatform> immediate_platform();

// Resource: the platform in use.
struct PermissionPlatformHandle {
  std::shared_ptr<PermissionPlatform> platform;
};

// Resource marking that requests can be made.
struct PermissionService {
  // Queues the request; nothing happens until the queue is applied.
  static void request(ecs::Commands& commands, PermissionKind kind, ecs::Entity requester);
};

// The pacer key of the deadline wake-up.
struct PermissionPacing {};

ECS_LABEL_ENUM(PermissionCompletionSystems, Settle)

// Command bodies, exposed for tests.
void apply_request_permission(ecs::World& world, ecs::Entity requester, PermissionKind kind);
void apply_complete_permission_requests(ecs::World& world, std::vector<PermissionCompletion> completions);

void settle_permissions(ecs::Res<ecs::std_plugins::Time<>> time, ecs::MessageReader<PermissionReady> ready,
                        ecs::ResMut<PendingPermissions> pending, ecs::Res<PermissionPlatformHandle> platform,
                        ecs::ResMut<event_loop_bridge::config::ReactiveUpdatePacer> pacer, ecs::Commands commands);

class PermissionsPlugin : public ecs::Plugin {
 public:
  void build(ecs::App& app) override;
  void finish(ecs::App& app) override;
};

}  // namespace vorla_framework::permissions

#pragma once
// The permission reset relay: results of platform permission resets
// (`ResetReady`, from a worker) become `PermissionResetCompleted` on their
// requester, and `ResetBusy` is cleared. No part of this build starts a
// reset, so the relay stays idle.

#include <string>
#include <variant>

#include "ecs/app/external.hpp"
#include "ecs/fwd.hpp"
#include "ecs/params.hpp"
#include "vorla_framework/permissions/permissions.hpp"

namespace vorla_framework::permissions::reset {

struct PermissionResetOutcome {
  enum class Kind : uint8_t { Done = 0, Unsupported = 1, IdentityRequired = 2, Failed = 3, FailedWithMessage = 4 };
  Kind kind = Kind::Done;
  std::string message;  // FailedWithMessage only
  friend bool operator==(const PermissionResetOutcome&, const PermissionResetOutcome&) = default;
};

// External message.
struct ResetReady {
  PermissionResetOutcome outcome;
  ecs::Entity requester;
  PermissionKind kind = PermissionKind::Camera;
};

// Resource: a reset is under way.
struct ResetBusy {
  bool value = false;
};

// Entity event on the requester.
struct PermissionResetCompleted : ecs::EntityEvent {
  PermissionResetOutcome outcome;
  PermissionKind kind = PermissionKind::Camera;
};

void settle(ecs::MessageReader<ResetReady> ready, ecs::ResMut<ResetBusy> busy, ecs::Commands commands);

// Registration, step 3 of the permissions plugin.
void register_reset(ecs::App& app);

}  // namespace vorla_framework::permissions::reset

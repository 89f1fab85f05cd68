#pragma once
// The call feature's plugins.
//
// CallPlugin (the engine adds it among its feature plugins): chains the five
// CallSets in Update, checks the app-shell's call state once at start-up
// (shell::verify) and adds CallSessionPlugin.
//
// CallSessionPlugin: the deferred list and its reconcile pass, the anonymous
// identity, spawn_call_tree, the session lifecycle's intents and replies,
// and CallParticipantPlugin (participants, tracks and the video codec
// ceiling). Its observers and systems send through the engine's send path
// (the transport service and the RequestId counter); in an app without them
// the intents that would send are refused with a warning.

#include "ecs/ecs.hpp"
#include "ecs/fwd.hpp"
#include "ecs/plugin.hpp"
#include "quon_engine/features/common/shell.hpp"

namespace quon_engine::features::call {

namespace plugins {
struct CallPlugin final : ecs::Plugin {
  void build(ecs::App& app) override;
};
}  // namespace plugins

namespace session {
struct CallSessionPlugin final : ecs::Plugin {
  void build(ecs::App& app) override;
};
}  // namespace session

namespace session::participant {
struct CallParticipantPlugin final : ecs::Plugin {
  void build(ecs::App& app) override;
};
}  // namespace session::participant

namespace shell {
// Startup: logs an error for an AppShell lacking call state components, and
// for any count of AppShell entities other than one.
void verify(ecs::World& world);
}  // namespace shell

}  // namespace quon_engine::features::call

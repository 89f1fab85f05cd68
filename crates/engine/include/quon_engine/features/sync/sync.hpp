#pragma once
// State publication: for each of 58 application, view and form record types
// one instance of `emit_state_updated<T>` appends a state-changed notice
// naming T's tag to the event queue whenever the app-shell entity's T record
// changed since the instance last completed a run. Any number of changes
// between two runs make one notice; a change after the instance ran in an
// update is published in the next one.
//
// The instances are skip-unchanged (`Allow`) systems: an update in which no
// published record changed runs none of them. For that, every run completes
// (its last-run tick advances) and `drain_events` marks the queue changed
// only when it removed something; a run that finds zero or several changed
// app-shell entities appends nothing, so several app-shell entities never
// publish.
//
// Not published: NavState (navigation pushes its own notices),
// ServerSettingsView, EnergyReactionFormState, WalletState,
// WalletSendState, WalletSendView, WalletReceiveView, WalletTopUpView.

#include <cstdint>
#include <span>

#include "ecs/ecs.hpp"
#include "ecs/fwd.hpp"
#include "ecs/plugin.hpp"
#include "quon_engine/features/common/shell.hpp"
#include "quon_engine/resources/queue.hpp"

namespace quon_engine::features::sync {

template <class T>
void emit_state_updated(ecs::Query<ecs::Entity, ecs::With<common::shell::AppShell>, ecs::Changed<T>> changed,
                        ecs::ResMut<resources::queue::EventQueue> queue) {
  auto it = changed.begin();
  if (it == changed.end() || ++it != changed.end()) return;
  queue->push_state_updated(T::TAG);
}

// The published types' tags, in registration order (three batches: 19, 20, 19).
std::span<const std::uint32_t> published_tags();
// The tags of the app-shell records that are not published.
std::span<const std::uint32_t> unpublished_tags();

class SyncPlugin final : public ecs::Plugin {
 public:
  void build(ecs::App& app) override;
  std::string name() const override { return "quon_engine::features::sync::SyncPlugin"; }
};

}  // namespace quon_engine::features::sync

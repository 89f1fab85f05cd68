#pragma once
// CallSettingsPlugin: the call settings feature (settings edits and their
// application to the live call, processors and live effects, device lists
// and stored device choices, screen sources). CallPlugin adds it.

#include "ecs/ecs.hpp"
#include "ecs/fwd.hpp"
#include "ecs/plugin.hpp"
#include "quon_engine/features/call/session/participant/track/pipeline.hpp"
#include "quon_engine/features/call/session/tree.hpp"
#include "quon_engine/features/common/event.hpp"

namespace quon_engine::features::call::settings {

struct CallSettingsPlugin final : ecs::Plugin {
  void build(ecs::App& app) override;
};

namespace apply {
namespace entity = session::participant::track::entity;
// Retires every live local pipeline (Local, Enabled and a pipeline handle)
// and logs how many, also none.
void update_call_session_settings(
    ecs::On<common::event::CallSessionSettingUpdateIntent>, ecs::Commands commands,
    ecs::Query<ecs::Entity, ecs::With<entity::Local>, ecs::With<entity::Enabled>, ecs::With<session::participant::track::pipeline::PipelineHandle>> live);
}  // namespace apply

}  // namespace quon_engine::features::call::settings

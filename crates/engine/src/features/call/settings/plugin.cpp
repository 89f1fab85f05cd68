/*
 * Registers the call settings with the app, and on a session settings update retires the enabled
 * local pipelines so that they are attached again with the new settings. Stored choices, labels
 * and audio processors follow one path: a Startup system sends the reads, observers adopt the
 * answers, and Update systems write later changes back. The resources behind that path are set up
 * here as well.
 */
#include "quon_engine/features/call/settings/plugin.hpp"

#include "base/log.hpp"
#include "quon_engine/features/sets.hpp"
#include "quon_engine/features/call/settings/apply.hpp"
#include "quon_engine/features/call/settings/devices.hpp"
#include "quon_engine/features/call/settings/screen.hpp"
#include "quon_engine/features/call/settings/processors.hpp"
#include "quon_engine/features/call/session/participant/track/local/enable.hpp"
#include "ecs/app/app.hpp"

namespace quon_engine::features::call::settings {

namespace apply {

QUON_LOG_TARGET("quon_engine::features::call::settings::apply")

void update_call_session_settings(
    ecs::On<common::event::CallSessionSettingUpdateIntent>, ecs::Commands commands,
    ecs::Query<ecs::Entity, ecs::With<entity::Local>, ecs::With<entity::Enabled>, ecs::With<session::participant::track::pipeline::PipelineHandle>> live) {
  std::size_t retired = 0;
  for (ecs::Entity e : live) {
    commands.queue(session::participant::track::pipeline::RetirePipeline(e));
    ++retired;
  }
  // Queued behind the retirements, so the attach runs once the old pipelines have been retired.
  // One attach serves all of them, and with none retired nothing is queued.
  if (retired > 0) commands.queue(&session::participant::track::local::attach_local_pipelines);
  log().info("settings apply: retiring live pipelines for re-attach retired={}", retired);
}

}  // namespace apply

void CallSettingsPlugin::build(ecs::App& app) {
  app.add_plugins(devices::CallDevicesPlugin{});
  app.add_plugins(screen::sources::CallScreenSourcesPlugin{});
  app.add_observer<&apply::update_call_session_settings>();
  app.add_observer<&apply::apply_call_setting_fields>();
  app.add_observer<&processors::edit_call_processors>();
  app.init_resource<processors::BackgroundImage>();
  app.add_systems(ecs::Update, ecs::system<&processors::sync_live_effects>().unchanged_skip(ecs::UnchangedSkip::Allow));
  namespace persist = devices::persist;
  app.init_resource<persist::WrittenChoices>();
  app.add_systems(ecs::Startup, ecs::system<&persist::load_call_device_choices>());
  app.add_observer<&persist::adopt_call_device_choices>();
  app.add_observer<&persist::adopt_call_device_labels>();
  // The rebinding runs inside EngineSet::Enumerate. Coming after it, this step stores an id that
  // was followed by label in the same update.
  app.add_systems(ecs::Update, ecs::system<&persist::persist_call_device_choices>().unchanged_skip(ecs::UnchangedSkip::Allow).after(EngineSet::Enumerate));
  app.add_systems(ecs::Update, ecs::system<&persist::persist_call_device_labels>().unchanged_skip(ecs::UnchangedSkip::Allow).after(EngineSet::Enumerate));
  app.init_resource<processors::persist::StoredAudioProcessors>();
  app.add_systems(ecs::Startup, ecs::system<&processors::persist::load_audio_processors>());
  app.add_observer<&processors::persist::adopt_stored_audio_processors>();
  // Needs no order against the Enumerate set, whose listing and rebinding steps do not touch the
  // audio processor record.
  app.add_systems(ecs::Update, ecs::system<&processors::persist::persist_audio_processors>().unchanged_skip(ecs::UnchangedSkip::Allow));
}

}  // namespace quon_engine::features::call::settings

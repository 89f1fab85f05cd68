#include "quon_engine/features/call/plugins.hpp"

#include <fmt/ranges.h>

#include <string_view>
#include <vector>

#include "base/log.hpp"
#include "quon_engine/features/call/session/identity.hpp"
#include "quon_engine/features/call/session/lifecycle.hpp"
#include "quon_engine/features/call/session/participant.hpp"
#include "quon_engine/features/call/session/participant/track/pipeline.hpp"
#include "quon_engine/features/call/record.hpp"
#include "quon_engine/features/call/set.hpp"
#include "quon_engine/features/call/settings/plugin.hpp"
#include "quon_engine/features/call/transcribe/plugin.hpp"
#include "quon_engine/features/call/shell.hpp"
#include "quon_engine/features/call/view.hpp"
#include "quon_engine/features/sets.hpp"
#include "ecs/app/app.hpp"

namespace quon_engine::features::call {

using set::CallSet;

namespace shell {

QUON_LOG_TARGET("quon_engine::features::call::shell")

namespace {
template <class T>
void note_missing(ecs::World& world, ecs::Entity e, std::vector<std::string_view>& missing) {
  if (!world.has<T>(e)) missing.push_back(T::TYPE_NAME);
}
}  // namespace

void verify(ecs::World& world) {
  namespace st = ::fenk_protocol::entity::state;
  std::vector<ecs::Entity> shells;
  for (ecs::Entity e : world.query<ecs::Entity, ecs::With<common::shell::AppShell>>()) shells.push_back(e);
  for (ecs::Entity e : shells) {
    std::vector<std::string_view> missing;
    note_missing<st::app::call::session::CallSessionState>(world, e, missing);
    note_missing<st::view::call::CallView>(world, e, missing);
    note_missing<st::app::call::setting::CallSettingState>(world, e, missing);
    note_missing<st::app::call::devices::CallDevicesState>(world, e, missing);
    note_missing<st::app::call::processors::CameraProcessorsState>(world, e, missing);
    note_missing<st::app::call::processors::AudioProcessorsState>(world, e, missing);
    note_missing<st::app::call::screen::ScreenSourcesState>(world, e, missing);
    note_missing<st::app::call::metrics::CallMetricsState>(world, e, missing);
    if (!world.has<record::CallRecordState>(e)) missing.push_back("CallRecordState");
    if (!world.has<transcribe::CallTranscriptState>(e)) missing.push_back("CallTranscriptState");
    if (!world.has<settings::devices::live::CallLiveDevices>(e)) missing.push_back("CallLiveDevices");
    if (!world.has<view::layout::LayoutIntent>(e)) missing.push_back("LayoutIntent");
    if (missing.empty()) continue;
    log().error(
        "the AppShell is missing call state — every system reading one of these with `Single` will be SKIPPED, "
        "silently, for the life of this process. Spawn `features::call::shell::bundle()`. entity={} missing=[{}]",
        e.bits(), fmt::join(missing, ", "));
  }
  if (shells.size() != 1) {
    log().error(
        "expected exactly one AppShell — `Single<.., With<AppShell>>` matches nothing at zero and refuses to choose "
        "at two, and in both cases the systems reading it do not run at all shells={}",
        shells.size());
  }
}

}  // namespace shell

void plugins::CallPlugin::build(ecs::App& app) {
  app.init_resource<session::participant::track::entity::ShareEpochCounter>();
  app.configure_sets(ecs::Update,
                     ecs::chain(CallSet::Attach, CallSet::Install, CallSet::Enumerate, CallSet::Route, CallSet::Sync));
  // Each call set runs inside the engine's set of the same name, so the
  // media records pumped from the transport in EngineSet::Attach are routed
  // to the pipelines in the same update, not one wake-up later (on a call
  // that is a whole packet interval, 20 ms, of extra delay).
  app.configure_sets(ecs::Update, ecs::Configs(CallSet::Attach).in_set(EngineSet::Attach));
  app.configure_sets(ecs::Update, ecs::Configs(CallSet::Install).in_set(EngineSet::Install));
  app.configure_sets(ecs::Update, ecs::Configs(CallSet::Enumerate).in_set(EngineSet::Enumerate));
  app.configure_sets(ecs::Update, ecs::Configs(CallSet::Route).in_set(EngineSet::Route));
  app.configure_sets(ecs::Update, ecs::Configs(CallSet::Sync).in_set(EngineSet::Sync));
  app.add_systems(ecs::Startup, ecs::system<&shell::verify>());
  app.add_plugins(session::CallSessionPlugin{});
  app.add_plugins(view::CallViewPlugin{});
  app.add_plugins(settings::CallSettingsPlugin{});
  app.add_plugins(transcribe::CallTranscribePlugin{});
  app.add_plugins(record::CallRecordPlugin{});
}

void session::CallSessionPlugin::build(ecs::App& app) {
  app.add_plugins(participant::CallParticipantPlugin{});
  app.init_resource<pending::Deferred>();
  app.init_resource<lifecycle::OutstandingRequest>();
  // The systems that only follow their inputs skip an update that changed
  // none; the reconcile pass runs only while something is parked.
  app.add_systems(ecs::Update,
                  ecs::chain(ecs::system<&link::end_call_on_link_loss>().unchanged_skip(ecs::UnchangedSkip::Allow),
                             ecs::system<&pending::reconcile_pending_arrivals>().run_if<&pending::has_entries>())
                      .in_set(CallSet::Attach));
  app.add_systems(ecs::Update, ecs::system<&exit::end_local_share_on_call_exit>()
                                   .in_set(CallSet::Attach)
                                   .after<&link::end_call_on_link_loss>()
                                   .unchanged_skip(ecs::UnchangedSkip::Allow));
  app.init_resource<identity::AnonIdentity>();
  app.add_systems(ecs::Startup, ecs::system<&identity::load_anon_identity>());
  app.add_observer<&identity::adopt_anon_identity>();
  app.add_observer<&create::handle_create_anonymous_call>();
  app.add_observer<&create::handle_anonymous_call_create_response>();
  app.add_observer<&join::handle_join_anonymous_call>();
  app.add_observer<&join::handle_anonymous_call_join_response>();
  app.add_observer<&leave::handle_leave_anonymous_call>();
  app.add_observer<&leave::handle_anonymous_call_leave_response>();
  app.add_observer<&created::spawn_call_tree>();
}

void session::participant::CallParticipantPlugin::build(ecs::App& app) {
  app.init_resource<capability::VideoCodecCeiling>();
  app.add_plugins(track::CallTrackPlugin{});
  app.add_observer<&created::handle_participant_created>();
  app.add_observer<&left::handle_participant_left>();
  app.add_observer<&track::add_track_subscriber>();
  app.add_observer<&track::remove_track_subscriber>();
  app.add_systems(ecs::Update, ecs::system<&capability::recompute_video_codec_ceiling>()
                                   .in_set(CallSet::Attach)
                                   .unchanged_skip(ecs::UnchangedSkip::Allow));
}

}  // namespace quon_engine::features::call

/*
 * Lists the screens that can be shared into the shell's ScreenSourcesState and records which one
 * the user picks. The update intent starts an enumeration job; the poll step copies its result
 * into the record, clears the pending marker and, if the picker is waiting for sources, asks for
 * thumbnails. A pick is checked against that same list, stored on the call or the shell, and
 * followed by a new attach of the live screen pipelines.
 */
#include "quon_engine/features/call/settings/screen.hpp"

#include <algorithm>

#include "base/log.hpp"
#include "ecs/app/app.hpp"
#include "quon_engine/features/call/settings/thumbs.hpp"
#include "quon_engine/features/call/session/participant/track/local/enable.hpp"
#include "quon_engine/features/common/messages.hpp"
#include "quon_engine/features/sets.hpp"

namespace quon_engine::features::call::settings::screen::sources {

namespace rec = st::app::call::screen;

namespace update {

// Keeps the first 32 sources in the order given. The record holds sizes in 16 bits, so a larger
// one is capped and does not wrap around: 70000 becomes 65535, where a plain cast would give 4464.
std::vector<rec::ScreenSourceRecord> source_records(const Screens& screens) {
  std::vector<rec::ScreenSourceRecord> out;
  for (const auto& s : screens) {
    if (out.size() == 32) break;
    auto clamp = [](std::uint32_t v) { return static_cast<std::uint16_t>(std::min<std::uint32_t>(v, 65535)); };
    out.push_back(rec::ScreenSourceRecord::new_(s.id, static_cast<std::uint8_t>(s.kind), clamp(s.width),
                                                clamp(s.height), 0, s.label));
  }
  return out;
}

void update_screen_sources(ecs::On<common::event::ScreenSourcesUpdateIntent>, ecs::Commands commands,
                           ecs::Res<ecs::ExternalMessageReader<Completed>> completions, ecs::Res<Enumerator> enumerator,
                           ecs::Single<ecs::Entity, ecs::With<AppShell>> shell) {
  enumerate::start_enumeration<Screens>(commands, *shell, completions->writer(),
                                        [enumerator = enumerator->enumerator] {
                                          auto listed = enumerator->list_sources();
                                          // A failed listing returns an empty set, which the poll
                                          // step takes as a value: the old entries are then
                                          // replaced by none.
                                          return listed ? std::move(listed).value() : Screens{};
                                        });
}

// Completions are matched to the shell by entity. One without a value leaves the entries alone but
// still finishes the marker.
void poll_screen_sources(ecs::Commands commands, ecs::MessageReader<Completed> done,
                         ecs::Query<ecs::Entity, ecs::Mut<ScreenSourcesState>, const Pending&> targets,
                         ecs::ResMut<thumbs::lifecycle::PreviewLifecycle> preview) {
  using thumbs::lifecycle::PreviewPhase;
  for (const Completed* message : done.read()) {
    for (auto [e, state, pending] : targets) {
      if (e != message->target) continue;
      if (message->value) state->set_entries(source_records(*message->value));
      const auto& p = preview.bypass_change_detection();
      // With rerun set, another listing is due and would replace these sources, so the thumbnails
      // wait for it. They also wait if the picker is hidden or was not waiting for sources.
      if (!pending.rerun && p.picker_visible && p.phase == PreviewPhase::AwaitingSources) {
        // Leaving AwaitingSources here keeps a later completion from asking for a second pass.
        preview->phase = PreviewPhase::PassRequested;
        commands.trigger(common::event::ScreenThumbnailsUpdateIntent{});
      }
      enumerate::finish<Screens, common::event::ScreenSourcesUpdateIntent>(commands, e, pending);
    }
  }
  for (auto [e, state, pending] : targets) {
    // An abandoned listing clears its marker without touching the entries or the preview phase.
    if (pending.abandoned->exchange(false)) {
      enumerate::finish<Screens, common::event::ScreenSourcesUpdateIntent>(commands, e, pending);
    }
  }
}

}  // namespace update

namespace pick {

QUON_LOG_TARGET("quon_engine::features::call::settings::screen::sources::pick")

void pick_screen_source(
    ecs::On<common::event::ScreenSourcePickIntent> pick, ecs::Commands commands,
    ecs::Query<ecs::Entity, ecs::With<::fenk_protocol::entity::call::session::metadata::CallSession>> calls,
    ecs::Single<ecs::Entity, const ScreenSourcesState&, ecs::With<AppShell>> shell,
    ecs::Query<ecs::Entity, const ::fenk_protocol::entity::call::session::track::CallSessionTrack&,
               ecs::With<session::participant::track::entity::Local>,
               ecs::With<session::participant::track::entity::Enabled>, ecs::With<session::participant::track::pipeline::PipelineHandle>>
        live) {
  auto& [app_shell, listed] = shell.get();
  // Only the lowest bit counts, so the kind is always 0 or 1.
  const std::uint8_t kind = pick->source_kind & 1;
  const auto entries = listed.entries();
  // Both id and kind must match a listed source; the same id under the other kind is not enough.
  const bool offered = std::any_of(entries.begin(), entries.end(), [&](const rec::ScreenSourceRecord& r) {
    return r.source_id() == pick->source_id && r.kind() == kind;
  });
  if (!offered) {
    log().warn("screen source pick names a source that is not listed — ignored id={} kind={}", pick->source_id, kind);
    return;
  }
  // The choice goes to the first call found, or to the shell if there is no call yet.
  ecs::Entity target = app_shell;
  for (ecs::Entity call : calls) {
    target = call;
    break;
  }
  // Queued ahead of the retirements and the attach, so the new choice is in place when the
  // pipelines are attached again.
  commands.entity(target).insert(state::ChosenScreenSource{pick->source_id, kind});
  bool retired = false;
  for (auto [e, track] : live) {
    // Kind 2 tracks alone are retired, so the camera and microphone pipelines keep running through
    // a change of screen.
    if (track.kind() != 2) continue;
    commands.queue(session::participant::track::pipeline::RetirePipeline(e));
    retired = true;
  }
  if (retired) commands.queue(&session::participant::track::local::attach_local_pipelines);
}

}  // namespace pick

void CallScreenSourcesPlugin::build(ecs::App& app) {
  enumerate::add_completion_source<update::Completed>(app, 4);
  thumbs::register_thumbnails(app);
  app.add_observer<&update::update_screen_sources>();
  app.add_observer<&pick::pick_screen_source>();
  // A listing ends as a message or as its abandoned flag (polled while the
  // listing is pending): with neither there is nothing to do.
  app.add_systems(ecs::Update, ecs::system<&update::poll_screen_sources>()
                                   .run_if(ecs::or_<&::quon_engine::features::common::holds_messages<update::Completed>,
                                                    &ecs::any_with_component<update::Pending>>())
                                   .in_set(EngineSet::Enumerate));
}

}  // namespace quon_engine::features::call::settings::screen::sources

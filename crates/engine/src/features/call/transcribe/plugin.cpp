#include "quon_engine/features/call/transcribe/plugin.hpp"

#include <mutex>
#include <optional>
#include <vector>

#include "ecs/app/app.hpp"
#include "ecs/std_plugins/time.hpp"
#include "event_loop_bridge/pacing.hpp"
#include "fenk_protocol/entity/state.hpp"
#include "quon_engine/features/call/settings/enumerate.hpp"
#include "quon_engine/features/call/transcribe/kv.hpp"
#include "quon_engine/features/common/shell.hpp"
#include "quon_engine/features/sets.hpp"

namespace quon_engine::features::call::transcribe {

namespace plugin {

namespace {
bool reset_form(const CallTranscriptState& s) {
  return s.status_hidden == 0 && s.status.kind == CaptionStatus::Kind::Off && s.lines.empty() && s.stage == 255;
}

bool differs(const CallTranscriptState& a, const CallTranscriptState& b) {
  if (a.status_hidden != 0) return true;
  if (!(a.status == b.status)) return true;
  if (a.lines.size() != b.lines.size()) return true;
  for (std::size_t i = 0; i < a.lines.size(); ++i) {
    const CaptionLine &x = a.lines[i], &y = b.lines[i];
    // Times compare as numbers, so a NaN never equals itself.
    if (x.segment_id != y.segment_id || x.flag != y.flag || !(x.time == y.time) || x.text != y.text) return true;
  }
  if ((a.stage == 255) != (b.stage == 255)) return true;
  if (a.stage != b.stage) return true;
  return a.stage != 255 && a.stage != 2 && a.stage_percent != b.stage_percent;
}
}  // namespace

TranscriptFeed::TranscriptFeed()
    : queue_(std::make_shared<Queue>()),
      wake_(std::make_shared<const std::optional<ecs::ExternalMessageWriter<native::NativeTranscribeReady>>>()) {}

TranscriptFeed::TranscriptFeed(ecs::ExternalMessageWriter<native::NativeTranscribeReady> wake)
    : queue_(std::make_shared<Queue>()),
      wake_(std::make_shared<const std::optional<ecs::ExternalMessageWriter<native::NativeTranscribeReady>>>(
          std::move(wake))) {}

void TranscriptFeed::push(TranscriptUpdate update) const {
  std::lock_guard lock(queue_->mutex);
  queue_->updates.push_back(std::move(update));
  queue_->pending.store(true, std::memory_order_release);
}

void TranscriptFeed::wake() const {
  // The writer is set at construction and never replaced: copying it out
  // needs no lock, and its queue is thread-safe.
  if (!*wake_) return;
  ecs::ExternalMessageWriter<native::NativeTranscribeReady> writer = **wake_;
  (void)writer.write(native::NativeTranscribeReady{});
}

std::vector<TranscriptUpdate> TranscriptFeed::take() const {
  std::vector<TranscriptUpdate> taken;
  std::lock_guard lock(queue_->mutex);
  taken.swap(queue_->updates);
  queue_->pending.store(false, std::memory_order_release);
  return taken;
}

void handle_transcribe_captions_toggle(ecs::On<common::event::CaptionsToggleIntent>, ecs::Res<TranscriptFeed> feed) {
  feed->push({TranscriptUpdate::Status{CaptionStatus{CaptionStatus::Kind::Unavailable, 0, {}}}});
  feed->wake();
}

bool transcript_due(
    ecs::Option<ecs::Res<TranscriptFeed>> feed,
    ecs::Query<const CallTranscriptState&, const ::fenk_protocol::entity::state::app::call::session::CallSessionState&,
               ecs::With<common::shell::AppShell>>
        shells,
    ecs::Option<ecs::Res<event_loop_bridge::config::ReactiveUpdatePacer>> pacer) {
  if (feed && (*feed)->pending()) return true;
  const CallTranscriptState* current = nullptr;
  bool in_call = false;
  std::size_t n = 0;
  for (auto [state, session] : shells) {
    if (n++ == 0) {
      current = &state;
      in_call = session.status_code() == 3;
    }
  }
  // With no updates and not exactly one shell a run changes nothing.
  if (n != 1) return false;
  if (!in_call) return !reset_form(*current);
  // `differs` rewrites a state with something hidden on every run.
  return !current->lines.empty() || current->status_hidden != 0 ||
         (pacer && (*pacer)->contains<native::NativeTranscriptPace>());
}

void sync_transcript(ecs::World& world) {
  namespace st = ::fenk_protocol::entity::state;
  std::vector<TranscriptUpdate> updates;
  if (const auto* feed = world.get_resource<TranscriptFeed>()) updates = feed->take();
  const auto* time = world.get_resource<ecs::std_plugins::Time<>>();
  if (time == nullptr) return;
  const double now = time->elapsed_secs_f64();
  std::optional<ecs::Entity> only;
  std::size_t n = 0;
  for (ecs::Entity e : world.query<ecs::Entity, ecs::With<common::shell::AppShell>,
                                   ecs::With<CallTranscriptState>,
                                   ecs::With<st::app::call::session::CallSessionState>>()) {
    if (n++ == 0) only = e;
  }
  if (n != 1) return;
  const auto* session = world.get<st::app::call::session::CallSessionState>(*only);
  const CallTranscriptState& current = *world.get<CallTranscriptState>(*only);
  if (session->status_code() == 3) {
    CallTranscriptState next = native::apply_transcript_updates(current, std::move(updates), now);
    if (differs(current, next)) *world.get_mut<CallTranscriptState>(*only) = std::move(next);
    const bool lines = !world.get<CallTranscriptState>(*only)->lines.empty();
    if (lines) {
      event_loop_bridge::config::set_pacing<native::NativeTranscriptPace>(
          world, event_loop_bridge::config::WaitDuration::from_millis(16));
    } else {
      event_loop_bridge::config::clear_pacing<native::NativeTranscriptPace>(world);
    }
    return;
  }
  if (!reset_form(current)) *world.get_mut<CallTranscriptState>(*only) = CallTranscriptState{};
}

}  // namespace plugin

void CallTranscribePlugin::build(ecs::App& app) {
  app.add_observer<&plugin::handle_transcribe_captions_toggle>();
  app.add_message<settings::BuiltinAvailabilityChanged>();
  app.add_systems(ecs::Update, ecs::system<&plugin::sync_transcript>()
                                   .in_set(EngineSet::Sync)
                                   .run_if<&plugin::transcript_due>());
  call::settings::enumerate::add_completion_source<native::NativeTranscribeReady>(app, 1);
  {
    // The feed and the settings wake this app's loop, and only this one's.
    auto wake = app.world().resource<ecs::ExternalMessageReader<native::NativeTranscribeReady>>().writer();
    app.insert_resource(plugin::TranscriptFeed(wake));
    app.insert_resource(kv::Settings(std::move(wake)));
  }
  app.add_systems(ecs::Startup, ecs::system<&kv::load_transcribe_settings>());
  app.add_observer<&kv::adopt_transcribe_setting>();
  app.add_systems(ecs::Update, ecs::system<&kv::persist_transcribe_settings>()
                                   .in_set(EngineSet::Sync)
                                   .run_if<&kv::transcribe_writes_queued>());
}

}  // namespace quon_engine::features::call::transcribe

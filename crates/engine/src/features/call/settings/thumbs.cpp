#include "quon_engine/features/call/settings/thumbs.hpp"

#include <cstring>
#include <thread>

#include "base/log.hpp"
#include "ecs/app/app.hpp"
#include "quon_engine/features/sets.hpp"

namespace quon_engine::features::call::settings::screen::sources::thumbs {

namespace media = vorla_framework::media::runtime;
using lifecycle::PreviewLifecycle;
using lifecycle::PreviewPhase;

namespace {
base::log::Logger& thumbs_log() {
  static base::log::Logger& l = base::log::get("quon_engine::features::call::settings::screen::sources::thumbs");
  return l;
}
base::log::Logger& shoot_log() {
  static base::log::Logger& l =
      base::log::get("quon_engine::features::call::settings::screen::sources::thumbs::shoot");
  return l;
}

// Delivers the pass's completion exactly once: at its end, when it unwinds,
// or when the task is dropped before it ran.
class PassGuard {
 public:
  PassGuard(ecs::ExternalMessageWriter<ThumbnailTaskReady> writer, std::shared_ptr<std::atomic<std::uint64_t>> epoch,
            std::uint64_t start, std::shared_ptr<std::atomic<std::uint32_t>> in_flight, ecs::Entity target)
      : writer_(std::move(writer)), epoch_(std::move(epoch)), start_(start), in_flight_(std::move(in_flight)),
        target_(target) {}
  PassGuard(const PassGuard&) = delete;
  PassGuard& operator=(const PassGuard&) = delete;
  ~PassGuard() {
    in_flight_->fetch_sub(1);
    ThumbnailTaskReady ready{epoch_->load() == start_ ? std::move(result) : std::nullopt, target_, start_};
    if (!writer_.write(std::move(ready))) thumbs_log().warn("screen thumbnail completion queue is full");
  }
  std::optional<std::vector<ScreenThumbnail>> result;
  const std::atomic<std::uint64_t>& epoch() const { return *epoch_; }
  std::uint64_t start() const { return start_; }

 private:
  ecs::ExternalMessageWriter<ThumbnailTaskReady> writer_;
  std::shared_ptr<std::atomic<std::uint64_t>> epoch_;
  std::uint64_t start_;
  std::shared_ptr<std::atomic<std::uint32_t>> in_flight_;
  ecs::Entity target_;
};

bool call_allows(const pass::CallSessionState* state) {
  if (state == nullptr) return true;
  const std::uint8_t s = state->status_code();
  return s == 3 || s == 5;
}

void close_cycle(ecs::Commands& commands, PreviewLifecycle& p, ecs::Entity shell) {
  p.picker_visible = false;
  p.phase = PreviewPhase::Settled;
  p.epoch->fetch_add(1);
  commands.entity(shell).template remove<PendingThumbnails>();
  commands.entity(shell).template remove<ScreenThumbnails>();
}
}  // namespace

namespace shoot {

std::optional<ScreenThumbnail> to_thumbnail(const media::input::VideoFrame& frame, std::uint64_t id,
                                            std::uint8_t kind) {
  if (frame.format != media::input::PixelFormat::Bgra) {
    thumbs_log().warn("screen thumbnail for {} is {}, not BGRA — skipped", id, media::input::to_string(frame.format));
    return std::nullopt;
  }
  const auto bytes = frame.plane(0);
  const std::size_t row = static_cast<std::size_t>(frame.width) * 4;
  const std::size_t stride = frame.stride(0, row);
  if (bytes.empty() || frame.width == 0 || frame.height == 0 || stride < row ||
      bytes.size() / stride < frame.height) {
    return std::nullopt;
  }
  ScreenThumbnail t{std::vector<std::uint8_t>(row * frame.height), id, frame.width, frame.height, kind};
  for (std::uint32_t r = 0; r < frame.height; ++r) std::memcpy(t.pixels.data() + r * row, bytes.data() + r * stride, row);
  return t;
}

std::optional<ScreenThumbnail> shoot_source_thumbnail(Enumerator& enumerator, const std::atomic<std::uint64_t>& epoch,
                                                      std::uint64_t start_epoch, const Source& source) {
  if (epoch.load() != start_epoch) return std::nullopt;
  try {
    auto frame = enumerator.capture_thumbnail(
        source.id, static_cast<media::output::sources::ScreenSourceKind>(source.kind), SIZE_BOUND);
    if (!frame) return std::nullopt;
    return to_thumbnail(*frame, source.id, source.kind);
  } catch (const std::exception& e) {
    shoot_log().warn("screen thumbnails: the capture of source {} panicked: {} — skipped", source.id, e.what());
  } catch (...) {
    shoot_log().warn("screen thumbnails: the capture of source {} panicked — skipped", source.id);
  }
  return std::nullopt;
}

std::vector<ScreenThumbnail> run_pass(Enumerator& enumerator, const std::vector<Source>& sources,
                                      const std::atomic<std::uint64_t>& epoch, std::uint64_t start_epoch,
                                      std::chrono::steady_clock::duration budget) {
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + budget;
  std::vector<ScreenThumbnail> out;
  if (sources.empty()) return out;
  auto capture = [&](const Source& s) { return shoot_source_thumbnail(enumerator, epoch, start_epoch, s); };
  if (auto first = capture(sources[0])) out.push_back(std::move(*first));
  if (sources.size() == 1 || enumerator.thumbnails_failed()) return out;
  for (std::size_t i = 1; i < sources.size(); i += 2) {
    if (epoch.load() != start_epoch) {
      shoot_log().debug("screen thumbnails: the picker closed mid-pass after {} captured", out.size());
      return out;
    }
    if (Clock::now() >= deadline) return out;
    const std::size_t n = std::min<std::size_t>(2, sources.size() - i);
    std::optional<ScreenThumbnail> got[2];
    {
      std::vector<std::jthread> batch;
      for (std::size_t k = 0; k < n; ++k) batch.emplace_back([&, k] { got[k] = capture(sources[i + k]); });
    }
    for (std::size_t k = 0; k < n; ++k) {
      if (got[k]) {
        out.push_back(std::move(*got[k]));
      } else {
        shoot_log().debug("screen thumbnails: source {} produced no preview — skipped", sources[i + k].id);
      }
    }
    if (enumerator.thumbnails_failed()) {
      shoot_log().info("screen thumbnails: pass-wide capture failure after {} captured", out.size());
      return out;
    }
    if (Clock::now() >= deadline) {
      shoot_log().info("screen thumbnails: pass budget spent after {} sources", out.size());
      return out;
    }
  }
  return out;
}

}  // namespace shoot

namespace pass {

void capture_screen_thumbnails(
    ecs::On<common::event::ScreenThumbnailsUpdateIntent>, ecs::Commands commands, ecs::Res<Enumerator> enumerator,
    ecs::ResMut<PreviewLifecycle> preview, ecs::Res<ecs::ExternalMessageReader<ThumbnailTaskReady>> completions,
    ecs::ResMut<enumerate::Jobs> jobs,
    ecs::Single<ecs::Entity, const ScreenSourcesState&, ecs::Opt<const CallSessionState&>, ecs::With<AppShell>> shell) {
  auto& [e, listed, session] = shell.get();
  PreviewLifecycle& p = preview.bypass_change_detection();
  if (!p.picker_visible || p.phase != PreviewPhase::PassRequested) return;
  if (!call_allows(session ? &*session : nullptr)) return;
  if (p.in_flight->load() != 0) return;
  std::vector<shoot::Source> sources;
  for (const auto& r : listed.entries()) sources.push_back({r.source_id(), r.kind()});
  preview->phase = PreviewPhase::PassRunning;
  p.in_flight->fetch_add(1);
  const std::uint64_t start = p.epoch->load();
  auto guard = std::make_shared<PassGuard>(completions->writer(), p.epoch, start, p.in_flight, e);
  jobs.bypass_change_detection().tasks.add(ecs::IoTaskPool::get().spawn(
      [guard, sources = std::move(sources), service = enumerator->enumerator]() mutable {
        if (guard->epoch().load() == guard->start()) {
          auto list = shoot::run_pass(*service, sources, guard->epoch(), guard->start());
          guard->result = std::move(list);
        }
        guard.reset();  // delivers
      }));
  commands.entity(e).insert(PendingThumbnails{start});
}

void apply_screen_thumbnail_completions(ecs::Commands commands, ecs::MessageReader<ThumbnailTaskReady> done,
                                        ecs::ResMut<PreviewLifecycle> preview,
                                        ecs::Query<ecs::Entity, const PendingThumbnails&, ecs::With<AppShell>> pending) {
  bool any = false;
  for (const ThumbnailTaskReady* m : done.read()) {
    any = true;
    PreviewLifecycle& p = preview.bypass_change_detection();
    if (!p.picker_visible || p.phase != PreviewPhase::PassRunning || m->epoch != p.epoch->load()) continue;
    for (auto [e, marker] : pending) {
      if (e != m->target || marker.epoch != m->epoch) continue;
      preview->phase = PreviewPhase::Settled;
      commands.entity(e).remove<PendingThumbnails>();
      commands.entity(e).insert(ScreenThumbnails{m->thumbnails.value_or(std::vector<ScreenThumbnail>{}), m->epoch + 1});
    }
  }
  const PreviewLifecycle& p = preview.bypass_change_detection();
  if (any && p.picker_visible && p.phase == PreviewPhase::PassRequested && p.in_flight->load() == 0) {
    commands.trigger(common::event::ScreenThumbnailsUpdateIntent{});
  }
}

}  // namespace pass

namespace cycle {

void handle_screen_picker_visibility(
    ecs::On<common::event::ScreenPickerVisibilitySetIntent> intent, ecs::Commands commands,
    ecs::ResMut<PreviewLifecycle> preview,
    ecs::Single<ecs::Entity, ecs::Opt<const pass::CallSessionState&>, ecs::With<AppShell>> shell) {
  auto& [e, session] = shell.get();
  PreviewLifecycle& p = preview.bypass_change_detection();
  if (intent->visible && !p.picker_visible) {
    if (!call_allows(session ? &*session : nullptr)) return;
    preview->picker_visible = true;
    preview->phase = PreviewPhase::AwaitingSources;
    commands.trigger(common::event::ScreenSourcesUpdateIntent{});
  } else if (!intent->visible && p.picker_visible) {
    close_cycle(commands, preview.get_mut(), e);
  }
}

void end_preview_capture_on_call_end(ecs::On<session::lifecycle::EndCallMedia>, ecs::Commands commands,
                                     ecs::ResMut<PreviewLifecycle> preview,
                                     ecs::Query<ecs::Entity, ecs::With<AppShell>> shells) {
  if (!preview.bypass_change_detection().picker_visible) return;
  for (ecs::Entity e : shells) close_cycle(commands, preview.get_mut(), e);
}

void end_preview_capture_on_call_exit(ecs::Commands commands, ecs::ResMut<PreviewLifecycle> preview,
                                      ecs::Query<ecs::Entity, const pass::CallSessionState&, ecs::With<AppShell>> shells) {
  if (!preview.bypass_change_detection().picker_visible) return;
  for (auto [e, state] : shells) {
    if (!call_allows(&state)) close_cycle(commands, preview.get_mut(), e);
  }
}

}  // namespace cycle

void register_thumbnails(ecs::App& app) {
  enumerate::add_completion_source<ThumbnailTaskReady>(app, 4);
  app.init_resource<PreviewLifecycle>();
  app.init_resource<enumerate::Jobs>();
  app.add_observer<&pass::capture_screen_thumbnails>();
  app.add_observer<&cycle::handle_screen_picker_visibility>();
  app.add_observer<&cycle::end_preview_capture_on_call_end>();
  app.add_systems(ecs::Update, ecs::system<&pass::apply_screen_thumbnail_completions>().unchanged_skip(ecs::UnchangedSkip::Allow)
                                   .after(ecs::ExternalMessageSystems::Import)
                                   .before(EngineSet::Attach));
  app.add_systems(ecs::Update, ecs::system<&cycle::end_preview_capture_on_call_exit>().unchanged_skip(ecs::UnchangedSkip::Allow).in_set(EngineSet::Enumerate));
}

}  // namespace quon_engine::features::call::settings::screen::sources::thumbs

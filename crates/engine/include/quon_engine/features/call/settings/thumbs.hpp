#pragma once
// Screen thumbnails for the share picker and the preview cycle.
//
// While the picker is shown, one thumbnail pass captures a small preview of
// every listed source off the main thread: the first source alone, then two
// at a time, within a budget of 6 seconds (plus the batch under way), and
// gives up when the picker closes. `PreviewLifecycle` tracks the cycle from
// opening to closing the picker and decides whether a finished pass still
// counts; an applied pass replaces `ScreenThumbnails` on the app shell.
//
// Thread: main thread; a pass on an I/O-pool thread (owned by the app's
// `enumerate::Jobs`, waited for when the app goes) and, per batch, on two
// short-lived threads it joins, touching only the enumerator and shared
// atomics.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "ecs/ecs.hpp"
#include "ecs/task_pool.hpp"
#include "quon_engine/features/call/session/lifecycle.hpp"
#include "quon_engine/features/call/settings/screen.hpp"

namespace quon_engine::features::call::settings::screen::sources::thumbs {

inline constexpr std::uint32_t SIZE_BOUND = 400;
inline constexpr std::chrono::seconds PASS_BUDGET{6};

namespace lifecycle {
enum class PreviewPhase : std::uint8_t { AwaitingSources = 0, PassRequested = 1, PassRunning = 2, Settled = 3 };
struct PreviewLifecycle {
  std::shared_ptr<std::atomic<std::uint64_t>> epoch = std::make_shared<std::atomic<std::uint64_t>>(0);
  std::shared_ptr<std::atomic<std::uint32_t>> in_flight = std::make_shared<std::atomic<std::uint32_t>>(0);
  PreviewPhase phase = PreviewPhase::Settled;
  bool picker_visible = false;
};
}  // namespace lifecycle

struct ScreenThumbnail {
  std::vector<std::uint8_t> pixels;  // height rows of width x 4 bytes, BGRA, packed
  std::uint64_t id = 0;
  std::uint32_t width = 0, height = 0;
  std::uint8_t kind = 0;
};
struct ScreenThumbnails {
  std::vector<ScreenThumbnail> thumbnails;
  std::uint64_t generation = 0;  // the pass's epoch + 1
};
// Marks the app shell while a pass runs; the pass itself is owned by the
// app's `enumerate::Jobs`.
struct PendingThumbnails {
  std::uint64_t epoch = 0;
};
// One per pass task; `thumbnails` absent when the pass was abandoned.
struct ThumbnailTaskReady {
  std::optional<std::vector<ScreenThumbnail>> thumbnails;
  ecs::Entity target = ecs::Entity::PLACEHOLDER;
  std::uint64_t epoch = 0;
};

namespace shoot {
using Enumerator = vorla_framework::media::runtime::output::sources::ScreenSourceEnumerator;
struct Source {
  std::uint64_t id = 0;
  std::uint8_t kind = 0;
};
// A BGRA frame packed row by row; none (with a warning for another format)
// otherwise.
std::optional<ScreenThumbnail> to_thumbnail(const vorla_framework::media::runtime::input::VideoFrame& frame,
                                            std::uint64_t id, std::uint8_t kind);
// One source's thumbnail, as each worker of a pass shoots it: none when the
// preview ended since the pass started (`epoch` no longer `start_epoch`: no
// capture is asked for), when the source yields no frame in time, or when
// the frame cannot be packed. An exception the enumerator throws is caught
// here, logged and answered with none, so it never crosses the edge of a
// worker thread.
std::optional<ScreenThumbnail> shoot_source_thumbnail(Enumerator& enumerator, const std::atomic<std::uint64_t>& epoch,
                                                      std::uint64_t start_epoch, const Source& source);
// The pass loop over `sources` while `epoch` holds `start_epoch`.
std::vector<ScreenThumbnail> run_pass(Enumerator& enumerator, const std::vector<Source>& sources,
                                      const std::atomic<std::uint64_t>& epoch, std::uint64_t start_epoch,
                                      std::chrono::steady_clock::duration budget = PASS_BUDGET);
}  // namespace shoot

namespace pass {
using CallSessionState = st::app::call::session::CallSessionState;
void capture_screen_thumbnails(
    ecs::On<common::event::ScreenThumbnailsUpdateIntent>, ecs::Commands commands, ecs::Res<Enumerator> enumerator,
    ecs::ResMut<lifecycle::PreviewLifecycle> preview,
    ecs::Res<ecs::ExternalMessageReader<ThumbnailTaskReady>> completions, ecs::ResMut<enumerate::Jobs> jobs,
    ecs::Single<ecs::Entity, const ScreenSourcesState&, ecs::Opt<const CallSessionState&>, ecs::With<AppShell>> shell);
void apply_screen_thumbnail_completions(ecs::Commands commands, ecs::MessageReader<ThumbnailTaskReady> done,
                                        ecs::ResMut<lifecycle::PreviewLifecycle> preview,
                                        ecs::Query<ecs::Entity, const PendingThumbnails&, ecs::With<AppShell>> pending);
}  // namespace pass

// The opening and closing of the preview cycle.
namespace cycle {
void handle_screen_picker_visibility(
    ecs::On<common::event::ScreenPickerVisibilitySetIntent> intent, ecs::Commands commands,
    ecs::ResMut<lifecycle::PreviewLifecycle> preview,
    ecs::Single<ecs::Entity, ecs::Opt<const pass::CallSessionState&>, ecs::With<AppShell>> shell);
void end_preview_capture_on_call_end(ecs::On<session::lifecycle::EndCallMedia>, ecs::Commands commands,
                                     ecs::ResMut<lifecycle::PreviewLifecycle> preview,
                                     ecs::Query<ecs::Entity, ecs::With<AppShell>> shells);
void end_preview_capture_on_call_exit(ecs::Commands commands, ecs::ResMut<lifecycle::PreviewLifecycle> preview,
                                      ecs::Query<ecs::Entity, const pass::CallSessionState&, ecs::With<AppShell>> shells);
}  // namespace cycle

void register_thumbnails(ecs::App& app);

}  // namespace quon_engine::features::call::settings::screen::sources::thumbs

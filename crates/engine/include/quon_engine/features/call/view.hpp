#pragma once
// Call view state: the user's layout and pin (LayoutIntent), the audio level
// of each audio track (a shared level cell, smoothed with a fast rise and a
// slow fall by whichever thread sees the audio), and, once per update, the
// tile list, layout byte and featured track of CallSessionState, written only
// when they changed.
//
// Also the call metrics: the send counters that pipelines add to
// (SendMetrics), drained into each track's TrackMetrics every update, and
// once a second per-track rates and totals written into CallMetricsState.
//
// Thread: main thread, except AudioLevel::smooth_audio_level and the
// SendMetrics counters, which any thread may call or add to.

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "ecs/app/external.hpp"
#include "ecs/ecs.hpp"
#include "ecs/fwd.hpp"
#include "ecs/plugin.hpp"
#include "ecs/std_plugins/time.hpp"
#include "fenk_protocol/entity/events.hpp"
#include "fenk_protocol/entity/state.hpp"
#include "quon_engine/features/call/session/tree.hpp"
#include "quon_engine/features/common/event.hpp"
#include "quon_engine/features/common/shell.hpp"
#include "quon_engine/features/components.hpp"
#include "vorla_framework/transport/transport_service.hpp"

namespace quon_engine::features::call::view {

using common::shell::AppShell;
using CallSessionState = ::fenk_protocol::entity::state::app::call::session::CallSessionState;
using CallMetricsState = ::fenk_protocol::entity::state::app::call::metrics::CallMetricsState;
using CallSessionTrack = ::fenk_protocol::entity::call::session::track::CallSessionTrack;
using layout::LayoutIntent;

// Only wakes the event loop: some track's rounded level changed.
struct AudioLevelReady {};

// One app's counts of level wake-up attempts (any thread).
struct LevelNotifications {
  std::atomic<std::uint64_t> total{0};
  std::atomic<std::uint64_t> queued{0};
  std::atomic<std::uint64_t> not_queued{0};
};

// The writer that local level cells wake the loop with (none when the
// app's source could not be registered), and the app's counts of those
// wake-ups.
struct AudioLevelWake {
  std::optional<ecs::ExternalMessageWriter<AudioLevelReady>> writer;
  std::shared_ptr<LevelNotifications> counts = std::make_shared<LevelNotifications>();
};

struct CallViewPlugin final : ecs::Plugin {
  void build(ecs::App& app) override;
};

// The rise and fall factors of the level smoothing.
inline constexpr float LEVEL_RISE = 0.6f;
inline constexpr float LEVEL_FALL = 0.12f;
// One smoothing step: the level after `sample` arrives at `level`.
float smoothed_level(float level, std::uint8_t sample);
// A level rounded to its byte (0..255).
std::uint8_t level_byte(float level);


void consume_audio_level_ready(ecs::MessageReader<AudioLevelReady> ready);

// Run conditions: the tiles and the metrics are computed while the call has
// tracks, and once more to clear what a call that ended left behind.
bool tiles_needed(ecs::Query<ecs::Entity, ecs::With<CallSessionTrack>> tracks,
                  ecs::Query<const CallSessionState&, const LayoutIntent&, ecs::With<AppShell>> shell);
bool metrics_needed(ecs::Query<ecs::Entity, ecs::With<session::participant::track::metrics::TrackMetrics>> tracks,
                    ecs::Query<const CallMetricsState&, ecs::With<AppShell>> shell);

}  // namespace quon_engine::features::call::view

namespace quon_engine::features::call::session::participant::track::metrics {

// The level cell of an audio track; every clone shares it. Local tracks
// carry a writer, so a changed rounded level wakes the loop, and the app's
// counts of those wake-ups; remote tracks are smoothed on the main thread
// and carry neither (routing wakes the loop for them).
struct AudioLevel {
  std::optional<ecs::ExternalMessageWriter<view::AudioLevelReady>> writer;
  std::shared_ptr<std::atomic<float>> level = std::make_shared<std::atomic<float>>(0.0f);
  std::shared_ptr<view::LevelNotifications> counts;

  // Feeds one sample (0..255); any thread.
  void smooth_audio_level(std::uint8_t sample) const;
  float current() const { return level->load(std::memory_order_relaxed); }
};

// Counters a local track's send stage adds to; shared with its pipeline.
struct SendCounters {
  std::atomic<std::uint64_t> bytes{0};
  std::atomic<std::uint32_t> frames{0};
  std::atomic<std::uint64_t> encode_time_sum{0};
  std::atomic<std::uint32_t> encode_time_count{0};
  std::atomic<std::uint32_t> qp_sum{0};
  std::atomic<std::uint32_t> qp_count{0};
  std::atomic<std::uint32_t> resolution{0};  // width << 16 | height
  std::atomic<std::uint32_t> codec{0};       // MediaCodec in the low byte
};
struct SendMetrics {
  std::shared_ptr<SendCounters> counters = std::make_shared<SendCounters>();
};

// Every update: moves each local track's send counters into its TrackMetrics.
void drain_send_metrics(ecs::Query<const SendMetrics&, ecs::Mut<TrackMetrics>> tracks);

}  // namespace quon_engine::features::call::session::participant::track::metrics

namespace quon_engine::features::call::view::layout::set {
void handle_set_call_layout(ecs::On<common::event::CallLayoutSetIntent> intent,
                            ecs::Single<ecs::Entity, ecs::Mut<LayoutIntent>, ecs::With<AppShell>> shell);
}
namespace quon_engine::features::call::view::layout::pin {
void handle_pin_tile(ecs::On<common::event::TilePinIntent> intent,
                     ecs::Single<ecs::Entity, ecs::Mut<LayoutIntent>, ecs::With<AppShell>> shell);
}

namespace quon_engine::features::call::view::tile {

namespace te = session::participant::track::entity;
using TrackQuery = ecs::Query<const CallSessionTrack&, ecs::Has<te::Local>, ecs::Has<te::Enabled>,
                              ecs::Opt<const te::ShareEpoch&>,
                              ecs::Opt<const session::participant::track::metrics::AudioLevel&>>;

// The tiles at most CallSessionState holds; the change test compares only
// these, so a call with more tracks is not rewritten on every update.
inline constexpr std::size_t MAX_TILES = 32;

void sync_call_tiles(ecs::Single<ecs::Entity, ecs::Mut<CallSessionState>, const LayoutIntent&, ecs::With<AppShell>> shell,
                     TrackQuery tracks);

}  // namespace quon_engine::features::call::view::tile

namespace quon_engine::features::call::view::metric {

void sync_call_metrics(
    ecs::Option<ecs::Res<ecs::std_plugins::Time<>>> time,
    ecs::Option<ecs::Res<vorla_framework::transport::TransportService>> transport,
    ecs::Single<ecs::Entity, ecs::Mut<CallMetricsState>, ecs::With<AppShell>> shell,
    ecs::Query<const CallSessionState&, ecs::With<AppShell>> session,
    ecs::Query<const CallSessionTrack&, ecs::Mut<session::participant::track::metrics::TrackMetrics>,
               ecs::Has<session::participant::track::entity::Local>,
               ecs::Has<session::participant::track::entity::Enabled>>
        tracks,
    ecs::Local<double> last_report);

}  // namespace quon_engine::features::call::view::metric

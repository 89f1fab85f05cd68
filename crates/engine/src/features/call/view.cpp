#include "quon_engine/features/call/view.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>

#include "base/log.hpp"
#include "ecs/app/app.hpp"
#include "event_loop_bridge/external.hpp"
#include "quon_engine/features/call/set.hpp"

namespace quon_engine::features::call::view {

using set::CallSet;
namespace cs = ::fenk_protocol::entity::state::app::call::session;
namespace cm = ::fenk_protocol::entity::state::app::call::metrics;

float smoothed_level(float level, std::uint8_t sample) {
  const float s = static_cast<float>(sample);
  const float k = s > level ? LEVEL_RISE : LEVEL_FALL;
  return level + (s - level) * k;
}

std::uint8_t level_byte(float level) {
  const float r = std::round(level);
  if (!(r > 0.0f)) return 0;  // NaN and negatives
  if (r >= 255.0f) return 255;
  return static_cast<std::uint8_t>(r);
}

void consume_audio_level_ready(ecs::MessageReader<AudioLevelReady> ready) { ready.clear(); }

bool tiles_needed(ecs::Query<ecs::Entity, ecs::With<CallSessionTrack>> tracks,
                  ecs::Query<const CallSessionState&, const LayoutIntent&, ecs::With<AppShell>> shell) {
  if (!tracks.is_empty()) return true;
  // Level cells change without change ticks, so a call with tracks is
  // looked at every update; without tracks only a stale list or layout.
  for (auto [state, layout] : shell) {
    if (state.entry_count() != 0 || state.featured_track() != 0 || state.layout() != layout.mode) return true;
  }
  return false;
}

bool metrics_needed(ecs::Query<ecs::Entity, ecs::With<session::participant::track::metrics::TrackMetrics>> tracks,
                    ecs::Query<const CallMetricsState&, ecs::With<AppShell>> shell) {
  if (!tracks.is_empty()) return true;
  for (const CallMetricsState& m : shell) {
    if (m.entry_count() != 0 || m.upstream_bps() != 0 || m.downstream_bps() != 0 || m.rtt_ms() != 0 ||
        m.reserved() != 0) {
      return true;
    }
  }
  return false;
}

void CallViewPlugin::build(ecs::App& app) {
  // Each app has its own source, bound to the loop's wake handle where the
  // app has one: a write is what wakes the update that shows the level. A
  // full queue already holds a wake-up, so a further write is dropped. A
  // host without a loop (its own services, no wake edge) runs its updates
  // itself.
  namespace bridge = ::event_loop_bridge::external;
  AudioLevelWake wake;
  ecs::World& w = app.world();
  if (!w.contains_resource<ecs::ExternalMessageReader<AudioLevelReady>>()) {
    if (w.contains_resource<bridge::ExternalMessageWakeEdge>() || app.is_plugin_added(bridge::BRIDGE_PLUGIN_NAME)) {
      bridge::add_external_message<AudioLevelReady>(app, 1, ecs::FullQueuePolicy::Drop);
      wake.writer = w.resource<ecs::ExternalMessageWriter<AudioLevelReady>>();
    } else if (auto writer = ecs::add_external_message<AudioLevelReady>(app, 1)) {
      wake.writer = std::move(*writer);
    }
  }
  app.insert_resource(std::move(wake));
  app.add_observer<&layout::set::handle_set_call_layout>();
  app.add_observer<&layout::pin::handle_pin_tile>();
  namespace tm = session::participant::track::metrics;
  app.add_systems(ecs::Update,
                  ecs::chain(ecs::system<&consume_audio_level_ready>().run_if<&ecs::on_message<AudioLevelReady>>(),
                             ecs::system<&tm::drain_send_metrics>().run_if<&ecs::any_with_component<tm::SendMetrics>>(),
                             ecs::system<&tile::sync_call_tiles>().run_if<&tiles_needed>())
                      .in_set(CallSet::Sync));
  // A window closes after the update's media routing (RenderOnly, between
  // Update and PostUpdate): records that piled up while the loop was busy
  // are routed in the full update that follows, and closing the window
  // before them would count them in the next one, which would read twice
  // the rate the sender sends.
  app.add_systems(ecs::PostUpdate, ecs::system<&metric::sync_call_metrics>().run_if<&metrics_needed>());
}

}  // namespace quon_engine::features::call::view

namespace quon_engine::features::call::session::participant::track::metrics {

void AudioLevel::smooth_audio_level(std::uint8_t sample) const {
  const float before = level->load(std::memory_order_relaxed);
  const float after = view::smoothed_level(before, sample);
  level->store(after, std::memory_order_relaxed);
  if (view::level_byte(before) == view::level_byte(after) || !writer) return;
  // The channel holds one message: a full one already holds a wake-up.
  ecs::ExternalMessageWriter<view::AudioLevelReady> w = *writer;
  const bool queued = w.write(view::AudioLevelReady{});
  if (!counts) return;
  ++counts->total;
  ++(queued ? counts->queued : counts->not_queued);
}

void drain_send_metrics(ecs::Query<const SendMetrics&, ecs::Mut<TrackMetrics>> tracks) {
  for (auto [send, m] : tracks) {
    SendCounters& c = *send.counters;
    const std::uint64_t bytes = c.bytes.exchange(0);
    const std::uint32_t frames = c.frames.exchange(0);
    const std::uint32_t qp_sum = c.qp_sum.exchange(0);
    const std::uint32_t qp_count = c.qp_count.exchange(0);
    const std::uint64_t encode_sum = c.encode_time_sum.exchange(0);
    const std::uint32_t encode_count = c.encode_time_count.exchange(0);
    const std::uint32_t resolution = c.resolution.load(std::memory_order_relaxed);
    const std::uint32_t codec = c.codec.load(std::memory_order_relaxed);
    if (frames == 0) continue;
    m->bytes += bytes;
    m->frames += frames;
    m->qp_sum += qp_sum;
    m->qp_count += qp_count;
    m->encode_sum += encode_sum;
    m->encode_count += encode_count;
    m->codec = static_cast<std::uint8_t>(codec);
    if (resolution > 65535) {
      m->width = static_cast<std::uint16_t>(resolution >> 16);
      m->height = static_cast<std::uint16_t>(resolution & 0xffff);
    }
  }
}

}  // namespace quon_engine::features::call::session::participant::track::metrics

namespace quon_engine::features::call::view::layout {

void set::handle_set_call_layout(ecs::On<common::event::CallLayoutSetIntent> intent,
                                 ecs::Single<ecs::Entity, ecs::Mut<LayoutIntent>, ecs::With<AppShell>> shell) {
  auto& [e, layout] = shell.get();
  switch (intent->layout) {
    case 2: layout->mode = 2; break;
    case 1:
      layout->mode = 1;
      layout->pinned = 0;
      break;
    default:
      layout->mode = 0;
      layout->pinned = 0;
      break;
  }
}

void pin::handle_pin_tile(ecs::On<common::event::TilePinIntent> intent,
                          ecs::Single<ecs::Entity, ecs::Mut<LayoutIntent>, ecs::With<AppShell>> shell) {
  auto& [e, layout] = shell.get();
  const std::uint64_t t = intent->tile_id;
  if (t != 0 && t != layout.bypass_change_detection().pinned) {
    layout->pinned = t;
    layout->mode = 2;
  } else {
    layout->pinned = 0;
    layout->mode = 0;
  }
}

}  // namespace quon_engine::features::call::view::layout

namespace quon_engine::features::call::view::tile {

void sync_call_tiles(ecs::Single<ecs::Entity, ecs::Mut<CallSessionState>, const LayoutIntent&, ecs::With<AppShell>> shell,
                     TrackQuery tracks) {
  auto& [e, state, layout] = shell.get();
  const std::uint64_t call = state.bypass_change_detection().call_id();
  auto live = [](const CallSessionTrack& t, bool local, bool enabled) { return local ? enabled : t.enabled() != 0; };

  std::map<std::uint64_t, std::uint8_t> levels;
  for (auto [t, local, enabled, epoch, level] : tracks) {
    if (!level || t.call_id() != call) continue;
    levels[t.owner_id()] = live(t, local, enabled) ? view::level_byte(level->current()) : 0;
  }
  std::vector<cs::CallSessionTile> tiles;
  std::optional<std::pair<std::uint64_t, std::uint64_t>> share;  // (epoch, track)
  for (auto [t, local, enabled, epoch, level] : tracks) {
    if (t.call_id() != call) continue;
    const bool is_live = live(t, local, enabled);
    const std::uint64_t participant = t.owner_id();
    if (is_live && epoch && t.kind() == 2 && (!share || epoch->epoch > share->first)) {
      share = std::make_pair(epoch->epoch, t.track_id());
    }
    auto l = levels.find(participant);
    // The video track identifier waits for the video slot (media pipelines).
    tiles.push_back(cs::CallSessionTile::new_(participant, t.track_id(), t.kind(), local ? 1 : 0, is_live ? 1 : 0, 0,
                                              l == levels.end() ? 0 : l->second));
  }
  std::sort(tiles.begin(), tiles.end(), [](const auto& a, const auto& b) { return a.track_id() < b.track_id(); });

  std::uint64_t featured = 0;
  const std::uint64_t share_track = share ? share->second : 0;
  if (layout.mode == 0) {
    featured = share_track;
  } else if (layout.mode == 1) {
    featured = 0;
  } else {
    const std::uint64_t pinned = layout.pinned;
    const bool pin_present =
        pinned != 0 && std::any_of(tiles.begin(), tiles.end(), [&](const auto& t) { return t.track_id() == pinned; });
    if (pin_present) {
      featured = layout.pinned;
    } else if (share) {
      featured = share_track;
    } else {
      for (const auto& t : tiles) {
        if (t.local() == 0 && t.live() != 0) {
          featured = t.track_id();
          break;
        }
      }
    }
  }
  // The record keeps the first MAX_TILES and compares only those, so a call
  // with more tracks is not rewritten on every update.
  if (state.bypass_change_detection().set_session_list(tiles, layout.mode, featured)) state.set_changed();
}

}  // namespace quon_engine::features::call::view::tile

namespace quon_engine::features::call::view::metric {

QUON_LOG_TARGET("quon_engine::features::call::view::metric")

namespace {
std::uint16_t sat16(std::uint64_t v) { return static_cast<std::uint16_t>(std::min<std::uint64_t>(v, 65535)); }
}  // namespace

void sync_call_metrics(
    ecs::Option<ecs::Res<ecs::std_plugins::Time<>>> time,
    ecs::Option<ecs::Res<vorla_framework::transport::TransportService>> transport,
    ecs::Single<ecs::Entity, ecs::Mut<CallMetricsState>, ecs::With<AppShell>> shell,
    ecs::Query<const CallSessionState&, ecs::With<AppShell>> session,
    ecs::Query<const CallSessionTrack&, ecs::Mut<session::participant::track::metrics::TrackMetrics>,
               ecs::Has<session::participant::track::entity::Local>,
               ecs::Has<session::participant::track::entity::Enabled>>
        tracks,
    ecs::Local<double> last_report) {
  if (!time) return;
  const double t = (*time)->elapsed_secs_f64();
  if (t - *last_report < 1.0) return;
  *last_report = t;
  auto& [e, state] = shell.get();
  std::optional<std::uint64_t> call;
  for (const CallSessionState& s : session) call = s.call_id();
  std::vector<cm::CallTrackMetric> entries;
  std::uint64_t up = 0, down = 0;
  for (auto [track, m, local, enabled] : tracks) {
    const double dt = std::max(t - m->window_start, 1.0);
    const std::uint64_t dbytes = m->bytes >= m->window_bytes ? m->bytes - m->window_bytes : 0;
    const std::uint32_t dframes = m->frames >= m->window_frames ? m->frames - m->window_frames : 0;
    const double bps = std::min(static_cast<double>(dbytes) * 8.0 / dt, 4294967295.0);
    const auto bitrate = static_cast<std::uint32_t>(bps);
    const auto fps = static_cast<std::uint8_t>(std::min(std::round(static_cast<double>(dframes) / dt), 255.0));
    const std::uint32_t qp = m->qp_count ? m->qp_sum / m->qp_count : 0;
    const auto jitter = static_cast<std::uint16_t>(std::clamp(std::round(static_cast<double>(m->jitter_ms) * 10.0), 0.0, 65535.0));
    const std::uint8_t kind = track.kind();
    if (kind != 0) {
      log().debug("metric window: track {} local={} dt={:.2} bytes {}→{} frames {}→{} → {}bps {}fps", track.track_id(),
                  local, dt, m->window_bytes, m->bytes, m->window_frames, m->frames, bitrate, fps);
    }
    const std::uint16_t latency = m->latency_count ? sat16(m->latency_sum_us / m->latency_count / 1000) : 0;
    const std::uint16_t encode = m->encode_count ? sat16(m->encode_sum / m->encode_count / 100) : 0;
    const std::uint16_t decode = m->decode_count ? sat16(m->decode_sum / m->decode_count / 100) : 0;
    const std::uint64_t timing =
        kind == 0 ? (std::uint64_t{encode} << 16 | std::uint64_t{decode} << 32 | std::uint64_t{latency} << 48)
                  : (std::uint64_t{latency} | std::uint64_t{encode} << 16 | std::uint64_t{decode} << 32);
    m->latency_sum_us = 0;
    m->latency_count = 0;
    m->encode_sum = 0;
    m->encode_count = 0;
    m->decode_sum = 0;
    m->decode_count = 0;
    m->qp_sum = 0;
    m->qp_count = 0;
    m->window_bytes = m->bytes;
    m->window_frames = m->frames;
    m->window_start = t;
    // Only the current call's live tracks are reported: a local track
    // switched off or a peer's track announced off sends nothing, and a
    // card or a total for it would tell of media that does not flow. Their
    // windows still restart, so a track switched on reports from then.
    const bool live = local ? enabled : track.enabled() != 0;
    if (!live || (call && track.call_id() != *call)) continue;
    std::uint64_t& total = local ? up : down;
    total = std::min<std::uint64_t>(total + bitrate, 4294967295u);
    entries.push_back(cm::CallTrackMetric::new_(track.track_id(), kind, local ? 0 : 1, bitrate, kind == 0 ? 0 : fps,
                                                static_cast<std::uint8_t>(qp), m->frames, m->bytes, m->codec, m->layer,
                                                m->width, m->height, m->dropped, jitter, timing));
  }
  if (entries.empty()) {
    const CallMetricsState& held = state.bypass_change_detection();
    if (held.entry_count() == 0 && held.upstream_bps() == 0 && held.downstream_bps() == 0 && held.rtt_ms() == 0 &&
        held.reserved() == 0) {
      return;
    }
    state->set_upstream_bps(0);
    state->set_downstream_bps(0);
    state->set_rtt_ms(0);
    state->set_reserved(0);
    state->set_entries(std::vector<cm::CallTrackMetric>{});
    return;
  }
  std::uint16_t rtt_ms = 0;
  if (transport) {
    if (auto rtt = (*transport)->round_trip_time()) {
      // 0 stands for no figure, so a known round trip under 1 ms (a
      // loopback service) reads 1 ms; others round to the nearest.
      const auto us = static_cast<std::uint64_t>(std::max<std::int64_t>(rtt->count(), 0));
      rtt_ms = sat16(std::max<std::uint64_t>((us + 500) / 1000, 1));
    }
  }
  state->set_upstream_bps(static_cast<std::uint32_t>(up));
  state->set_downstream_bps(static_cast<std::uint32_t>(down));
  state->set_rtt_ms(rtt_ms);
  state->set_reserved(0);
  state->set_entries(entries);
}

}  // namespace quon_engine::features::call::view::metric

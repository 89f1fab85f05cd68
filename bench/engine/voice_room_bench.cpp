// The voice room view kept unchanged, against baselines timed in the same
// run (interleaved, median of 15 rounds of 2,000 passes each):
//
//   sync_voice_room  one pass of the view system over a room of 50
//                    participants with 3 tracks each (audio with a level,
//                    camera, screen share), nothing changed since the last
//                    pass, against a bare loop over the same 50 + 150
//                    entities that reads every field the view is made of
//                    (goal <= 2.0); the passes must allocate nothing
//                    (counted by the global operator new)
//   plain            beside, for scale: a loop over the same 50 × 3 records
//                    held as plain structures, computing the entries and
//                    comparing them with the shown ones
//
// Usage: quon_engine_voice_room_bench

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ecs/app/app.hpp"
#include "ecs/system_state.hpp"
#include "ecs/world.hpp"
#include "quon_engine/features/dashboard/voice.hpp"

#include "../common/measure.hpp"

namespace {
// Allocations made by this thread (worker threads of the app allocate on
// their own).
thread_local std::uint64_t allocations = 0;
}  // namespace

void* operator new(std::size_t n) {
  ++allocations;
  if (void* p = std::malloc(n == 0 ? 1 : n)) return p;
  throw std::bad_alloc();
}
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

namespace {

namespace voice = ::quon_engine::features::dashboard::voice;
namespace pe = ::quon_engine::features::call::session::participant::entity;
namespace te = ::quon_engine::features::call::session::participant::track::entity;
using Name = ::fenk_protocol::entity::primitives::string::FixedString<48>;

constexpr std::size_t PARTICIPANTS = 50;
constexpr std::size_t PASSES = 2000;
constexpr int ROUNDS = 15;
constexpr std::uint64_t CALL = 900;

// The same room as plain records, for the baseline.
struct PlainTrack {
  std::uint64_t id, owner, call;
  std::uint8_t kind;
  bool enabled;
  float level;
};
struct PlainParticipant {
  std::uint64_t id, call, identity;
  std::uint8_t roster;
  std::string name;
  PlainTrack tracks[3];
};

std::uint8_t shown(float v) {
  const long raw = v > 0 ? std::min(255L, std::lround(v)) : 0;
  const unsigned capped = std::min<unsigned>(static_cast<unsigned>(raw), 100);
  return static_cast<std::uint8_t>(std::min<unsigned>(25 * ((capped + 12) / 25), 100));
}

// The baseline: the entries computed from the plain records and compared
// with the shown ones; true when all are equal.
bool bare_pass(const std::vector<PlainParticipant>& room, const std::vector<voice::VoiceParticipant>& shown_entries) {
  std::size_t at = 0;
  for (const PlainParticipant& p : room) {
    if (p.call != CALL || (p.roster & 0x10) == 0) continue;
    std::optional<std::uint64_t> audio, camera, screen;
    bool muted = true;
    std::uint8_t level = 0;
    for (const PlainTrack& t : p.tracks) {
      if (t.owner != p.id || t.call != CALL) continue;
      if (t.kind == 0) {
        audio = t.id;
        muted = !t.enabled;
        level = shown(t.level);
      } else if (t.kind == 1 && t.enabled) {
        camera = t.id;
      } else if (t.kind == 2 && t.enabled) {
        screen = t.id;
      }
    }
    if (at >= shown_entries.size()) return false;
    const voice::VoiceParticipant& e = shown_entries[at++];
    if (e.audio_track != audio || e.camera_track != camera || e.screen_track != screen ||
        std::string_view(e.name) != p.name || e.identity != p.identity || e.muted != muted ||
        e.level != (muted ? 0 : level)) {
      return false;
    }
  }
  return at == shown_entries.size();
}

using SyncState =
    ecs::SystemState<ecs::Query<const voice::CallSession&, const voice::ServerChannel&>, voice::ParticipantQuery,
                     voice::TrackQuery,
                     ecs::Single<ecs::Mut<voice::VoiceRoom>, const voice::CallView&, const voice::CallSessionState&,
                                 ecs::With<voice::AppShell>>,
                     ecs::Local<voice::SyncScratch>>;
using BareState = ecs::SystemState<voice::ParticipantQuery, voice::TrackQuery>;

// The bare loop: every participant and track field the view reads.
std::uint64_t bare_ecs_pass(voice::ParticipantQuery participants, voice::TrackQuery tracks) {
  std::uint64_t sum = 0;
  for (const voice::CallSessionParticipant& p : participants) {
    sum += p.participant_id() + p.call_id() + p.roster_flags() + p.identity_id() + p.display_name().size();
  }
  for (auto [t, local, level] : tracks) {
    sum += t.track_id() + t.call_id() + t.owner_id() + t.kind() + t.enabled() + (local ? 1 : 0);
    if (level) sum += static_cast<std::uint64_t>(level->current());
  }
  return sum;
}

}  // namespace

int main() {
  ecs::App app;
  ecs::World& w = app.world();
  auto state = voice::CallSessionState::default_();
  state.set_status_code(3);
  state.set_call_id(CALL);
  w.spawn(voice::AppShell{}, std::move(state), voice::CallView::default_(), voice::VoiceRoom{});
  const ecs::Entity call = w.spawn(voice::CallSession::new_(CALL), voice::room_key(3, 7));
  std::vector<PlainParticipant> plain;
  for (std::uint64_t i = 0; i < PARTICIPANTS; ++i) {
    const std::uint64_t id = 1000 + i;
    const std::string name = "participant " + std::to_string(i);
    const ecs::Entity p = w.spawn(
        voice::CallSessionParticipant::new_(id, CALL, 5000 + i, 0x10, 3, Name::from_str_or_empty(name)),
        pe::ParticipantOf(call));
    PlainParticipant pp{id, CALL, 5000 + i, 0x10, name, {}};
    for (std::uint8_t kind = 0; kind < 3; ++kind) {
      const std::uint64_t track = 10'000 + i * 3 + kind;
      const bool enabled = kind != 2;
      const ecs::Entity t =
          w.spawn(voice::CallSessionTrack::new_(track, CALL, kind, 0, id, enabled ? 1 : 0), te::TrackOf(p));
      const float level = static_cast<float>((i * 37) % 200);
      if (kind == 0) {
        voice::AudioLevel cell;
        cell.level->store(level);
        w.insert(t, std::move(cell));
      }
      pp.tracks[kind] = PlainTrack{track, id, CALL, kind, enabled, kind == 0 ? level : 0.0f};
    }
    plain.push_back(std::move(pp));
  }
  w.flush();

  SyncState sync(w);
  const auto pass = [&] { std::apply(voice::sync_voice_room, sync.get(w)); };
  pass();  // builds the view once
  const voice::VoiceRoom& room = *w.query<const voice::VoiceRoom&>().begin();
  if (room.participants.size() != PARTICIPANTS) {
    std::printf("error: the view holds %zu participants, not %zu\n", room.participants.size(), PARTICIPANTS);
    return 1;
  }
  if (!bare_pass(plain, room.participants)) {
    std::printf("error: the baseline does not see the view as unchanged\n");
    return 1;
  }
  const ecs::Tick built = w.get_ref<voice::VoiceRoom>(*w.query<ecs::Entity, ecs::With<voice::AppShell>>().begin())
                              .last_changed();

  BareState bare(w);
  std::vector<double> ours, base, flat;
  std::uint64_t allocated = 0;
  volatile bool sink = true;
  volatile std::uint64_t sum = 0;
  ours.reserve(ROUNDS);
  base.reserve(ROUNDS);
  flat.reserve(ROUNDS);
  for (int round = 0; round < ROUNDS; ++round) {
    ours.push_back(quon_bench::micros([&] {
      const std::uint64_t before = allocations;
      for (std::size_t i = 0; i < PASSES; ++i) pass();
      allocated += allocations - before;
    }));
    base.push_back(quon_bench::micros([&] {
      for (std::size_t i = 0; i < PASSES; ++i) sum = sum + std::apply(bare_ecs_pass, bare.get(w));
    }));
    flat.push_back(quon_bench::micros([&] {
      for (std::size_t i = 0; i < PASSES; ++i) sink = bare_pass(plain, room.participants) && sink;
    }));
  }
  const ecs::Tick after = w.get_ref<voice::VoiceRoom>(*w.query<ecs::Entity, ecs::With<voice::AppShell>>().begin())
                              .last_changed();
  const double a = quon_bench::median(ours) * 1000.0 / PASSES, b = quon_bench::median(base) * 1000.0 / PASSES;
  const double c = quon_bench::median(flat) * 1000.0 / PASSES;
  std::printf("sync_voice_room %8.1f ns/pass  baseline %7.1f ns/pass  ratio %5.2f  (goal <= 2.0: %s)\n", a, b, a / b,
              a / b <= 2.0 ? "met" : "not met");
  std::printf("plain           %8.1f ns/pass  (sync_voice_room / plain %5.2f)\n", c, a / c);
  std::printf("allocations in %d x %zu unchanged passes: %llu (goal 0: %s); view rewritten: %s\n", ROUNDS, PASSES,
              static_cast<unsigned long long>(allocated), allocated == 0 ? "met" : "not met",
              after == built ? "no" : "yes");
  return sink ? 0 : 1;
}

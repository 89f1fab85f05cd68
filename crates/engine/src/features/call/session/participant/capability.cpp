// The roster's video codec ceiling: HEVC stays allowed while every member
// of the call advertises HEVC decoding.

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <string>
#include <vector>

#include "base/log.hpp"
#include "quon_engine/features/call/session/participant.hpp"

namespace quon_engine::features::call::session::participant::capability {

QUON_LOG_TARGET("quon_engine::features::call::session::participant::capability")

void recompute_video_codec_ceiling(ecs::Single<ecs::Entity, const CallSessionState&, ecs::With<AppShell>> state,
                                   ecs::Query<const CallSessionParticipant&> participants,
                                   ecs::Res<VideoCodecCeiling> ceiling) {
  const std::uint64_t call = std::get<1>(state.get()).call_id();
  // Starts from allowed, so a call with no participants leaves HEVC on.
  bool next = true;
  for (const CallSessionParticipant& p : participants) {
    // Participants of other calls are skipped. One member without the decode bit is enough to turn
    // HEVC off, whatever the others advertise.
    if (p.call_id() == call && !(p.capabilities() & util::capability::CAPABILITY_HEVC_DECODE)) next = false;
  }
  // Leaving here when nothing changed keeps the log to real changes and avoids building the list
  // below.
  if (next == ceiling->hevc_allowed->load()) return;
  std::vector<std::string> sets;
  for (const CallSessionParticipant& p : participants) {
    if (p.call_id() == call) sets.push_back(fmt::format("Flags {{ data: {} }}", p.capabilities()));
  }
  log().info("roster codec ceiling changed — live encoders will swap (roster caps [{}]) next={}",
             fmt::join(sets, ", "), next);
  // Video pipelines receive this same shared cell when they are attached, so the store reaches
  // those already running as well as later ones.
  ceiling->hevc_allowed->store(next);
}

}  // namespace quon_engine::features::call::session::participant::capability

#pragma once
// The call entity tree: account → call → participant → track → subscriber.
// Each level names its parent with a relationship; the parent's list is kept
// by the ECS engine. Despawning a call takes its participants, their tracks
// and the tracks' subscribers with it (the three lower relationships are
// linked); despawning an account only unlinks its calls.
//
// Every entity of the tree carries a fresh copy of the protocol record the
// service last sent for it (CallSession, CallSessionParticipant,
// CallSessionTrack); entities are found by scanning those records, there is
// no index.

#include <array>
#include <cstdint>
#include <map>

#include "ecs/relationship.hpp"

namespace quon_engine::features::call::session::entity {

struct Calls;
// On a call: the account entity it belongs to.
struct CallOf : ecs::Relationship<CallOf, Calls> {
  CallOf() = default;
  explicit CallOf(ecs::Entity a) : account(a) {}
  ecs::Entity account = ecs::Entity::PLACEHOLDER;
  ecs::Entity target() const { return account; }
};
// On an account: its calls. Not linked: an account's despawn keeps the calls.
struct Calls : ecs::RelationshipTarget<Calls, CallOf> {};

// The call was created or joined as an anonymous call.
struct Anonymous {};
// The call belongs to a server voice channel: the channel's identifiers as
// the channel-call reply gives them, copied as one unit.
struct ServerChannel {
  std::array<std::uint8_t, 16> bytes{};
};

}  // namespace quon_engine::features::call::session::entity

namespace quon_engine::features::call::session::participant::entity {

struct Participants;
struct ParticipantOf : ecs::Relationship<ParticipantOf, Participants> {
  ParticipantOf() = default;
  explicit ParticipantOf(ecs::Entity c) : call(c) {}
  ecs::Entity call = ecs::Entity::PLACEHOLDER;
  ecs::Entity target() const { return call; }
};
struct Participants : ecs::RelationshipTarget<Participants, ParticipantOf> {
  static constexpr bool linked = true;
};

}  // namespace quon_engine::features::call::session::participant::entity

namespace quon_engine::features::call::session::participant::track::entity {

struct Tracks;
struct TrackOf : ecs::Relationship<TrackOf, Tracks> {
  TrackOf() = default;
  explicit TrackOf(ecs::Entity p) : participant(p) {}
  ecs::Entity participant = ecs::Entity::PLACEHOLDER;
  ecs::Entity target() const { return participant; }
};
struct Tracks : ecs::RelationshipTarget<Tracks, TrackOf> {
  static constexpr bool linked = true;
};

struct Subscribers;
struct SubscriberOf : ecs::Relationship<SubscriberOf, Subscribers> {
  SubscriberOf() = default;
  explicit SubscriberOf(ecs::Entity t) : track(t) {}
  ecs::Entity track = ecs::Entity::PLACEHOLDER;
  ecs::Entity target() const { return track; }
};
struct Subscribers : ecs::RelationshipTarget<Subscribers, SubscriberOf> {
  static constexpr bool linked = true;
};

// A remote participant receiving a local track: its participant identifier
// and the byte of the subscribe notice (stored, never read here).
struct Subscriber {
  std::uint64_t participant_id = 0;
  std::uint8_t notice = 0;
};

// This device's participant and its tracks, or another participant and its.
struct Local {};
struct Remote {};

// Set by the local track logic: the user's switch of a local track is on.
struct Enabled {};
// A screen share that went live, numbered across local and remote shares:
// a higher epoch is a more recent share.
struct ShareEpoch {
  std::uint64_t epoch = 0;
};
// The last epoch handed out (a resource).
struct ShareEpochCounter {
  std::uint64_t last = 0;
  std::uint64_t next() { return ++last; }
};

}  // namespace quon_engine::features::call::session::participant::track::entity

namespace quon_engine::features::call::session::participant::track::metrics {

// Per-track counters, on every track entity from its spawn; main thread only.
// The send stages and the inbound router feed them; the call metrics turn
// them into rates once per window.
struct TrackMetrics {
  std::uint64_t bytes = 0;
  std::uint32_t frames = 0;
  std::uint32_t dropped = 0;
  float jitter_ms = 0;
  std::int64_t last_arrival_us = 0;
  std::map<std::uint8_t, std::uint64_t> last_sequence;
  std::uint8_t codec = 0;
  std::uint8_t layer = 0;
  std::uint16_t width = 0, height = 0;
  std::uint64_t latency_sum_us = 0;
  std::uint32_t latency_count = 0;
  std::uint64_t encode_sum = 0;
  std::uint32_t encode_count = 0;
  std::uint64_t decode_sum = 0;
  std::uint32_t decode_count = 0;
  std::uint32_t qp_sum = 0, qp_count = 0;
  std::uint64_t window_bytes = 0;
  std::uint32_t window_frames = 0;
  double window_start = 0;
};

}  // namespace quon_engine::features::call::session::participant::track::metrics

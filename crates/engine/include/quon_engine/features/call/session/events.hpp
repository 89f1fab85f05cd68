#pragma once
// The call session's engine events raised by the inbound dispatch from the
// call records (participants leaving, track state, subscriptions). Keys are
// the 16 record bytes that name a participant or a track.

#include <array>
#include <cstdint>

#include "ecs/event.hpp"

namespace quon_engine::features::call::session::participant {

using Key = std::array<std::uint8_t, 16>;

struct ParticipantLeft : ecs::Event {
  Key key{};
};

}  // namespace quon_engine::features::call::session::participant

namespace quon_engine::features::call::session::participant::track::event {

using participant::Key;

struct TrackStateChanged : ecs::Event {
  bool flag = false;
  Key key{};
};
struct TrackSubscribed : ecs::Event {
  Key key{};
  std::uint8_t value = 0;
};
struct TrackUnpublished : ecs::Event {
  std::uint64_t track = 0;
};
struct TrackUnsubscribed : ecs::Event {
  Key key{};
};

}  // namespace quon_engine::features::call::session::participant::track::event

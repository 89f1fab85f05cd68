#pragma once
// PinListRequests: the open pinned-message listings, one per
// ServerPinnedMessageListRequest in flight, kept first in first out per
// channel. Each entry remembers the pinned messages the registry held for
// the channel when the request left and collects the ones announced while it
// is open; the reply retires it and names the pins the service no longer
// lists.
//
// Thread: main thread, as an ECS resource.

#include <cstdint>
#include <deque>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace quon_engine::resources::pin::list {

struct PinListRequests {
  struct Listing {
    std::uint64_t request_id = 0;
    std::unordered_set<std::uint64_t> known;
    std::unordered_set<std::uint64_t> seen;
  };
  std::unordered_map<std::uint64_t, std::deque<Listing>> by_channel;

  void begin(std::uint64_t request_id, std::uint64_t channel, std::unordered_set<std::uint64_t> known);
  // Adds the message to the seen set of the channel's current (oldest) open
  // listing; nothing when the channel has none.
  void note_pin(std::uint64_t channel, std::uint64_t message);
  // Retires the channel's oldest listing when it has this request id; the
  // seen messages carry over to the next open listing. Returns the known
  // pins that were not seen, empty when the id is not the oldest's, the reply
  // failed or another listing of the channel is still open.
  std::vector<std::uint64_t> settle(std::uint64_t request_id, std::uint64_t channel, bool success);
  // Forgets every open listing: their answers died with the connection that
  // carried the requests, and an open listing that is never answered would
  // keep every later answer of its channel from settling.
  void clear() { by_channel.clear(); }
};

}  // namespace quon_engine::resources::pin::list

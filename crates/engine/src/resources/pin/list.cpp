/*
 * Works out which known pins have vanished, by comparing what was known when a listing began with
 * what was seen until it settled. Listings queue per channel and settle in the order they began.
 */
#include "quon_engine/resources/pin.hpp"

namespace quon_engine::resources::pin::list {

void PinListRequests::begin(std::uint64_t request_id, std::uint64_t channel, std::unordered_set<std::uint64_t> known) {
  by_channel[channel].push_back(Listing{request_id, std::move(known), {}});
}

void PinListRequests::note_pin(std::uint64_t channel, std::uint64_t message) {
  auto it = by_channel.find(channel);
  if (it == by_channel.end() || it->second.empty()) return;
  it->second.front().seen.insert(message);
}

std::vector<std::uint64_t> PinListRequests::settle(std::uint64_t request_id, std::uint64_t channel,
                                                           bool success) {
  auto it = by_channel.find(channel);
  // Only the oldest listing can settle; any other id changes nothing.
  if (it == by_channel.end() || it->second.empty() || it->second.front().request_id != request_id) return {};
  Listing done = std::move(it->second.front());
  it->second.pop_front();
  std::vector<std::uint64_t> gone;
  if (!it->second.empty()) {
    // While listings remain, seen pins pass to the next one and nothing is reported gone yet.
    it->second.front().seen.insert(done.seen.begin(), done.seen.end());
  } else {
    by_channel.erase(it);
    if (success) {
      // Known {1, 2, 3} with seen {1, 3} returns {2}; a failed listing returns nothing.
      for (std::uint64_t id : done.known) {
        if (!done.seen.contains(id)) gone.push_back(id);
      }
    }
  }
  return gone;
}

}  // namespace quon_engine::resources::pin::list

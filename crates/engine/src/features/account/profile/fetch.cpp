/*
 * Reduces the candidate account ids to the distinct, non-zero ones whose profile the registry does
 * not hold, in first-seen order, and asks for them in requests of at most PROFILE_BATCH ids.
 */
#include "quon_engine/features/account/profile/fetch.hpp"

#include <unordered_set>
#include <vector>

#include "client_transport/catalogue.hpp"

namespace quon_engine::features::account::profile::fetch {

void request_profiles(std::span<const std::uint64_t> candidates, const resources::protocol::ProtocolRegistry& registry,
                      client_transport::Outbound& out) {
  std::vector<std::uint64_t> ids;
  std::unordered_set<std::uint64_t> taken;
  std::uint64_t previous = 0;
  for (std::uint64_t id : candidates) {
    // Runs of one account (a burst of messages from one author) cost one look.
    if (id == 0 || id == previous) continue;
    previous = id;
    if (!registry.empty() && registry.find(resources::protocol::KIND_ACCOUNT_PROFILE, id)) continue;
    if (taken.insert(id).second) ids.push_back(id);
  }
  // The last batch carries the remainder: 5 ids with a batch size of 2 go out as 2, 2 and 1. With
  // no ids left nothing is sent.
  for (std::size_t first = 0; first < ids.size(); first += PROFILE_BATCH) {
    const std::span<const std::uint64_t> batch(ids.data() + first, std::min(PROFILE_BATCH, ids.size() - first));
    out.send([&](std::uint64_t rid) { return client_transport::catalogue::profile_batch(rid, batch); });
  }
}

}  // namespace quon_engine::features::account::profile::fetch

#pragma once
// request_profiles: asks the service for the profiles of accounts the
// registry holds no StoredAccountProfile for, in batches of at most 32
// (AnonymousAccountProfileBatchGetRequest). Candidates are taken in order;
// 0, accounts with a stored profile and repeats are passed over. Nothing is
// remembered: an account whose profile has not arrived yet is asked for again
// by the next call that meets it.

#include <cstdint>
#include <span>

#include "client_transport/outbound.hpp"
#include "quon_engine/resources/protocol.hpp"

namespace quon_engine::features::account::profile::fetch {

inline constexpr std::size_t PROFILE_BATCH = 32;

void request_profiles(std::span<const std::uint64_t> candidates, const resources::protocol::ProtocolRegistry& registry,
                      client_transport::Outbound& out);

}  // namespace quon_engine::features::account::profile::fetch

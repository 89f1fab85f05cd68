#pragma once
// The message composer's profile lookup over the stored account profiles:
// mention ids and block authors typed as account ids resolve to the stored
// profile's display name and a copy of its whole record.
//
// Thread: main thread, inside the observer that holds the registry and the
// query; the bound lookup borrows both and must not outlive that call.

#include <optional>
#include <string_view>

#include "ecs/ecs.hpp"
#include "quon_engine/features/common/stored.hpp"
#include "quon_engine/resources/protocol.hpp"
#include "remote/richtext/compose.hpp"

namespace quon_engine::features::account::conversation::message {

// An unsigned decimal id (one optional leading "+", at most 2^64 - 1) whose
// account profile is stored and whose entity still carries it; anything else
// is nullopt. The display name is "" when the profile has none.
std::optional<remote::richtext::Profile> lookup_mention_profile(
    const resources::protocol::ProtocolRegistry& registry,
    const ecs::Query<const common::stored::StoredAccountProfile&>& profiles, std::string_view id);

// lookup_mention_profile bound to `registry` and `profiles`, for
// remote::richtext::compose_document.
remote::richtext::ProfileLookup mention_lookup(const resources::protocol::ProtocolRegistry& registry,
                                               const ecs::Query<const common::stored::StoredAccountProfile&>& profiles);

}  // namespace quon_engine::features::account::conversation::message

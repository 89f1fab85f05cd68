/*
 * Turns the id text of a mention into a rich text profile by searching the stored account
 * profiles, and wraps that search as a callback.
 */
#include "quon_engine/features/account/conversation/message/lookup.hpp"

#include <span>

#include "quon_engine/resources/query/stored.hpp"

namespace quon_engine::features::account::conversation::message {

std::optional<remote::richtext::Profile> lookup_mention_profile(
    const resources::protocol::ProtocolRegistry& registry,
    const ecs::Query<const common::stored::StoredAccountProfile&>& profiles, std::string_view id) {
  const std::span<const std::uint8_t> text(reinterpret_cast<const std::uint8_t*>(id.data()), id.size());
  auto found = resources::query::parse_decimal_id(registry, profiles, 0, text);
  // An id that finds no profile gives nullopt, which the callback passes on.
  if (!found) return std::nullopt;
  return remote::richtext::Profile{std::move(found->label), std::move(found->blob)};
}

remote::richtext::ProfileLookup mention_lookup(const resources::protocol::ProtocolRegistry& registry,
                                               const ecs::Query<const common::stored::StoredAccountProfile&>& profiles) {
  // The callback holds references, so the registry and the query must outlive it.
  return [&registry, &profiles](std::string_view id) { return lookup_mention_profile(registry, profiles, id); };
}

}  // namespace quon_engine::features::account::conversation::message

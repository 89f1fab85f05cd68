#pragma once
// ProtocolRegistry: the index of the protocol entities stored from the
// service, from (u32 kind tag, u64 identifier) to the entity carrying the
// stored record; per-server lists of channel and role entities; per-kind
// lists; and the listing positions of a server's channel list pages.
//
// The inbound dispatch fills it; the engine core reads it (stored-record
// queries, listing page index). An entry found here must still be checked
// against the world: the entity may have gone or lost its component.
//
// Thread: main thread only, as a resource.

#include <cstdint>
#include <map>
#include <optional>
#include <utility>
#include <vector>

#include "ecs/entity.hpp"

namespace quon_engine::resources::protocol {

// Kind tags of the stored entity kinds, in the registry's order.
inline constexpr std::uint32_t KIND_SERVER_PROFILE = 0x15bfa915;
inline constexpr std::uint32_t KIND_ACCOUNT_PROFILE = 0x06854828;
inline constexpr std::uint32_t KIND_ACCOUNT_CONVERSATION = 0xb2edc9c9;
inline constexpr std::uint32_t KIND_MESSAGE = 0x69e9d241;
inline constexpr std::uint32_t KIND_SERVER_CHANNEL = 0x1ff01f55;
inline constexpr std::uint32_t KIND_SERVER_CATEGORY = 0x65518495;
inline constexpr std::uint32_t KIND_SERVER_ROLE = 0x78d42835;
inline constexpr std::uint32_t KIND_SERVER_ROLE_MEMBER = 0x555b55ce;
inline constexpr std::uint32_t KIND_SERVER_THEME = 0x3bd3ac1f;
inline constexpr std::uint32_t KIND_SERVER_INVITE = 0x433f35c6;
inline constexpr std::uint32_t KIND_CONVERSATION_PINNED_MESSAGE = 0x5992746a;
inline constexpr std::uint32_t KIND_MESSAGE_READ_RECEIPT = 0xc91ee6b2;

struct ProtocolRegistry {
  using Key = std::pair<std::uint32_t, std::uint64_t>;

  std::map<Key, ecs::Entity> index;
  // Stored channel and role entities of each server, in registry order.
  std::map<std::uint64_t, std::vector<ecs::Entity>> server_channels;
  std::map<std::uint64_t, std::vector<ecs::Entity>> server_roles;
  // All stored entities of one kind, in the order they were stored.
  std::map<std::uint32_t, std::vector<ecs::Entity>> by_kind;
  // Listing position of a (server, entity) pair in the server's channel list.
  std::map<std::pair<std::uint64_t, ecs::Entity>, std::uint32_t> listing_positions;
  std::uint64_t change_counter = 0;

  std::optional<ecs::Entity> find(std::uint32_t kind, std::uint64_t id) const {
    auto it = index.find({kind, id});
    if (it == index.end()) return std::nullopt;
    return it->second;
  }
  const std::vector<ecs::Entity>& kind_list(std::uint32_t kind) const {
    static const std::vector<ecs::Entity> none;
    auto it = by_kind.find(kind);
    return it == by_kind.end() ? none : it->second;
  }
  const std::vector<ecs::Entity>& channels_of(std::uint64_t server) const {
    static const std::vector<ecs::Entity> none;
    auto it = server_channels.find(server);
    return it == server_channels.end() ? none : it->second;
  }

  // Records the listing positions of one reply page: with offset 0 the
  // server's earlier positions are cleared first; entry i takes position
  // offset + i; entries without a stored entity are skipped (i still counts).
  // Always counts as a change.
  void assign_listing_positions(std::uint64_t server, std::uint32_t offset,
                                const std::vector<Key>& entries);
};

}  // namespace quon_engine::resources::protocol

#pragma once
// Reads shared by several features over stored protocol entities and call
// entities. Each walks its input in order, silently skips entities that are
// gone or lack the component, keeps walk order and duplicates, and returns a
// new list (nothing is cached).
//
// Thread: main thread, inside systems and observers that hold the queries.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "ecs/ecs.hpp"
#include "fenk_protocol/entity/events.hpp"
#include "quon_engine/features/common/stored.hpp"
#include "quon_engine/resources/protocol.hpp"

namespace quon_engine::resources::query {

namespace stored = ::quon_engine::features::common::stored;
using Participant = ::fenk_protocol::entity::call::session::participant::CallSessionParticipant;
using Track = ::fenk_protocol::entity::call::session::track::CallSessionTrack;

// An unsigned decimal with one optional leading "+", leading zeros allowed,
// at most 2^64 - 1; anything else is none.
std::optional<std::uint64_t> parse_decimal_u64(std::string_view text);

struct ResolvedMention {
  std::string label;              // the profile's name ("" when empty or not UTF-8)
  std::vector<std::uint8_t> blob;  // the whole stored profile record
};
// Resolves an account id typed as decimal text to its stored profile; only
// mentions (kind 0) are resolved.
std::optional<ResolvedMention> parse_decimal_id(const protocol::ProtocolRegistry& registry,
                                                const ecs::Query<const stored::StoredAccountProfile&>& profiles,
                                                std::uint8_t kind, std::span<const std::uint8_t> text);

struct ChannelCandidate {
  std::uint64_t position = 0;  // index in the given list, gone entries counted
  std::uint64_t channel_id = 0;
  bool flag = false;           // bit 6 of the flags word
};
// Channels whose flags word (bytes 374..381) has bit 0 clear.
std::vector<ChannelCandidate> channel_candidates(std::span<const ecs::Entity> channels,
                                                 const ecs::Query<const stored::StoredServerChannel&>& stored_channels);

// The record ids (bytes 6..13) of the entities that carry C.
template <class C>
std::vector<std::uint64_t> listed_record_ids(std::span<const ecs::Entity> entities,
                                             const ecs::Query<const C&>& records) {
  std::vector<std::uint64_t> out;
  for (ecs::Entity e : entities) {
    if (auto r = records.get(e)) out.push_back(::fenk_protocol::entity::primitives::view::entity_id(r->record));
  }
  return out;
}

// Account ids (bytes 14..21) of the members of one conversation.
std::vector<std::uint64_t> conversation_member_accounts(
    std::span<const ecs::Entity> members, const ecs::Query<const stored::StoredConversationMember&>& stored_members,
    std::uint64_t conversation_id);

// Capability words (bytes 66..73) of the participants of one call.
std::vector<std::uint64_t> participant_caps_of_call(ecs::Query<const Participant&>& participants,
                                                    std::uint64_t call_id);

struct TrackRosterEntry {
  std::uint64_t track_id = 0;
  std::uint64_t owner = 0;    // the u64 at bytes 39..46, by which recording pairs tracks
  bool microphone = false;    // kind byte 0
};
std::vector<TrackRosterEntry> track_roster(ecs::Query<const Track&>& tracks);

}  // namespace quon_engine::resources::query

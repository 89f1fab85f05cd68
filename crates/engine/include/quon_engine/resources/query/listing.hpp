#pragma once
// ListingPageIndex: the channel and category records seen during one run of
// the inbound dispatch, filed under their server in arrival order. When the
// reply to a server channel list request arrives, its page is taken out of
// the index and its entities receive their listing positions in the
// registry. The index lives for one dispatch run; nothing carries over.

#include <cstdint>
#include <unordered_map>
#include <utility>
#include <vector>

#include "fenk_protocol/entity/primitives/view.hpp"
#include "quon_engine/resources/protocol.hpp"

namespace quon_engine::resources::query {

inline constexpr std::uint32_t SERVER_CHANNEL_LIST_REPLY_TAG = 0x9ee24bfa;

struct ListingPageIndex {
  std::unordered_map<std::uint64_t, std::vector<protocol::ProtocolRegistry::Key>> lists;
};

void index_push(ListingPageIndex& index, std::uint64_t parent, std::uint32_t kind, std::uint64_t id);
// Removes the parent's list and returns its last min(n, length) entries in
// filing order; a parent without a list gives an empty list.
std::vector<protocol::ProtocolRegistry::Key> latest_entries(ListingPageIndex& index, std::uint64_t parent,
                                                            std::uint64_t n);

// Files a stored channel or category record (tags 0x1ff01f55, 0x65518495)
// under its server (bytes 14..21); other records are ignored.
void index_state_record(ListingPageIndex& index, const fenk_protocol::entity::primitives::RecordView& record);
// A server channel list reply: with error code 0, takes
// n = min(page size, total - offset) entries for its server and assigns
// their positions from the reply's offset. A failed reply takes nothing.
void apply_channel_list_reply(ListingPageIndex& index, protocol::ProtocolRegistry& registry,
                              const fenk_protocol::entity::primitives::RecordView& reply);

}  // namespace quon_engine::resources::query

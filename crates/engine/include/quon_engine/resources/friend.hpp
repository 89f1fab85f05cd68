#pragma once
// FriendRequestLists: the friend and friend-request listings gathered page by
// page. The inbound dispatch appends every friend request edge record to the
// pending edges and the identifier of every friend edge record to the
// pending friends; the list replies fold the pending ones into their list.
//
// The namespace is `friends`: `friend` is a keyword.
//
// Thread: main thread, as an ECS resource.

#include <cstdint>
#include <vector>

#include "fenk_protocol/entity/primitives/view.hpp"

namespace quon_engine::resources::friends {

struct FriendRequestLists {
  std::vector<fenk_protocol::entity::primitives::RecordView> incoming;
  std::vector<fenk_protocol::entity::primitives::RecordView> outgoing;
  std::vector<std::uint64_t> friends;
  std::vector<fenk_protocol::entity::primitives::RecordView> pending_edges;
  std::vector<std::uint64_t> pending_friends;

  // The first page empties the list first; the pending identifiers are moved
  // in, then the list is sorted ascending without duplicates.
  void accumulate_friends(bool first_page);
  // The first page empties the list first; the pending edges are moved in,
  // then the list is sorted by the edge's u64 at 6 and only the first of
  // equal identifiers stays.
  void accumulate_incoming(bool first_page);
  void accumulate_outgoing(bool first_page);
};

}  // namespace quon_engine::resources::friends

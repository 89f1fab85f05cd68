/*
 * Folds fetched pages into friend and friend-request lists that stay sorted and free of
 * duplicates; a first page replaces the old list, and each call empties the pending buffer.
 * Incoming and outgoing share one such buffer, so a page must be folded in before the other
 * direction fills it.
 */
#include "quon_engine/resources/friend.hpp"

#include <algorithm>

namespace quon_engine::resources::friends {

namespace {
using fenk_protocol::entity::primitives::view::entity_id;

void accumulate_edges(std::vector<fenk_protocol::entity::primitives::RecordView>& list,
                      std::vector<fenk_protocol::entity::primitives::RecordView>& pending, bool first_page) {
  if (first_page) list.clear();
  for (auto& r : pending) list.push_back(std::move(r));
  pending.clear();
  // Being stable, the sort keeps entries already listed ahead of new ones with the same id, so
  // unique drops the newcomer.
  std::stable_sort(list.begin(), list.end(), [](const auto& a, const auto& b) { return entity_id(a) < entity_id(b); });
  list.erase(std::unique(list.begin(), list.end(),
                         [](const auto& a, const auto& b) { return entity_id(a) == entity_id(b); }),
             list.end());
}

}  // namespace

void FriendRequestLists::accumulate_friends(bool first_page) {
  if (first_page) friends.clear();
  friends.insert(friends.end(), pending_friends.begin(), pending_friends.end());
  pending_friends.clear();
  // Needed before unique, which removes only adjacent duplicates.
  std::sort(friends.begin(), friends.end());
  friends.erase(std::unique(friends.begin(), friends.end()), friends.end());
}

void FriendRequestLists::accumulate_incoming(bool first_page) { accumulate_edges(incoming, pending_edges, first_page); }
void FriendRequestLists::accumulate_outgoing(bool first_page) { accumulate_edges(outgoing, pending_edges, first_page); }

}  // namespace quon_engine::resources::friends

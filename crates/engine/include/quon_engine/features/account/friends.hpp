#pragma once
// FriendsPlugin: the signed-in account's friends and friend requests.
//
// - Loads the friend list (FriendListRequest) and the incoming, then the
//   outgoing, request lists page by page (limit 100; the next page only once
//   the previous reply is in, while offset + limit, saturating, is below the
//   reply's total). A sign-in (a session event with a non-zero signed-in
//   word) and an accepted friend start both chains, a removed friend the
//   friend list, a created or revoked request the request chain. A failed
//   page ends its chain; a failed incoming list still moves on to the
//   outgoing one. The pages' entries are stored by the inbound dispatch.
// - A complete list asks for the profiles it names that are not stored
//   (request_profiles: batches of 32, first-seen order).
// - Friend requests by username (trimmed and checked by validate_username;
//   an invalid one logs "friend request requires a valid username" and
//   sends nothing) or by account; accept, decline, remove; lookups by
//   account (0 or one's own account completes at once, not found).
// - FriendRequestCreateCompleted and FriendProfileLookupCompleted tell the
//   user interface the outcome of a request and of a lookup. A reply whose
//   username the record reader refuses (a length above 28) is dropped with
//   a warning.
// No friend intent guards on the sign-in (the session words go as they
// stand), and no friend observer pushes a change notice. Log targets:
// quon_engine::features::account::friends::list and ::request.
//
// Thread: main thread, inside observers.

#include <array>
#include <cstdint>
#include <string_view>

#include "base/result.hpp"
#include "ecs/plugin.hpp"
#include "fenk_protocol/error.hpp"

namespace quon_engine::features::account::friends {

// The 40-byte username field of an entered name: trimmed of Unicode white
// space at both ends, then refused in this order: empty UsernameEmpty, a
// space UsernameContainsSpace, a byte of 0x80 or above UsernameNonAscii, a
// control character UsernameContainsControlChars, 2 bytes or fewer
// UsernameTooShort, 29 or more UsernameTooLong. Accepted names are
// lower-cased into the 28-byte name, with their length and number 0.
using UsernameField = std::array<std::uint8_t, 40>;
base::Result<UsernameField, fenk_protocol::ServiceErrorCode> validate_username(std::string_view entered);

class FriendsPlugin final : public ecs::Plugin {
 public:
  void build(ecs::App& app) override;
  std::string name() const override { return "quon_engine::features::account::friends::FriendsPlugin"; }
};

}  // namespace quon_engine::features::account::friends

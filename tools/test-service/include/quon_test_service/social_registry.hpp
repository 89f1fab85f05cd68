#pragma once
// Profiles, presence and friends of the local test service's accounts
// (AccountRegistry keeps the accounts and who is signed in where).
//
// Every request here except the profile batch is signed in: its session
// words (session at 17, account at 25) must be the (session, account) the
// sending connection authenticated, else the answer is
// AccountSessionNotFound and nothing changes. A record too short for its
// type, of another version, or with a text length past its field (the
// record reader refuses it) is answered InvalidLayout.
//
// Records answered (replies are the request's image with the error code at
// 15; "to both sides" means every connection signed in to either account):
//   - AccountProfileUpdateRequest: display name (33) and profile text (89)
//     and the u64 at 353 as the profile's media flags; pushes
//     AccountProfileUpdated and the new AccountProfile record to the
//     account's connections and its friends'.
//   - AccountStatusMessageUpdateRequest: the status text (33); pushes
//     AccountStatusMessageUpdated likewise.
//   - AccountUsernameUpdateRequest: the name (33) checked like a typed one
//     (UsernameEmpty, ...ContainsSpace, ...NonAscii, ...ContainsControlChars,
//     ...TooShort, ...TooLong) and lower-cased; a name another account holds
//     UsernameAlreadyExists; pushes AccountUsernameUpdated likewise.
//   - AccountPresenceUpdateRequest: the presence (33); pushes
//     AccountPresenceUpdated (account 6, presence 22) to the account's
//     connections and its friends'. The end of an account's last
//     connection sets presence 0 and pushes the same to its friends.
//   - AccountProfileThemeCreate/Update/Delete/ListRequest: themes are the
//     bodies after the 41-byte head, numbered from 1 per account (create
//     answers the number at 33); an unknown number
//     AccountProfileThemeNotFound; list answers the count at 53. Each change
//     pushes AccountProfileThemeCreated/Updated/Deleted (account 6, theme 14)
//     to the account's connections.
//   - AccountStatsGetRequest: answered None.
//   - PlatformInviteCreateRequest: a fresh invite (AccountRegistry's, so the
//     sign-up check finds it) at 37, its creation time in ms at 61.
//   - AnonymousAccountProfileBatchGetRequest (no sign-in): the AccountProfile
//     records of the known accounts among the first min(count, 32)
//     identifiers, in the order sent, then the reply carrying their
//     identifiers and count.
//   - AccountProfileGetByIdRequest, AccountProfileGetByUsernameRequest: the
//     AccountProfile record, then the reply (by id: bit 0 of 41 set; an
//     unknown account AccountNotFound).
//   - FriendListRequest, FriendIncomingListRequest, FriendOutgoingListRequest:
//     the page's edges from the offset (33), at most the limit (41, at most
//     100), as FriendEdge / FriendRequestEdge records (other account at 6,
//     created at 14), then the reply with the total at 45.
//   - FriendRequestCreateRequest: to the account at 33, or when 0 to the
//     holder of the username at 41 (AccountNotFound when none); oneself
//     CannotFriendSelf; friends already AlreadyFriends; a request either way
//     FriendRequestAlreadyExists. The reply carries the target at 33;
//     FriendRequestCreated goes to both sides.
//   - AddFriendRequest (accept the request of the account at 33),
//     FriendRequestRevokeRequest (decline it, or take back one's own):
//     FriendRequestNotFound when there is none (accept: AlreadyFriends when
//     friends); FriendAccepted / FriendRequestRevoked to both sides.
//   - FriendRemoveRequest: NotFriend when not friends; FriendRemoved to both.
// The friend pushes carry the receiving account at 6, its connection's
// session at 14 and the other account at 22.
//
// AccountProfile records (1741 bytes): account 6, username 14 (28-byte
// name, u64 length, u32 number), display name 54 (48 + u64 length), media
// flags 128, profile text 272 (256 + u64 length), presence 536, avatar
// version 1733.
//
// Not thread-safe: the QUIC core calls it on its I/O thread only.

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "quon_test_service/account_registry.hpp"
#include "quon_test_service/call_registry.hpp"
#include "quon_test_service/conversation_registry.hpp"

namespace quon_test_service {

class SocialRegistry {
 public:
  explicit SocialRegistry(AccountRegistry& accounts);
  ~SocialRegistry();
  SocialRegistry(const SocialRegistry&) = delete;
  SocialRegistry& operator=(const SocialRegistry&) = delete;

  // The tags on_record answers.
  static std::span<const std::uint32_t> tags();
  std::vector<Outgoing> on_record(std::uint64_t conn, std::span<const std::uint8_t> record);
  // Connection `conn` is about to end (called while AccountRegistry still
  // knows its sign-in): the account's presence drops to 0 when it was its
  // last connection.
  std::vector<Outgoing> on_disconnect(std::uint64_t conn);

  // For tests: whether the two accounts are friends, and the presence held.
  bool friends(std::uint64_t a, std::uint64_t b) const;
  std::uint8_t presence(std::uint64_t account) const;

 private:
  struct State;
  struct Call;
  std::unique_ptr<State> state_;
};

class ServerRegistry;
class MediaRegistry;
class EnergyRegistry;

// The one router in front of the service modules: a record goes to the
// module that answers its tag (the others never see it; the servers, when
// given, take the tags they answer before any other module); a connection's
// end goes to the calls, then the profiles, then the accounts.
class ServiceRouter {
 public:
  ServiceRouter(CallRegistry& calls, AccountRegistry& accounts, SocialRegistry& social,
                ConversationRegistry& conversations, ServerRegistry* servers = nullptr);
  std::vector<Outgoing> on_record(std::uint64_t conn, std::span<const std::uint8_t> record);
  std::vector<Outgoing> on_disconnect(std::uint64_t conn);
  // The media module takes the tags it answers from any other module.
  void attach_media(MediaRegistry& media);
  // Routes the energy ledger's tags to `energy` (tags another module
  // already answers stay with it).
  void add_energy(EnergyRegistry& energy);

 private:
  enum class Module : std::uint8_t { Calls, Accounts, Social, Conversations, Servers, Energy, Media };
  CallRegistry& calls_;
  AccountRegistry& accounts_;
  SocialRegistry& social_;
  ConversationRegistry& conversations_;
  ServerRegistry* servers_;
  EnergyRegistry* energy_ = nullptr;
  std::vector<std::pair<std::uint32_t, Module>> by_tag_;  // sorted by tag
  MediaRegistry* media_ = nullptr;
};

}  // namespace quon_test_service

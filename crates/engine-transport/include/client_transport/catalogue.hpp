#pragma once
// The request images the send writes itself: constants that belong to the
// send rather than to the caller (page sizes, limits, the account-creation
// server texts, kind selection), and the session words that every signed-in
// request carries. The record layouts themselves are the protocol's record
// rows (fenk_protocol); these builders only fill them.
//
// Every builder takes the request identifier first, as Outbound::send hands
// it over, and returns the finished record.

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

#include "fenk_protocol/entity/account/session.hpp"
#include "fenk_protocol/entity/events.hpp"
#include "fenk_protocol/entity/primitives/view.hpp"

namespace client_transport::catalogue {

using fenk_protocol::entity::primitives::RecordView;

// The two session words of a signed-in request: the session record's
// session_id (offset 14, 0 when nobody is signed in) goes to byte 17, its
// account_id (offset 6) to byte 25.
struct SessionWords {
  std::uint64_t session = 0;
  std::uint64_t account = 0;

  static SessionWords of(const fenk_protocol::entity::account::session::AccountSessionState& s) noexcept {
    return SessionWords{s.session_id(), s.account_id()};
  }
  bool signed_in() const noexcept { return session != 0; }
};

// Page and limit constants written by the send.
inline constexpr std::uint32_t FRIEND_PAGE_SIZE = 100;
inline constexpr std::uint64_t GIF_LIMIT = 24;
inline constexpr std::uint64_t TX_LIST_LIMIT = 50;
inline constexpr std::uint16_t ENERGY_REACTION_LIMIT = 100;
inline constexpr std::uint32_t GLOBAL_TOPICS_LIMIT = 50;
// The server made right after an account is created.
inline constexpr std::uint8_t DEFAULT_SERVER_FLAG = 1;
inline constexpr std::string_view DEFAULT_CHANNEL_NAME = "general";
inline constexpr std::string_view DEFAULT_ROLE_NAME = "member";
inline constexpr std::string_view DEFAULT_ROLE_DESCRIPTION = "Default member role";

// GifSearchRequest: 50-byte image (cursor 0, limit 24, flag 0) and the query
// text appended after it.
RecordView gif_search(std::uint64_t id, SessionWords w, std::string_view text);
// GifTrendingRequest: the same 50-byte image, nothing appended.
RecordView gif_trending(std::uint64_t id, SessionWords w);
// AccountServersListRequest (45 bytes): two u32 from the caller, u32 0 at 41.
RecordView account_servers_list(std::uint64_t id, SessionWords w, std::uint32_t first, std::uint32_t second);
// ServerCreateRequest of the account-creation path: the caller's name and the
// default flag, channel, role and role description.
RecordView server_create_default(std::uint64_t id, SessionWords w, std::string_view name);
// ServerChannelListRequest of the global topics list: offset 0, limit 50.
RecordView global_topics_list(std::uint64_t id, SessionWords w, std::uint64_t server);
// EnergyBalanceQueryRequest of the signed-in session, all amounts 0.
RecordView energy_balance_query(std::uint64_t id, SessionWords w);
// EnergyTxListRequest: cursor 0, limit 50, total 0.
RecordView energy_tx_list(std::uint64_t id, SessionWords w);
// EnergyTransferRequest: the transfer key is `key` written as 32 lower-case
// hexadecimal digits; the recipient at 105, the amount at 113, u64 0 at 121.
RecordView energy_transfer(std::uint64_t id, SessionWords w, std::span<const std::uint8_t, 16> key,
                           std::uint64_t recipient, std::uint64_t amount);
// The energy reaction requests: create and status carry the reaction's key
// and its 33-byte target; the list (of one target) and the inbox ask for
// the first page (all-zero cursor) of 100.
RecordView energy_reaction_create(std::uint64_t id, SessionWords w, std::span<const std::uint8_t, 16> key,
                                  std::span<const std::uint8_t, 33> target, std::uint64_t amount);
RecordView energy_reaction_status(std::uint64_t id, SessionWords w, std::span<const std::uint8_t, 16> key,
                                  std::span<const std::uint8_t, 33> target);
RecordView energy_reaction_list(std::uint64_t id, SessionWords w, std::span<const std::uint8_t, 33> target);
RecordView energy_reaction_inbox(std::uint64_t id, SessionWords w);

// The three friend listings: page size 100 at 41, the page offset at 33.
enum class FriendList : std::uint8_t { Friends, Incoming, Outgoing };
RecordView friend_list(std::uint64_t id, SessionWords w, FriendList which, std::uint64_t offset);

// Account media update: kind 0 avatar, 1 banner, any other value cover.
RecordView account_media_update(std::uint64_t id, std::uint8_t kind, SessionWords w, std::string_view content_type,
                                std::uint32_t length);
// Server media update: the banner record when `banner_byte` (byte 150 of the
// server media form) is 1, else the avatar record.
RecordView server_media_update(std::uint64_t id, std::uint8_t banner_byte, SessionWords w, std::uint64_t server,
                               std::string_view content_type, std::uint32_t length);

// The dashboard's channel requests: session words, server, channel.
RecordView channel_watch(std::uint64_t id, SessionWords w, std::uint64_t server, std::uint64_t channel);
RecordView channel_unwatch(std::uint64_t id, SessionWords w, std::uint64_t server, std::uint64_t channel);
RecordView pinned_message_list(std::uint64_t id, SessionWords w, std::uint64_t server, std::uint64_t channel);
// ServerRoleMembersListRequest of the role cascade: offset 0 at 49.
RecordView role_members_list(std::uint64_t id, SessionWords w, std::uint64_t server, std::uint64_t role,
                             std::uint32_t limit);
// AnonymousAccountProfileBatchGetRequest: up to 32 identifiers, zeros after.
RecordView profile_batch(std::uint64_t id, std::span<const std::uint64_t> ids);

}  // namespace client_transport::catalogue

/*
 * Builds finished request records for the send path by filling the protocol's record types and
 * turning each into the common RecordView. Nearly every builder passes the request identifier, the
 * two session words and its own arguments to a record's constructor, adding fixed page sizes or
 * defaults where the caller has no say. Nothing is sent or remembered here, and no builder checks
 * that the session words belong to a signed-in session. The builders differ mainly in which record
 * they choose and in argument order, which matters because many neighbouring arguments share a
 * type.
 */
#include "client_transport/catalogue.hpp"

#include <cstring>

#include "base/hex.hpp"
#include "fenk_protocol/entity/requests.hpp"

namespace client_transport::catalogue {

namespace ev = ::fenk_protocol::entity::events;

namespace {

// Takes the record by value, so the builders hand over a temporary and keep nothing. Where view()
// returns a reference, std::move lets the result take over its contents instead of copying them.
template <class R>
RecordView into_view(R record) {
  return std::move(record.view());
}

// The span borrows the characters without copying them, so it is valid only as long as the text
// behind it.
std::span<const std::uint8_t> text_bytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

}  // namespace

RecordView gif_search(std::uint64_t id, SessionWords w, std::string_view text) {
  // The fixed part is built first, then moved into with_body together with the query, so head must
  // not be used afterwards.
  auto head = ev::gif::search::GifSearchRequest::new_(id, w.session, w.account, 0, GIF_LIMIT);
  return into_view(ev::gif::search::GifSearchRequest::with_body(std::move(head), text_bytes(text)));
}

RecordView gif_trending(std::uint64_t id, SessionWords w) {
  // Uses the same cursor and limit as gif_search. A change to the page size there reaches this
  // request too, through GIF_LIMIT.
  return into_view(ev::gif::trending::GifTrendingRequest::new_(id, w.session, w.account, 0, GIF_LIMIT));
}

RecordView account_servers_list(std::uint64_t id, SessionWords w, std::uint32_t first, std::uint32_t second) {
  // first and second have the same type, so swapping them would compile and put each in the
  // other's field.
  return into_view(ev::account::server::list::AccountServersListRequest::new_(id, w.session, w.account, first, second));
}

RecordView server_create_default(std::uint64_t id, SessionWords w, std::string_view name) {
  // Only the name comes from the caller. The three texts after the flag share a type and are told
  // apart by position alone: channel, role, role description.
  return into_view(ev::server::create::ServerCreateRequest::new_(id, w.session, w.account, name, DEFAULT_SERVER_FLAG,
                                                                 DEFAULT_CHANNEL_NAME, DEFAULT_ROLE_NAME,
                                                                 DEFAULT_ROLE_DESCRIPTION));
}

RecordView global_topics_list(std::uint64_t id, SessionWords w, std::uint64_t server) {
  // The offset is a literal 0 and not a parameter, so this builder can ask for the first 50 only.
  return into_view(
      ev::server::channel::list::ServerChannelListRequest::new_(id, w.session, w.account, server, 0, GLOBAL_TOPICS_LIMIT));
}

RecordView energy_balance_query(std::uint64_t id, SessionWords w) {
  // The account asked about is the one in the session words; there is no argument for another.
  return into_view(ev::account::energy::balance::get::EnergyBalanceQueryRequest::new_(id, w.session, w.account));
}

RecordView energy_tx_list(std::uint64_t id, SessionWords w) {
  return into_view(
      ev::account::energy::tx::list::EnergyTxListRequest::new_(id, w.session, w.account, 0, TX_LIST_LIMIT));
}

RecordView energy_transfer(std::uint64_t id, SessionWords w, std::span<const std::uint8_t, 16> key,
                           std::uint64_t recipient, std::uint64_t amount) {
  // Each byte becomes two digits, so 0x0a is written "0a" and the text always has 32 characters.
  // It is a named local so that it outlives the construction of the record.
  const std::string text = base::hex::encode(key);
  return into_view(ev::account::energy::transfer::EnergyTransferRequest::new_(id, w.session, w.account, text,
                                                                              recipient, amount));
}

namespace reaction = ::fenk_protocol::entity::messaging::message::energy_reaction;

RecordView energy_reaction_create(std::uint64_t id, SessionWords w, std::span<const std::uint8_t, 16> key,
                                  std::span<const std::uint8_t, 33> target, std::uint64_t amount) {
  // Unlike energy_transfer, the key goes in as its 16 raw bytes, not as hexadecimal text. The
  // fixed span sizes of 16 and 33 make the compiler reject a swapped key and target.
  return into_view(reaction::MessageEnergyReactionCreateRequest::new_(id, w.session, w.account, key, target, amount));
}

RecordView energy_reaction_status(std::uint64_t id, SessionWords w, std::span<const std::uint8_t, 16> key,
                                  std::span<const std::uint8_t, 33> target) {
  // Names a reaction by the same key and target as the create request, without the amount.
  return into_view(reaction::MessageEnergyReactionStatusRequest::new_(id, w.session, w.account, key, target));
}

RecordView energy_reaction_list(std::uint64_t id, SessionWords w, std::span<const std::uint8_t, 33> target) {
  // The empty braces set all 16 bytes to zero. The cursor is not a parameter, so later pages
  // cannot be requested through this builder.
  const std::array<std::uint8_t, 16> cursor{};
  return into_view(reaction::MessageEnergyReactionListRequest::new_(id, w.session, w.account, target, cursor,
                                                                    ENERGY_REACTION_LIMIT));
}

RecordView energy_reaction_inbox(std::uint64_t id, SessionWords w) {
  const std::array<std::uint8_t, 16> cursor{};
  // Same first page and limit as the list above, but with no target: the session words alone say
  // whose inbox is meant.
  return into_view(
      reaction::AccountEnergyReactionInboxRequest::new_(id, w.session, w.account, cursor, ENERGY_REACTION_LIMIT));
}

RecordView friend_list(std::uint64_t id, SessionWords w, FriendList which, std::uint64_t offset) {
  // The cases pass identical arguments and differ only in the record type, so the choice of list
  // is carried by the record and not by a field.
  switch (which) {
    case FriendList::Friends:
      return into_view(ev::friends::list::FriendListRequest::new_(id, w.session, w.account, offset, FRIEND_PAGE_SIZE));
    case FriendList::Incoming:
      return into_view(
          ev::friends::list::incoming::FriendIncomingListRequest::new_(id, w.session, w.account, offset, FRIEND_PAGE_SIZE));
    // Outgoing leaves the switch for the return below, so every path ends in a record. A new
    // enumerator without its own case would also be sent as an outgoing list.
    case FriendList::Outgoing:
      break;
  }
  return into_view(
      ev::friends::list::outgoing::FriendOutgoingListRequest::new_(id, w.session, w.account, offset, FRIEND_PAGE_SIZE));
}

RecordView account_media_update(std::uint64_t id, std::uint8_t kind, SessionWords w, std::string_view content_type,
                                std::uint32_t length) {
  // The record announces the image by content type and length; the image bytes themselves are not
  // passed here.
  if (kind == 0) {
    return into_view(ev::account::avatar::update::AccountAvatarUpdateRequest::new_(id, w.session, w.account,
                                                                                   content_type, length));
  }
  if (kind == 1) {
    return into_view(ev::account::banner::update::AccountBannerUpdateRequest::new_(id, w.session, w.account,
                                                                                   content_type, length));
  }
  // No kind is refused: 2 and 200 both end here.
  return into_view(
      ev::account::cover::update::AccountCoverUpdateRequest::new_(id, w.session, w.account, content_type, length));
}

RecordView server_media_update(std::uint64_t id, std::uint8_t banner_byte, SessionWords w, std::uint64_t server,
                               std::string_view content_type, std::uint32_t length) {
  // Only the exact value 1 selects the banner, so 0 and 2 both give the avatar. In
  // account_media_update, by contrast, a 2 means cover.
  if (banner_byte == 1) {
    return into_view(ev::server::banner::update::ServerBannerUpdateRequest::new_(id, w.session, w.account, server,
                                                                                 content_type, length));
  }
  return into_view(ev::server::avatar::update::ServerAvatarUpdateRequest::new_(id, w.session, w.account, server,
                                                                               content_type, length));
}

RecordView channel_watch(std::uint64_t id, SessionWords w, std::uint64_t server, std::uint64_t channel) {
  // Server comes before channel, here and in the two builders below. Both are plain 64-bit
  // numbers, so the compiler cannot notice a swap.
  return into_view(
      ev::server::channel::watch::request::ServerChannelWatchRequest::new_(id, w.session, w.account, server, channel));
}

RecordView channel_unwatch(std::uint64_t id, SessionWords w, std::uint64_t server, std::uint64_t channel) {
  // Must be given the same server and channel as the watch it is meant to end, since nothing here
  // remembers it.
  return into_view(
      ev::server::channel::unwatch::ServerChannelUnwatchRequest::new_(id, w.session, w.account, server, channel));
}

RecordView pinned_message_list(std::uint64_t id, SessionWords w, std::uint64_t server, std::uint64_t channel) {
  // Neither a cursor nor a limit is passed, unlike in the paged lists.
  return into_view(
      ev::server::message::pin::list::ServerPinnedMessageListRequest::new_(id, w.session, w.account, server, channel));
}

RecordView role_members_list(std::uint64_t id, SessionWords w, std::uint64_t server, std::uint64_t role,
                             std::uint32_t limit) {
  // The 0 is the offset and stands before the limit. The limit is the caller's and goes in
  // unchanged, while the other lists here use a fixed page size.
  return into_view(ev::server::role::member::list::ServerRoleMembersListRequest::new_(id, w.session, w.account, server,
                                                                                     role, 0, limit));
}

RecordView profile_batch(std::uint64_t id, std::span<const std::uint64_t> ids) {
  // Takes no session words, so it can be built when nobody is signed in. The span is passed whole,
  // and one record has room for 32 identifiers: a caller with 70 needs three requests, of 32, 32
  // and 6.
  return into_view(ev::anonymous::profile::batch_get::AnonymousAccountProfileBatchGetRequest::from_ids(id, ids));
}

}  // namespace client_transport::catalogue

/*
 * Routes inbound protocol records by tag to the code that stores them, raises them as events or
 * updates shared caches. A system hands the pending messages to a batch, and dispatch_record
 * handles a single record: it looks up the route, runs any direct work first, then switches on the
 * route's arm. Direct work either consumes the record or prepares shared state before the arm
 * runs, so that order matters. The registry, pin requests, friend lists and wallet cache travel
 * together in DispatchContext, and changes to entities and events go through its commands. Records
 * that are too short or fail to parse are dropped, in some cases without a log line.
 */
#include "quon_engine/features/transport/dispatch.hpp"

#include <fmt/format.h>

#include "base/log.hpp"
#include "base/utf8.hpp"
#include "events.hpp"
#include "fenk_protocol/entity/account/session.hpp"
#include "fenk_protocol/entity/events.hpp"
#include "fenk_protocol/entity/view.hpp"
#include "quon_engine/features/call/session/participant.hpp"
#include "quon_engine/features/call/session/pending.hpp"
#include "quon_engine/features/gif/event.hpp"
#include "quon_engine/features/transport/state.hpp"
#include "routes.hpp"

namespace quon_engine::features::transport::dispatch {

namespace {

namespace fp = ::fenk_protocol::entity;
namespace rp = ::quon_engine::resources::protocol;
using fp::primitives::RecordView;
using fp::primitives::SharedBytes;
using fp::primitives::Tag;
using routes::Arm;
using routes::Route;

base::log::Logger& log() {
  static base::log::Logger& l = base::log::get("quon_engine::features::transport::dispatch");
  return l;
}
base::log::Logger& log_state() {
  static base::log::Logger& l = base::log::get("quon_engine::features::transport::dispatch::state");
  return l;
}
base::log::Logger& log_requests() {
  static base::log::Logger& l = base::log::get("quon_engine::features::transport::dispatch::requests");
  return l;
}

void drop_short(std::uint32_t tag, std::size_t len, std::size_t need) {
  log().warn("dispatch_inbound: dropping short record {} (len={}, need {})", Tag{tag}, len, need);
}

void unhandled(std::uint32_t tag, std::span<const std::uint8_t> bytes) {
  // Caps the dump at 16 bytes so that a large record can't flood the log. Bytes 0x01 and 0xab
  // print as "[01, ab]", and an empty record prints as "[]".
  const std::size_t n = std::min<std::size_t>(bytes.size(), 16);
  std::string head = "[";
  for (std::size_t i = 0; i < n; ++i) {
    if (i != 0) head += ", ";
    head += fmt::format("{:02x}", bytes[i]);
  }
  head += "]";
  log_state().warn("dispatch_inbound: unhandled inbound tag {} (len={}, head={})", Tag{tag}, bytes.size(), head);
}

// ---- reply switch, direct arms

template <class T>
void trigger_exact(DispatchContext& ctx, const SharedBytes& bytes) {
  // A record that fails to parse is dropped here without a log line, and the caller still counts
  // it as consumed.
  auto parsed = T::parse(bytes);
  if (parsed) ctx.commands.trigger(std::move(parsed).value());
}

// Lets the wallet cache judge the snapshot first, and raises the event just for the outcomes that
// take it. Ledger entries belong to one projection, so they are removed when the projection
// changes or stops being usable.
void energy_snapshot(DispatchContext& ctx, const SharedBytes& bytes) {
  using fp::events::account::energy::snapshot_updated::EnergyBalanceSnapshotUpdated;
  using fp::events::account::energy::snapshot_updated::EnergyProjectionCoherenceChanged;
  using wallet::cache::SnapshotOutcome;
  auto parsed = EnergyBalanceSnapshotUpdated::parse(bytes);
  if (!parsed) return;
  const auto snapshot = wallet::cache::Snapshot::of(parsed.value());
  // Poisoned by this snapshot: a snapshot and a known balance before, not
  // both after.
  const bool in_use_before = ctx.wallet.snapshot_in_use();
  // The flag above has to be read before this call, because applying a snapshot can change whether
  // the cache is in use.
  switch (ctx.wallet.apply_snapshot(snapshot)) {
    case SnapshotOutcome::Accepted:
      ctx.commands.trigger(std::move(parsed).value());
      break;
    case SnapshotOutcome::NewProjection:
      // The removal is issued ahead of the event, so the old projection's entries are dealt with
      // before the new snapshot is announced.
      ctx.registry.remove_all_of_kind(ctx.commands, rp::KIND_LEDGER_ENTRY);
      ctx.commands.trigger(std::move(parsed).value());
      break;
    case SnapshotOutcome::Rejected:
      // Acts on the change from usable to unusable. A second rejected snapshot finds the cache
      // already out of use and does nothing, so entries aren't removed and the event isn't raised
      // again. The rejected snapshot itself is never raised; a coherence event built here takes
      // its place.
      if (in_use_before && !ctx.wallet.snapshot_in_use()) {
        ctx.registry.remove_all_of_kind(ctx.commands, rp::KIND_LEDGER_ENTRY);
        ctx.commands.trigger(EnergyProjectionCoherenceChanged::new_(snapshot.account_id, 0, 1));
      }
      break;
  }
}

void energy_coherence(DispatchContext& ctx, const SharedBytes& bytes) {
  using fp::events::account::energy::snapshot_updated::EnergyProjectionCoherenceChanged;
  auto parsed = EnergyProjectionCoherenceChanged::parse(bytes);
  if (!parsed) return;
  const auto& r = parsed.value();
  // A change the cache doesn't apply ends here: the ledger entries stay and no event is raised.
  if (!ctx.wallet.apply_coherence_change(r.account_id(), r.coherent(), r.invalidated())) return;
  ctx.registry.remove_all_of_kind(ctx.commands, rp::KIND_LEDGER_ENTRY);
  ctx.commands.trigger(std::move(parsed).value());
}

void account_session(DispatchContext& ctx, const SharedBytes& bytes) {
  using fp::account::session::AccountSessionState;
  auto parsed = AccountSessionState::parse(bytes);
  if (!parsed) return;
  // The registry is kept per signed-in session word (the field at 14, 0 =
  // nobody); the wallet's identity is (account, session).
  const std::uint64_t marker = parsed.value().session_id();
  // Copied before set_identity replaces it, since the comparison below needs the old account.
  const auto held = ctx.wallet.identity;
  const auto next = wallet::cache::identity_of(parsed.value());
  // Clears stored data according to how far the identity moved. From account A, session 1 to
  // account A, session 2, just the ledger entries go. From A to account B with session 3, the
  // registry is reset with marker 3. From A to nobody, it is reset with 0.
  if (ctx.wallet.set_identity(next)) {
    if (next && held && held->account == next->account) {
      ctx.registry.remove_all_of_kind(ctx.commands, rp::KIND_LEDGER_ENTRY);
    } else {
      ctx.registry.reset_for_account(ctx.commands, next ? marker : 0);
    }
  }
  // Raised even when the identity stayed the same, and after any clearing above has been issued.
  ctx.commands.trigger(std::move(parsed).value());
}

void unsubscribe_rejection(const RecordView& r, std::string_view text) {
  // A zero error code means the unsubscribe succeeded, so nothing is logged. The caller consumes
  // the reply either way, and no event follows.
  if (r.raw_error_code() == 0) return;
  log_requests().warn("{} error={}", text, r.error_code());
}

// The friend list replies' work before their group raises the event. The
// replies are at least 49 bytes (their group's length check drops shorter
// ones; the fields read here then read as zero).
void friend_list_reply(DispatchContext& ctx, std::uint32_t tag, const RecordView& r) {
  namespace friends = fp::events::friends::list;
  const bool failed = r.raw_error_code() != 0;
  if (tag == friends::FriendListRequest::TAG) {
    const auto reply = friends::FriendListRequest::wrap(r);
    if (failed) {
      // Drops the ids gathered so far, so that a failed request can't leak a partial page into the
      // next list.
      ctx.friends.pending_friends.clear();
      return;
    }
    // Offset 0 marks the first page of a list. The ids being accumulated were queued by
    // dispatch_record from the friend edge records that arrived before this reply.
    ctx.friends.accumulate_friends(reply.page_offset() == 0);
    const std::uint64_t reached = reply.page_offset() + reply.page_count();
    // With a total of 150, offset 0 and count 50 reach 50, so more pages are expected; offset 100
    // and count 50 reach 150, which ends the list. If the unsigned sum wraps round, it is smaller
    // than the offset, and the page counts as the last.
    const bool last_page = reached < reply.page_offset() || reached >= reply.page_total();  // saturating
    if (!last_page) return;
    // Pruning waits for the last page, because until then friends on later pages would look as if
    // they had been removed. The binary search relies on the friends list being sorted.
    for (std::uint64_t id : ctx.registry.ids_with_tag(rp::KIND_FRIEND_EDGE)) {
      if (!std::binary_search(ctx.friends.friends.begin(), ctx.friends.friends.end(), id)) {
        ctx.registry.remove_and_despawn(ctx.commands, rp::KIND_FRIEND_EDGE, id);
      }
    }
    return;
  }
  if (failed) {
    // Incoming and outgoing lists share this one pending list, so a failure of either reply
    // empties it.
    ctx.friends.pending_edges.clear();
  } else if (tag == friends::incoming::FriendIncomingListRequest::TAG) {
    ctx.friends.accumulate_incoming(friends::incoming::FriendIncomingListRequest::wrap(r).page_offset() == 0);
  } else {
    ctx.friends.accumulate_outgoing(friends::outgoing::FriendOutgoingListRequest::wrap(r).page_offset() == 0);
  }
}

// Returns true when the record was consumed by its direct arm.
bool reply_direct(DispatchContext& ctx, std::uint32_t tag, const SharedBytes& bytes, const RecordView& r) {
  namespace commerce = fp::events::account::commerce::projection;
  // Returning true stops dispatch_record from running the route's arm, which is right for handlers
  // that raise their own event or need none.
  switch (tag) {
    case 0x2b7226c6: energy_snapshot(ctx, bytes); return true;
    case 0x5540a887: account_session(ctx, bytes); return true;
    case 0x87ef4127: energy_coherence(ctx, bytes); return true;
    case 0x9a294c0c: trigger_exact<commerce::PurchaseProjectionChanged>(ctx, bytes); return true;
    case 0xcf824bbf: trigger_exact<commerce::MarketplaceProjectionChanged>(ctx, bytes); return true;
    case 0x33ba40a0: unsubscribe_rejection(r, "channel track unsubscribe rejected"); return true;
    case 0x5685e582: unsubscribe_rejection(r, "conversation track unsubscribe rejected"); return true;
    case 0xc50ca09c: unsubscribe_rejection(r, "anonymous track unsubscribe rejected"); return true;
    // These three tags share a helper that updates the friend lists, then return false so that the
    // record goes on to its arm and the event is still raised.
    case 0xa9113763:
    case 0x4bab938c:
    case 0x06c1bbed: friend_list_reply(ctx, tag, r); return false;
    default: return false;
  }
}

// ---- state switch

void queue_streamed(DispatchContext& ctx, state::StreamedServerState s) {
  ctx.commands.run_system_cached_with<&state::store_server_state>(std::move(s));
}

void manifest(DispatchContext& ctx, const RecordView& r) {
  auto parsed = fp::view::parse_account_servers_manifest(r.bytes());
  if (!parsed) {
    log_state().warn("invalid AccountServersManifest payload error={}", parsed.error());
    return;
  }
  queue_streamed(ctx, {state::StreamedServerState::AccountServersManifest{std::move(parsed).value()}});
}

// The GIF result's texts (not UTF-8: empty); a text whose stored length
// exceeds its field makes the record malformed.
void gif_result(const SharedBytes& bytes, ecs::Commands& commands) {
  auto parsed = fp::gif::GifResult::parse(bytes);
  if (!parsed) {
    log_state().warn("dispatch_inbound: dropping malformed GIF result (len={})", bytes.size());
    return;
  }
  const auto& r = parsed.value();
  // The event owns copies of the texts, so it stays valid after the parsed record is gone.
  gif::GifReceived ev;
  ev.id = std::string(r.text_64());
  ev.title = std::string(r.text_128());
  ev.preview_url = std::string(r.text_512_first());
  ev.media_url = std::string(r.text_512_second());
  ev.rank = r.value();
  commands.trigger(std::move(ev));
}

// The participant and track pushes (and our own track-state echoes) as the
// call feature's events: participants by call then participant, track state
// by call then track, subscriptions by track then subscriber.
void call_record(const RecordView& r, ecs::Commands& commands) {
  namespace push = fp::call::push;
  namespace part = call::session::participant;
  namespace track = part::track::event;
  const auto ev = push::read_call_push(r.bytes());
  if (!ev) return;  // another length, a bad version or an echo's status above 2
  switch (ev->kind) {
    case push::CallEventKind::ParticipantLeft: commands.trigger(part::ParticipantLeft{ev->first, ev->second}); break;
    case push::CallEventKind::TrackStateChanged:
      commands.trigger(track::TrackStateChanged{ev->flag(), ev->first, ev->second});
      break;
    case push::CallEventKind::TrackSubscribed:
      // The extra byte is optional in the decoded push; when it is absent, the event carries 0.
      commands.trigger(track::TrackSubscribed{ev->first, ev->second, ev->byte.value_or(0)});
      break;
    case push::CallEventKind::TrackUnsubscribed:
      commands.trigger(track::TrackUnsubscribed{ev->first, ev->second});
      break;
    case push::CallEventKind::TrackUnpublished: commands.trigger(track::TrackUnpublished{ev->first}); break;
  }
}

template <class Stored>
void store(DispatchContext& ctx, std::uint32_t tag, RecordView r) {
  // Taken before the record is moved into the registry, because the log line below still needs it.
  const std::size_t len = r.size();
  if (!ctx.registry.store<Stored>(ctx.commands, std::move(r))) {
    drop_short(tag, len, rp::StoredKind<Stored>::LAYOUT.min_length());
  }
}

// Joins a stored kind's layout to a plain function pointer for it, so that a tag known at run time
// can select code written for a compile-time type.
struct StoreRow {
  rp::KindLayout layout;
  void (*store)(DispatchContext&, std::uint32_t, RecordView);
};

template <class Stored>
constexpr StoreRow store_row() {
  return StoreRow{rp::StoredKind<Stored>::LAYOUT, &store<Stored>};
}

// The kinds the store arm takes, by tag.
const StoreRow* find_store(std::uint32_t tag) {
  namespace e = rp::entity;
  // The size must match the number of rows. One row too many fails to compile, while one too few
  // leaves an entry whose function pointer is null.
  static constexpr std::array<StoreRow, 22> rows{
        store_row<e::StoredAccountProfile>(),      store_row<e::StoredPublicKey>(),
        store_row<e::StoredServerProfile>(),       store_row<e::StoredLedgerEntry>(),
        store_row<e::StoredServerChannel>(),       store_row<e::StoredConversationMember>(),
        store_row<e::StoredServerTheme>(),         store_row<e::StoredFriendEdge>(),
        store_row<e::StoredAccountSession>(),      store_row<e::StoredAccountSettings>(),
        store_row<e::StoredServerRoleMember>(),    store_row<e::StoredConversationPinnedMessage>(),
        store_row<e::StoredServerCategory>(),      store_row<e::StoredMessage>(),
        store_row<e::StoredServerRole>(),          store_row<e::StoredFriendRequestEdge>(),
        store_row<e::StoredServerMember>(),        store_row<e::StoredAccountServerFolder>(),
        store_row<e::StoredServerChannelOnline>(), store_row<e::StoredAccountConversation>(),
        store_row<e::StoredConversationMetadata>(), store_row<e::StoredMessageReadReceipt>(),
  };
  for (const auto& r : rows) {
    if (r.layout.tag == tag) return &r;
  }
  return nullptr;
}

void store_arm(DispatchContext& ctx, std::uint32_t tag, RecordView r) {
  // A tag with no row is ignored without a log line.
  if (const StoreRow* row = find_store(tag)) row->store(ctx, tag, std::move(r));
}

void state_special(DispatchContext& ctx, std::uint32_t tag, const SharedBytes& bytes, RecordView r) {
  switch (tag) {
    case 0x3358fa57: manifest(ctx, r); break;
    case 0x329b10c9: gif_result(bytes, ctx.commands); break;
    case 0xa8a31749: {
      // The parse serves as a check: its value isn't kept, and the raw record is what gets queued.
      // RoomMetadata below works the same way, while the manifest queues its parsed value.
      auto v = fp::view::parse_server_settings(bytes);
      if (!v) {
        log_state().warn("invalid ServerSettings payload error={}", v.error());
        break;
      }
      queue_streamed(ctx, {state::StreamedServerState::ServerSettings{std::move(r)}});
      break;
    }
    case 0xd0dcddad: {
      auto v = fp::view::parse_room_metadata(bytes);
      if (!v) {
        log_state().warn("invalid RoomMetadata payload error={}", v.error());
        break;
      }
      queue_streamed(ctx, {state::StreamedServerState::RoomMetadata{std::move(r)}});
      break;
    }
    case 0x433f35c6: {
      auto v = fp::view::parse_server_invite(bytes);
      if (!v) {
        log_state().warn("invalid ServerInvite payload error={}", v.error());
        break;
      }
      ctx.registry.store<rp::entity::StoredServerInvite>(ctx.commands, std::move(r));
      break;
    }
    case 0xada0920b: {
      auto v = fp::view::parse_server_message_pin(bytes);
      if (!v) break;  // dropped without a log line
      // Noted in the shared pin requests as well as stored, because pinned_list_reply later
      // settles those requests to decide which stored pins to remove.
      ctx.pins.note_pin(v.value().channel_id(), v.value().message_id());
      ctx.registry.store<rp::entity::StoredServerPinnedMessage>(ctx.commands, std::move(r));
      break;
    }
    default: break;
  }
}

// The minimum length an arm reads: the type's fixed image for events.
void event_arm(DispatchContext& ctx, std::uint32_t tag, RecordView r) {
  const events::EventEntry* entry = events::find(tag);
  if (entry == nullptr) return;
  // The size is a lower bound. For an entry of 40 bytes, a record of 39 is dropped, while 40 or 60
  // bytes are passed on whole.
  if (r.size() < entry->size) {
    drop_short(tag, r.size(), entry->size);
    return;
  }
  entry->trigger(ctx.commands, std::move(r));
}

void pinned_list_reply(DispatchContext& ctx, RecordView r) {
  using fp::events::server::message::pin::list::ServerPinnedMessageListRequest;
  if (r.size() < ServerPinnedMessageListRequest::SIZE) {
    drop_short(ServerPinnedMessageListRequest::TAG, r.size(), ServerPinnedMessageListRequest::SIZE);
    return;
  }
  auto reply = ServerPinnedMessageListRequest::wrap(std::move(r));
  // Settling takes the request id, the channel and whether the reply succeeded, and gives back the
  // ids of pins to remove. It has to run before the reply is moved into the event below, and the
  // removals are issued ahead of that event.
  for (std::uint64_t id : ctx.pins.settle(reply.view().request_id(), reply.channel_id(),
                                                  reply.view().raw_error_code() == 0)) {
    ctx.registry.remove_server_pinned_message(ctx.commands, id);
  }
  ctx.commands.trigger(std::move(reply));
}

}  // namespace

namespace detail {

// Gives the minimum length that the Event or Store arm applies to a tag, with 0 meaning that no
// minimum is reported. Other arms report 0 even where their handler checks the length itself, as
// pinned_list_reply does.
std::size_t required_length(std::uint32_t tag) {
  const Route* route = routes::find(tag);
  if (route == nullptr) return 0;
  switch (route->arm) {
    case Arm::Event: {
      const events::EventEntry* e = events::find(tag);
      return e != nullptr ? e->size : 0;
    }
    case Arm::Store: {
      const StoreRow* row = find_store(tag);
      // This one tag reports 0 whether or not it has a row, so its layout's minimum isn't visible
      // to callers.
      if (row == nullptr || tag == 0x87bcf82e) return 0;
      return row->layout.min_length();
    }
    default: return 0;
  }
}

}  // namespace detail

void dispatch_record(DispatchContext& ctx, const common::inbound::AppInbound& inbound) {
  const std::uint32_t tag = inbound.tag;
  const SharedBytes& bytes = inbound.bytes;
  // Testing the level first avoids the cost of a log call per record when debug output is off.
  if (log().should_log(base::log::Level::debug)) log().debug("inbound: tag={} len={}", Tag{tag}, bytes.size());
  const Route* route = routes::find(tag);
  // A known tag with null bytes is reported in the same way as an unknown tag, so the code below
  // can rely on having a route and a buffer.
  if (route == nullptr || bytes.null()) {
    unhandled(tag, bytes.bytes());
    return;
  }
  RecordView record(bytes);
  if (route->sw == routes::Switch::Reply && (route->direct || route->group == routes::Group::ReplyDirect)) {
    if (reply_direct(ctx, tag, bytes, record)) return;
  }
  if (route->sw == routes::Switch::State && route->direct) {
    // Friend edges join the pending lists, then the state group stores them.
    using fp::account::friends::FriendEdge;
    using fp::account::friends::FriendRequestEdge;
    // Equal sizes let the single length check below cover both edge types. If they ever differed,
    // this would stop the build.
    static_assert(FriendEdge::SIZE == FriendRequestEdge::SIZE);
    if (record.size() < FriendEdge::SIZE) {
      drop_short(tag, record.size(), FriendEdge::SIZE);
      return;
    }
    // The record is copied, not moved, because the route's arm still needs it afterwards. For a
    // plain friend edge, just the friend's id is kept.
    if (tag == FriendRequestEdge::TAG) ctx.friends.pending_edges.push_back(record);
    if (tag == FriendEdge::TAG) ctx.friends.pending_friends.push_back(FriendEdge::wrap(record).friend_id());
  }
  // Several arms take the record by move, so nothing after this switch may read it.
  switch (route->arm) {
    case Arm::Event: event_arm(ctx, tag, std::move(record)); break;
    case Arm::Store: store_arm(ctx, tag, std::move(record)); break;
    case Arm::CallRecord: call_record(record, ctx.commands); break;
    case Arm::Ignore: break;
    case Arm::Special:
      // Special covers records that fit no common pattern, so they are told apart by tag: one is
      // just logged, one settles pins, and the rest go to state_special, which ignores tags it
      // doesn't know.
      if (tag == 0x2e926de6) {
        log_requests().debug("received call key package");
      } else if (tag == 0x1a03bd6e) {
        pinned_list_reply(ctx, std::move(record));
      } else {
        state_special(ctx, tag, bytes, std::move(record));
      }
      break;
  }
}

void dispatch_inbound(ecs::MessageReader<common::inbound::AppInbound> inbound,
                      ecs::ResMut<resources::protocol::ProtocolRegistry> registry,
                      ecs::ResMut<resources::pin::list::PinListRequests> pins,
                      ecs::ResMut<resources::friends::FriendRequestLists> friends,
                      ecs::ResMut<wallet::cache::WalletProjectionCache> wallet, ecs::Commands commands) {
  // Leaves before the resources are dereferenced or a batch is built when there is nothing to
  // read.
  if (inbound.is_empty()) return;
  DispatchContext ctx{*registry, *pins, *friends, *wallet, commands};
  DispatchBatch batch(ctx);
  inbound.for_each([&](const common::inbound::AppInbound& m) { batch.push(m); });
  // Called once, after the last message has been pushed; a new step that adds records must come
  // before it.
  batch.finish();
}

}  // namespace quon_engine::features::transport::dispatch

/*
 * Keeps the wallet views of the app shell in step with the WalletProjectionCache, which tracks the
 * current identity, what is known and which requests are awaited. A change of identity clears the
 * views and the stored ledger entries. Until a snapshot is held, the balance comes from query
 * replies, and a newer EnergyUpdated push makes it unknown and asks again. Once a snapshot is
 * held, only snapshots set the balance.
 */
#include "quon_engine/features/wallet/balance.hpp"

#include <algorithm>
#include <limits>

#include "client_transport/catalogue.hpp"
#include "fenk_protocol/entity/view.hpp"
#include "quon_engine/features/wallet/recompute.hpp"

namespace quon_engine::features::wallet::balance {

namespace {

// The fourth status, 0, has no name here: reset_wallet_views sets it when nothing has been asked
// for yet.
constexpr std::uint8_t LOADING = 1;
constexpr std::uint8_t LOADED = 2;
constexpr std::uint8_t FAILED = 3;
constexpr std::uint16_t LEDGER_UNAVAILABLE = fenk_protocol::ServiceErrorCode::EnergyLedgerUnavailable;

// WalletState's u64 fields hold no debt: a negative value reads as 0.
std::uint64_t held_amount(std::int64_t v) noexcept { return v < 0 ? 0 : static_cast<std::uint64_t>(v); }
// A u64 amount of a balance reply as the views' i64, saturating.
std::int64_t signed_amount(std::uint64_t v) noexcept {
  // The bound is applied before the cast: 2^63 becomes 2^63 - 1, where a bare cast would give a
  // negative amount.
  return static_cast<std::int64_t>(std::min<std::uint64_t>(v, std::numeric_limits<std::int64_t>::max()));
}

client_transport::catalogue::SessionWords words_of(const cache::Identity& id) {
  return client_transport::catalogue::SessionWords{id.session, id.account};
}

// The error code of a reply as the value WalletState keeps (0 for a code
// outside the table).
std::uint16_t stored_code(std::uint16_t raw) noexcept {
  return fenk_protocol::ServiceErrorCode::from_u16(raw).to_u16();
}

// A reply counts only for the identity that is current now, under the words
// it was sent with, and as the answer to the request still awaited.
template <class Reply>
bool answers(const Reply& reply, const WalletProjectionCache& cache, const std::optional<cache::Identity>& current,
             const std::optional<std::uint64_t>& awaited) {
  // The cache can lag behind the sessions until sync_wallet_identity has run, so its identity is
  // compared with the live one as well as with the reply.
  if (!cache.identity || cache.identity != current) return false;
  if (reply.session_id() != cache.identity->session || reply.account_id() != cache.identity->account) return false;
  // With no request awaited, a late or duplicate reply is refused, since the handlers reset the
  // awaited id on the first accepted one.
  return awaited && *awaited == reply.view().request_id();
}

void zero_available(WalletSendView& send, EnergyReactionFormState& reaction) {
  if (send.available() != 0) send.set_available(0);
  if (reaction.available() != 0) reaction.set_available(0);
}

}  // namespace

std::optional<cache::Identity> current_wallet_identity(Sessions& sessions) {
  // The first session the query yields decides. Without a session the result is nullopt, and the
  // request functions then send nothing.
  for (const AccountSessionState& s : sessions) return cache::identity_of(s);
  return std::nullopt;
}

void apply_balance(WalletState& state, WalletSendView& send, EnergyReactionFormState& reaction, std::int64_t balance,
                   std::int64_t available, std::uint64_t sequence, ecs::Commands& commands) {
  // A debt shows differently in the views: with available = -5, WalletState and ReceivedBalance
  // carry 0, while the send view and the reaction form get -5.
  const std::uint64_t shown = held_amount(available);
  // Decided before the setters run, as they would make both comparisons false. An unchanged amount
  // is announced again when it ends a LOADING or FAILED state.
  const bool announce = shown != state.available() || state.status() != LOADED;
  if (state.available() != shown) state.set_available(shown);
  if (state.balance() != held_amount(balance)) state.set_balance(held_amount(balance));
  if (state.sequence() != sequence) state.set_sequence(sequence);
  if (state.status() != LOADED) state.set_status(LOADED);
  if (state.error_code() != 0) state.set_error_code(0);
  if (send.available() != available) send.set_available(available);
  if (reaction.available() != available) reaction.set_available(available);
  // Must follow set_available, because the send view is recomputed from its current fields.
  recompute_send_view(send);
  if (announce) commands.trigger(fenk_protocol::entity::state::app::store::response::ReceivedBalance{shown});
}

// Touches the views only. Callers that also change identity must update the cache and remove the
// ledger entries themselves.
void reset_wallet_views(WalletState& state, WalletSendView& send, EnergyReactionFormState& reaction) {
  if (state.balance() != 0) state.set_balance(0);
  if (state.available() != 0) state.set_available(0);
  if (state.sequence() != 0) state.set_sequence(0);
  if (state.ledger_count() != 0) state.set_ledger_count(0);
  if (state.status() != 0) state.set_status(0);
  if (state.error_code() != 0) state.set_error_code(0);
  zero_available(send, reaction);
  recompute_send_view(send);
}

void remove_ledger_entries(resources::protocol::ProtocolRegistry& registry, ecs::Commands& commands) {
  registry.remove_all_of_kind(commands, resources::protocol::KIND_LEDGER_ENTRY);
}

void request_balance(WalletProjectionCache& cache, client_transport::Outbound& out) {
  // These guards make repeated calls harmless: nothing is sent while the balance is known or a
  // query is in flight. To ask again, a caller first has to clear balance_known and, after a
  // reply, balance_request.
  if (!cache.identity || cache.balance_known || cache.balance_request) return;
  const auto w = words_of(*cache.identity);
  // The id kept here is what answers() later compares with the reply's request_id.
  cache.balance_request =
      out.send([&](std::uint64_t id) { return client_transport::catalogue::energy_balance_query(id, w); });
}

void request_ledger(WalletProjectionCache& cache, client_transport::Outbound& out) {
  if (!cache.identity || cache.ledger_known || cache.ledger_request) return;
  const auto w = words_of(*cache.identity);
  cache.ledger_request = out.send([&](std::uint64_t id) { return client_transport::catalogue::energy_tx_list(id, w); });
}

void sync_wallet_identity(Sessions sessions, ecs::ResMut<WalletProjectionCache> cache,
                          ecs::Query<ecs::Mut<WalletState>, ecs::Mut<WalletSendView>, ecs::Mut<EnergyReactionFormState>,
                                     ecs::With<common::shell::AppShell>>
                              views,
                          ecs::ResMut<resources::protocol::ProtocolRegistry> registry, ecs::Commands commands) {
  const auto current = current_wallet_identity(sessions);
  // The comparison bypasses change detection, so a run that finds the same identity does not mark
  // the cache as changed.
  if (current == cache.bypass_change_detection().identity) return;
  cache->set_identity(current);
  for (auto [state, send, reaction] : views) reset_wallet_views(*state, *send, *reaction);
  remove_ledger_entries(*registry, commands);
}

void handle_wallet_refresh(ecs::On<common::event::WalletRefreshIntent>, Views views, Sessions sessions,
                           ecs::ResMut<WalletProjectionCache> cache,
                           ecs::ResMut<resources::protocol::ProtocolRegistry> registry, client_transport::Outbound out,
                           ecs::Commands commands) {
  auto& [state, send, reaction] = views.get();
  const auto current = current_wallet_identity(sessions);
  // A refresh may arrive before sync_wallet_identity has seen a new session, so the same clean-up
  // is done here before any request is sent under the new identity.
  if (current != cache->identity) {
    cache->set_identity(current);
    reset_wallet_views(*state, *send, *reaction);
    remove_ledger_entries(*registry, commands);
  }
  if (!cache->identity) {
    state->set_status(FAILED);
    return;
  }
  // A known balance keeps its status, since request_balance will send nothing and no reply would
  // end LOADING.
  if (!cache->balance_known) state->set_status(LOADING);
  if (state.get().error_code() != 0) state->set_error_code(0);
  request_balance(*cache, out);
  request_ledger(*cache, out);
}

void handle_wallet_session(ecs::On<AccountSessionState> session, Views views, ecs::ResMut<WalletProjectionCache> cache,
                           ecs::ResMut<resources::protocol::ProtocolRegistry> registry, ecs::Commands commands) {
  auto& [state, send, reaction] = views.get();
  // The identity comes from the event's own record, not from the session query.
  const auto next = cache::identity_of(session.event());
  if (next != cache->identity) {
    cache->set_identity(next);
    remove_ledger_entries(*registry, commands);
  }
  // A repeated session record for the same identity leaves a known balance on display.
  if (!cache->balance_known) reset_wallet_views(*state, *send, *reaction);
}

void handle_wallet_connected(ecs::On<common::event::ConnectionEstablished>, Views views,
                             ecs::ResMut<WalletProjectionCache> cache,
                             ecs::ResMut<resources::protocol::ProtocolRegistry> registry, ecs::Commands commands) {
  auto& [state, send, reaction] = views.get();
  // What was known before the connection came up no longer counts, so the views and ledger entries
  // go too. No query is sent from here.
  cache->forget_known();
  reset_wallet_views(*state, *send, *reaction);
  remove_ledger_entries(*registry, commands);
}

void handle_wallet_coherence(ecs::On<energy::snapshot_updated::EnergyProjectionCoherenceChanged>, Views views,
                             ecs::Res<WalletProjectionCache> cache) {
  // The cache is only read, so its balance_known flag must already reflect this event when the
  // handler runs.
  if (cache->balance_known) return;
  auto& [state, send, reaction] = views.get();
  reset_wallet_views(*state, *send, *reaction);
}

void handle_wallet_snapshot(ecs::On<energy::snapshot_updated::EnergyBalanceSnapshotUpdated> snapshot, Views views,
                            ecs::ResMut<WalletProjectionCache> cache, ecs::Commands commands) {
  // The snapshot must already be in the cache; this handler does not store it. An event whose
  // snapshot differs from the cached one is dropped, so a superseded snapshot cannot overwrite the
  // views.
  if (!cache->balance_known || !cache->has_snapshot) return;
  const cache::Snapshot s = cache::Snapshot::of(snapshot.event());
  if (s != cache->snapshot) return;
  auto& [state, send, reaction] = views.get();
  // The reset comes before the delta is added: with a count of 7, a pending reset and a delta of
  // 2, the result is 2. The other order would lose the delta.
  if (cache->ledger_count_reset) {
    cache->ledger_count_reset = false;
    if (state.get().ledger_count() != 0) state->set_ledger_count(0);
  }
  apply_balance(*state, *send, *reaction, s.balance, s.available, s.sequence, commands);
  // Taking the delta and leaving 0 ensures that a second event for the same snapshot does not
  // count the entries twice.
  const std::uint64_t delta = std::exchange(cache->ledger_delta, 0);
  if (delta == 0) return;
  std::uint64_t count = 0;
  // The sum saturates at the 64-bit maximum, so a wrapped, small result cannot pass the 32-bit
  // test below.
  if (__builtin_add_overflow(static_cast<std::uint64_t>(state.get().ledger_count()), delta, &count)) {
    count = std::numeric_limits<std::uint64_t>::max();
  }
  if (count <= std::numeric_limits<std::uint32_t>::max()) {
    state->set_ledger_count(static_cast<std::uint32_t>(count));
  } else {
    // The view's count is 32 bits wide: 4294967295 + 1 does not fit. The count falls back to 0 and
    // the ledger becomes unknown, which lets request_ledger ask again. The error code is set after
    // apply_balance, which would have cleared it.
    cache->ledger_known = false;
    state->set_ledger_count(0);
    state->set_error_code(LEDGER_UNAVAILABLE);
  }
}

void handle_wallet_balance_response(ecs::On<energy::balance::get::EnergyBalanceQueryRequest> reply, Views views,
                                    Sessions sessions, ecs::ResMut<WalletProjectionCache> cache,
                                    client_transport::Outbound out, ecs::Commands commands) {
  const auto& r = reply.event();
  // The cache is read past change detection, so a refused reply does not mark it as changed.
  if (!answers(r, cache.bypass_change_detection(), current_wallet_identity(sessions),
               cache.bypass_change_detection().balance_request)) {
    return;
  }
  auto& [state, send, reaction] = views.get();
  // Cleared before any further check, otherwise the request_balance call below would see a query
  // in flight and send nothing.
  cache->balance_request.reset();
  const std::uint16_t raw = r.view().raw_error_code();
  if (raw != 0 || cache->has_snapshot) {
    // Once a snapshot is held, queries never set the balance.
    state->set_status(FAILED);
    // A raw code of 0 gets here only when a snapshot is held, and then LEDGER_UNAVAILABLE is
    // stored instead.
    state->set_error_code(raw != 0 ? stored_code(raw) : LEDGER_UNAVAILABLE);
    return;
  }
  // A push may have raised the cached sequence while the query was in flight. If the reply carries
  // 10 and the cache 12, the reply is stale and the balance is asked for again; an equal sequence
  // is accepted.
  if (r.sequence() < cache->sequence) {
    request_balance(*cache, out);
    return;
  }
  cache->balance_known = true;
  cache->sequence = r.sequence();
  apply_balance(*state, *send, *reaction, signed_amount(r.balance()), signed_amount(r.available()), r.sequence(),
                commands);
}

void handle_wallet_tx_list_response(
    ecs::On<energy::tx::list::EnergyTxListRequest> reply,
    ecs::Single<ecs::Mut<WalletState>, ecs::With<common::shell::AppShell>> state, Sessions sessions,
    ecs::ResMut<WalletProjectionCache> cache) {
  const auto& r = reply.event();
  if (!answers(r, cache.bypass_change_detection(), current_wallet_identity(sessions),
               cache.bypass_change_detection().ledger_request)) {
    return;
  }
  cache->ledger_request.reset();
  auto& held = state.get();
  const std::uint16_t raw = r.view().raw_error_code();
  // An error leaves ledger_known unset, so a later refresh can ask again. The status is left
  // alone, as it describes the balance.
  if (raw != 0) {
    held->set_error_code(stored_code(raw));
    return;
  }
  cache->ledger_known = true;
  // Snapshot deltas may already have raised the count past the reply's total, so the larger one
  // wins: 12 held and 10 in the reply stay 12.
  const std::uint32_t count = std::max(held.get().ledger_count(), r.total());
  if (count != held.get().ledger_count()) held->set_ledger_count(count);
}

void handle_wallet_energy_updated(ecs::On<energy::updated::EnergyUpdated> push, Views views, Sessions sessions,
                                  ecs::ResMut<WalletProjectionCache> cache, client_transport::Outbound out) {
  const auto& c = cache.bypass_change_detection();
  if (!c.identity || c.identity != current_wallet_identity(sessions)) return;
  // Pushes matter only until a snapshot is held, and only when strictly newer: a push with the
  // cached sequence or a lower one changes nothing.
  if (push->account_id() != c.identity->account || c.has_snapshot || push->sequence() <= c.sequence) return;
  auto& [state, send, reaction] = views.get();
  cache->sequence = push->sequence();
  // Both flags have to be cleared before the requests below, whose guards would otherwise skip
  // them.
  cache->balance_known = false;
  cache->ledger_known = false;
  state->set_sequence(push->sequence());
  state->set_status(LOADING);
  // The spendable amounts drop to 0 until the new balance arrives, while WalletState keeps showing
  // its old figures under LOADING.
  zero_available(*send, *reaction);
  // If a balance query is already in flight, nothing is sent here. The sequence stored above then
  // makes handle_wallet_balance_response reject an older reply and ask again.
  request_balance(*cache, out);
  request_ledger(*cache, out);
}

}  // namespace quon_engine::features::wallet::balance

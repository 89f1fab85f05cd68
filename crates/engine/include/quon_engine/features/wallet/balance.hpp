#pragma once
// Keeping the wallet's balance in step with the service: the identity
// system, the balance and ledger requests and their replies, the snapshot,
// coherence and energy-updated observers. None of them pushes a change
// notice; the user interface watches WalletState, WalletSendView and the
// energy reaction form itself.
//
// Amounts are u64 whole units; the snapshot's balance and available are
// i64. WalletState's u64 balance and available take a negative value as 0,
// while the views' i64 `available` keeps it (so a negative balance can
// never pass the send check).

#include "client_transport/outbound.hpp"
#include "ecs/commands.hpp"
#include "ecs/params.hpp"
#include "fenk_protocol/entity/events.hpp"
#include "fenk_protocol/entity/state.hpp"
#include "quon_engine/features/common/account.hpp"
#include "quon_engine/features/common/event.hpp"
#include "quon_engine/features/common/shell.hpp"
#include "quon_engine/features/wallet/cache.hpp"
#include "quon_engine/resources/protocol.hpp"

namespace quon_engine::features::wallet::balance {

using fenk_protocol::entity::account::session::AccountSessionState;
using fenk_protocol::entity::state::app::wallet::WalletState;
using fenk_protocol::entity::state::view::energy_reaction::EnergyReactionFormState;
using fenk_protocol::entity::state::view::wallet::WalletSendView;
using cache::WalletProjectionCache;

namespace energy = ::fenk_protocol::entity::events::account::energy;

// The three records the balance observers write together.
using Views = ecs::Single<ecs::Mut<WalletState>, ecs::Mut<WalletSendView>, ecs::Mut<EnergyReactionFormState>,
                          ecs::With<common::shell::AppShell>>;
using Sessions = ecs::Query<const AccountSessionState&>;

// The identity of the first session record, none when signed out.
std::optional<cache::Identity> current_wallet_identity(Sessions& sessions);

// Writes (balance, available, sequence) into WalletState, each field only
// when it differs, with status 2 and no error; sets the views' available
// and re-validates the send form; queues ReceivedBalance{available} when
// the available balance or the loaded status changed.
void apply_balance(WalletState& state, WalletSendView& send, EnergyReactionFormState& reaction, std::int64_t balance,
                   std::int64_t available, std::uint64_t sequence, ecs::Commands& commands);
// Zeroes WalletState and both available copies, then re-validates the form.
void reset_wallet_views(WalletState& state, WalletSendView& send, EnergyReactionFormState& reaction);
void remove_ledger_entries(resources::protocol::ProtocolRegistry& registry, ecs::Commands& commands);

// One outstanding request of each kind for the cache's identity; nothing
// without one or while the value is known.
void request_balance(WalletProjectionCache& cache, client_transport::Outbound& out);
void request_ledger(WalletProjectionCache& cache, client_transport::Outbound& out);

void sync_wallet_identity(Sessions sessions, ecs::ResMut<WalletProjectionCache> cache,
                          ecs::Query<ecs::Mut<WalletState>, ecs::Mut<WalletSendView>, ecs::Mut<EnergyReactionFormState>,
                                     ecs::With<common::shell::AppShell>>
                              views,
                          ecs::ResMut<resources::protocol::ProtocolRegistry> registry, ecs::Commands commands);

void handle_wallet_refresh(ecs::On<common::event::WalletRefreshIntent>, Views views, Sessions sessions,
                           ecs::ResMut<WalletProjectionCache> cache,
                           ecs::ResMut<resources::protocol::ProtocolRegistry> registry, client_transport::Outbound out,
                           ecs::Commands commands);
void handle_wallet_session(ecs::On<AccountSessionState> session, Views views, ecs::ResMut<WalletProjectionCache> cache,
                           ecs::ResMut<resources::protocol::ProtocolRegistry> registry, ecs::Commands commands);
void handle_wallet_connected(ecs::On<common::event::ConnectionEstablished>, Views views,
                             ecs::ResMut<WalletProjectionCache> cache,
                             ecs::ResMut<resources::protocol::ProtocolRegistry> registry, ecs::Commands commands);
void handle_wallet_coherence(ecs::On<energy::snapshot_updated::EnergyProjectionCoherenceChanged>, Views views,
                             ecs::Res<WalletProjectionCache> cache);
void handle_wallet_snapshot(ecs::On<energy::snapshot_updated::EnergyBalanceSnapshotUpdated> snapshot, Views views,
                            ecs::ResMut<WalletProjectionCache> cache, ecs::Commands commands);
void handle_wallet_balance_response(ecs::On<energy::balance::get::EnergyBalanceQueryRequest> reply, Views views,
                                    Sessions sessions, ecs::ResMut<WalletProjectionCache> cache,
                                    client_transport::Outbound out, ecs::Commands commands);
void handle_wallet_tx_list_response(
    ecs::On<energy::tx::list::EnergyTxListRequest> reply,
    ecs::Single<ecs::Mut<WalletState>, ecs::With<common::shell::AppShell>> state, Sessions sessions,
    ecs::ResMut<WalletProjectionCache> cache);
void handle_wallet_energy_updated(ecs::On<energy::updated::EnergyUpdated> push, Views views, Sessions sessions,
                                  ecs::ResMut<WalletProjectionCache> cache, client_transport::Outbound out);

}  // namespace quon_engine::features::wallet::balance

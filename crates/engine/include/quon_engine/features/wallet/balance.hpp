#pragma once
// Keeping the wallet's balance in step with the service.
//
// apply_wallet_balance(a, b, c): writes the balance triple into WalletState
// (each field only when it differs; status 2, no error), always writes b to
// the send view and the paid-reaction form, re-validates the send form
// (recompute_send_view), and queues ReceivedBalance{b} when the balance or
// the loaded status changed.
//
// request_wallet_balance / request_wallet_tx_list: one outstanding request
// of each kind for the cache's (account, session) key; nothing without a key
// or once loaded. The reply observers clear the pending marks.

#include "client_transport/outbound.hpp"
#include "ecs/commands.hpp"
#include "fenk_protocol/entity/state.hpp"
#include "quon_engine/features/wallet/cache.hpp"

namespace quon_engine::features::wallet::balance {

using fenk_protocol::entity::state::app::wallet::WalletState;
using fenk_protocol::entity::state::view::energy_reaction::EnergyReactionFormState;
using fenk_protocol::entity::state::view::wallet::WalletSendView;

void apply_wallet_balance(WalletState& state, WalletSendView& send, EnergyReactionFormState& reaction, std::uint64_t a,
                          std::uint64_t b, std::uint64_t c, ecs::Commands& commands);

void request_wallet_balance(cache::WalletProjectionCache& cache, client_transport::Outbound& out);
void request_wallet_tx_list(cache::WalletProjectionCache& cache, client_transport::Outbound& out);

}  // namespace quon_engine::features::wallet::balance

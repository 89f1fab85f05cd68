/*
 * Wires the wallet feature into the app: two resources, one system that runs in the update
 * schedule, and observers that run when their event is triggered. The observers share the
 * projection cache and the held transfer key through those resources, and one may trigger another,
 * as a finished transfer does with a refresh.
 */
#include "ecs/app/app.hpp"
#include "quon_engine/features/sets.hpp"
#include "quon_engine/features/transport/dispatch.hpp"
#include "quon_engine/features/wallet/balance.hpp"
#include "quon_engine/features/wallet/transfer.hpp"
#include "quon_engine/features/wallet/wallet.hpp"

namespace quon_engine::features::wallet {

void WalletPlugin::build(ecs::App& app) {
  app.init_resource<cache::WalletProjectionCache>();
  app.init_resource<transfer::HeldTransferKey>();
  // Ordered ahead of inbound dispatch, so that messages dispatched in an update come after that
  // update's identity sync.
  app.add_systems(ecs::Update, ecs::system<&balance::sync_wallet_identity>().unchanged_skip(ecs::UnchangedSkip::Allow)
                                   .in_set(EngineSet::Attach)
                                   .before<&transport::dispatch::dispatch_inbound>());
  app.add_observer<&balance::handle_wallet_refresh>();
  app.add_observer<&balance::handle_wallet_session>();
  app.add_observer<&balance::handle_wallet_connected>();
  app.add_observer<&balance::handle_wallet_coherence>();
  app.add_observer<&balance::handle_wallet_snapshot>();
  app.add_observer<&balance::handle_wallet_balance_response>();
  app.add_observer<&balance::handle_wallet_tx_list_response>();
  app.add_observer<&balance::handle_wallet_energy_updated>();
  app.add_observer<&topup::handle_wallet_topup_continue>();
  app.add_observer<&transfer::handle_wallet_transfer>();
  app.add_observer<&transfer::handle_wallet_transfer_response>();
}

}  // namespace quon_engine::features::wallet

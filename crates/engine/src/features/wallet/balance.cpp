#include "quon_engine/features/wallet/balance.hpp"

#include "client_transport/catalogue.hpp"
#include "fenk_protocol/entity/view.hpp"
#include "quon_engine/features/wallet/recompute.hpp"

namespace quon_engine::features::wallet::balance {

void apply_wallet_balance(WalletState& state, WalletSendView& send, EnergyReactionFormState& reaction, std::uint64_t a,
                          std::uint64_t b, std::uint64_t c, ecs::Commands& commands) {
  constexpr std::uint8_t LOADED = 2;
  const bool announce = b != state.balance() || state.balance_status() != LOADED;
  if (state.balance_first() != a) state.set_balance_first(a);
  if (state.balance() != b) state.set_balance(b);
  if (state.energy_sequence() != c) state.set_energy_sequence(c);
  if (state.balance_status() != LOADED) state.set_balance_status(LOADED);
  if (state.balance_error() != 0) state.set_balance_error(0);
  send.set_available(b);
  reaction.set_balance(b);
  recompute_send_view(send);
  if (announce) commands.trigger(fenk_protocol::entity::state::app::store::response::ReceivedBalance{b});
}

void request_wallet_balance(cache::WalletProjectionCache& cache, client_transport::Outbound& out) {
  if (!cache.key || cache.balance_loaded || cache.balance_pending) return;
  const std::uint64_t account = cache.key->first, session = cache.key->second;
  cache.balance_pending = out.send([&](std::uint64_t id) {
    return client_transport::catalogue::energy_balance_query(id, account, session);
  });
}

void request_wallet_tx_list(cache::WalletProjectionCache& cache, client_transport::Outbound& out) {
  if (!cache.key || cache.tx_list_loaded || cache.tx_list_pending) return;
  const std::uint64_t account = cache.key->first, session = cache.key->second;
  cache.tx_list_pending = out.send([&](std::uint64_t id) {
    return client_transport::catalogue::energy_tx_list(id, account, session);
  });
}

}  // namespace quon_engine::features::wallet::balance

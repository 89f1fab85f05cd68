#pragma once
// Sending energy to another account, and the top-up form's continue.
//
// A transfer's key is kept until a definite reply comes: a resend of the
// same amount to the same recipient by the same account (after a reply was
// lost and the send view was reopened) carries the same key, so the service
// applies it once. Any reply matched to the transfer in flight, and any
// change of amount, recipient or account, starts a fresh key.
//
// An amount text that is no amount ("1,5", "abc", nothing typed) fails the
// send form: status 3 with EnergyInvalidAmount, nothing sent.

#include <array>
#include <cstdint>
#include <optional>

#include "client_transport/outbound.hpp"
#include "ecs/params.hpp"
#include "fenk_protocol/entity/events.hpp"
#include "fenk_protocol/entity/state.hpp"
#include "quon_engine/features/common/event.hpp"
#include "quon_engine/features/common/shell.hpp"
#include "quon_engine/features/wallet/cache.hpp"
#include "quon_engine/resources/random.hpp"

namespace quon_engine::features::wallet::transfer {

using fenk_protocol::entity::account::session::AccountSessionState;
using fenk_protocol::entity::state::app::wallet::WalletSendState;
using fenk_protocol::entity::state::view::wallet::WalletSendView;

using TransferKey = std::array<std::uint8_t, 16>;

// The key of the last transfer that has not had a definite reply.
struct HeldTransferKey {
  struct Held {
    std::uint64_t account = 0;
    std::uint64_t recipient = 0;
    std::uint64_t amount = 0;
    TransferKey key{};
  };
  std::optional<Held> held;
};

// The send form's check: available >= 0 and 1 <= amount <= available, a
// recipient set. The amount is compared only once available is known not
// to be negative.
bool passes_local_check(std::int64_t available, std::uint64_t amount, std::uint64_t recipient) noexcept;

void handle_wallet_transfer(ecs::On<common::event::WalletTransferIntent>,
                            ecs::Single<ecs::Mut<WalletSendState>, const WalletSendView&,
                                        ecs::With<common::shell::AppShell>>
                                shell,
                            ecs::Query<const AccountSessionState&> sessions,
                            ecs::ResMut<resources::random::RandomService> random, ecs::ResMut<HeldTransferKey> keys,
                            client_transport::Outbound out);
void handle_wallet_transfer_response(
    ecs::On<fenk_protocol::entity::events::account::energy::transfer::EnergyTransferRequest> reply,
    ecs::Single<ecs::Mut<WalletSendState>, ecs::With<common::shell::AppShell>> state,
    ecs::Res<cache::WalletProjectionCache> cache, ecs::ResMut<HeldTransferKey> keys, ecs::Commands commands);

}  // namespace quon_engine::features::wallet::transfer

namespace quon_engine::features::wallet::topup {

void handle_wallet_topup_continue(
    ecs::On<common::event::WalletTopUpContinueIntent>,
    ecs::Single<const fenk_protocol::entity::state::app::nav::NavState&,
                ecs::Mut<fenk_protocol::entity::state::view::wallet::WalletTopUpView>,
                ecs::With<common::shell::AppShell>>
        shell);

}  // namespace quon_engine::features::wallet::topup

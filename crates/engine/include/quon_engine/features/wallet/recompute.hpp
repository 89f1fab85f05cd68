#pragma once
// The wallet views' derived fields, recomputed from what the user typed.
//
//   send     amount = parse_amount_text(amount_text); can_send = available
//            >= 0, 1 <= amount <= available and a recipient is set
//   receive  amount = parse_amount_text(amount_text)
//   top-up   amount = parse_amount_text(amount_text); can_continue = amount
//            and choice are non-zero; the step is left alone

#include "fenk_protocol/entity/state.hpp"

namespace quon_engine::features::wallet {

void recompute_send_view(fenk_protocol::entity::state::view::wallet::WalletSendView& view);
void recompute_receive_view(fenk_protocol::entity::state::view::wallet::WalletReceiveView& view);
void recompute_topup_view(fenk_protocol::entity::state::view::wallet::WalletTopUpView& view);

}  // namespace quon_engine::features::wallet

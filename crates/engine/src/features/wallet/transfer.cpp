/*
 * Takes a transfer from the send form to the service and puts the answer back on the form, and
 * moves the top-up view on by one step. The intent handler checks the input, picks a transfer key
 * and sends; the form then stays in the submitting state until the response handler sees a reply
 * with the stored request id. The key lives in a shared resource between the two, so that an
 * unanswered transfer submitted again carries the same key.
 */
#include "quon_engine/features/wallet/transfer.hpp"

#include "base/log.hpp"
#include "client_transport/catalogue.hpp"
#include "wire/forms.hpp"

namespace quon_engine::features::wallet::transfer {

QUON_LOG_TARGET("quon_engine::features::wallet::transfer")

namespace {

constexpr std::uint8_t SUBMITTING = 1;
constexpr std::uint8_t SUCCEEDED = 2;
constexpr std::uint8_t FAILED = 3;
}  // namespace

bool passes_local_check(std::int64_t available, std::uint64_t amount, std::uint64_t recipient) noexcept {
  // The sign test must come before the cast: an available of -1 would turn into the largest u64
  // and let any amount pass. An amount equal to the whole available balance is allowed.
  return available >= 0 && amount >= 1 && amount <= static_cast<std::uint64_t>(available) && recipient != 0;
}

void handle_wallet_transfer(ecs::On<common::event::WalletTransferIntent>,
                            ecs::Single<ecs::Mut<WalletSendState>, const WalletSendView&,
                                        ecs::With<common::shell::AppShell>>
                                shell,
                            ecs::Query<const AccountSessionState&> sessions,
                            ecs::ResMut<resources::random::RandomService> random, ecs::ResMut<HeldTransferKey> keys,
                            client_transport::Outbound out) {
  auto& [state, view] = shell.get();
  // One transfer at a time: a second intent while a reply is pending would overwrite the request
  // id that the reply is matched by.
  if (state.get().status() == SUBMITTING) return;
  // A text that is no amount ("1,5") fails on the form with its reason; the
  // derived 0 would otherwise only be ignored.
  if (!::wire::read_amount(view.amount_text())) {
    log().warn("wallet transfer amount is not a valid amount; refused");
    state->set_status(FAILED);
    state->set_error_code(fenk_protocol::ServiceErrorCode::EnergyInvalidAmount);
    return;
  }
  const std::uint64_t amount = view.amount();
  const std::uint64_t recipient = view.recipient_id();
  // Unlike an unreadable amount, this refusal leaves the form's status and error code as they
  // were.
  if (!passes_local_check(view.available(), amount, recipient)) {
    log().warn("wallet transfer failed local validation; ignored");
    return;
  }
  std::optional<client_transport::catalogue::SessionWords> words;
  for (const AccountSessionState& s : sessions) {
    if (const auto id = cache::identity_of(s)) words = client_transport::catalogue::SessionWords{id->session, id->account};
    // The unconditional break means only the first session entity is consulted, signed in or not.
    break;
  }
  if (!words) {
    state->set_status(FAILED);
    return;
  }
  auto& held = keys->held;
  // The key belongs to one exact account, recipient and amount. Repeating 50 to the same recipient
  // reuses it, while changing to 60 draws fresh random bytes and replaces the held key.
  if (!held || held->account != words->account || held->recipient != recipient || held->amount != amount) {
    HeldTransferKey::Held fresh{words->account, recipient, amount, {}};
    random->fill_bytes(fresh.key);
    held = fresh;
  }
  state->set_status(SUBMITTING);
  state->set_amount(amount);
  // Clears the error of an earlier attempt, so that it does not show beside the new submission.
  state->set_error_code(0);
  const TransferKey key = held->key;
  const std::uint64_t id = out.send([&](std::uint64_t request) {
    return client_transport::catalogue::energy_transfer(request, *words, key, recipient, amount);
  });
  // The id exists only once the send has assigned it; the response handler compares replies
  // against it.
  state->set_request_id(id);
}

void handle_wallet_transfer_response(
    ecs::On<fenk_protocol::entity::events::account::energy::transfer::EnergyTransferRequest> reply,
    ecs::Single<ecs::Mut<WalletSendState>, ecs::With<common::shell::AppShell>> shell,
    ecs::Res<cache::WalletProjectionCache> cache, ecs::ResMut<HeldTransferKey> keys, ecs::Commands commands) {
  auto& state = shell.get();
  // Drops replies to other requests and repeated replies, since the first match moves the status
  // away from submitting. Without this, a stale reply could discard the key of a newer transfer.
  if (state.get().status() != SUBMITTING || reply->view().request_id() != state.get().request_id()) return;
  // The service answered this transfer: its key has done its work.
  keys->held.reset();
  const std::uint16_t raw = reply->view().raw_error_code();
  // A refusal is an answer too: the key is already gone, so the next try after an error gets a new
  // one.
  if (raw != 0) {
    state->set_status(FAILED);
    state->set_error_code(fenk_protocol::ServiceErrorCode::from_u16(raw).to_u16());
    return;
  }
  state->set_status(SUCCEEDED);
  state->set_transfer_result(reply->transfer_result());
  // With a snapshot in use no refresh is asked for here; otherwise the balance is requested again
  // after the transfer.
  if (!cache->snapshot_in_use()) commands.trigger(common::event::WalletRefreshIntent{});
}

}  // namespace quon_engine::features::wallet::transfer

namespace quon_engine::features::wallet::topup {

namespace {
constexpr std::uint8_t TOPUP_SCREEN = 13;
}  // namespace

void handle_wallet_topup_continue(
    ecs::On<common::event::WalletTopUpContinueIntent>,
    ecs::Single<const fenk_protocol::entity::state::app::nav::NavState&,
                ecs::Mut<fenk_protocol::entity::state::view::wallet::WalletTopUpView>,
                ecs::With<common::shell::AppShell>>
        shell) {
  auto& [nav, view] = shell.get();
  // Moves only from step 0 to step 1, so a repeated intent changes nothing.
  if (nav.screen() != TOPUP_SCREEN || view.get().step() != 0 || view.get().can_continue() == 0) return;
  view->set_step(1);
}

}  // namespace quon_engine::features::wallet::topup

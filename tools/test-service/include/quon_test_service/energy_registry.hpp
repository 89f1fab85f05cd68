#pragma once
// The energy ledger of the local test service's accounts: balances,
// transfers and paid energy reactions on conversation messages.
//
// Every account gets a starting grant (one ledger entry) the first time the
// ledger meets it. Every request is signed in (session words at 17 and 25
// must be the connection's, else AccountSessionNotFound and nothing
// changes); a record too short for its type or of another version is
// answered InvalidLayout. Replies are the request's image with the error
// code at 15.
//
//   - EnergyBalanceQueryRequest: balance at 33, available at 41 (nothing is
//     reserved, so the two are equal), the balance sequence at 57.
//   - EnergyTxListRequest: the account's ledger entries, newest first, at
//     most the limit at 41 (0 or above 50: 50), then the reply with the
//     number of entries at 45.
//   - EnergyTransferRequest: moves the amount at 113 to the account at 105.
//     Idempotent by (sender, key at 33): a repeat of an applied transfer
//     with the same recipient and amount is answered as the first time (no
//     second debit, nothing pushed); its key with other fields
//     EnergyTransferFailed. Refusals keep no key (a sender cannot grow the
//     table with them; the applied ones are bounded by the energy there is). Amount 0 or
//     above 2^63 - 1 EnergyInvalidAmount; an empty key, oneself or an
//     unknown recipient, or one whose balance the amount would carry past
//     2^63 - 1, EnergyTransferFailed; more than the balance
//     EnergyInsufficientBalance. A success answers the transfer's ledger
//     entry at 121.
//   - MessageEnergyReactionCreateRequest: pays the amount at 82 to the
//     author of the target's message and settles at once (outcome 2 at 98,
//     the author at 90, the reaction's entry at 99). The target (49) names a
//     conversation message as kind 3, scope 0, primary the conversation,
//     secondary 0; other kinds name messages this service does not hold.
//     An invalid target EnergyReactionTargetInvalid; a message that is not
//     the conversation's, or a conversation the sender is not a member of,
//     EnergyReactionMessageUnavailable; one's own message
//     EnergyReactionSelfTransfer; amount 0 or above 2^63 - 1
//     EnergyReactionInvalidAmount; more than the balance
//     EnergyReactionInsufficientAvailable; an author whose balance it
//     would carry past 2^63 - 1 EnergyReactionRecipientUnavailable. Idempotent by (sender, key at 33)
//     as transfers are; the key with other fields
//     EnergyReactionIdempotencyConflict. A settlement pushes
//     MessageEnergyReactionSettled to the sender, EnergyReactionReceipt to
//     both sides and AccountEnergyReactionReceived to the author.
//   - MessageEnergyReactionStatusRequest: outcome 2 at 82 for a reaction of
//     the sender's key, else EnergyReactionNotFound.
//   - MessageEnergyReactionListRequest: the message's totals: reactions at
//     84, energy at 92 (the sender must be able to see the message, as for
//     a create).
//   - AccountEnergyReactionInboxRequest: the number of reactions the
//     account received, at 51.
//
// Every change of a balance pushes the account's EnergyBalanceSnapshotUpdated
// (one projection per account; revision and sequence rise by one) and then
// EnergyUpdated (account 6, sequence 14) to every connection of that
// account: a transfer or reaction reaches both sides.
//
// Ledger entry records (0x192d90cc, 94 bytes): entry 6, account 14, the
// other account 22 (0 for the grant), the signed change 30, the balance
// sequence it made 38, kind 46 (0 grant, 1 transfer, 2 reaction), the entry
// again at 86.
//
// Not thread-safe: the QUIC core calls it on its I/O thread only, so every
// transfer is applied whole before the next record is read.

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "quon_test_service/account_registry.hpp"
#include "quon_test_service/call_registry.hpp"
#include "quon_test_service/conversation_registry.hpp"

namespace quon_test_service {

struct EnergyRegistryOptions {
  // Each account's grant when the ledger first meets it.
  std::uint64_t starting_energy = 1000;
  // Tests of lost replies: the replies of this many first-time transfers
  // are not sent (the transfer itself is applied and pushed).
  std::size_t drop_transfer_replies = 0;
};

class EnergyRegistry {
 public:
  static constexpr std::uint32_t LEDGER_ENTRY = 0x192d90cc;

  EnergyRegistry(AccountRegistry& accounts, ConversationRegistry& conversations, EnergyRegistryOptions options = {});
  ~EnergyRegistry();
  EnergyRegistry(const EnergyRegistry&) = delete;
  EnergyRegistry& operator=(const EnergyRegistry&) = delete;

  static std::span<const std::uint32_t> tags();
  std::vector<Outgoing> on_record(std::uint64_t conn, std::span<const std::uint8_t> record);

  // For tests: an account's balance and ledger entries (the grant included
  // once the ledger has met the account).
  std::int64_t balance(std::uint64_t account);
  std::size_t ledger_size(std::uint64_t account) const;

 private:
  struct State;
  struct Call;
  std::unique_ptr<State> state_;
};

}  // namespace quon_test_service

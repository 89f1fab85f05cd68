#pragma once
// Energy reactions: paying an amount of energy to a message's author. The
// form flow on the app-shell entity (open, amount, review, create, follow
// the settlement), the per-message totals kept in the protocol registry and
// an inbox of the last 50 reactions the account sent or received.
//
// Replies and pushes are matched by the reaction's key only (a version 7
// UUID kept in the form until it is opened anew or dismissed, so a create
// after a failure repeats the same reaction). Nothing here logs a refusal or
// pushes a change notice: the outcome is written into the form, the inbox
// and the registry, which the user interface watches.
//
// The inbox belongs to one account: it is emptied when another account
// signs in or the account signs out, so one local account never sees
// another's reactions.
//
// Thread: the world's thread.

#include <array>
#include <cstdint>
#include <deque>
#include <span>

#include "client_transport/outbound.hpp"
#include "ecs/fwd.hpp"
#include "ecs/params.hpp"
#include "ecs/plugin.hpp"
#include "fenk_protocol/entity/events.hpp"
#include "fenk_protocol/entity/state.hpp"
#include "fenk_protocol/entity/view.hpp"
#include "quon_engine/features/common/account.hpp"
#include "quon_engine/features/common/event.hpp"
#include "quon_engine/features/common/shell.hpp"
#include "quon_engine/resources/protocol.hpp"
#include "quon_engine/resources/protocol/entity.hpp"
#include "quon_engine/resources/random.hpp"

namespace quon_engine::features::energy_reaction {

namespace form = ::fenk_protocol::entity::state::view::energy_reaction;
namespace records = ::fenk_protocol::entity::messaging::message::energy_reaction;
using form::EnergyReactionFormState;
using fenk_protocol::entity::account::session::AccountSessionState;

using ReactionKey = std::array<std::uint8_t, 16>;
// The reaction target: kind 1, 2 or 3 and four identifiers (read, packed
// and checked by the protocol's block).
using Target = records::ReactionTarget;
using PackedTarget = Target::Packed;

// True when `key` is a version 7 UUID (byte 6 in 0x70..0x7f, byte 8 in
// 0x80..0xbf).
bool is_v7(std::span<const std::uint8_t> key) noexcept;

struct EnergyReactionInbox {
  static constexpr std::size_t CAPACITY = 50;
  struct Entry {
    bool incoming = false;
    ReactionKey reaction_key{};
    std::uint64_t sender_account_id = 0;
    std::uint64_t recipient_account_id = 0;  // 0 when the record does not say
    std::uint64_t amount = 0;
    friend bool operator==(const Entry&, const Entry&) = default;
  };
  std::deque<Entry> entries;  // newest first
  std::uint64_t account = 0;  // whose reactions these are

  // Updates the entry of the same key in place, or puts it first (dropping
  // the oldest beyond 50).
  void upsert(const Entry& e);
};

using Form = ecs::Single<ecs::Mut<EnergyReactionFormState>, ecs::With<common::shell::AppShell>>;
using Sessions = ecs::Query<const AccountSessionState&>;

void open(ecs::On<form::OpenEnergyReaction> ev,
          ecs::Single<ecs::Mut<EnergyReactionFormState>, const fenk_protocol::entity::state::app::wallet::WalletState&,
                      ecs::With<common::shell::AppShell>>
              shell);
void edit_amount(ecs::On<form::SetEnergyReactionAmount> ev, Form f);
void review(ecs::On<form::ReviewEnergyReaction>, Form f);
void back(ecs::On<form::BackEnergyReaction>, Form f);
void dismiss(ecs::On<form::DismissEnergyReaction>, Form f);
void request_inbox_after_wallet_opened(ecs::On<common::event::WalletOpened>, ecs::Commands commands);
void handle_create(ecs::On<common::event::EnergyReactionCreateIntent>, Form f, Sessions sessions,
                   ecs::ResMut<resources::random::RandomService> random, client_transport::Outbound out);
void handle_status(ecs::On<common::event::EnergyReactionStatusIntent>, Form f, Sessions sessions,
                   client_transport::Outbound out);
void handle_inbox(ecs::On<common::event::EnergyReactionInboxIntent>, Sessions sessions, client_transport::Outbound out);
void handle_list(ecs::On<common::event::EnergyReactionListIntent> ev, Sessions sessions,
                 client_transport::Outbound out);
void handle_list_response(ecs::On<records::MessageEnergyReactionListRequest> reply,
                          ecs::ResMut<resources::protocol::ProtocolRegistry> registry,
                          ecs::Query<const resources::protocol::entity::StoredEnergyReactionAggregate&> held,
                          ecs::Commands commands);
void handle_create_response(ecs::On<records::MessageEnergyReactionCreateRequest> reply, Form f,
                            ecs::Commands commands);
void handle_status_response(ecs::On<records::MessageEnergyReactionStatusRequest> reply, Form f);
void handle_settled(ecs::On<records::MessageEnergyReactionSettled> push, Form f, Sessions sessions,
                    ecs::ResMut<EnergyReactionInbox> inbox, ecs::Commands commands);
void handle_received(ecs::On<records::AccountEnergyReactionReceived> push, ecs::ResMut<EnergyReactionInbox> inbox,
                     ecs::Commands commands);
void handle_receipt(ecs::On<records::EnergyReactionReceipt> push, Sessions sessions,
                    ecs::ResMut<EnergyReactionInbox> inbox);
// Another account's session, or none, empties the inbox.
void forget_inbox_of_another_account(ecs::On<AccountSessionState> session, ecs::ResMut<EnergyReactionInbox> inbox);

class EnergyReactionPlugin final : public ecs::Plugin {
 public:
  void build(ecs::App& app) override;
  std::string name() const override { return "quon_engine::features::energy_reaction::EnergyReactionPlugin"; }
};

}  // namespace quon_engine::features::energy_reaction

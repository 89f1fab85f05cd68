// The wallet and energy reaction commands of quon-call-headless and the
// lines they report.

#include <string>

#include <fmt/format.h>

#include "headless.hpp"
#include "fenk_protocol/entity/state.hpp"
#include "quon_engine/features/common/event.hpp"
#include "quon_engine/features/common/shell.hpp"
#include "quon_engine/features/energy_reaction/energy_reaction.hpp"
#include "quon_engine/features/wallet/recompute.hpp"
#include "quon_engine/resources/protocol.hpp"
#include "quon_engine/resources/protocol/entity.hpp"

namespace headless::wallet {

namespace {

namespace st = ::fenk_protocol::entity::state;
namespace ev = ::quon_engine::features::common::event;
namespace er = ::quon_engine::features::energy_reaction;
using ::quon_engine::features::common::shell::AppShell;

// ---- reports

void report_wallet(ecs::Query<ecs::Ref<st::app::wallet::WalletState>, ecs::With<AppShell>> wallets,
                   ecs::Query<ecs::Ref<st::app::wallet::WalletSendState>, ecs::With<AppShell>> sends,
                   ecs::Query<ecs::Ref<st::view::energy_reaction::EnergyReactionFormState>, ecs::With<AppShell>> forms,
                   ecs::Res<Reporter> out) {
  // The three loops are independent: one run can print a wallet, a transfer and a reaction line,
  // or none, depending on which of the shell's components changed.
  for (auto s : wallets) {
    if (!s.is_changed()) continue;
    out->say(Line("wallet")
                 .field("status", s->status())
                 .field("balance", s->balance())
                 .field("available", s->available())
                 .field("sequence", s->sequence())
                 .field("ledger", s->ledger_count())
                 .field("error", s->error_code()));
  }
  for (auto s : sends) {
    if (!s.is_changed()) continue;
    // A transfer's progress and outcome show up here through WalletSendState; the transfer command
    // itself prints nothing.
    out->say(Line("transfer")
                 .field("status", s->status())
                 .field("error", s->error_code())
                 .field("result", s->transfer_result()));
  }
  for (auto f : forms) {
    if (f.is_changed()) out->say(Line("reaction").field("status", f->status()).field("error", f->error_code()));
  }
}

void report_inbox(ecs::Res<er::EnergyReactionInbox> inbox, ecs::Res<Reporter> out) {
  if (!inbox.is_changed()) return;
  std::string list;
  for (const auto& e : inbox->entries) {
    // A received reaction of 50 from account 7 and a sent one of 20 by account 9 give
    // "in:7:50,out:9:20". The id is the sender's in both directions.
    list += fmt::format("{}{}:{}:{}", list.empty() ? "" : ",", e.incoming ? "in" : "out", e.sender_account_id, e.amount);
  }
  out->say(Line("inbox").field("entries", list.empty() ? std::string("-") : list));
}

// Unlike the other reports this query has no AppShell filter, because it walks the stored
// aggregate records. Each changed aggregate gets a line of its own.
void report_totals(ecs::Query<ecs::Ref<quon_engine::resources::protocol::entity::StoredEnergyReactionAggregate>> held,
                   ecs::Res<Reporter> out) {
  for (auto a : held) {
    if (!a.is_changed()) continue;
    const auto r = er::records::EnergyReactionAggregate::wrap(a->record);
    out->say(Line("reaction-total")
                 .field("message", r.message_id())
                 .field("count", r.first_count())
                 .field("energy", r.second_count()));
  }
}

// ---- commands

void open(Headless&, ecs::World& w, const Args&) { w.trigger(ev::WalletOpened{}); }

// The send view opened afresh (as its button does), filled and sent.
void transfer(Headless&, ecs::World& w, const Args& a) {
  // The order matters: the view is opened first and the flush applies what that queued, so that a
  // late reset cannot wipe the amount and recipient written below.
  w.trigger(ev::WalletSendClicked{});
  w.flush();
  auto view = w.get_mut<st::view::wallet::WalletSendView>(shell_of(w));
  // The amount goes in as text, as if typed. A 64-bit number has at most 20 characters in decimal,
  // so it fits the 32 of the field.
  view->set_amount_text(
      fenk_protocol::entity::primitives::string::FixedString<32>::from_str_or_empty(std::to_string(a.numbers[1])));
  view->set_recipient_id(a.numbers[0]);
  // The setters change single fields, so the view is recomputed after both are written and before
  // the intent; recomputing earlier would work from an incomplete view.
  quon_engine::features::wallet::recompute_send_view(*view);
  w.trigger(ev::WalletTransferIntent{});
}

// An energy reaction on a conversation message (target kind 3).
void react(Headless&, ecs::World& w, const Args& a) {
  // Target and amount are set by separate events before the create intent, which carries neither.
  // "react 12 340 5" opens the target {3, 0, 12, 0, 340} and sets the amount text "5".
  w.trigger(st::view::energy_reaction::OpenEnergyReaction{er::Target{3, 0, a.numbers[0], 0, a.numbers[1]}.packed()});
  w.trigger(st::view::energy_reaction::SetEnergyReactionAmount{std::to_string(a.numbers[2])});
  w.trigger(ev::EnergyReactionCreateIntent{});
}

void totals(Headless&, ecs::World& w, const Args& a) {
  // The kind is passed on its own, followed by the same four values react packs after it, so both
  // commands address the same message.
  w.trigger(ev::EnergyReactionListIntent{{}, 3, {0, a.numbers[0], 0, a.numbers[1]}});
}

// The usage order fixes the indices: transfer takes the account as numbers[0] and the amount as
// numbers[1], while react has its amount last, as numbers[2].
constexpr Command COMMANDS[] = {
    {"wallet", Shape::None, "", &open, "opens the wallet (its refresh and the reaction inbox)"},
    {"transfer", Shape::Numbers, "ACCOUNT AMOUNT", &transfer, "opens the send view, types AMOUNT and ACCOUNT, sends"},
    {"react", Shape::Numbers, "CONVERSATION MESSAGE AMOUNT", &react,
     "an energy reaction of AMOUNT on a conversation message"},
    {"reaction-totals", Shape::Numbers, "CONVERSATION MESSAGE", &totals,
     "asks for the message's energy reaction totals"},
};

void add_reporters(ecs::App& app) {
  // These systems run on updates whether or not a command was given, so changes that started
  // elsewhere are printed too.
  app.add_systems(ecs::Update, ecs::system<&report_wallet>());
  app.add_systems(ecs::Update, ecs::system<&report_inbox>());
  app.add_systems(ecs::Update, ecs::system<&report_totals>());
}

}  // namespace

constinit const Feature FEATURE{COMMANDS, &add_reporters};

}  // namespace headless::wallet

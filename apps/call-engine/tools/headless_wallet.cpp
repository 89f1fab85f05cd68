/*
 * Turns text commands into wallet and energy reaction events, and prints the resulting state as
 * text lines. `command` parses one line and triggers the matching events on the world, while the
 * systems registered by `add_reporters` run in Update and print whatever has changed. The two
 * halves meet only in the world's state, so a command's outcome arrives later as report lines, not
 * through its return value.
 */
#include "headless_wallet.hpp"

#include <fmt/format.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "ecs/app/app.hpp"
#include "fenk_protocol/entity/primitives/string.hpp"
#include "fenk_protocol/entity/state.hpp"
#include "fenk_protocol/entity/view.hpp"
#include "quon_engine/features/common/event.hpp"
#include "quon_engine/features/common/shell.hpp"
#include "quon_engine/features/energy_reaction/energy_reaction.hpp"
#include "quon_engine/features/wallet/recompute.hpp"
#include "quon_engine/resources/protocol.hpp"
#include "quon_engine/resources/protocol/entity.hpp"

namespace headless_wallet {

namespace {

namespace st = ::fenk_protocol::entity::state;
namespace ev = ::quon_engine::features::common::event;
namespace er = ::quon_engine::features::energy_reaction;
using ::quon_engine::features::common::shell::AppShell;

// Shared by the whole process because the reporter systems are plain functions with no place to
// carry a sink. A later `add_reporters` call replaces it for all of them.
Say say_line = nullptr;

void say(const std::string& line) {
  if (say_line != nullptr) say_line(line);
}

// Requires an entity with `AppShell` to exist already, since the first query result is
// dereferenced without a check.
ecs::Entity shell_of(ecs::World& w) { return *w.query<ecs::Entity, ecs::With<AppShell>>().begin(); }

// The unsigned decimal words of `line` after its command word.
std::vector<std::uint64_t> numbers(std::string_view line) {
  // "transfer 7 500" gives {7, 500}. Repeated spaces yield empty words, which are skipped; a word
  // that doesn't start with a number counts as 0, and one too large becomes the 64-bit maximum.
  std::vector<std::uint64_t> out;
  std::size_t at = line.find(' ');
  while (at != std::string_view::npos && at < line.size()) {
    const std::size_t from = at + 1;
    at = line.find(' ', from);
    const std::string word(line.substr(from, at == std::string_view::npos ? std::string_view::npos : at - from));
    if (!word.empty()) out.push_back(std::strtoull(word.c_str(), nullptr, 10));
  }
  return out;
}

void report_wallet(ecs::Query<ecs::Ref<st::app::wallet::WalletState>, ecs::With<AppShell>> wallets,
                   ecs::Query<ecs::Ref<st::app::wallet::WalletSendState>, ecs::With<AppShell>> sends,
                   ecs::Query<ecs::Ref<st::view::energy_reaction::EnergyReactionFormState>, ecs::With<AppShell>> forms) {
  for (auto s : wallets) {
    // Each state has its own change check, so a wallet update doesn't repeat the transfer or
    // reaction line.
    if (!s.is_changed()) continue;
    say(fmt::format("wallet {} {} {} {} {} {}", s->status(), s->balance(), s->available(), s->sequence(),
                    s->ledger_count(), s->error_code()));
  }
  for (auto s : sends) {
    if (s.is_changed()) say(fmt::format("transfer {} {} {}", s->status(), s->error_code(), s->transfer_result()));
  }
  for (auto f : forms) {
    if (f.is_changed()) say(fmt::format("reaction {} {}", f->status(), f->error_code()));
  }
}

void report_inbox(ecs::Res<er::EnergyReactionInbox> inbox) {
  if (!inbox.is_changed()) return;
  std::string out;
  for (const auto& e : inbox->entries) {
    // Entries are joined by commas, as in "inbox in:12:500,out:12:20"; an empty inbox prints "-".
    out += fmt::format("{}{}:{}:{}", out.empty() ? "" : ",", e.incoming ? "in" : "out", e.sender_account_id, e.amount);
  }
  say("inbox " + (out.empty() ? std::string("-") : out));
}

void report_totals(ecs::Query<ecs::Ref<quon_engine::resources::protocol::entity::StoredEnergyReactionAggregate>> held) {
  for (auto a : held) {
    if (!a.is_changed()) continue;
    const auto r = er::records::EnergyReactionAggregate::wrap(a->record);
    say(fmt::format("reaction-total {} {} {}", r.message_id(), r.first_count(), r.second_count()));
  }
}

// The target of a conversation message.
er::PackedTarget conversation_target(std::uint64_t conversation, std::uint64_t message) {
  // The `reaction-totals` command spells out the same 3 and field order by hand, so change both
  // together.
  return er::Target{3, 0, conversation, 0, message}.packed();
}

}  // namespace

void add_reporters(ecs::App& app, Say say) {
  say_line = say;
  app.add_systems(ecs::Update, ecs::system<&report_wallet>());
  app.add_systems(ecs::Update, ecs::system<&report_inbox>());
  app.add_systems(ecs::Update, ecs::system<&report_totals>());
}

// True means the line was recognised and its events triggered; an unknown command or a wrong
// argument count gives false before anything is triggered.
bool command(ecs::World& w, std::string_view line) {
  if (line == "wallet") {
    w.trigger(ev::WalletOpened{});
  } else if (line.rfind("transfer ", 0) == 0) {
    // The send view opened afresh (as its button does), filled and sent.
    const auto args = numbers(line);
    if (args.size() != 2) return false;
    w.trigger(ev::WalletSendClicked{});
    // Applies commands queued by the click before the view is fetched and filled.
    w.flush();
    auto view = w.get_mut<st::view::wallet::WalletSendView>(shell_of(w));
    view->set_amount_text(
        fenk_protocol::entity::primitives::string::FixedString<32>::from_str_or_empty(std::to_string(args[1])));
    view->set_recipient_id(args[0]);
    // Runs after both fields are written, so that it works from the new amount and recipient.
    quon_engine::features::wallet::recompute_send_view(*view);
    w.trigger(ev::WalletTransferIntent{});
  } else if (line.rfind("react ", 0) == 0) {
    const auto args = numbers(line);
    if (args.size() != 3) return false;
    w.trigger(st::view::energy_reaction::OpenEnergyReaction{conversation_target(args[0], args[1])});
    w.trigger(st::view::energy_reaction::SetEnergyReactionAmount{std::to_string(args[2])});
    w.trigger(ev::EnergyReactionCreateIntent{});
  } else if (line.rfind("reaction-totals ", 0) == 0) {
    const auto args = numbers(line);
    if (args.size() != 2) return false;
    w.trigger(ev::EnergyReactionListIntent{{}, 3, {0, args[0], 0, args[1]}});
  } else {
    return false;
  }
  return true;
}

}  // namespace headless_wallet

/*
 * Lets the user send an energy reaction to a target and keeps an inbox of reactions sent and
 * received. UI events move one form on the app shell through editing, review and submission;
 * intents send the requests, and replies and pushes come back as events. The form's idempotency
 * key ties these together: create stores it before sending, and a reply or settlement touches the
 * form only if it carries the same key. Settled and received reactions also ask for the target's
 * counts again. The inbox belongs to one account and is emptied when the account changes.
 */
#include "quon_engine/features/energy_reaction/energy_reaction.hpp"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <optional>

#include "base/utf8.hpp"
#include "client_transport/catalogue.hpp"
#include "ecs/app/app.hpp"
#include "fenk_protocol/entity/primitives/string.hpp"
#include "quon_engine/features/wallet/cache.hpp"

namespace quon_engine::features::energy_reaction {

namespace {

using client_transport::catalogue::SessionWords;
using fenk_protocol::ServiceErrorCode;

// The usual path is EDITING, REVIEWING, SUBMITTING, then PENDING, SETTLED or FAILED as the reply
// says. BackEnergyReaction returns from REVIEWING or FAILED to EDITING.
constexpr std::uint8_t EDITING = 0;
constexpr std::uint8_t REVIEWING = 1;
constexpr std::uint8_t SUBMITTING = 2;
constexpr std::uint8_t PENDING = 3;
constexpr std::uint8_t SETTLED = 4;
constexpr std::uint8_t FAILED = 5;
constexpr std::size_t AMOUNT_TEXT_CAPACITY = 32;

// Looks at the first session alone: the loop returns in its first round, with the words or with
// nothing if that session has no identity. Callers must handle the empty result before sending.
std::optional<SessionWords> words_of(Sessions& sessions) {
  for (const AccountSessionState& s : sessions) {
    if (const auto id = wallet::cache::identity_of(s)) return SessionWords{id->session, id->account};
    return std::nullopt;
  }
  return std::nullopt;
}

// Copies at most the size of a key. Shorter input leaves the remaining bytes zero, longer input is
// cut.
ReactionKey key_of(std::span<const std::uint8_t> bytes) {
  ReactionKey k{};
  std::memcpy(k.data(), bytes.data(), std::min(bytes.size(), k.size()));
  return k;
}

bool same_key(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) {
  // The sizes are compared first because std::equal reads as many bytes from b as a has.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin());
}

// An unsigned decimal amount with one optional "+"; 0 for anything else or
// beyond u64.
std::uint64_t read_amount(std::string_view text) noexcept {
  // One sign is dropped, so "+5" is 5, while "+" and "++5" both give 0.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return 0;
  std::uint64_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return 0;
    // Both steps are checked. 18446744073709551615 is still read, but with a final 6 the addition
    // overflows and the result is 0. Zero needs no separate error, since check refuses it as an
    // invalid amount.
    if (__builtin_mul_overflow(v, 10u, &v) || __builtin_add_overflow(v, static_cast<std::uint64_t>(c - '0'), &v)) {
      return 0;
    }
  }
  return v;
}

// The checks of review and create, in order: the code of the first that
// fails, or 0.
std::uint16_t check(const EnergyReactionFormState& f) {
  if (!Target::read(f.target()).valid()) return ServiceErrorCode::EnergyReactionTargetInvalid;
  // An amount above the signed 64-bit maximum turns negative here and is refused by the next line.
  // This also makes the comparison with the signed balance correct.
  const auto amount = static_cast<std::int64_t>(f.amount());
  if (amount < 1) return ServiceErrorCode::EnergyReactionInvalidAmount;
  if (f.available() < amount) return ServiceErrorCode::EnergyReactionInsufficientAvailable;
  return 0;
}

// Outcome byte of a create or status reply: 1 pending, 2 settled, else
// failed.
std::uint8_t status_of_outcome(std::uint8_t outcome) {
  // Any byte other than 1 and 2, including 0, ends as FAILED.
  return outcome == 1 ? PENDING : outcome == 2 ? SETTLED : FAILED;
}

// Milliseconds since the Unix epoch, the time that a version 7 UUID starts with.
std::uint64_t unix_ms() {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
          .count());
}

// The order of the four values has to match handle_list, which rebuilds the target from them by
// position.
common::event::EnergyReactionListIntent list_intent(const Target& t) {
  common::event::EnergyReactionListIntent ev;
  ev.selector = t.kind;
  ev.values = {t.scope_id, t.primary_id, t.secondary_id, t.message_id};
  return ev;
}

}  // namespace

bool is_v7(std::span<const std::uint8_t> key) noexcept {
  // In a UUID the high half of byte 6 is the version, here 7, and the top two bits of byte 8 are
  // the variant, binary 10, hence 0x80 to 0xbf. Nine bytes suffice for the two reads; the full
  // length is not checked.
  return key.size() >= 9 && key[6] >= 0x70 && key[6] <= 0x7f && key[8] >= 0x80 && key[8] <= 0xbf;
}

// Keeps one entry per reaction key. A known key is overwritten where it stands, so a repeated push
// neither duplicates nor moves it.
void EnergyReactionInbox::upsert(const Entry& e) {
  auto it = std::find_if(entries.begin(), entries.end(),
                         [&](const Entry& x) { return x.reaction_key == e.reaction_key; });
  if (it != entries.end()) {
    *it = e;
    return;
  }
  entries.push_front(e);
  // New entries go to the front, so the one dropped beyond CAPACITY is the one added longest ago.
  if (entries.size() > CAPACITY) entries.pop_back();
}

void open(ecs::On<form::OpenEnergyReaction> ev,
          ecs::Single<ecs::Mut<EnergyReactionFormState>, const fenk_protocol::entity::state::app::wallet::WalletState&,
                      ecs::With<common::shell::AppShell>>
              shell) {
  // An invalid target leaves the present form untouched. A valid one replaces the whole form, so
  // amount, error, status and key of an earlier reaction do not carry over.
  if (!Target::read(ev->target).valid()) return;
  auto& [f, wallet] = shell.get();
  auto fresh = EnergyReactionFormState::default_();
  fresh.set_target(ev->target);
  // WalletState keeps no negative balance; its u64 fits the form's i64 as
  // the wallet wrote it.
  fresh.set_available(static_cast<std::int64_t>(std::min<std::uint64_t>(wallet.available(), INT64_MAX)));
  *f = std::move(fresh);
}

void edit_amount(ecs::On<form::SetEnergyReactionAmount> ev, Form f) {
  auto& held = f.get();
  // The amount is fixed once review has begun; BackEnergyReaction has to reopen the form first.
  if (held.get().status() != EDITING) return;
  const std::string_view text = base::utf8::trim_white_space(ev->text);
  using Text = fenk_protocol::entity::primitives::string::FixedString<AMOUNT_TEXT_CAPACITY>;
  held->set_amount_text(Text::from_str_or_empty(text));
  // Text that is no number gives amount 0 and no error yet. The error appears at review, and each
  // edit clears the previous one.
  held->set_amount(read_amount(text));
  held->set_error_code(0);
}

void review(ecs::On<form::ReviewEnergyReaction>, Form f) {
  auto& held = f.get();
  const std::uint16_t code = check(held.get());
  // Written even when it is 0, which clears an older error. If a check fails, the status stays as
  // it was and the form shows the code.
  held->set_error_code(code);
  if (code == 0) held->set_status(REVIEWING);
}

void back(ecs::On<form::BackEnergyReaction>, Form f) {
  auto& held = f.get();
  const std::uint8_t s = held.get().status();
  // A form that is being submitted, pending or settled cannot be reopened this way. The
  // idempotency key is not cleared on the way back.
  if (s != REVIEWING && s != FAILED) return;
  held->set_status(EDITING);
  held->set_error_code(0);
}

void dismiss(ecs::On<form::DismissEnergyReaction>, Form f) { *f.get() = EnergyReactionFormState::default_(); }

void request_inbox_after_wallet_opened(ecs::On<common::event::WalletOpened>, ecs::Commands commands) {
  commands.trigger(common::event::EnergyReactionInboxIntent{});
}

// Validates the form, makes sure it has a key and sends the create request. Failures before
// sending end in FAILED with a code, just like a refusal by the server.
void handle_create(ecs::On<common::event::EnergyReactionCreateIntent>, Form f, Sessions sessions,
                   ecs::ResMut<resources::random::RandomService> random, client_transport::Outbound out) {
  auto& held = f.get();
  const auto words = words_of(sessions);
  if (!words) {
    held->set_status(FAILED);
    held->set_error_code(ServiceErrorCode::AccountSessionNotFound);
    return;
  }
  // The checks of review run again because this handler does not look at the form's status and the
  // values may not have passed review.
  if (const std::uint16_t code = check(held.get()); code != 0) {
    held->set_status(FAILED);
    held->set_error_code(code);
    return;
  }
  ReactionKey key = key_of(held.get().idempotency_key());
  // A key already in the form is kept, so sending the same form again repeats the key and the
  // server can recognise the repeat. A new key is written to the form before the request goes out,
  // because handle_create_response compares the reply with it.
  if (!is_v7(key)) {
    key = resources::random::new_uuid_v7(*random, unix_ms());
    held->set_idempotency_key(key);
  }
  held->set_status(SUBMITTING);
  held->set_error_code(0);
  const PackedTarget target = Target::read(held.get().target()).packed();
  const std::uint64_t amount = held.get().amount();
  out.send([&](std::uint64_t id) {
    return client_transport::catalogue::energy_reaction_create(id, *words, key, target, amount);
  });
}

void handle_status(ecs::On<common::event::EnergyReactionStatusIntent>, Form f, Sessions sessions,
                   client_transport::Outbound out) {
  auto& held = f.get();
  const auto words = words_of(sessions);
  // Without a session or a usable key there is nothing to ask about, and the form is left
  // unchanged.
  if (!words || !is_v7(held.get().idempotency_key())) return;
  held->set_status(PENDING);
  const ReactionKey key = key_of(held.get().idempotency_key());
  const PackedTarget target = Target::read(held.get().target()).packed();
  out.send([&](std::uint64_t id) { return client_transport::catalogue::energy_reaction_status(id, *words, key, target); });
}

void handle_inbox(ecs::On<common::event::EnergyReactionInboxIntent>, Sessions sessions, client_transport::Outbound out) {
  const auto words = words_of(sessions);
  if (!words) return;
  out.send([&](std::uint64_t id) { return client_transport::catalogue::energy_reaction_inbox(id, *words); });
}

void handle_list(ecs::On<common::event::EnergyReactionListIntent> ev, Sessions sessions,
                 client_transport::Outbound out) {
  const auto words = words_of(sessions);
  // The values are taken by position: scope, primary, secondary, message, as list_intent writes
  // them.
  const Target t{ev->selector, ev->values[0], ev->values[1], ev->values[2], ev->values[3]};
  if (!words || !t.valid()) return;
  const PackedTarget target = t.packed();
  out.send([&](std::uint64_t id) { return client_transport::catalogue::energy_reaction_list(id, *words, target); });
}

void handle_list_response(ecs::On<records::MessageEnergyReactionListRequest> reply,
                          ecs::ResMut<resources::protocol::ProtocolRegistry> registry,
                          ecs::Query<const resources::protocol::entity::StoredEnergyReactionAggregate&> held,
                          ecs::Commands commands) {
  const auto& r = reply.event();
  const Target t = Target::read(r.target());
  // A failed reply or an invalid target leaves the stored counts as they are.
  if (r.view().raw_error_code() != 0 || !t.valid()) return;
  using records::EnergyReactionAggregate;
  if (const auto e = registry->find(EnergyReactionAggregate::TAG, t.message_id)) {
    if (auto stored = held.get(*e)) {
      const auto kept = EnergyReactionAggregate::wrap(stored->record);
      // Counts are not allowed to go down, so an older reply that arrives late is dropped. With 5
      // and 2 stored, a reply of 6 and 1 is ignored as a whole, while 5 and 3 replaces them.
      if (r.first_count() < kept.first_count() || r.second_count() < kept.second_count()) return;
    }
  }
  const PackedTarget packed = t.packed();
  auto aggregate = EnergyReactionAggregate::new_(packed, r.first_count(), r.second_count());
  registry->store<resources::protocol::entity::StoredEnergyReactionAggregate>(commands, std::move(aggregate).view());
}

void handle_create_response(ecs::On<records::MessageEnergyReactionCreateRequest> reply, Form f,
                            ecs::Commands commands) {
  auto& held = f.get();
  // A reply for an earlier form carries another key and must not change the status of the present
  // one.
  if (!same_key(reply->idempotency_key(), held.get().idempotency_key())) return;
  if (const std::uint16_t raw = reply->view().raw_error_code(); raw != 0) {
    held->set_status(FAILED);
    held->set_error_code(ServiceErrorCode::from_u16(raw).to_u16());
    return;
  }
  held->set_status(status_of_outcome(reply->outcome()));
  // Outcome 1 means not settled yet, so the status is requested once right away.
  if (reply->outcome() == 1) commands.trigger(common::event::EnergyReactionStatusIntent{});
}

void handle_status_response(ecs::On<records::MessageEnergyReactionStatusRequest> reply, Form f) {
  auto& held = f.get();
  if (!same_key(reply->idempotency_key(), held.get().idempotency_key())) return;
  if (const std::uint16_t raw = reply->view().raw_error_code(); raw != 0) {
    held->set_status(FAILED);
    held->set_error_code(ServiceErrorCode::from_u16(raw).to_u16());
    return;
  }
  // A reply that is still pending sends no further request; the form then waits for the settled
  // push or another status intent.
  held->set_status(status_of_outcome(reply->outcome()));
}

void handle_settled(ecs::On<records::MessageEnergyReactionSettled> push, Form f, Sessions sessions,
                    ecs::ResMut<EnergyReactionInbox> inbox, ecs::Commands commands) {
  const auto& p = push.event();
  const auto words = words_of(sessions);
  // The entry is recorded as sent, with false in front, and only if the current account is the
  // sender.
  if (words && words->account == p.sender_account_id()) {
    inbox->upsert({false, key_of(p.reaction_key()), p.sender_account_id(), p.recipient_account_id(), p.amount()});
  }
  auto& held = f.get();
  // The push can settle the form before a status reply does, as the key alone decides, whatever
  // the form's status.
  if (same_key(p.reaction_key(), held.get().idempotency_key())) held->set_status(SETTLED);
  // Runs whoever sent the reaction, since the target's counts have changed either way. handle_list
  // drops the intent if the target is invalid.
  commands.trigger(list_intent(Target::read(p.target())));
}

void handle_received(ecs::On<records::AccountEnergyReactionReceived> push, ecs::ResMut<EnergyReactionInbox> inbox,
                     ecs::Commands commands) {
  const auto& p = push.event();
  // A received entry is stored with 0 as recipient. A later receipt with the same key overwrites
  // it with the full account pair.
  inbox->upsert({true, key_of(p.reaction_key()), p.sender_account_id(), 0, p.amount()});
  commands.trigger(list_intent(Target::read(p.target())));
}

void handle_receipt(ecs::On<records::EnergyReactionReceipt> push, Sessions sessions,
                    ecs::ResMut<EnergyReactionInbox> inbox) {
  const auto words = words_of(sessions);
  if (!words) return;
  const auto& p = push.event();
  // A receipt can belong to either side, so the direction comes from comparing the current account
  // with the recipient.
  inbox->upsert({words->account == p.recipient_account_id(), key_of(p.reaction_key()), p.sender_account_id(),
                 p.recipient_account_id(), p.amount()});
}

// A session without an identity counts as account 0, so signing out empties the inbox too. An
// update for the same account returns early and keeps the entries.
void forget_inbox_of_another_account(ecs::On<AccountSessionState> session, ecs::ResMut<EnergyReactionInbox> inbox) {
  const auto id = wallet::cache::identity_of(session.event());
  const std::uint64_t account = id ? id->account : 0;
  if (account == inbox.bypass_change_detection().account) return;
  inbox->entries.clear();
  inbox->account = account;
}

void EnergyReactionPlugin::build(ecs::App& app) {
  // The inbox is created before the observers are added, because several of them take it as a
  // resource.
  app.init_resource<EnergyReactionInbox>();
  app.add_observer<&open>();
  app.add_observer<&edit_amount>();
  app.add_observer<&review>();
  app.add_observer<&back>();
  app.add_observer<&dismiss>();
  app.add_observer<&request_inbox_after_wallet_opened>();
  app.add_observer<&handle_create>();
  app.add_observer<&handle_status>();
  app.add_observer<&handle_inbox>();
  app.add_observer<&handle_list>();
  app.add_observer<&handle_list_response>();
  app.add_observer<&handle_create_response>();
  app.add_observer<&handle_status_response>();
  app.add_observer<&handle_settled>();
  app.add_observer<&handle_received>();
  app.add_observer<&handle_receipt>();
  app.add_observer<&forget_inbox_of_another_account>();
}

}  // namespace quon_engine::features::energy_reaction

// The derived fields of the engine's forms.
#include <cstring>

#include "base/utf8.hpp"
#include "ecs/app/app.hpp"
#include "fenk_protocol/entity/events.hpp"
#include "quon_engine/features/auth/pin.hpp"
#include "quon_engine/features/form/form.hpp"
#include "quon_engine/features/signup/otp.hpp"
#include "quon_engine/features/wallet/recompute.hpp"
#include "wire/forms.hpp"

namespace quon_engine::features {

namespace st = ::fenk_protocol::entity::state;

namespace {

// Two fixed-string field images are equal when all their bytes (content
// and length word) are.
bool same_image(std::span<const std::uint8_t> x, std::span<const std::uint8_t> y) {
  // memcmp reads x.size() bytes from both sides, so the sizes are compared first; without that a
  // shorter y would be read past its end.
  return x.size() == y.size() && std::memcmp(x.data(), y.data(), x.size()) == 0;
}

std::uint8_t flag(bool b) { return b ? 1 : 0; }

// The length word of the image of a FixedString<N> field (0 for a field the
// record is too short to hold).
template <std::size_t N>
std::uint64_t length_word(std::span<const std::uint8_t> image) {
  // An image is N content bytes plus an 8-byte length word, so for N = 16 at least 24 bytes must
  // be there before the length is read.
  return image.size() >= N + 8 ? fenk_protocol::entity::primitives::string::FixedString<N>::stored_length_at(image.data())
                               : 0;
}

}  // namespace

// Both flags stay 0 until both fields hold something, so a half-filled form reports no mismatch.
// Six characters against three already typed in the confirmation give mismatch 1; two equal
// entries of four characters give neither flag.
void auth::pin::recompute_setup_pin_view(st::view::auth::pin::SetupPinView& view) {
  const std::uint64_t pin_len = length_word<16>(view.pin_image());
  const std::uint64_t confirm_len = length_word<16>(view.confirm_image());
  std::uint8_t ready = 0, mismatch = 0;
  if (pin_len != 0 && confirm_len != 0) {
    if (!same_image(view.pin_image(), view.confirm_image())) {
      mismatch = 1;
    } else {
      // Equal images have equal length words, so testing the length of one field covers both.
      ready = flag(pin_len == 6);
    }
  }
  view.set_mismatch(mismatch);
  view.set_ready(ready);
}

// Completeness goes by length and the number by content, so the two can disagree: "12ab56" is
// complete but its number is 0.
void signup::otp::recompute_signup_view(st::view::signup::SignupView& view) {
  // This only asks for some text. The recompute_signup observer overwrites the flag with the
  // result of the address validation.
  view.set_email_ready(flag(!view.email().empty()));
  std::string_view code = view.otp_text();
  view.set_otp_complete(flag(length_word<8>(view.otp_text_image()) == 6));
  std::uint64_t value = 0;
  std::string_view digits = code;
  // One leading plus sign is skipped: "+12345" counts as six characters and gives 12345. A plus
  // sign alone leaves no digits and gives 0.
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  bool ok = !digits.empty();
  for (char c : digits) {
    if (c < '0' || c > '9') {
      ok = false;
      break;
    }
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
  }
  // 0 stands both for text that is not a number and for a real zero such as "000000", so
  // otp_number alone cannot tell them apart. A value beyond 32 bits also becomes 0 instead of
  // being cut down to its low bits.
  view.set_otp_number(ok && value <= 0xffffffffu ? static_cast<std::uint32_t>(value) : 0);
}

void wallet::recompute_send_view(st::view::wallet::WalletSendView& view) {
  const std::uint64_t amount = ::wire::parse_amount_text(view.amount_text());
  view.set_amount(amount);
  // A negative available balance never passes, whatever the amount.
  const std::int64_t available = view.available();
  // The sign test has to guard the cast, because -1 cast to unsigned is the largest 64-bit value
  // and would admit any amount. With 500 available, 1 to 500 pass, while 0 and 501 do not.
  const bool can = available >= 0 && amount >= 1 && amount <= static_cast<std::uint64_t>(available) &&
                   view.recipient_id() != 0;
  view.set_can_send(flag(can));
}

void wallet::recompute_receive_view(st::view::wallet::WalletReceiveView& view) {
  view.set_amount(::wire::parse_amount_text(view.amount_text()));
}

void wallet::recompute_topup_view(st::view::wallet::WalletTopUpView& view) {
  const std::uint64_t amount = ::wire::parse_amount_text(view.amount_text());
  view.set_amount(amount);
  // A choice of 0 counts as nothing chosen.
  view.set_can_continue(flag(amount != 0 && view.choice() != 0));
}

namespace form {

namespace role = st::view::server::role;

// Only the fields of the current section are compared with their saved copies: name and display in
// section 0, permissions in section 1. Edited permissions therefore do not set the flag while
// section 0 is current, and any other section reports no change.
void recompute_role_update_form(role::ServerRoleUpdateFormState& f) {
  bool changed = false;
  switch (f.section()) {
    case 0: changed = !same_image(f.name_image(), f.saved_name_image()) || f.display() != f.saved_display(); break;
    case 1: changed = f.permissions() != f.saved_permissions(); break;
    default: changed = false;
  }
  f.set_changed(flag(changed));
}

void recompute_channel_message_form(st::view::server::message::ServerChannelMessageFormState& f) {
  // The trimmed text is used for the test only; the form keeps its text as typed. A message of
  // white space alone cannot be sent.
  const bool text = !base::utf8::trim_white_space(f.text()).empty();
  f.set_can_send(flag(text && f.server_id() != 0 && f.channel_id() != 0));
}

// The name, permissions and display are written twice, as the editable value and as the saved
// value that recompute_role_update_form compares against. A field added to that comparison needs
// both copies filled here.
void fill_role_update_form(role::ServerRoleUpdateFormState& f, const fenk_protocol::entity::primitives::RecordView& r) {
  const auto stored = fenk_protocol::entity::server::role::ServerRole::wrap(r);
  // Texts are copied as stored, length words included.
  const auto name = stored.name_image();
  f.set_role_id(stored.role_id());
  f.set_server_id(stored.server_id());
  f.set_name_image(name);
  f.set_detail_image(stored.detail_image());
  f.set_permissions(stored.permissions());
  f.set_display(stored.display());
  f.set_revision(stored.revision());
  const std::array<std::uint8_t, 72> zero{};
  f.set_update_text_image(zero);
  f.set_saved_name_image(name);
  f.set_saved_permissions(stored.permissions());
  f.set_saved_display(stored.display());
  f.set_aux_text_image(zero);
  f.set_section(0);
  f.set_pending(0);
  // The edited and saved values were just set from the same record, so a recompute would give 0 as
  // well.
  f.set_changed(0);
  f.set_loaded(1);
}

// Observers: skip other tags before taking write access, so a foreign tag
// marks nothing changed.
void recompute_setup_pin(ecs::On<FormInputChanged> ev,
                         ecs::Single<ecs::Mut<st::view::auth::pin::SetupPinView>, ecs::With<AppShell>> view) {
  if (ev->form_tag != st::view::auth::pin::SetupPinView::TAG) return;
  auth::pin::recompute_setup_pin_view(*view.get());
}

void recompute_signup(ecs::On<FormInputChanged> ev,
                      ecs::Single<ecs::Mut<st::view::signup::SignupView>, ecs::Mut<st::app::signup::SignupState>,
                                  ecs::With<AppShell>>
                          records) {
  if (ev->form_tag != st::view::signup::SignupView::TAG) return;
  auto& [view_mut, state_mut] = records.get();
  auto& view = *view_mut;
  signup::otp::recompute_signup_view(view);
  // This must follow recompute_signup_view, which sets the same flag from mere presence of text
  // and would undo the stricter answer.
  view.set_email_ready(flag(::wire::validate_email_address(view.email()).ok()));
  // New input takes back status 5 together with its error code; any other status is left as it is.
  if (state_mut.get().status() == 5) {
    state_mut->set_status(0);
    state_mut->set_error_code(0);
  }
}

void recompute_role_update(ecs::On<FormInputChanged> ev,
                           ecs::Single<ecs::Mut<role::ServerRoleUpdateFormState>, ecs::With<AppShell>> form) {
  if (ev->form_tag != role::ServerRoleUpdateFormState::TAG) return;
  recompute_role_update_form(*form.get());
}

void recompute_channel_message(
    ecs::On<FormInputChanged> ev,
    ecs::Single<ecs::Mut<st::view::server::message::ServerChannelMessageFormState>, ecs::With<AppShell>> form) {
  if (ev->form_tag != st::view::server::message::ServerChannelMessageFormState::TAG) return;
  recompute_channel_message_form(*form.get());
}

// Besides the derived fields, this keeps the amount error of the send state in step with the text:
// unreadable text raises it, and readable or empty text takes it back.
void recompute_wallet_send(ecs::On<FormInputChanged> ev,
                           ecs::Single<ecs::Mut<st::view::wallet::WalletSendView>, ecs::With<AppShell>> view,
                           ecs::Query<ecs::Mut<st::app::wallet::WalletSendState>, ecs::With<AppShell>> states) {
  if (ev->form_tag != st::view::wallet::WalletSendView::TAG) return;
  wallet::recompute_send_view(*view.get());
  constexpr std::uint8_t SUBMITTING = 1;
  constexpr std::uint8_t FAILED = 3;
  const std::uint16_t invalid = fenk_protocol::ServiceErrorCode::EnergyInvalidAmount;
  const std::string_view text = view.get().get().amount_text();
  // An empty field is not a refusal, so clearing the text also clears the error.
  const bool refused = !text.empty() && !::wire::read_amount(text);
  for (auto state : states) {
    const auto& now = state.get();
    // The state of a send in progress is not touched, whatever is typed meanwhile.
    if (now.status() == SUBMITTING) continue;
    // Written only when something differs, so repeated bad input does not write the same state
    // again. A failure with another code is replaced by this one.
    if (refused && (now.status() != FAILED || now.error_code() != invalid)) {
      state->set_status(FAILED);
      state->set_error_code(invalid);
    } else if (!refused && now.status() == FAILED && now.error_code() == invalid) {
      // Only the invalid-amount failure is withdrawn here. A failure with any other code survives
      // edits that leave the amount readable.
      state->set_status(0);
      state->set_error_code(0);
    }
  }
}

void recompute_wallet_receive(ecs::On<FormInputChanged> ev,
                              ecs::Single<ecs::Mut<st::view::wallet::WalletReceiveView>, ecs::With<AppShell>> view) {
  if (ev->form_tag != st::view::wallet::WalletReceiveView::TAG) return;
  wallet::recompute_receive_view(*view.get());
}

void recompute_wallet_topup(ecs::On<FormInputChanged> ev,
                            ecs::Single<ecs::Mut<st::view::wallet::WalletTopUpView>, ecs::With<AppShell>> view) {
  if (ev->form_tag != st::view::wallet::WalletTopUpView::TAG) return;
  wallet::recompute_topup_view(*view.get());
}

// One FormInputChanged event reaches all of these observers, and the tag check in each picks the
// form concerned. A new form needs its own observer here for its derived fields to follow input.
void FormPlugin::build(ecs::App& app) {
  app.add_observer<&recompute_setup_pin>();
  app.add_observer<&recompute_signup>();
  app.add_observer<&recompute_role_update>();
  app.add_observer<&recompute_channel_message>();
  app.add_observer<&recompute_wallet_send>();
  app.add_observer<&recompute_wallet_receive>();
  app.add_observer<&recompute_wallet_topup>();
}

}  // namespace form

}  // namespace quon_engine::features

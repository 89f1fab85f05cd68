// The derived fields of the engine's forms.
#include <cstring>

#include "base/utf8.hpp"
#include "quon_engine/features/auth/pin.hpp"
#include "quon_engine/features/form/form.hpp"
#include "quon_engine/features/signup/otp.hpp"
#include "quon_engine/features/wallet/recompute.hpp"
#include "wire/forms.hpp"

namespace quon_engine::features {

namespace st = ::fenk_protocol::entity::state;

namespace {

// Two FixedString<N> fields are equal when all N bytes and both lengths are.
template <class R>
bool same_field(const R& r, std::size_t a, std::size_t b, std::size_t n) {
  auto x = r.raw(a, n + 8);
  auto y = r.raw(b, n + 8);
  return x.size() == y.size() && std::memcmp(x.data(), y.data(), x.size()) == 0;
}

std::uint8_t flag(bool b) { return b ? 1 : 0; }

}  // namespace

void auth::pin::recompute_setup_pin_view(st::view::auth::pin::SetupPinView& view) {
  constexpr std::size_t PIN = 6, CONFIRM = 30, READY = 54, MISMATCH = 55;
  const std::uint64_t pin_len = view.u64(PIN + 16);
  const std::uint64_t confirm_len = view.u64(CONFIRM + 16);
  std::uint8_t ready = 0, mismatch = 0;
  if (pin_len != 0 && confirm_len != 0) {
    if (!same_field(view, PIN, CONFIRM, 16)) {
      mismatch = 1;
    } else {
      ready = flag(pin_len == 6);
    }
  }
  view.set<std::uint8_t>(MISMATCH, mismatch);
  view.set<std::uint8_t>(READY, ready);
}

void signup::otp::recompute_signup_view(st::view::signup::SignupView& view) {
  constexpr std::size_t EMAIL = 99, EMAIL_VALID = 363, CODE = 82, CODE_VALUE = 78, CODE_COMPLETE = 98;
  view.set<std::uint8_t>(EMAIL_VALID, flag(!view.str<256>(EMAIL).empty()));
  std::string_view code = view.str<8>(CODE);
  view.set<std::uint8_t>(CODE_COMPLETE, flag(view.u64(CODE + 8) == 6));
  std::uint64_t value = 0;
  std::string_view digits = code;
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  bool ok = !digits.empty();
  for (char c : digits) {
    if (c < '0' || c > '9') {
      ok = false;
      break;
    }
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
  }
  view.set<std::uint32_t>(CODE_VALUE, ok && value <= 0xffffffffu ? static_cast<std::uint32_t>(value) : 0);
}

void wallet::recompute_send_view(st::view::wallet::WalletSendView& view) {
  const std::uint64_t amount = ::wire::parse_amount_text(view.amount_text());
  view.set_amount(amount);
  const auto available = static_cast<std::int64_t>(view.available());
  const bool can = available >= 0 && amount >= 1 && amount <= static_cast<std::uint64_t>(available) &&
                   view.recipient() != 0;
  view.set_can_send(flag(can));
}

void wallet::recompute_receive_view(st::view::wallet::WalletReceiveView& view) {
  view.set<std::uint64_t>(46, ::wire::parse_amount_text(view.str<32>(6)));
}

void wallet::recompute_topup_view(st::view::wallet::WalletTopUpView& view) {
  constexpr std::size_t AMOUNT_TEXT = 7, AMOUNT = 47, CHOICE = 55, CAN_CONTINUE = 57;
  const std::uint64_t amount = ::wire::parse_amount_text(view.str<32>(AMOUNT_TEXT));
  view.set<std::uint64_t>(AMOUNT, amount);
  view.set<std::uint8_t>(CAN_CONTINUE, flag(amount != 0 && view.u8(CHOICE) != 0));
}

namespace form {

namespace role = st::view::server::role;
constexpr std::size_t R_SERVER = 6, R_ROLE = 14, R_NAME = 22, R_DETAIL = 94, R_PERMISSIONS = 230,
                      R_DISPLAY = 238, R_SECTION = 246, R_AUX = 247, R_SAVED_NAME = 319, R_SAVED_PERMISSIONS = 391,
                      R_SAVED_DISPLAY = 399, R_LOADED = 407, R_PENDING = 408, R_CHANGED = 409, R_REVISION = 410,
                      R_UPDATE_TEXT = 418;

void recompute_role_update_form(role::ServerRoleUpdateFormState& f) {
  bool changed = false;
  switch (f.u8(R_SECTION)) {
    case 0:
      changed = !same_field(f, R_NAME, R_SAVED_NAME, 64) || f.u64(R_DISPLAY) != f.u64(R_SAVED_DISPLAY);
      break;
    case 1: changed = f.u64(R_PERMISSIONS) != f.u64(R_SAVED_PERMISSIONS); break;
    default: changed = false;
  }
  f.set<std::uint8_t>(R_CHANGED, flag(changed));
}

void recompute_channel_message_form(st::view::server::message::ServerChannelMessageFormState& f) {
  const bool text = !base::utf8::trim_white_space(f.str<512>(38)).empty();
  f.set<std::uint8_t>(558, flag(text && f.u64(6) != 0 && f.u64(14) != 0));
}

void fill_role_update_form(role::ServerRoleUpdateFormState& f, const fenk_protocol::entity::primitives::RecordView& r) {
  const auto name = r.raw(22, 64 + 8);
  f.set<std::uint64_t>(R_ROLE, r.u64(6));
  f.set<std::uint64_t>(R_SERVER, r.u64(14));
  f.set_raw(R_NAME, name);
  f.set_raw(R_DETAIL, r.raw(94, 128 + 8));
  f.set<std::uint64_t>(R_PERMISSIONS, r.u64(262));
  f.set<std::uint64_t>(R_DISPLAY, r.u64(246));
  f.set<std::uint64_t>(R_REVISION, r.u64(238));
  const std::array<std::uint8_t, 72> zero{};
  f.set_raw(R_UPDATE_TEXT, zero);
  f.set_raw(R_SAVED_NAME, name);
  f.set<std::uint64_t>(R_SAVED_PERMISSIONS, r.u64(262));
  f.set<std::uint64_t>(R_SAVED_DISPLAY, r.u64(246));
  f.set_raw(R_AUX, zero);
  f.set<std::uint8_t>(R_SECTION, 0);
  f.set<std::uint8_t>(R_PENDING, 0);
  f.set<std::uint8_t>(R_CHANGED, 0);
  f.set<std::uint8_t>(R_LOADED, 1);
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
  view.set<std::uint8_t>(363, flag(::wire::validate_email_address(view.str<256>(99)).ok()));
  if (state_mut.get().u8(6) == 5) {
    state_mut->set<std::uint8_t>(6, 0);
    state_mut->set<std::uint16_t>(24, 0);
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

void recompute_wallet_send(ecs::On<FormInputChanged> ev,
                           ecs::Single<ecs::Mut<st::view::wallet::WalletSendView>, ecs::With<AppShell>> view) {
  if (ev->form_tag != st::view::wallet::WalletSendView::TAG) return;
  wallet::recompute_send_view(*view.get());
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

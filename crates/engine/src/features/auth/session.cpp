/*
 * Signs a new device in through a QR code shown to an already signed-in one. The login intent
 * creates device seeds and sends their public keys, the create response supplies the session id,
 * and the approval event brings the sealed account-encryption seed, which is opened with the
 * device's KEM seed. PendingQrSession on the shell entity holds the seeds between these steps, and
 * the QrLoginState status decides which event is accepted next. After approval the keys go into
 * the signup state and the PIN setup in pin.cpp takes over. qr_text and parse_qr_text are inverse
 * codecs for the code's text.
 */
#include "quon_engine/features/auth/session.hpp"

#include <charconv>

#include "base/log.hpp"
#include "client_transport/outbound.hpp"
#include "ecs/app/app.hpp"
#include "ecs/ecs.hpp"
#include "fenk_protocol/entity/account/session.hpp"
#include "fenk_protocol/entity/events.hpp"
#include "fenk_protocol/entity/state.hpp"
#include "quon_engine/features/auth/account.hpp"
#include "quon_engine/features/auth/biometric.hpp"
#include "quon_engine/features/auth/pin.hpp"
#include "quon_engine/features/auth/unlock.hpp"
#include "quon_engine/features/common/account.hpp"
#include "quon_engine/features/common/event.hpp"
#include "quon_engine/features/common/shell.hpp"
#include "quon_engine/features/nav/nav.hpp"
#include "quon_engine/features/signup/signup.hpp"
#include "quon_engine/resources/crypto/crypto_service.hpp"
#include "quon_engine/resources/device.hpp"
#include "quon_engine/resources/queue.hpp"
#include "quon_engine/resources/random.hpp"

namespace quon_engine::features::auth::session {

namespace {

QUON_LOG_TARGET("quon_engine::features::auth::session")

namespace fp = ::fenk_protocol::entity;
namespace st = fp::state;
using create::PendingQrSession;
using fenk_protocol::ServiceErrorCode;
using nav::NavScreen;
using vorla_framework::crypto::Wiped;
using NavState = st::app::nav::NavState;
using QrLoginState = st::app::qr::QrLoginState;
using Shell = ecs::With<common::shell::AppShell>;
using SessionCreate = fp::events::account::session::create::AccountSessionCreateRequest;
using Approved = fp::events::account::session::approved::AccountSessionApproved;
using AccountSessionState = fp::account::session::AccountSessionState;

constexpr std::string_view QR_PREFIX = "quon-signin:1:";
constexpr char BASE64URL[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

QrStatus status_of(const QrLoginState& q) { return static_cast<QrStatus>(q.status()); }

// Failed is not among the states that block handle_session_qr_login, so the user can start again
// from here.
void fail_qr_login(QrLoginState& qr, ServiceErrorCode code) {
  log().warn("qr login failed: error_code={}", code.name());
  qr.set_status(static_cast<std::uint8_t>(QrStatus::Failed));
  qr.set_error_code(code.to_u16());
}

void handle_session_qr_login(ecs::On<common::event::QrLoginIntent>,
                             ecs::Single<ecs::Entity, ecs::Mut<QrLoginState>, const NavState&, Shell> shell,
                             client_transport::Outbound out, ecs::Res<resources::crypto::CryptoService> crypto,
                             ecs::ResMut<resources::random::RandomService> random,
                             ecs::Res<resources::device::DeviceInfoService> device, ecs::Commands commands) {
  auto& [entity, qr, nav_state] = shell.get();
  if (nav::screen_of(nav_state) != NavScreen::NewUser) return;
  const QrStatus s = status_of(qr.get());
  // One attempt at a time: a second intent would replace the seeds, and the reply or approval for
  // the first public key could no longer be used.
  if (s == QrStatus::Requested || s == QrStatus::AwaitingApproval || s == QrStatus::Recovering) return;
  PendingQrSession pending;
  // The seeds stay on the device; the request below carries only the public keys derived from
  // them.
  random->fill_bytes(pending.signing_seed.span());
  random->fill_bytes(pending.kem_seed.span());
  const auto signing_public = crypto->ed25519_public_key(pending.signing_seed.array());
  pending.kem_public = crypto->mlkem_public_key(pending.kem_seed.array());
  const std::string device_name = device->device_name();
  const std::string platform_name = device->platform_name();
  // The id is assigned during send, so the request is built inside the callback. The returned id
  // is kept to recognise the reply.
  pending.request_id = out.send([&](std::uint64_t id) {
    return SessionCreate::new_(id, 0, 0, signing_public, pending.kem_public, device_name, platform_name);
  });
  commands.entity(entity).insert(std::move(pending));
  qr->set_status(static_cast<std::uint8_t>(QrStatus::Requested));
}

void handle_session_create_response(ecs::On<SessionCreate> reply,
                                    ecs::Single<ecs::Entity, ecs::Opt<const PendingQrSession&>, ecs::Mut<QrLoginState>, Shell> shell,
                                    ecs::Commands commands) {
  auto& [entity, pending, qr] = shell.get();
  // The request id ties the reply to the current attempt, so a late answer to an earlier one is
  // ignored.
  if (!pending || status_of(qr.get()) != QrStatus::Requested || reply->view().request_id() != pending->request_id) return;
  const std::uint16_t raw = reply->view().raw_error_code();
  if (raw != 0) {
    const ServiceErrorCode code = ServiceErrorCode::from_u16(raw);
    // A raw code can be nonzero and still map to 0. It is replaced by UnknownError so that a
    // failure is not stored with error code 0.
    fail_qr_login(*qr, code.to_u16() == 0 ? ServiceErrorCode(ServiceErrorCode::UnknownError) : code);
    commands.entity(entity).remove<PendingQrSession>();
    return;
  }
  qr->set_session_id(reply->session_id());
  qr->set_status(static_cast<std::uint8_t>(QrStatus::AwaitingApproval));
}

// Recovers the account seed in two steps: decapsulation with the stored KEM seed gives a shared
// secret, and that secret opens the sealed 64-byte seed. Nothing is written to the signup state
// until the opening has succeeded.
void handle_session_approved(ecs::On<Approved> approval,
                             ecs::Single<ecs::Entity, ecs::Opt<const PendingQrSession&>, ecs::Mut<QrLoginState>,
                                         ecs::Mut<st::app::signup::SignupState>, ecs::Mut<NavState>, Shell>
                                 shell,
                             ecs::Res<resources::crypto::CryptoService> crypto,
                             ecs::ResMut<resources::queue::EventQueue> queue, ecs::Commands commands) {
  auto& [entity, pending, qr, signup_state, nav_state] = shell.get();
  if (status_of(qr.get()) != QrStatus::AwaitingApproval) return;
  if (!pending) return fail_qr_login(*qr, ServiceErrorCode(ServiceErrorCode::UnknownError));
  const auto& a = approval.event();
  // The size is tested before the ciphertext and the sealed seed are copied out. An approval for
  // another session is ignored without failing the running login.
  if (nav::screen_of(nav_state.get()) != NavScreen::NewUser || a.size() < 1202 ||
      a.session_id() != qr.get().session_id()) {
    return;
  }
  qr->set_status(static_cast<std::uint8_t>(QrStatus::Recovering));
  resources::crypto::MlKem768Ciphertext ciphertext;
  const auto ciphertext_image = a.ciphertext_image();
  std::copy_n(ciphertext_image.begin(), ciphertext.size(), ciphertext.begin());
  const Wiped<32> secret(crypto->mlkem_decapsulate(pending->kem_seed.array(), ciphertext));
  resources::crypto::Sealed64 sealed;
  const auto sealed_image = a.sealed_seed_image();
  std::copy_n(sealed_image.begin(), sealed.size(), sealed.begin());
  std::optional<resources::crypto::Value64> opened = crypto->open_sealed_64(secret.array(), sealed);
  if (!opened) return fail_qr_login(*qr, ServiceErrorCode(ServiceErrorCode::UnknownError));
  // The opened value sits in a plain optional that does not wipe itself, so it is copied into a
  // Wiped holder and the original is erased by hand.
  const Wiped<64> seed(*opened);
  vorla_framework::crypto::wipe_bytes(opened->data(), opened->size());
  log().debug("qr login recovered account-encryption seed ({} bytes)", seed.size());

  const std::uint64_t account_id = a.account_id();
  const std::uint64_t session_id = a.session_id();
  signup_state->set_account_id(account_id);
  signup_state->set_session_id(session_id);
  // This path recovers no identity seed, so the slot is overwritten and nothing from an earlier
  // signup stays in it. build_keysets looks at this slot to decide whether to make an account
  // keyset.
  signup_state->set_identity_seed(Wiped<32>().span());
  signup_state->set_device_signing_seed(pending->signing_seed.span());
  signup_state->set_device_kem_seed(pending->kem_seed.span());
  signup_state->set_account_encryption_seed(seed.span());
  qr->set_account_id(account_id);
  qr->set_session_id(session_id);
  qr->set_status(static_cast<std::uint8_t>(QrStatus::SignedIn));
  // Carries the same two ids as the signup state. handle_setup_pin refuses a submit unless a
  // session with both of them exists.
  commands.trigger(AccountSessionState::new_(account_id, session_id));
  // Removal follows the copying of both device seeds, since the marker was their only holder.
  commands.entity(entity).remove<PendingQrSession>();
  nav::navigate(NavScreen::SetupPin, false, *nav_state, *queue);
  nav::enter_screen(NavScreen::SetupPin, commands);
}

int base64url_value(char c) {
  // The bound of 64 leaves out the array's terminating zero, so a zero character gives -1, as do
  // '+', '/' and '='.
  for (int i = 0; i < 64; ++i) {
    if (BASE64URL[i] == c) return i;
  }
  return -1;
}

}  // namespace

std::string qr_text(std::uint64_t session_id, const vorla_framework::crypto::MlKem768EncapsulationKey& kem_public) {
  std::string out(QR_PREFIX);
  out += std::to_string(session_id);
  out += ':';
  std::uint32_t acc = 0;
  int bits = 0;
  // Bytes enter acc at the low end and leave in groups of six from the top. Old bits shifted out
  // of the 32-bit word do no harm, because at most 12 are still needed.
  for (std::uint8_t b : kem_public) {
    acc = (acc << 8) | b;
    bits += 8;
    while (bits >= 6) {
      bits -= 6;
      out += BASE64URL[(acc >> bits) & 63];
    }
  }
  // 1184 bytes are 9472 bits, which leaves 4 after 1578 characters. They are shifted up and filled
  // with zeros: 1011 becomes 101100, which is 44 and gives 's'.
  if (bits > 0) out += BASE64URL[(acc << (6 - bits)) & 63];
  return out;
}

std::optional<QrContent> parse_qr_text(std::string_view text) {
  if (text.substr(0, QR_PREFIX.size()) != QR_PREFIX) return std::nullopt;
  text.remove_prefix(QR_PREFIX.size());
  const auto colon = text.find(':');
  if (colon == std::string_view::npos || colon == 0) return std::nullopt;
  QrContent content;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + colon, content.session_id);
  // The number must fill the whole space before the colon, so "12a" is refused, as are an
  // overflowing value and 0.
  if (ec != std::errc{} || end != text.data() + colon || content.session_id == 0) return std::nullopt;
  const std::string_view key = text.substr(colon + 1);
  // 1184 bytes are 1579 characters without padding (the last holds 4 bits).
  if (key.size() != (content.kem_public.size() * 8 + 5) / 6) return std::nullopt;
  std::uint32_t acc = 0;
  int bits = 0;
  std::size_t at = 0;
  for (char c : key) {
    const int v = base64url_value(c);
    if (v < 0) return std::nullopt;
    acc = (acc << 6) | static_cast<std::uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      content.kem_public[at++] = static_cast<std::uint8_t>(acc >> bits);
    }
  }
  // Two bits are left after the last byte. Requiring zeros gives each key a single accepted
  // spelling; otherwise four different last characters would decode to the same key.
  if ((acc & ((1u << bits) - 1)) != 0) return std::nullopt;  // padding bits must be zero
  return content;
}

void AuthPlugin::build(ecs::App& app) {
  // Approval ends by entering the SetupPin screen, so the PIN plugin has to be registered along
  // with the session observers.
  app.add_plugins(pin::SetupPinPlugin{});
  app.add_plugins(unlock::UnlockPlugin{});
  app.add_plugins(biometric::BiometricPlugin{});
  app.add_observer<&account::handle_account_record>();
  app.add_observer<&account::resolve_account_record>();
  app.add_observer<&handle_session_qr_login>();
  app.add_observer<&handle_session_create_response>();
  app.add_observer<&handle_session_approved>();
}

}  // namespace quon_engine::features::auth::session

/*
 * Drives signup by email, from the platform invite through the emailed code to the created
 * account. User intents move SignupState and the invite gate forward and send requests; the
 * answers come back as observers and count only if their request id and the current status still
 * fit. The code screen opens once a code request succeeds, and SetupPin once the account exists.
 * Two systems run beside this: one probes whether an invite is needed, the other counts down until
 * a code may be requested again. Key seeds are made for each creation attempt and wiped when the
 * server refuses it.
 */
#include "quon_engine/features/signup/signup.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "base/check.hpp"
#include "base/log.hpp"
#include "base/utf8.hpp"
#include "client_transport/catalogue.hpp"
#include "ecs/app/app.hpp"
#include "ecs/std_plugins/time.hpp"
#include "event_loop_bridge/config.hpp"
#include "fenk_protocol/entity/account/session.hpp"
#include "fenk_protocol/entity/primitives/snowflake.hpp"
#include "quon_engine/features/common/shell.hpp"
#include "quon_engine/features/nav/nav.hpp"
#include "quon_engine/features/signup/otp.hpp"
#include "quon_engine/resources/queue.hpp"
#include "vorla_framework/crypto/wiped.hpp"
#include "wire/forms.hpp"

namespace quon_engine::features::signup {

namespace {

QUON_LOG_TARGET("quon_engine::features::signup")

namespace ev = common::event;
namespace fp = ::fenk_protocol::entity;
using fenk_protocol::ServiceErrorCode;
using invite::InviteGate;
using invite::InviteReason;
using invite::SignupPlatformInvite;
using nav::NavScreen;
using policy::SignupOtpPolicy;
using vorla_framework::crypto::Wiped;
using NavState = st::app::nav::NavState;
using Shell = ecs::With<common::shell::AppShell>;
using Queue = ecs::ResMut<resources::queue::EventQueue>;
using OtpRequest = fp::events::anonymous::email::create::AnonymousEmailOtpCreateRequest;
using InviteCheck = fp::events::anonymous::platform_invite::check::AnonymousPlatformInviteCheckRequest;
using CreateRequest = fp::events::account::create::AccountCreateRequest;
using AccountSessionState = fp::account::session::AccountSessionState;

SignupStatus status_of(const SignupState& s) { return static_cast<SignupStatus>(s.status()); }
void set_status(SignupState& s, SignupStatus v) { s.set_status(static_cast<std::uint8_t>(v)); }
NavScreen screen(const NavState& n) { return nav::screen_of(n); }
// Answers may arrive after the user has left signup, so the response handlers for the code and the
// invite use this to ignore them.
bool on_signup_screen(const NavState& n) {
  return screen(n) == NavScreen::EnterEmail || screen(n) == NavScreen::EnterOtp;
}

// The answer's error code as the flow keeps it: the table's value, or
// UnknownError for a non-zero value outside the table (so that it is never
// mistaken for success).
ServiceErrorCode answer_code(std::uint16_t raw) {
  if (raw == 0) return ServiceErrorCode(ServiceErrorCode::None);
  const ServiceErrorCode code = ServiceErrorCode::from_u16(raw);
  return code.to_u16() == 0 ? ServiceErrorCode(ServiceErrorCode::UnknownError) : code;
}

void reset_gate(SignupPlatformInvite& gate) { gate = SignupPlatformInvite{}; }

// Refusals that block another creation attempt until the error is cleared. For 600 and 603,
// editing the code is enough; 601 and 605 stay until a new code is requested.
bool is_otp_refusal(std::uint16_t code) { return code == 600 || code == 601 || code == 603 || code == 605; }

// The invite gate's reason for a refused creation, when the code is an
// invite refusal.
std::optional<InviteReason> invite_refusal(std::uint16_t code) {
  switch (code) {
    case 2900:
    case 2901: return InviteReason::Invalid;
    case 2902: return InviteReason::Expired;
    case 2903: return InviteReason::AlreadyUsed;
    case 3403: return InviteReason::Revoked;
    case 3204: return InviteReason::Unavailable;
    // With no invite reason, the caller keeps the user on the code screen instead of sending them
    // back to the invite field.
    default: return std::nullopt;
  }
}

// The text trimmed of ASCII white space at both ends.
std::string_view trim(std::string_view t) {
  // Comparing against fixed ASCII characters avoids any influence of the locale, and no byte of a
  // multi-byte UTF-8 character can match, so trimming never cuts one apart.
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  while (!t.empty() && blank(t.front())) t.remove_prefix(1);
  while (!t.empty() && blank(t.back())) t.remove_suffix(1);
  return t;
}

void send_invite_check(client_transport::Outbound& out, SignupPlatformInvite& gate,
                       const std::array<std::uint8_t, 16>& code) {
  // Only the latest id is kept. Once a second check is sent, the answer to the first no longer
  // matches and is dropped.
  gate.check_request_id = out.send([&](std::uint64_t id) { return InviteCheck::new_(id, code); });
}

// Whole seconds left, rounded up and limited to 0..255. With a duration of 30 and 28.4 elapsed,
// 1.6 is left and the result is 2, so a running timer never reads 0.
std::uint32_t remaining_secs(const SignupOtpPolicy::Timer& t) {
  const double left = std::max(0.0, t.duration_secs - t.elapsed_secs);
  return static_cast<std::uint32_t>(std::min(255.0, std::ceil(left)));
}

// The submit on the email screen. Depending on the invite gate it requests the code at once, first
// has the invite checked, or does nothing because a check or probe is still under way.
void handle_signup(ecs::On<ev::SignupIntent>,
                   ecs::Single<ecs::Mut<SignupView>, ecs::Mut<SignupState>, ecs::Mut<SignupOtpPolicy>,
                               ecs::Mut<SignupPlatformInvite>, const NavState&, Shell>
                       shell,
                   client_transport::Outbound out) {
  auto& [view, state, policy, gate, nav_state] = shell.get();
  if (screen(nav_state) != NavScreen::EnterEmail) return;
  const SignupStatus s = status_of(state.get());
  // A request is already in flight; another submit would replace the id its answer is matched
  // against.
  if (s == SignupStatus::OtpRequested || s == SignupStatus::Creating) return;
  // The address is checked before the gate, so a malformed one costs no invite check.
  if (!wire::validate_email_address(view.get().email())) {
    return fail_signup(*state, ServiceErrorCode(ServiceErrorCode::EmailAddressInvalid));
  }
  switch (gate.get().gate) {
    case InviteGate::NotRequired:
    case InviteGate::Accepted: request_signup_otp(out, *view, *state, *policy); break;
    case InviteGate::CodeNeeded: {
      // Decoding is local. Text that can't be decoded is marked Invalid without a request, and the
      // gate stays at CodeNeeded so the user can correct it.
      auto decoded = fp::primitives::snowflake::code_from_base32(gate.get().code_text);
      if (!decoded) {
        gate->reason = InviteReason::Invalid;
        break;
      }
      gate->code = *decoded;
      // Checking does two jobs: further submits fall into the default case, and the response
      // handler learns that a submit is waiting for the result.
      gate->gate = InviteGate::Checking;
      gate->reason = InviteReason::None;
      send_invite_check(out, *gate, gate.get().code);
      break;
    }
    default: break;  // Unprobed, Probing, Checking
  }
}

void handle_anonymous_email_otp_create_response(
    ecs::On<OtpRequest> reply,
    ecs::Single<ecs::Mut<SignupState>, ecs::Mut<NavState>, Shell> shell, Queue queue, ecs::Commands commands) {
  auto& [state, nav_state] = shell.get();
  // The three guards drop an answer that comes after signup was left, when no code request is
  // pending, or that belongs to an earlier request.
  if (!on_signup_screen(nav_state.get())) return;
  if (status_of(state.get()) != SignupStatus::OtpRequested) return;
  if (reply->view().request_id() != state.get().pending_request_id()) return;
  const std::uint16_t raw = reply->view().raw_error_code();
  if (raw == 0) {
    state->set_otp_reply_flag(reply->flag() != 0 ? 1 : 0);
    set_status(*state, SignupStatus::OtpSent);
    // The first code leads on to the code screen. After a resend the user is already there, and
    // navigating again would only repeat the notices.
    if (screen(nav_state.get()) == NavScreen::EnterEmail) {
      nav::navigate(NavScreen::EnterOtp, false, *nav_state, *queue);
      nav::enter_screen(NavScreen::EnterOtp, commands);
    }
  } else if (screen(nav_state.get()) == NavScreen::EnterOtp) {
    state->set_error_code(ServiceErrorCode::from_u16(raw).to_u16());
    // A failed resend returns to OtpSent rather than Failed, because both resend and create accept
    // only that status.
    set_status(*state, SignupStatus::OtpSent);
  } else {
    fail_signup(*state, answer_code(raw));
  }
}

// Serves two kinds of request: the silent probe made when the email screen opens, and the check of
// a code the user submitted. Only the second continues with the code request, since only there has
// the user asked to go on.
void handle_anonymous_platform_invite_check_response(
    ecs::On<InviteCheck> reply,
    ecs::Single<ecs::Mut<SignupPlatformInvite>, ecs::Mut<SignupView>, ecs::Mut<SignupState>, ecs::Mut<SignupOtpPolicy>,
                const NavState&, Shell>
        shell,
    client_transport::Outbound out) {
  auto& [gate, view, state, policy, nav_state] = shell.get();
  if (reply->view().request_id() != gate.get().check_request_id || !on_signup_screen(nav_state)) return;
  const std::uint16_t raw = reply->view().raw_error_code();
  // Read before any branch below overwrites the gate.
  const bool was_checking = gate.get().gate == InviteGate::Checking;
  if (raw != 0) {
    gate->gate = InviteGate::CodeNeeded;
    gate->reason = InviteReason::Unavailable;
    set_status(*state, SignupStatus::Failed);
    state->set_error_code(ServiceErrorCode::from_u16(raw).to_u16());
    return;
  }
  const bool required = reply->required() != 0;
  const bool valid = reply->valid() != 0;
  if (!required) {
    gate->gate = InviteGate::NotRequired;
    gate->reason = InviteReason::None;
    gate->code = {};
    // The submit that started the check is completed here, so the user doesn't have to press
    // again.
    if (was_checking) request_signup_otp(out, *view, *state, *policy);
  } else if (was_checking && valid) {
    gate->gate = InviteGate::Accepted;
    gate->reason = InviteReason::None;
    request_signup_otp(out, *view, *state, *policy);
  } else if (was_checking) {
    gate->gate = InviteGate::CodeNeeded;
    gate->reason = InviteReason::Invalid;
  } else {
    // Reached by a probe that found an invite is required. It is also reached if the text was
    // edited during its check: the edit set the gate back to CodeNeeded, so approval of the old
    // text is not taken for the new one.
    gate->gate = InviteGate::CodeNeeded;
    gate->reason = InviteReason::None;
  }
}

void handle_signup_platform_invite_changed(ecs::On<ev::SignupPlatformInviteChanged> event,
                                           ecs::Single<ecs::Mut<SignupPlatformInvite>, ecs::Mut<SignupState>, Shell> shell) {
  auto& [gate, state] = shell.get();
  std::string text(trim(event->code));
  // Lower case and trimming give one form to compare: " AB12 " and "ab12" are the same text, and
  // typing the second after the first keeps an accepted gate.
  std::transform(text.begin(), text.end(), text.begin(),
                 [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
  if (text == gate.get().code_text) return;
  gate->code_text = std::move(text);
  gate->code = {};
  // Any real change withdraws an earlier acceptance, so the new text must pass its own check
  // before a code is requested.
  gate->gate = InviteGate::CodeNeeded;
  gate->reason = InviteReason::None;
  // Editing the invite is an answer to the failure, so the old error is cleared and the flow is
  // idle again.
  if (status_of(state.get()) == SignupStatus::Failed) {
    set_status(*state, SignupStatus::Idle);
    state->set_error_code(0);
  }
}

// Takes over the typed code while the code screen is waiting for it, and clears an error that a
// different code could resolve.
void handle_signup_otp_changed(ecs::On<ev::SignupOtpChanged> event,
                               ecs::Single<ecs::Mut<SignupView>, ecs::Mut<SignupState>, const NavState&, Shell> shell) {
  auto& [view, state, nav_state] = shell.get();
  if (screen(nav_state) != NavScreen::EnterOtp || status_of(state.get()) != SignupStatus::OtpSent) return;
  std::array<std::uint8_t, 16> image{};
  fp::primitives::string::FixedString<8>::from_parts(event->text, event->length).write_to(image.data());
  const auto stored = view.get().otp_text_image();
  // A repeat of the same text stops here, so it neither marks the view as changed nor clears the
  // error it was refused with.
  if (stored.size() == image.size() && std::memcmp(stored.data(), image.data(), image.size()) == 0) return;
  view->set_otp_text_image(image);
  otp::recompute_signup_view(*view);
  const std::uint16_t code = state.get().error_code();
  // 601 and 605 are kept because no other digits can lift them here; request_signup_otp resets
  // them along with the code.
  if (code != 0 && code != 601 && code != 605) state->set_error_code(0);
}

void handle_signup_resend(ecs::On<ev::SignupResendIntent>,
                          ecs::Single<ecs::Mut<SignupView>, ecs::Mut<SignupState>, ecs::Mut<SignupOtpPolicy>,
                                      const NavState&, Shell>
                              shell,
                          client_transport::Outbound out) {
  auto& [view, state, policy, nav_state] = shell.get();
  if (screen(nav_state) != NavScreen::EnterOtp || status_of(state.get()) != SignupStatus::OtpSent) return;
  const std::uint16_t code = state.get().error_code();
  // The running timer holds back a resend unless the current code was refused with 601 or 605.
  // Then a new code is the only way on, and waiting would leave the user stuck.
  if (code != 605 && code != 601 && policy.get().resend_timer.has_value()) return;
  request_signup_otp(out, *view, *state, *policy);
}

void handle_signup_create(ecs::On<ev::SignupCreateIntent>,
                          ecs::Single<const SignupView&, const SignupPlatformInvite&, ecs::Mut<SignupState>,
                                      ecs::Mut<SignupCreateRequest>, ecs::Mut<SignupSecrets>, const SignupOtpPolicy&,
                                      const NavState&, Shell>
                              shell,
                          client_transport::Outbound out, ecs::Res<resources::crypto::CryptoService> crypto,
                          ecs::ResMut<resources::random::RandomService> random,
                          ecs::Res<resources::device::DeviceInfoService> device) {
  auto& [view, gate, state, request, secrets, policy, nav_state] = shell.get();
  // A refused code must be edited or replaced first, so pressing create twice doesn't submit the
  // same code again.
  if (status_of(state.get()) != SignupStatus::OtpSent || is_otp_refusal(state.get().error_code())) return;
  // When no attempts are left only a new code helps, because request_signup_otp is what restores
  // the count while the user is on this screen.
  if (view.otp_complete() != 1 || policy.attempts_left == 0 || screen(nav_state) != NavScreen::EnterOtp) return;
  create_account_request(Ports{out, *crypto, *random, *device}, view, gate, *state, *request, *secrets);
}

// Ends a creation attempt. A refusal wipes the seeds and goes back to the step the user can
// correct; success clears the form, announces the session, asks for a first server and moves on to
// SetupPin.
void handle_account_create_response(
    ecs::On<CreateRequest> reply,
    ecs::Single<ecs::Mut<SignupState>, ecs::Mut<SignupView>, ecs::Mut<SignupPlatformInvite>, ecs::Mut<NavState>,
                const SignupCreateRequest&, ecs::Mut<SignupOtpPolicy>, ecs::Mut<SignupSecrets>, Shell>
        shell,
    ecs::Commands commands, Queue queue, client_transport::Outbound out) {
  auto& [state, view, gate, nav_state, request, policy, secrets] = shell.get();
  if (status_of(state.get()) != SignupStatus::Creating || reply->view().request_id() != request.request_id) return;
  const std::uint16_t raw = reply->view().raw_error_code();
  if (raw != 0) {
    // First: any write below copies a shared buffer, and the copy left
    // behind would keep the seeds.
    wipe_key_material(*state, *secrets);
    const ServiceErrorCode code = answer_code(raw);
    log().warn("account creation failed: error_code={}", code.name());
    state->set_error_code(code.to_u16());
    // An invite refusal can only be put right on the email screen, so the gate is reopened with
    // its reason and the user is taken back there. After any other refusal, OtpSent allows another
    // try with new keys.
    if (auto reason = invite_refusal(code.to_u16())) {
      gate->gate = InviteGate::CodeNeeded;
      gate->code = {};
      gate->reason = *reason;
      set_status(*state, SignupStatus::Failed);
      nav::navigate(NavScreen::EnterEmail, true, *nav_state, *queue);
    } else {
      set_status(*state, SignupStatus::OtpSent);
    }
    // Only 600 and 603 use up an attempt. The count stops at 0, where handle_signup_create no
    // longer sends anything.
    if ((code.to_u16() == 600 || code.to_u16() == 603) && policy.get().attempts_left > 0) --policy->attempts_left;
    return;
  }
  // Must be read before the view is reset below, which empties the display name.
  const std::string server_name = first_server_name(view.get().display_name());
  const std::uint64_t session_id = reply->session_id();
  const std::uint64_t account_id = reply->account_id();
  state->set_account_id(account_id);
  state->set_session_id(session_id);
  set_status(*state, SignupStatus::Created);
  *view = SignupView::default_();
  reset_gate(*gate);
  policy->resend_timer.reset();
  policy->attempts_left = SignupOtpPolicy::ATTEMPTS;
  commands.trigger(AccountSessionState::new_(account_id, session_id));
  // The session and account ids from the reply are passed along directly, so this request doesn't
  // depend on anyone having handled the session event.
  out.send([&](std::uint64_t id) {
    return client_transport::catalogue::server_create_default(id, client_transport::catalogue::SessionWords{session_id, account_id},
                                                   server_name);
  });
  nav::navigate(NavScreen::SetupPin, false, *nav_state, *queue);
  // SetupPin has entry work of its own, which navigate doesn't start.
  nav::enter_screen(NavScreen::SetupPin, commands);
}

// Advances the resend timer while the code screen is shown. Time spent on another screen is not
// counted, as the function returns before adding it.
void tick_signup_otp_policy(ecs::Single<ecs::Mut<SignupOtpPolicy>, const NavState&, Shell> shell,
                            ecs::Res<ecs::std_plugins::Time<>> time,
                            ecs::ResMut<event_loop_bridge::config::ReactiveUpdatePacer> pacer) {
  auto& [policy, nav_state] = shell.get();
  if (screen(nav_state) != NavScreen::EnterOtp || !policy.get().resend_timer) {
    // Withdraws the wake-up request once the countdown has ended or the screen was left, so that
    // it no longer wakes an idle app.
    if (pacer.get().contains<SignupOtpPacing>()) pacer->remove<SignupOtpPacing>();
    return;
  }
  // Without input nothing else need wake the loop, so one wake-up per second is requested to keep
  // the displayed seconds moving.
  pacer->set<SignupOtpPacing>(event_loop_bridge::config::WaitDuration::from_millis(1000));
  // Reads go through the bypass so that the policy is marked changed only
  // when the whole seconds left change.
  SignupOtpPolicy& p = policy.bypass_change_detection();
  // With 1.6 seconds left and steps of 0.5, the first step leaves 1.1, which still rounds up to 2,
  // so nothing is marked. The next leaves 0.6, which gives 1, and the change is reported.
  const std::uint32_t before = remaining_secs(*p.resend_timer);
  p.resend_timer->elapsed_secs += time->delta_secs_f64();
  // Stays 0 when the timer runs out in this step. As a running timer reads at least 1, the expiry
  // is always reported as a change.
  std::uint32_t after = 0;
  if (p.resend_timer->elapsed_secs >= p.resend_timer->duration_secs) {
    p.resend_timer.reset();
  } else {
    after = remaining_secs(*p.resend_timer);
  }
  if (after != before) policy.set_changed();
}

// The countdown has work while the code screen shows a running timer, and
// once more after that to drop its wake-ups; at any other time a run would
// change nothing.
bool otp_countdown_due(ecs::Single<const SignupOtpPolicy&, const NavState&, Shell> shell,
                       ecs::Res<event_loop_bridge::config::ReactiveUpdatePacer> pacer) {
  auto& [policy, nav_state] = shell.get();
  return (screen(nav_state) == NavScreen::EnterOtp && policy.resend_timer) || pacer->contains<SignupOtpPacing>();
}

// Probes once per visit to signup whether an invite is needed, and puts the gate back to its
// initial state when signup is left.
void poll_signup_platform_invite_gate(ecs::Single<ecs::Mut<SignupPlatformInvite>, const NavState&, Shell> shell,
                                      client_transport::Outbound out) {
  auto& [gate, nav_state] = shell.get();
  if (on_signup_screen(nav_state)) {
    // Tested first so that the record is written, and thereby marked changed, only on the first
    // run of a visit.
    if (!gate.get().active) gate->active = true;
    if (screen(nav_state) == NavScreen::EnterEmail && gate.get().gate == InviteGate::Unprobed) {
      // Leaving Unprobed is what keeps the next run from sending a second probe.
      gate->gate = InviteGate::Probing;
      gate->reason = InviteReason::None;
      send_invite_check(out, *gate, {});
    }
  } else if (gate.get().active) {
    // This also clears active, so the reset happens once and a later visit starts from a new gate.
    reset_gate(*gate);
  }
}

}  // namespace

// Names the first server after the user: "Ana" becomes "Ana's server". Text that isn't valid UTF-8
// is treated like an empty name and gets the fallback.
std::string first_server_name(std::string_view display_name) {
  const std::string_view name = base::utf8::valid(display_name) ? trim(display_name) : std::string_view{};
  if (name.empty()) return "My server";
  std::string text = std::string(name) + "'s server";
  // The limit counts bytes, not characters. The suffix takes 9, so names up to 55 bytes fit; a
  // longer one gets the fallback instead of being cut, which could split a character.
  return text.size() <= 64 ? text : "My server";
}

void wipe_key_material(SignupState& state, SignupSecrets& secrets) {
  // In place: another holder of this buffer (a published copy of the
  // record) must lose the seeds as well, so no copy is made first.
  st::app::signup::wipe_key_material_in_place(state);
  // This seed lives outside SignupState, so the in-place wipe above doesn't reach it.
  secrets.auxiliary_seed.wipe();
}

// Used for the first code and for every resend. A new code makes the old input, error and attempt
// count meaningless, so all of them are reset together.
void request_signup_otp(client_transport::Outbound& out, SignupView& view, SignupState& state,
                        SignupOtpPolicy& policy) {
  view.set_otp_text_image(std::array<std::uint8_t, 16>{});
  // Follows the clearing of the code, so the derived fields no longer describe the old digits.
  otp::recompute_signup_view(view);
  const auto email = view.email_image();
  const std::uint64_t id = out.send([&](std::uint64_t rid) {
    auto r = OtpRequest::new_(rid, "", "");
    r.set_email_image(email);  // all 264 bytes as stored
    return r;
  });
  state.set_error_code(0);
  // From here on only the answer to this request counts; one for an earlier code fails the id
  // comparison.
  state.set_pending_request_id(id);
  set_status(state, SignupStatus::OtpRequested);
  // The wait starts with sending, not with the answer, so a slow reply doesn't lengthen it.
  policy.resend_timer = SignupOtpPolicy::Timer{};
  policy.attempts_left = SignupOtpPolicy::ATTEMPTS;
}

// Ends the current step with an error the user can see. Failed doesn't block handle_signup, so a
// corrected address can be submitted right away.
void fail_signup(SignupState& state, ServiceErrorCode code) {
  log().warn("signup failed: error_code={}", code.name());
  set_status(state, SignupStatus::Failed);
  state.set_error_code(code.to_u16());
}

// Creates all keys of the new account, sends the request and records what the response handler
// needs. Seeds stay on the client; only public keys and the signed binding go into the request.
// The caller must have checked status, code and attempts, as nothing is checked again here.
std::uint64_t create_account_request(Ports ports, const SignupView& view, const SignupPlatformInvite& gate,
                                     SignupState& state, SignupCreateRequest& request, SignupSecrets& secrets) {
  Wiped<32> identity_seed;
  ports.random.fill_bytes(identity_seed.span());
  const auto identity_public = ports.crypto.ed25519_public_key(identity_seed.array());
  // Derived from the identity seed rather than drawn at random, so the same identity seed and
  // index 0 lead to the same account key again.
  const Wiped<64> account_seed(ports.crypto.derive_e2e_mlkem_seed(identity_seed.array(), 0));
  const auto account_kem = ports.crypto.mlkem_public_key(account_seed.array());
  // The identity key signs a transcript with both public keys and the same index 0 that went into
  // the derivation. Changing the index in one place only would make the binding describe a
  // different key.
  const auto transcript = fp::events::account::build_key_binding_transcript(identity_public, 0, account_kem);
  const auto binding = ports.crypto.ed25519_sign(identity_seed.array(), transcript);

  // Generated directly in its record, which keeps it after this function returns; the local seeds
  // are copied into the state below.
  ports.random.fill_bytes(secrets.auxiliary_seed.span());
  const auto auxiliary_public = ports.crypto.ed25519_public_key(secrets.auxiliary_seed.array());
  Wiped<32> device_seed;
  ports.random.fill_bytes(device_seed.span());
  const auto device_public = ports.crypto.ed25519_public_key(device_seed.array());
  Wiped<64> device_kem_seed;
  ports.random.fill_bytes(device_kem_seed.span());
  const auto device_kem = ports.crypto.mlkem_public_key(device_kem_seed.array());

  // All four are stored before sending, since they must outlive this call: the account will be
  // tied to their public keys. wipe_key_material removes them if the server refuses.
  state.set_identity_seed(identity_seed.span());
  state.set_device_signing_seed(device_seed.span());
  state.set_device_kem_seed(device_kem_seed.span());
  state.set_account_encryption_seed(account_seed.span());

  const std::string device_name = ports.device.device_name();
  const std::string platform_name = ports.device.platform_name();
  // The code is passed on only from an accepted gate; otherwise the field is zeroed, whatever the
  // gate still holds.
  const std::array<std::uint8_t, 16> invite_code =
      gate.gate == InviteGate::Accepted ? gate.code : std::array<std::uint8_t, 16>{};
  const std::int64_t now_us = fp::primitives::now_micros();
  const std::uint64_t id = ports.out.send([&](std::uint64_t rid) {
    auto r = CreateRequest::new_(rid, 0, 0, view.display_name(), "", view.otp_number(),
                                 device_name, platform_name, now_us, 0, device_public, device_kem, identity_public,
                                 binding, account_kem, auxiliary_public, invite_code);
    r.set_email_image(view.email_image());  // the address as stored
    return r;
  });
  // handle_account_create_response accepts only a reply with this id while the status is Creating,
  // so both must be set. Creating also keeps a second press of create from sending another
  // request.
  request.request_id = id;
  state.set_error_code(0);
  set_status(state, SignupStatus::Creating);
  return id;
}

void SignupPlugin::build(ecs::App& app) {
  app.add_observer<&handle_signup>();
  app.add_observer<&handle_anonymous_email_otp_create_response>();
  app.add_observer<&handle_anonymous_platform_invite_check_response>();
  app.add_observer<&handle_signup_platform_invite_changed>();
  app.add_observer<&handle_signup_otp_changed>();
  app.add_observer<&handle_signup_resend>();
  app.add_observer<&handle_signup_create>();
  app.add_observer<&handle_account_create_response>();
  // The gate is a function of the screen, the gate record and the request
  // counter: skipped while none of them changed.
  app.add_systems(ecs::Update,
                  ecs::system<&poll_signup_platform_invite_gate>().unchanged_skip(ecs::UnchangedSkip::Allow));
  // The run condition spares the countdown a run per update while no timer is showing.
  app.add_systems(ecs::Update, ecs::system<&tick_signup_otp_policy>().run_if<&otp_countdown_due>());
}

void SignupPlugin::finish(ecs::App& app) {
  // Both the countdown and its run condition take the pacer as a resource, so its absence is
  // reported here at startup instead of at their first run.
  if (!app.world().contains_resource<event_loop_bridge::config::ReactiveUpdatePacer>()) {
    base::fatal("SignupPlugin requires vorla_framework::CorePlugin");
  }
}

}  // namespace quon_engine::features::signup

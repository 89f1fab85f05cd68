// The account screens' commands of quon-call-headless (sign-up, the PIN,
// the loader, Unlock and the approval of a QR sign-in), the account's own
// and its friends' intents, and the replies they report.

#include <algorithm>
#include <array>
#include <optional>
#include <span>
#include <string>


#include "headless.hpp"
#include "client_transport/request_id.hpp"
#include "fenk_protocol/entity/events.hpp"
#include "fenk_protocol/entity/state.hpp"
#include "quon_engine/features/auth/pin.hpp"
#include "quon_engine/features/auth/session.hpp"
#include "quon_engine/features/common/event.hpp"
#include "quon_engine/features/nav/nav.hpp"
#include "quon_engine/resources/crypto/passphrase_worker.hpp"
#include "quon_engine/resources/crypto/secret.hpp"
#include "quon_engine/resources/queue.hpp"
#include "quon_engine/resources/storage/storage.hpp"
#include "vorla_framework/crypto/mlkem768.hpp"
#include "vorla_framework/crypto/seal.hpp"
#include "vorla_framework/crypto/wiped.hpp"
#include "vorla_framework/transport/transport_service.hpp"

namespace headless::account {

namespace {

namespace st = ::fenk_protocol::entity::state;
namespace ev = ::quon_engine::features::common::event;
namespace qs = ::quon_engine::features::auth::session;
namespace storage = ::quon_engine::resources::storage;

// ---- the approving side of a QR sign-in: the keyset read, then opened on
// the passphrase worker, then the approval sent

struct Approval {
  // Filled by the approve command before it starts the keystore read, so approve_open can
  // dereference it once open_id has matched.
  std::optional<qs::QrContent> qr;
  ::quon_engine::resources::crypto::SecretBytes pin;
  // The loader's selected account when the command ran. Keeping it here means a later change of
  // selection does not alter which keyset is expected or which account the approval names.
  std::uint64_t account_id = 0;
  // Request id of the pending keystore read; 0 means that none is awaited.
  std::uint64_t read_id = 0;
  // Request id of the pending job on the passphrase worker, with 0 again meaning none. It is set
  // only after the read has succeeded.
  std::uint64_t open_id = 0;
};

// "approve": "sent", or why no approval was sent.
Line approve_line(std::string_view result) { return Line("approve").field("result", result); }

// Takes the answer to the read that approve started and passes the sealed keyset on to the worker,
// whose completion reaches approve_open. Each early return reports one line and leaves both ids at
// 0, so the approval ends there.
void approve_read(ecs::On<::quon_engine::features::auth::pump::StorageCompleted> done,
                  ecs::ResMut<::quon_engine::resources::crypto::PassphraseWorker> worker,
                  ecs::ResMut<client_transport::RequestId> ids, ecs::ResMut<Approval> approval,
                  ecs::Res<Reporter> out) {
  // Completions are matched by id, so those of other storage requests are ignored. The test for 0
  // comes first so that an idle state cannot match a completion whose id is 0.
  if (approval->read_id == 0 || done->id != approval->read_id) return;
  // Cleared before the outcome is examined, so a failed read also leaves nothing pending and a
  // repeated completion is ignored.
  approval->read_id = 0;
  const auto* value = std::get_if<storage::StorageOutcome::Value>(&done->outcome.value);
  // Two cases end here: the outcome holds some alternative other than Value, or it is a Value
  // without bytes.
  if (!value || !value->bytes) return out->say(approve_line("no keyset"));
  // The keystore entry is base64 text, so its bytes are viewed as characters and decoded before
  // the worker gets them.
  auto sealed = ::quon_engine::resources::crypto::base64_decode(
      std::string_view(reinterpret_cast<const char*>(value->bytes->data()), value->bytes->size()));
  if (!sealed) return out->say(approve_line("no keyset"));
  // Recorded before the job is handed over, so that approve_open can recognise its completion.
  approval->open_id = ids->next();
  worker->open(approval->open_id, std::move(approval->pin), std::move(*sealed));
  // The PIN was moved into the worker's job. Assigning an empty value puts the member back into a
  // known state instead of a moved-from one.
  approval->pin = {};
}

// Last step of an approval: checks the opened keyset, wraps its seed for the device that showed
// the QR text, and sends the result. The order matters, since nothing is encapsulated or sent
// until the keyset has parsed and its account has matched.
void approve_open(ecs::On<::quon_engine::features::auth::pump::PassphraseCompleted> done,
                  ecs::Res<vorla_framework::transport::TransportService> transport, ecs::ResMut<Approval> approval,
                  ecs::Res<Reporter> out) {
  if (approval->open_id == 0 || done->id != approval->open_id) return;
  approval->open_id = 0;
  namespace crypto = ::vorla_framework::crypto;
  namespace pin = ::quon_engine::features::auth::pin;
  // A completion without output is reported as a wrong PIN, whatever made the opening fail.
  if (!done->output) return out->say(approve_line("wrong pin"));
  const auto keyset = pin::keyset::parse_keyset(*done->output);
  // Opening proves only that the PIN fits the stored bytes. Comparing account ids keeps a keyset
  // of another account from being sent under the selected account's id.
  if (!keyset || keyset->account_id() != approval->account_id) return out->say(approve_line("wrong keyset"));
  // Encapsulation yields two parts: a shared secret, used below as the sealing key, and a
  // ciphertext from which the holder of the matching private key recovers that secret. Only the
  // ciphertext goes into the message.
  auto enc = crypto::mlkem768_encapsulate(approval->qr->kem_public);
  if (!enc) return out->say(approve_line("encapsulation failed"));
  // The seed's plaintext is held in a wiping buffer because this copy is needed only until it has
  // been sealed.
  crypto::Wiped<64> seed;
  std::copy_n(keyset->account_encryption_seed().begin(), 64, seed.data());
  // A separate copy of the shared secret, wiped right after sealing and before the result is
  // checked, so the failure return is covered too.
  crypto::SealKey key = enc->secret;
  auto sealed = crypto::seal_with_key(key, seed.array());
  crypto::wipe_bytes(key);
  // The 64-byte seed must come out as exactly 92 bytes, 28 more than went in. The check also
  // guards the fixed-length copy below, which would read past the end of a shorter result.
  if (!sealed || sealed->size() != 92) return out->say(approve_line("seal failed"));
  crypto::Sealed64 sealed64{};
  std::copy_n(sealed->begin(), 92, sealed64.begin());
  using Approved = ::fenk_protocol::entity::events::account::session::approved::AccountSessionApproved;
  const auto push = Approved::new_(approval->account_id, approval->qr->session_id, enc->ciphertext, sealed64);
  // The line "sent" follows as soon as the message is handed to the transport; it does not mean
  // that the other device or the server has accepted it.
  transport->send_control(vorla_framework::transport::SharedBytes::copy_of(push.bytes()));
  out->say(approve_line("sent"));
}

// Prints the raw error code as a number rather than a name, so a code this tool does not know
// still shows up. The profile reply is handled the same way.
void on_username_reply(
    ecs::On<::fenk_protocol::entity::events::account::username::update::AccountUsernameUpdateRequest> reply,
    ecs::Res<Reporter> out) {
  out->say(Line("username").field("error", reply->view().raw_error_code()));
}
void on_profile_reply(
    ecs::On<::fenk_protocol::entity::events::account::profile::update::AccountProfileUpdateRequest> reply,
    ecs::Res<Reporter> out) {
  out->say(Line("profile").field("error", reply->view().raw_error_code()));
}
// Listens to the engine's completion event rather than to a protocol reply, so it reports success
// and the account id instead of an error code.
void on_friend_request_done(ecs::On<ev::FriendRequestCreateCompleted> done, ecs::Res<Reporter> out) {
  out->say(Line("friend-request").field("succeeded", done->succeeded).field("account", done->account_id));
}

// ---- helpers of the commands

// A PIN as the 24-byte image of a 16-byte text field.
std::array<std::uint8_t, 24> pin_image(std::string_view text) {
  // Zero-filled first, so any byte that write_to leaves alone is 0 and equal PINs give equal
  // images.
  std::array<std::uint8_t, 24> out{};
  using Pin = ::fenk_protocol::entity::primitives::string::FixedString<16>;
  // Cutting to 16 bytes first keeps the text within the field's capacity, which the unchecked
  // dereference relies on. A 20-character PIN is therefore used as its first 16 characters,
  // without a message.
  Pin::try_from_str(text.substr(0, 16))->write_to(out.data());  // at most 16 bytes
  return out;
}

// A sign-up form field typed: written as the form layer writes it, then the
// form layer's change notice (which recomputes the view and clears a
// failure).
enum class SignupField { DisplayName, Email };
// Shared by the name and email commands. The view is written first and the notice triggered
// second, because observers of the notice read the view.
void set_signup_field(ecs::World& w, SignupField field, std::string_view typed) {
  namespace fps = ::fenk_protocol::entity::primitives::string;
  using SignupView = st::view::signup::SignupView;
  {
    // The inner block ends this mutable access before the trigger, whose observers may need the
    // same component. Without a sign-up view the command does nothing, and no notice is sent.
    auto view = w.get_mut<SignupView>(shell_of(w));
    if (!view) return;
    if (field == SignupField::Email) {
      view->set_email(fps::FixedString<256>::from_str_or_empty(typed));
    } else {
      view->set_display_name(fps::FixedString<64>::from_str_or_empty(typed));
    }
  }
  // The tag tells observers which form changed.
  w.trigger(ev::FormInputChanged{{}, SignupView::TAG});
}

// ---- commands

void new_user(Headless&, ecs::World& w, const Args&) {
  // One constant serves both calls below, so the screen navigated to and the screen entered cannot
  // differ.
  constexpr auto screen = st::app::nav::NavScreen::NewUser;
  auto nav = w.get_mut<st::app::nav::NavState>(shell_of(w));
  if (!nav) return;
  ::quon_engine::features::nav::navigate(screen, false, *nav, w.resource<::quon_engine::resources::queue::EventQueue>());
  ecs::Commands commands = w.commands();
  ::quon_engine::features::nav::enter_screen(screen, commands);
}

// Like most commands here, this only triggers the event a button would; it prints nothing itself,
// and any result appears later through the reporters.
void new_account(Headless&, ecs::World& w, const Args&) { w.trigger(ev::AccountCreateButtonClicked{}); }
void name(Headless&, ecs::World& w, const Args& a) { set_signup_field(w, SignupField::DisplayName, a.text); }
void email(Headless&, ecs::World& w, const Args& a) { set_signup_field(w, SignupField::Email, a.text); }
void invite(Headless&, ecs::World& w, const Args& a) {
  w.trigger(ev::SignupPlatformInviteChanged{{}, std::string(a.text)});
}
void signup(Headless&, ecs::World& w, const Args&) { w.trigger(ev::SignupIntent{}); }

void code(Headless&, ecs::World& w, const Args& a) {
  ev::SignupOtpChanged typed;
  // Longer input is cut to 8 bytes, which also bounds the copy below: "1234567890" is passed on as
  // "12345678" with length 8. Empty input gives length 0.
  typed.length = std::min<std::size_t>(a.text.size(), 8);
  std::copy_n(a.text.begin(), typed.length, typed.text.begin());
  w.trigger(typed);
}

void resend(Headless&, ecs::World& w, const Args&) { w.trigger(ev::SignupResendIntent{}); }
void signup_create(Headless&, ecs::World& w, const Args&) { w.trigger(ev::SignupCreateIntent{}); }
void load(Headless&, ecs::World& w, const Args&) { w.trigger(ev::LoaderIntent{}); }

void setup_pin(Headless&, ecs::World& w, const Args& a) {
  ev::SetupPinChanged typed;
  typed.pin = vorla_framework::crypto::Wiped<24>(pin_image(a.text));
  // The confirmation is copied from the PIN, so this command cannot produce a mismatch between the
  // two.
  typed.confirmation = typed.pin;
  w.trigger(std::move(typed));
  // Applies whatever the change event's observers queued, so the submit that follows works on the
  // form with the PIN in it.
  w.flush();
  w.trigger(ev::SetupPinIntent{});
}

void biometric(Headless&, ecs::World& w, const Args& a) {
  // The choice is an index into the "enable|skip" list of the command table: 0 is enable and 1 is
  // skip. Reordering that text would swap the two actions.
  if (a.choice == 0) {
    w.trigger(ev::BiometricEnableIntent{});
  } else {
    w.trigger(ev::BiometricSkipIntent{});
  }
}

void select(Headless&, ecs::World& w, const Args& a) {
  ev::AccountSelected selected;
  selected.account_id = a.numbers[0];
  w.trigger(selected);
}

void unlock(Headless&, ecs::World& w, const Args& a) {
  // Uses the same image layout and 16-byte cut as setup_pin, so a long PIN typed the same way
  // matches in both. The wiping type clears this local copy when the command returns.
  vorla_framework::crypto::Wiped<24> typed(pin_image(a.text));
  w.get_mut<st::view::auth::unlock::UnlockView>(shell_of(w))->set_pin_image(typed.span());
  w.trigger(ev::UnlockIntent{});
}

// The QR text may hold spaces; the PIN is the last word.
void approve(Headless& h, ecs::World& w, const Args& a) {
  // Splitting at the last space means a PIN cannot contain one. For "AB CD 1234" the space is at
  // index 5, so the QR text is "AB CD" and the PIN is "1234".
  const auto space = a.text.rfind(' ');
  // Text without a space gives no QR content, so the command returns below before space + 1 is
  // computed.
  auto qr = space == std::string_view::npos ? std::nullopt : qs::parse_qr_text(a.text.substr(0, space));
  const auto* loader = w.get<st::app::loader::LoaderState>(shell_of(w));
  // One answer covers three cases: QR text that does not parse, no loader state, and no selected
  // account, whose id is 0.
  if (!qr || loader == nullptr || loader->selected_account_id() == 0) return h.say(approve_line("not ready"));
  const std::string_view typed = a.text.substr(space + 1);
  auto approval = w.resource_mut<Approval>();
  approval->qr = qr;
  approval->pin = ::quon_engine::resources::crypto::secret_copy(
      std::span(reinterpret_cast<const std::uint8_t*>(typed.data()), typed.size()));
  approval->account_id = loader->selected_account_id();
  // Stored before the read is requested, so approve_read can match the completion. Running approve
  // again during a read replaces the id, and the older completion is then ignored.
  approval->read_id = w.resource_mut<client_transport::RequestId>()->next();
  w.resource_mut<storage::StorageService>()->keystore_read(approval->read_id,
                                                           storage::keyset_key(approval->account_id), false);
}

void username(Headless&, ecs::World& w, const Args& a) {
  // The first 28 bytes as the name, then the number 0.
  std::array<std::uint8_t, 40> field{};
  using Name = ::fenk_protocol::entity::primitives::string::FixedString<28>;
  // The name's image is written at the front of the zeroed 40 bytes; what follows it stays zero,
  // which is how the number becomes 0. The cut to 28 bytes keeps the dereference valid.
  Name::try_from_str(a.text.substr(0, 28))->write_to(field.data());
  w.get_mut<st::view::account::AccountUsernameFormState>(shell_of(w))->set_username_image(field);
  w.trigger(ev::AccountUsernameUpdateIntent{});
}

void display_name(Headless&, ecs::World& w, const Args& a) {
  w.get_mut<st::view::account::AccountProfileFormState>(shell_of(w))->set_display_name(text<48>(a.text));
  w.trigger(ev::AccountProfileUpdateIntent{});
}

void presence(Headless&, ecs::World& w, const Args& a) {
  // The cast keeps only the low eight bits, so 257 is stored as 1.
  w.get_mut<st::view::account::AccountPresenceFormState>(shell_of(w))
      ->set_presence(static_cast<std::uint8_t>(a.numbers[0]));
  w.trigger(ev::AccountPresenceUpdateIntent{});
}

void friend_request(Headless&, ecs::World& w, const Args& a) {
  // The event gets its own string, as the argument text is only a view.
  w.trigger(ev::FriendRequestCreateIntent{{}, std::string(a.text)});
}

// A friend intent that names one account.
template <class Intent>
void friend_intent(Headless&, ecs::World& w, const Args& a) {
  // Works for any intent whose second initialiser is the account id, so another such command needs
  // only a table row.
  w.trigger(Intent{{}, a.numbers[0]});
}

// A row's Shape must agree with what its handler reads: Text goes with a.text, Numbers with
// a.numbers and Choice with a.choice. The handlers do not check this themselves.
constexpr Command COMMANDS[] = {
    {"new-user", Shape::None, "", &new_user, "moves to NewUser (its entry asks for a QR session)"},
    {"new-account", Shape::None, "", &new_account, "NewUser's \"create an account\" (on to EnterEmail)"},
    {"name", Shape::Text, "TEXT", &name, "the sign-up form's display name"},
    {"email", Shape::Text, "TEXT", &email, "the sign-up form's address"},
    {"invite", Shape::Text, "[TEXT]", &invite, "the invite field"},
    {"signup", Shape::None, "", &signup, "EnterEmail's submit (asks for the e-mail code)"},
    {"code", Shape::Text, "TEXT", &code, "the code field on EnterOtp"},
    {"resend", Shape::None, "", &resend, "EnterOtp's resend"},
    {"signup-create", Shape::None, "", &signup_create, "EnterOtp's confirm (creates the account)"},
    {"load", Shape::None, "", &load, "the start-up loader (LoaderIntent)"},
    {"setup-pin", Shape::Text, "PIN", &setup_pin, "SetupPin's form with PIN typed twice, then its submit"},
    {"biometric", Shape::Choice, "enable|skip", &biometric, "EnableBiometric's two buttons"},
    {"select", Shape::Numbers, "ACCOUNT", &select, "AccountList's choice of an account"},
    {"unlock", Shape::Text, "PIN", &unlock, "Unlock's PIN field, then its submit"},
    {"approve", Shape::Text, "QRTEXT PIN", &approve,
     "approves the device showing QRTEXT: opens this device's keyset of the selected account with PIN, "
     "encapsulates a secret to the QR text's key, seals the account-encryption seed with it and sends the "
     "approval"},
    {"username", Shape::Text, "NAME", &username, "the username form with NAME (number 0), then its update"},
    {"display-name", Shape::Text, "NAME", &display_name, "the profile form's display name, then the profile update"},
    {"presence", Shape::Numbers, "N", &presence, "the presence form's byte with N, then its update"},
    {"friend-request", Shape::Text, "NAME", &friend_request, "a friend request by the username as typed"},
    {"friend-account", Shape::Numbers, "ACCOUNT", &friend_intent<ev::FriendRequestCreateAccountIntent>,
     "a friend request by account identifier"},
    {"friend-accept", Shape::Numbers, "ACCOUNT", &friend_intent<ev::FriendAcceptIntent>,
     "accepts that account's friend request"},
    {"friend-decline", Shape::Numbers, "ACCOUNT", &friend_intent<ev::FriendDeclineIntent>,
     "declines that account's friend request"},
    {"friend-remove", Shape::Numbers, "ACCOUNT", &friend_intent<ev::FriendRemoveIntent>, "removes that friend"},
};

// The Approval resource is created together with the observers that take it as a parameter; the
// approve command also expects it to exist.
void add_reporters(ecs::App& app) {
  app.init_resource<Approval>();
  app.add_observer<&approve_read>();
  app.add_observer<&approve_open>();
  app.add_observer<&on_username_reply>();
  app.add_observer<&on_friend_request_done>();
  app.add_observer<&on_profile_reply>();
}

}  // namespace

// Joins the command table and the reporter setup, the two things this namespace offers to the
// tool. With constinit the compiler rejects any run-time initialisation, so the object is ready
// before other static initialisers run.
constinit const Feature FEATURE{COMMANDS, &add_reporters};

}  // namespace headless::account

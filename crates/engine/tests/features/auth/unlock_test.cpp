// PIN unlock and the account choice over the storage worker, an in-memory
// keyring and the passphrase worker at the smallest Argon2id cost; the test
// plays the service's answer.
#include "quon_engine/features/auth/unlock.hpp"

#include <gtest/gtest.h>

#include <cstring>

#include "auth_world.hpp"
#include "ecs/app/app.hpp"
#include "quon_engine/features/auth/loader.hpp"
#include "quon_engine/features/auth/pin.hpp"
#include "quon_engine/resources/storage/enrollment.hpp"
#include "vorla_framework/crypto/ed25519.hpp"

namespace quon_engine::features::auth::unlock {
namespace {

using quon_engine::testing::AuthWorld;
using quon_engine::testing::u64_bytes;
using resources::crypto::BuiltinCrypto;
using resources::crypto::PassphraseCost;
using resources::storage::StorageOutcome;
using AccountSessionState = ::fenk_protocol::entity::account::session::AccountSessionState;
using NavScreen = st::app::nav::NavScreen;
using UnlockState = st::app::unlock::UnlockState;
using UnlockView = st::view::auth::unlock::UnlockView;
using SignupState = st::app::signup::SignupState;
using LoaderState = st::app::loader::LoaderState;
using Bytes = std::vector<std::uint8_t>;

// SESSION reaches the engine only inside the sealed keyset, so finding it in a request shows that
// the keyset was opened. OTHER serves to seal a keyset that does not belong to ACCOUNT.
constexpr std::uint64_t ACCOUNT = 4242, SESSION = 99, OTHER = 5151;

// Filled by the two observers below and read by the tests, to learn whether an answer really
// started a session and how often a biometric unlock was asked for.
struct Sessions {
  std::vector<std::pair<std::uint64_t, std::uint64_t>> started;  // account, session
  int unlock_intents = 0;
};
void keep_session(ecs::On<AccountSessionState> s, ecs::ResMut<Sessions> out) {
  out->started.emplace_back(s->account_id(), s->session_id());
}
void count_biometric(ecs::On<common::event::BiometricUnlockIntent>, ecs::ResMut<Sessions> out) { ++out->unlock_intents; }

// Builds the 24-byte form of a PIN: up to 16 bytes of text, zero-filled, then the length as a
// 64-bit number in host byte order. "135790" becomes six digits, ten zero bytes and the number 6.
// A longer text is cut at 16 bytes while the full length is still written, so callers must stay
// within 16.
std::array<std::uint8_t, 24> image(std::string_view text) {
  std::array<std::uint8_t, 24> out{};
  std::memcpy(out.data(), text.data(), std::min<std::size_t>(text.size(), 16));
  const std::uint64_t n = text.size();
  std::memcpy(out.data() + 16, &n, 8);
  return out;
}

class UnlockTest : public ::testing::Test {
 protected:
  UnlockTest() {
    // The message type is registered first because the passphrase worker takes its result sender
    // when it is spawned.
    auto results = ecs::add_external_message<resources::crypto::PassphraseDone>(w_.app, 64, ecs::FullQueuePolicy::Grow);
    w_.app.insert_resource(resources::crypto::PassphraseWorker::spawn(
                               std::make_unique<BuiltinCrypto>(PassphraseCost::minimum()), results.value())
                               .value());
    w_.app.insert_resource(resources::crypto::CryptoService::builtin());
    w_.app.init_resource<Sessions>();
    // Running after the import set lets a passphrase result be drained in the same update that
    // brings it into the world.
    w_.app.add_systems(ecs::Update, ecs::system<&pump::drain_passphrase>().after(ecs::ExternalMessageSystems::Import));
    w_.app.world().insert(w_.shell, UnlockState::default_(), st::view::auth::pin::SetupPinView::default_());
    w_.app.add_plugins(UnlockPlugin{});
    w_.app.add_observer<&keep_session>();
    w_.app.add_observer<&count_biometric>();
    // The bytes run from 1 to 192, which fits a byte without wrapping, so no two slices of the
    // seeds are equal and reading the wrong offset shows up as a different key.
    for (std::size_t i = 0; i < seeds_.size(); ++i) seeds_[i] = static_cast<std::uint8_t>(i + 1);
  }
  // The sealed keyset of `account` under `pin`, as the keyring holds it.
  std::string sealed_keyset(std::uint64_t account, std::string_view pin) {
    // The keyset is made by the same pin::build_keysets that the engine provides, from a signup
    // state holding just the account, the session and the seeds.
    SignupState s = SignupState::default_();
    s.set_account_id(account);
    s.set_session_id(SESSION);
    s.set_key_material_image(seeds_);
    std::array<std::uint8_t, 32> aux{};
    auto keysets = pin::build_keysets(s, aux);
    // identity seed set and no auxiliary seed: build the plain keyset only
    if (!keysets) {
      std::array<std::uint8_t, 32> zero{};
      s.set_identity_seed_image(zero);
      keysets = pin::build_keysets(s, aux);
    }
    // Sealing runs right here and not on the worker, at the same minimum cost the worker was
    // given. The result becomes Base64 because the keyring entry is text.
    auto sealed = BuiltinCrypto(PassphraseCost::minimum())
                      .passphrase_encrypt(std::span(reinterpret_cast<const std::uint8_t*>(pin.data()), pin.size()),
                                          keysets->keyset);
    return resources::crypto::base64_encode(sealed.value());
  }
  // Sets the screen and the account without running an update; a test that needs the engine to
  // notice the screen first must call update itself.
  void on_unlock_screen(std::uint64_t account) {
    auto& world = w_.app.world();
    world.get_mut<st::app::nav::NavState>(w_.shell)->set_screen(static_cast<std::uint8_t>(NavScreen::Unlock));
    world.get_mut<UnlockView>(w_.shell)->set_account_id(account);
  }
  void type(std::string_view pin) { w_.app.world().get_mut<UnlockView>(w_.shell)->set_pin_image(image(pin)); }
  void unlock() { w_.app.world().trigger(common::event::UnlockIntent{}); }
  UnlockStatus status() { return static_cast<UnlockStatus>(w_.get<UnlockState>().status()); }
  // Waits for the outcome of an attempt. Pass the status held before unlock(): Idle on a first
  // try, Failed on a retry. Reading is excluded as well, since it means the attempt is still under
  // way. A retry that ends in Failed again can therefore not settle with Failed as the argument.
  bool settle_not(UnlockStatus s) {
    return w_.settle([&] { return status() != s && status() != UnlockStatus::Reading; });
  }
  // Looks at the newest message alone and gives nullopt when the transport has sent nothing.
  std::optional<Authenticate> sent() {
    if (w_.transport->sent.empty()) return std::nullopt;
    return Authenticate::parse(std::span<const std::uint8_t>(w_.transport->sent.back())).value();
  }
  // Plays the service by echoing the request with a few bytes changed: byte 105 carries the
  // verdict and the eight bytes from 17 the session id. A delta of 1 turns session 99 into 100.
  // The message is triggered directly, so observers have run by the time this returns.
  void answer(const Authenticate& request, std::uint8_t accepted, std::uint64_t session_delta = 0) {
    Bytes bytes(request.bytes().begin(), request.bytes().end());
    bytes[105] = accepted;
    if (session_delta != 0) {
      const auto b = u64_bytes(request.session_id() + session_delta);
      std::copy(b.begin(), b.end(), bytes.begin() + 17);
    }
    w_.app.world().trigger(Authenticate::parse(std::span<const std::uint8_t>(bytes)).value());
  }

  AuthWorld w_;
  std::array<std::uint8_t, 192> seeds_{};
};

TEST(Timestamp, MillisecondsSince1970AndZeroBefore) {
  using std::chrono::system_clock;
  EXPECT_EQ(timestamp_ms(system_clock::time_point{}), 0u);
  EXPECT_EQ(timestamp_ms(system_clock::time_point{std::chrono::milliseconds(1234)}), 1234u);
  // A day before the epoch is a negative count, which would become a huge number if it were simply
  // converted to unsigned; the result has to be 0.
  EXPECT_EQ(timestamp_ms(system_clock::time_point{} - std::chrono::hours(24)), 0u);
}

TEST_F(UnlockTest, WrongPinFailsKeepsThePinAndTheRightOneSignsIn) {
  w_.seed_keystore(resources::storage::keyset_key(ACCOUNT), sealed_keyset(ACCOUNT, "135790"));
  on_unlock_screen(ACCOUNT);
  type("135791");
  unlock();
  // unlock() moves the status to Reading at once, before any update; settle_not relies on this to
  // tell a new attempt from the old status.
  EXPECT_EQ(status(), UnlockStatus::Reading);
  ASSERT_TRUE(settle_not(UnlockStatus::Idle));
  EXPECT_EQ(status(), UnlockStatus::Failed);
  EXPECT_EQ(w_.get<UnlockState>().error_code(), 1);
  // A failed attempt leaves the typed PIN in place; it goes on success or when the screen is left.
  EXPECT_EQ(w_.get<UnlockView>().pin(), "135791");
  EXPECT_TRUE(w_.transport->sent.empty());

  type("135790");
  unlock();
  // The first attempt ended in Failed, so that is the status to wait away from.
  ASSERT_TRUE(settle_not(UnlockStatus::Failed));
  ASSERT_EQ(status(), UnlockStatus::Authenticating);
  auto request = sent();
  ASSERT_TRUE(request);
  EXPECT_EQ(request->session_id(), SESSION);
  EXPECT_EQ(request->account_id(), ACCOUNT);
  // The signature covers the session and the time, by the device signing seed.
  std::array<std::uint8_t, 16> message{};
  // Rebuilds the signed message: 16 bytes, the session id first and then the request's own
  // timestamp, both in host byte order.
  const std::uint64_t session = SESSION, ts = request->timestamp_ms();
  std::memcpy(message.data(), &session, 8);
  std::memcpy(message.data() + 8, &ts, 8);
  vorla_framework::crypto::Ed25519SecretKey seed{};
  // The device signing seed is bytes 32 to 63 of the key material, here the values 33 to 64.
  std::copy_n(seeds_.begin() + 32, 32, seed.begin());
  const auto pub = vorla_framework::crypto::ed25519_public_key(seed).value();
  vorla_framework::crypto::Ed25519Signature sig{};
  std::copy_n(request->signature_image().begin(), 64, sig.begin());
  EXPECT_TRUE(vorla_framework::crypto::ed25519_verify(pub, message, sig));
  const auto now = timestamp_ms(std::chrono::system_clock::now());
  // The request was stamped before this moment, and less than a minute ago.
  EXPECT_LE(ts, now);
  EXPECT_GT(ts + 60000, now);

  // Another session in the answer: ignored.
  answer(*request, 1, 1);
  EXPECT_EQ(status(), UnlockStatus::Authenticating);
  answer(*request, 1);
  w_.update();
  EXPECT_EQ(status(), UnlockStatus::Unlocked);
  EXPECT_EQ(static_cast<NavScreen>(w_.get<st::app::nav::NavState>().screen()), NavScreen::Dashboard);
  EXPECT_EQ(w_.get<UnlockView>().pin(), "");
  const auto pin_image = w_.get<UnlockView>().pin_image();
  // An empty pin() could also come from a zero length with the digits still behind it, so all 24
  // bytes are checked.
  EXPECT_TRUE(std::all_of(pin_image.begin(), pin_image.end(), [](auto b) { return b == 0; }));
  const auto& started = w_.app.world().resource<Sessions>().started;
  // One entry for two answers: the answer for session 100 started nothing.
  ASSERT_EQ(started.size(), 1u);
  EXPECT_EQ(started[0], std::make_pair(ACCOUNT, SESSION));
}

TEST_F(UnlockTest, FailuresThatSendNothing) {
  struct Case {
    const char* name;
    std::optional<std::string> entry;  // the keyring text under "keyset.<ACCOUNT>"
    std::array<std::uint8_t, 24> pin;
  };
  std::string good = sealed_keyset(ACCOUNT, "135790");
  std::string flipped = good;
  // Swaps one character for another valid Base64 letter, so the text still decodes, but to
  // different sealed bytes that must fail to open.
  flipped[10] = flipped[10] == 'A' ? 'B' : 'A';
  auto not_utf8 = image("135790");
  // The byte 0xff cannot occur in UTF-8. The keyring entry of this case is good, so the PIN alone
  // is the cause of the failure.
  not_utf8[0] = 0xff;
  const Case cases[] = {
      {"no entry", std::nullopt, image("135790")},
      {"not Base64", std::string("@@@@"), image("135790")},
      {"one Base64 character changed", flipped, image("135790")},
      {"another account's keyset", sealed_keyset(OTHER, "135790"), image("135790")},
      {"PIN not UTF-8", good, not_utf8},
  };
  // The cases share one world, so the entry of the previous case is removed before the next is
  // seeded; otherwise "no entry" could find a leftover.
  for (const auto& c : cases) {
    (void)w_.secure->remove(std::nullopt, resources::storage::keyset_key(ACCOUNT));
    if (c.entry) w_.seed_keystore(resources::storage::keyset_key(ACCOUNT), *c.entry);
    on_unlock_screen(ACCOUNT);
    w_.app.world().get_mut<UnlockView>(w_.shell)->set_pin_image(c.pin);
    unlock();
    ASSERT_TRUE(settle_not(UnlockStatus::Idle)) << c.name;
    EXPECT_EQ(status(), UnlockStatus::Failed) << c.name;
    EXPECT_TRUE(w_.transport->sent.empty()) << c.name;
    // A failed attempt must also drop its pending state, or it would linger into the next one.
    EXPECT_FALSE(w_.has<PendingUnlock>()) << c.name;
  }
}

TEST_F(UnlockTest, ARefusedAnswerFails) {
  w_.seed_keystore(resources::storage::keyset_key(ACCOUNT), sealed_keyset(ACCOUNT, "135790"));
  on_unlock_screen(ACCOUNT);
  type("135790");
  unlock();
  ASSERT_TRUE(settle_not(UnlockStatus::Idle));
  auto request = sent();
  ASSERT_TRUE(request);
  // The PIN was right and the request went out, so the refusal is the sole reason for Failed. It
  // carries the same error code 1 as a wrong PIN.
  answer(*request, 0);
  EXPECT_EQ(status(), UnlockStatus::Failed);
  EXPECT_EQ(w_.get<UnlockState>().error_code(), 1);
  EXPECT_TRUE(w_.app.world().resource<Sessions>().started.empty());
}

TEST_F(UnlockTest, LeavingUnlockClearsThePin) {
  on_unlock_screen(ACCOUNT);
  // An update with Unlock showing comes before the typing, and another after it, so the later
  // check shows that staying on the screen keeps the PIN and leaving it clears it.
  w_.update();
  type("135790");
  w_.update();
  EXPECT_EQ(w_.get<UnlockView>().pin(), "135790");
  w_.app.world().get_mut<st::app::nav::NavState>(w_.shell)->set_screen(static_cast<std::uint8_t>(NavScreen::AccountList));
  w_.update();
  EXPECT_EQ(w_.get<UnlockView>().pin(), "");
}

// The account choice against the stored marker and the older flag.
TEST_F(UnlockTest, AccountChoiceSteps) {
  // The first fields are what is stored before the choice, the rest what must be there after it.
  // In the _after fields nullopt means that the key must be absent.
  struct Case {
    const char* name;
    std::optional<Bytes> marker, flag;
    bool gated_pin;
    std::uint8_t biometric;
    std::optional<Bytes> marker_after, flag_after;
  };
  // Marker 2 stands and enables biometrics. Marker 1 is an unfinished enrollment: it is removed,
  // the older flag is written as 0 and a stored PIN is deleted. An older flag of 1 without a
  // marker becomes marker 2 and flag 0.
  const Case cases[] = {
      {"enrolled: two steps", Bytes{2}, std::nullopt, false, 1, Bytes{2}, std::nullopt},
      {"unfinished with a PIN: five steps", Bytes{1}, std::nullopt, true, 0, std::nullopt, Bytes{0}},
      {"unfinished, PIN never stored", Bytes{1}, std::nullopt, false, 0, std::nullopt, Bytes{0}},
      {"older flag: moved over", std::nullopt, Bytes{1}, false, 1, Bytes{2}, Bytes{0}},
      {"nothing", std::nullopt, std::nullopt, false, 0, std::nullopt, std::nullopt},
  };
  const std::string marker_key = resources::storage::biometric_enrollment_key(ACCOUNT);
  for (const auto& c : cases) {
    // Clears both keys straight in the storage directory, since the case before may have left a
    // marker or a flag of 0 that would change the path taken.
    resources::storage::native::FileStore files(w_.dir);
    ASSERT_TRUE(files.remove(marker_key).ok());
    ASSERT_TRUE(files.remove(auth::loader::BIOMETRIC_FLAG_KEY).ok());
    if (c.marker) w_.seed(marker_key, *c.marker);
    if (c.flag) w_.seed(auth::loader::BIOMETRIC_FLAG_KEY, *c.flag);
    if (c.gated_pin) w_.seed_keystore(resources::storage::biometric_pin_key(ACCOUNT), "135790");
    // The previous case ended on Unlock, and a choice is dropped when the account list is not the
    // screen.
    w_.app.world().get_mut<st::app::nav::NavState>(w_.shell)->set_screen(static_cast<std::uint8_t>(NavScreen::AccountList));
    common::event::AccountSelected selected;
    selected.account_id = ACCOUNT;
    w_.app.world().trigger(std::move(selected));
    ASSERT_TRUE(w_.settle([&] { return !w_.has<PendingAccountSelection>(); })) << c.name;
    EXPECT_EQ(static_cast<NavScreen>(w_.get<st::app::nav::NavState>().screen()), NavScreen::Unlock) << c.name;
    EXPECT_EQ(w_.get<LoaderState>().biometric_enabled(), c.biometric) << c.name;
    EXPECT_EQ(w_.get<LoaderState>().selected_account_id(), ACCOUNT) << c.name;
    EXPECT_EQ(w_.get<UnlockView>().account_id(), ACCOUNT) << c.name;
    EXPECT_EQ(w_.stored(account::SELECTED_ACCOUNT_KEY), u64_bytes(ACCOUNT)) << c.name;
    EXPECT_EQ(w_.stored(marker_key), c.marker_after) << c.name;
    EXPECT_EQ(w_.stored(auth::loader::BIOMETRIC_FLAG_KEY), c.flag_after) << c.name;
    EXPECT_FALSE(w_.in_keystore(resources::storage::biometric_pin_key(ACCOUNT))) << c.name;
  }
  // Five cases give five intents, so the intent is also raised where biometrics end up disabled.
  EXPECT_EQ(w_.app.world().resource<Sessions>().unlock_intents, 5);
}

TEST_F(UnlockTest, LeavingAccountListDropsTheChoice) {
  w_.app.world().get_mut<st::app::nav::NavState>(w_.shell)->set_screen(static_cast<std::uint8_t>(NavScreen::AccountList));
  common::event::AccountSelected selected;
  selected.account_id = ACCOUNT;
  w_.app.world().trigger(std::move(selected));
  // The screen changes before any update has run, while the choice is still pending; it must then
  // end without setting an account or storing one.
  w_.app.world().get_mut<st::app::nav::NavState>(w_.shell)->set_screen(static_cast<std::uint8_t>(NavScreen::NewUser));
  ASSERT_TRUE(w_.settle([&] { return !w_.has<PendingAccountSelection>(); }));
  EXPECT_EQ(w_.get<UnlockView>().account_id(), 0u);
  EXPECT_EQ(w_.get<LoaderState>().selected_account_id(), 0u);
  EXPECT_FALSE(w_.stored(account::SELECTED_ACCOUNT_KEY));
}

}  // namespace
}  // namespace quon_engine::features::auth::unlock

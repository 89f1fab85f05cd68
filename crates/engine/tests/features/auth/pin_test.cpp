// PIN set-up over the storage worker, an in-memory keyring and the
// passphrase worker at the smallest Argon2id cost.
#include "quon_engine/features/auth/pin.hpp"

#include <gtest/gtest.h>

#include <cstring>

#include "auth_world.hpp"
#include "base/testing/log_capture.hpp"
#include "ecs/app/app.hpp"
#include "quon_engine/features/signup/signup.hpp"

namespace quon_engine::features::auth::pin {
namespace {

using quon_engine::testing::AuthWorld;
using quon_engine::testing::u64_bytes;
using resources::crypto::BuiltinCrypto;
using resources::crypto::PassphraseCost;
using resources::storage::SecureStoreError;
using resources::storage::SecureStoreErrorKind;
using resources::storage::StorageOutcome;
using AccountSessionState = ::fenk_protocol::entity::account::session::AccountSessionState;
using NavScreen = st::app::nav::NavScreen;
using SetupPinState = st::app::pin::SetupPinState;
using SetupPinView = st::view::auth::pin::SetupPinView;
using SignupState = st::app::signup::SignupState;
using policy::Validation;

// The sign-up state and the spawned account session both carry this pair. A submit starts a save
// only while the two agree.
constexpr std::uint64_t ACCOUNT = 4242, SESSION = 99;

TEST(WeakPin, Policy) {
  // Weak means six equal digits, or six digits that rise or fall by one at each step. Repeated
  // patterns such as 121212 pass. A wrong length or a letter gives false as well, so a false
  // result does not mean that the PIN is acceptable; submit has to refuse those by itself.
  const std::pair<const char*, bool> cases[] = {
      {"000000", true}, {"777777", true}, {"012345", true}, {"456789", true}, {"987654", true},
      {"543210", true}, {"890123", false},  // no wrap from 9 to 0
      {"789012", false}, {"210987", false}, {"121212", false}, {"112233", false}, {"135790", false},
      {"12345", false}, {"1234567", false}, {"12a456", false}, {"", false},
  };
  for (const auto& [pin, weak] : cases) EXPECT_EQ(is_weak_pin(pin), weak) << pin;
}

// A secure store that fails writes of keys with a given prefix.
class FailingWrites final : public resources::storage::SecureStore {
 public:
  // The inner store is shared, so a test can look at it directly and see which writes came
  // through.
  FailingWrites(std::shared_ptr<SecureStore> inner, std::string prefix)
      : inner_(std::move(inner)), prefix_(std::move(prefix)) {}
  base::Result<resources::storage::SecureBytes, SecureStoreError> get(const resources::storage::SecureNamespace& ns,
                                                                      std::string_view key, bool gated) override {
    return inner_->get(ns, key, gated);
  }
  base::Result<void, SecureStoreError> set(const resources::storage::SecureNamespace& ns, std::string_view key,
                                           const resources::storage::SecureBytes& value, bool gated) override {
    // The check for an empty prefix is needed because every key starts with the empty string;
    // without it the ordinary fixture would fail all its writes.
    if (!prefix_.empty() && key.starts_with(prefix_)) return base::Err{SecureStoreError{SecureStoreErrorKind::StorageError, "full"}};
    return inner_->set(ns, key, value, gated);
  }
  base::Result<void, SecureStoreError> remove(const resources::storage::SecureNamespace& ns,
                                              std::string_view key) override {
    return inner_->remove(ns, key);
  }
  base::Result<bool, SecureStoreError> contains(const resources::storage::SecureNamespace& ns,
                                                std::string_view key) override {
    return inner_->contains(ns, key);
  }
  std::shared_ptr<SecureStore> inner_;
  std::string prefix_;
};

// Builds the fixed layout that the PIN events carry: 16 bytes of text padded with zeros, then the
// length as eight bytes. "123456" gives six characters, ten zeros and the length 6. A longer text
// is cut to 16 bytes, but its full length is still recorded.
std::array<std::uint8_t, 24> image(std::string_view text) {
  std::array<std::uint8_t, 24> out{};
  std::memcpy(out.data(), text.data(), std::min<std::size_t>(text.size(), 16));
  const std::uint64_t n = text.size();
  std::memcpy(out.data() + 16, &n, 8);
  return out;
}

class SetupPinTest : public ::testing::Test {
 protected:
  explicit SetupPinTest(std::string failing_prefix = "")
      : keyring_(std::make_shared<vorla_framework::secure::store::InMemorySecretBackend>()),
        plain_(std::make_shared<resources::storage::KeyringSecureStore>(keyring_)),
        w_(std::make_shared<FailingWrites>(plain_, std::move(failing_prefix))) {
    // The message queue comes first because the worker is given its sending end when it is
    // spawned.
    auto results = ecs::add_external_message<resources::crypto::PassphraseDone>(w_.app, 64, ecs::FullQueuePolicy::Grow);
    // open_entry() uses the same minimum cost, which keeps the many seal and open steps of these
    // tests quick.
    auto worker = resources::crypto::PassphraseWorker::spawn(
        std::make_unique<BuiltinCrypto>(PassphraseCost::minimum()), results.value());
    w_.app.insert_resource(std::move(worker).value());
    // Draining after the import lets a finished passphrase job be handled in the same update that
    // brings it in.
    w_.app.add_systems(ecs::Update, ecs::system<&pump::drain_passphrase>().after(ecs::ExternalMessageSystems::Import));
    auto& world = w_.app.world();
    SignupState signup = SignupState::default_();
    signup.set_account_id(ACCOUNT);
    signup.set_session_id(SESSION);
    // Each byte is its index plus one, so a byte found in a sealed keyset tells which part of the
    // block it came from.
    std::array<std::uint8_t, 192> seeds{};
    for (std::size_t i = 0; i < seeds.size(); ++i) seeds[i] = static_cast<std::uint8_t>(i + 1);
    signup.set_key_material_image(seeds);
    world.insert(w_.shell, std::move(signup), signup::SignupSecrets{}, SetupPinState::default_(),
                 SetupPinView::default_(), policy::SetupPinValidation{});
    world.get_mut<signup::SignupSecrets>(w_.shell)->auxiliary_seed.array().fill(0xaa);
    // Submit looks for an account session that matches the sign-up state, so this entity has to
    // exist before a save can start.
    world.spawn(common::account::Account{}, AccountSessionState::new_(ACCOUNT, SESSION));
    world.get_mut<st::app::nav::NavState>(w_.shell)->set_screen(static_cast<std::uint8_t>(NavScreen::SetupPin));
    w_.app.add_plugins(SetupPinPlugin{});
    w_.app.add_observer<&account::handle_account_record>();
    w_.app.add_observer<&account::resolve_account_record>();
  }
  void qr_device() {
    // A device signed in by QR code has no identity seed.
    auto s = w_.app.world().get_mut<SignupState>(w_.shell);
    std::array<std::uint8_t, 32> zero{};
    s->set_identity_seed_image(zero);
  }
  // Each event carries the whole text of both fields, not a single keystroke, so a call replaces
  // whatever was typed before.
  void type(std::string_view pin, std::string_view confirmation) {
    common::event::SetupPinChanged ev;
    ev.pin = vorla_framework::crypto::Wiped<24>(image(pin));
    ev.confirmation = vorla_framework::crypto::Wiped<24>(image(confirmation));
    w_.app.world().trigger(std::move(ev));
  }
  void submit() { w_.app.world().trigger(common::event::SetupPinIntent{}); }
  SetupPinStatus status() { return static_cast<SetupPinStatus>(w_.get<SetupPinState>().status()); }
  Validation validation() { return w_.get<policy::SetupPinValidation>().value; }
  // Any status other than Saving ends the wait, including Failed or a save that never began.
  // Callers therefore check the status afterwards.
  bool settle() {
    return w_.settle([&] { return status() != SetupPinStatus::Saving; });
  }
  // The keyring entry under `key`, Base64-decoded and opened with `pin`.
  std::optional<resources::crypto::SecretBytes> open_entry(std::string_view key, std::string_view pin) {
    // Reading through `plain_` goes round the failing wrapper. A missing entry, bad Base64 and a
    // wrong PIN all give nullopt, so a negative check does not tell them apart.
    auto text = plain_->get(std::nullopt, key, false);
    if (!text) return std::nullopt;
    auto sealed = resources::crypto::base64_decode(
        std::string_view(reinterpret_cast<const char*>(text.value().data()), text.value().size()));
    if (!sealed) return std::nullopt;
    auto opened = BuiltinCrypto(PassphraseCost::minimum())
                      .passphrase_decrypt(std::span(reinterpret_cast<const std::uint8_t*>(pin.data()), pin.size()),
                                          *sealed);
    if (!opened) return std::nullopt;
    return resources::crypto::secret_copy(*opened);
  }

  // The order of these members matters: they are constructed in the order declared, `plain_` is
  // built from `keyring_`, and `w_` is built from `plain_`.
  std::shared_ptr<vorla_framework::secure::store::InMemorySecretBackend> keyring_;
  std::shared_ptr<resources::storage::KeyringSecureStore> plain_;
  AuthWorld w_;
};

class SetupPin : public SetupPinTest {
 protected:
  SetupPin() : SetupPinTest("") {}
};

TEST_F(SetupPin, EditsSetTheFlagsAndValidation) {
  struct Case {
    const char* pin;
    const char* confirmation;
    std::uint8_t ready, mismatch;
    Validation validation;
  };
  // The flag and the validation differ on purpose. "1234" against "123456" already sets the
  // mismatch flag, but the Mismatch validation appears only in the case with a full-length
  // confirmation. An empty PIN sets neither, and two equal five-digit entries are still not ready.
  // The last case leaves "12345" in the view, which the check further down relies on.
  const Case cases[] = {
      {"123456", "123457", 0, 1, Validation::Mismatch},
      {"123456", "1234", 0, 1, Validation::Clear},
      {"", "123456", 0, 0, Validation::Clear},
      {"123456", "123456", 1, 0, Validation::Clear},
      {"12345", "12345", 0, 0, Validation::Clear},
  };
  for (const auto& c : cases) {
    type(c.pin, c.confirmation);
    const auto& view = w_.get<SetupPinView>();
    EXPECT_EQ(view.ready(), c.ready) << c.pin << "/" << c.confirmation;
    EXPECT_EQ(view.mismatch(), c.mismatch) << c.pin << "/" << c.confirmation;
    EXPECT_EQ(validation(), c.validation) << c.pin << "/" << c.confirmation;
  }
  // A length past 16 never reaches the view.
  common::event::SetupPinChanged bad;
  auto img = image("135790");
  // Byte 16 is the low byte of the length. The value 17 is one more than the text area holds, so
  // the whole event has to be dropped and the view keeps "12345".
  img[16] = 17;
  bad.pin = vorla_framework::crypto::Wiped<24>(img);
  bad.confirmation = vorla_framework::crypto::Wiped<24>(img);
  w_.app.world().trigger(std::move(bad));
  EXPECT_EQ(w_.get<SetupPinView>().pin(), "12345");
  // A failed set-up goes back to Idle on the next edit.
  w_.app.world().get_mut<SetupPinState>(w_.shell)->set_status(3);
  w_.app.world().get_mut<SetupPinState>(w_.shell)->set_error_code(1);
  type("1", "");
  EXPECT_EQ(status(), SetupPinStatus::Idle);
  EXPECT_EQ(w_.get<SetupPinState>().error_code(), 0);
}

TEST_F(SetupPin, SubmitsThatNeverStartASave) {
  struct Case {
    const char* name;
    const char* pin;
    Validation validation;
  };
  // These are refused without a message: the validation stays Clear and the status stays Idle. The
  // letter case has the right length, so the digits must be checked too.
  const Case cases[] = {
      {"five digits", "13579", Validation::Clear},
      {"seven digits", "1357913", Validation::Clear},
      {"a letter", "13a791", Validation::Clear},
  };
  for (const auto& c : cases) {
    type(c.pin, c.pin);
    submit();
    EXPECT_EQ(status(), SetupPinStatus::Idle) << c.name;
    EXPECT_FALSE(w_.has<PendingSetupPin>()) << c.name;
    EXPECT_EQ(validation(), c.validation) << c.name;
  }
  type("456789", "456789");
  submit();
  // Weakness is judged on submit and not while typing; in the edit test the equally weak "123456"
  // is ready and Clear.
  EXPECT_EQ(validation(), Validation::Weak);
  EXPECT_FALSE(w_.has<PendingSetupPin>());
  // The next edit clears it.
  type("4567", "4567");
  EXPECT_EQ(validation(), Validation::Clear);
  // No matching account session: nothing happens.
  w_.app.world().get_mut<SignupState>(w_.shell)->set_session_id(SESSION + 1);
  // This PIN is valid and saves in the other tests, so the changed session id is the only reason
  // left for nothing to happen.
  type("135790", "135790");
  submit();
  EXPECT_FALSE(w_.has<PendingSetupPin>());
}

TEST_F(SetupPin, SealsBothKeysetsRecordsTheAccountAndWipes) {
  type("135790", "135790");
  submit();
  // The status changes during the trigger itself, before any update runs, while the sealing is
  // left to the worker.
  EXPECT_EQ(status(), SetupPinStatus::Saving);
  ASSERT_TRUE(settle());
  ASSERT_EQ(status(), SetupPinStatus::Saved);
  EXPECT_EQ(static_cast<NavScreen>(w_.get<st::app::nav::NavState>().screen()), NavScreen::EnableBiometric);
  EXPECT_FALSE(w_.has<PendingSetupPin>());

  auto keyset = open_entry(resources::storage::keyset_key(ACCOUNT), "135790");
  ASSERT_TRUE(keyset);
  auto view = keyset::parse_keyset(*keyset);
  ASSERT_TRUE(view);
  EXPECT_EQ(view->account_id(), ACCOUNT);
  EXPECT_EQ(view->session_id(), SESSION);
  EXPECT_EQ(view->device_signing_seed()[0], 33);   // seed byte 32 of the block (offset 66)
  EXPECT_EQ(view->device_kem_seed()[0], 65);       // offset 98
  // The last byte of this seed is also the last of the 192-byte block: index 191 holds the value
  // 192.
  EXPECT_EQ(view->account_encryption_seed()[63], 192);
  EXPECT_EQ(keyset->size(), keyset::KEYSET_SIZE);
  EXPECT_EQ((*keyset)[186], 1);
  auto account_keyset = open_entry("account_keyset." + std::to_string(ACCOUNT), "135790");
  ASSERT_TRUE(account_keyset);
  ASSERT_TRUE(keyset::parse_account_keyset(*account_keyset));
  EXPECT_EQ((*account_keyset)[keyset::IDENTITY_SEED], 1);
  EXPECT_EQ((*account_keyset)[keyset::AUXILIARY_SEED], 0xaa);
  // A PIN that differs in one digit must not open the entry, which shows that it is really sealed
  // with the PIN typed.
  EXPECT_FALSE(open_entry(resources::storage::keyset_key(ACCOUNT), "135791"));

  EXPECT_EQ(w_.stored(account::ACCOUNT_IDS_KEY), account::encode_account_ids(std::vector<std::uint64_t>{ACCOUNT}));
  EXPECT_EQ(w_.stored(account::SELECTED_ACCOUNT_KEY), u64_bytes(ACCOUNT));
  EXPECT_EQ(w_.get<st::app::loader::LoaderState>().selected_account_id(), ACCOUNT);
  // Once the save has succeeded, the seeds exist only in sealed form, so both the block in the
  // sign-up state and the separate auxiliary seed have to be zero.
  const auto material = w_.get<SignupState>().key_material_image();
  EXPECT_TRUE(std::all_of(material.begin(), material.end(), [](auto b) { return b == 0; }));
  const auto& aux = w_.get<signup::SignupSecrets>().auxiliary_seed.array();
  EXPECT_TRUE(std::all_of(aux.begin(), aux.end(), [](auto b) { return b == 0; }));
  // The view keeps the PIN for biometric enrolment.
  EXPECT_EQ(w_.get<SetupPinView>().pin(), "135790");
  // Saved: further edits and submits are ignored.
  type("1", "1");
  EXPECT_EQ(w_.get<SetupPinView>().pin(), "135790");
}

TEST_F(SetupPin, AQrSignedInDeviceWritesOnlyItsKeyset) {
  qr_device();
  type("135790", "135790");
  submit();
  ASSERT_TRUE(settle());
  ASSERT_EQ(status(), SetupPinStatus::Saved);
  EXPECT_TRUE(open_entry(resources::storage::keyset_key(ACCOUNT), "135790"));
  EXPECT_FALSE(plain_->contains(std::nullopt, "account_keyset." + std::to_string(ACCOUNT)).value());
  // Counting the entries also catches a write under some key that the test does not name.
  EXPECT_EQ(keyring_->entries().size(), 1u);
}

TEST_F(SetupPin, EnteringTheScreenResetsAndForeignCompletionsChangeNothing) {
  type("135790", "135790");
  submit();
  ASSERT_TRUE(w_.has<PendingSetupPin>());
  // The copy is taken before the foreign completions so that the request id being waited for can
  // be compared afterwards.
  const PendingSetupPin before = w_.get<PendingSetupPin>();
  // Neither completion carries an id that belongs to this save. The storage one reports a failure,
  // so acting on it would end the Saving state.
  w_.app.world().trigger(pump::StorageCompleted{{}, StorageOutcome::failed("x"), 123456});
  w_.app.world().trigger(pump::PassphraseCompleted{{}, std::nullopt, 123456});
  EXPECT_EQ(status(), SetupPinStatus::Saving);
  EXPECT_EQ(w_.get<PendingSetupPin>().keyset_seal, before.keyset_seal);
  ASSERT_TRUE(settle());
  // Edits are ignored once the status is Saved, so entering the screen is what makes it usable
  // again. It clears the PIN kept for biometric enrolment as well as the flags.
  w_.app.world().trigger(SetupPinEntered{});
  EXPECT_EQ(status(), SetupPinStatus::Idle);
  EXPECT_EQ(w_.get<SetupPinView>().pin(), "");
  EXPECT_EQ(w_.get<SetupPinView>().ready(), 0);
  EXPECT_EQ(validation(), Validation::Clear);
}

class SetupPinFailingAccountKeyset : public SetupPinTest {
 protected:
  // The prefix matches only the account keyset's key. The device keyset is still written, so the
  // save breaks off halfway.
  SetupPinFailingAccountKeyset() : SetupPinTest("account_keyset.") {}
};

TEST_F(SetupPinFailingAccountKeyset, LeavesTheKeysetAndFails) {
  base::testing::LogCapture log({"quon_engine::features::auth::pin"});
  type("135790", "135790");
  submit();
  ASSERT_TRUE(settle());
  EXPECT_EQ(status(), SetupPinStatus::Failed);
  EXPECT_EQ(w_.get<SetupPinState>().error_code(), 1);
  EXPECT_FALSE(w_.has<PendingSetupPin>());
  // The keyset that was already written is not rolled back when the second write fails.
  EXPECT_TRUE(open_entry(resources::storage::keyset_key(ACCOUNT), "135790"));
  EXPECT_EQ(log.messages(), std::vector<std::string>{"setup_pin keystore write failed: StorageError(\"full\")"});
  // The key material stays for another try.
  EXPECT_EQ(w_.get<SignupState>().key_material_image()[0], 1);
  // The account is recorded only after both keysets are stored. A list entry here would name an
  // account whose set-up never completed.
  EXPECT_FALSE(w_.stored(account::ACCOUNT_IDS_KEY));
}

}  // namespace
}  // namespace quon_engine::features::auth::pin

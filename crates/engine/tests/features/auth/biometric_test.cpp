// Biometric enrolment and unlock: with the keyring, which offers no user
// verification (gated operations fail), and with a secure store whose
// consent answers are scripted.
#include "quon_engine/features/auth/biometric.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <map>
#include <mutex>

#include "auth_world.hpp"
#include "base/testing/log_capture.hpp"
#include "quon_engine/features/auth/pin.hpp"
#include "quon_engine/features/signup/signup.hpp"
#include "quon_engine/resources/storage/enrollment.hpp"

namespace quon_engine::features::auth::biometric {
namespace {

using quon_engine::testing::AuthWorld;
using resources::storage::SecureBytes;
using resources::storage::SecureNamespace;
using resources::storage::SecureStoreError;
using resources::storage::SecureStoreErrorKind;
using resources::storage::StorageOutcome;
using NavScreen = st::app::nav::NavScreen;
using SetupPinState = st::app::pin::SetupPinState;
using SetupPinView = st::view::auth::pin::SetupPinView;
using SignupState = st::app::signup::SignupState;
using LoaderState = st::app::loader::LoaderState;
using UnlockView = st::view::auth::unlock::UnlockView;
using pin::SetupPinStatus;
using Bytes = std::vector<std::uint8_t>;

constexpr std::uint64_t ACCOUNT = 4242;

// Gated entries live in memory behind a scripted consent: each gated
// operation takes the next answer (grant by default).
class ConsentStore final : public resources::storage::SecureStore {
 public:
  enum class Answer { Grant, Decline, Fail };
  void script(std::initializer_list<Answer> answers) {
    std::lock_guard lock(mutex_);
    answers_.assign(answers.begin(), answers.end());
  }
  base::Result<SecureBytes, SecureStoreError> get(const SecureNamespace&, std::string_view key, bool gated) override {
    std::lock_guard lock(mutex_);
    if (gated) {
      if (auto refused = consent()) return base::Err{*refused};
    }
    auto& m = gated ? gated_ : plain_;
    auto it = m.find(std::string(key));
    if (it == m.end()) return base::Err{SecureStoreError{SecureStoreErrorKind::KeyNotFound, {}}};
    return it->second;
  }
  base::Result<void, SecureStoreError> set(const SecureNamespace&, std::string_view key, const SecureBytes& value,
                                           bool gated) override {
    std::lock_guard lock(mutex_);
    if (gated) {
      if (auto refused = consent()) return base::Err{*refused};
    }
    (gated ? gated_ : plain_)[std::string(key)] = value;
    return {};
  }
  base::Result<void, SecureStoreError> remove(const SecureNamespace&, std::string_view key) override {
    std::lock_guard lock(mutex_);
    const bool held = gated_.erase(std::string(key)) + plain_.erase(std::string(key)) > 0;
    if (!held) return base::Err{SecureStoreError{SecureStoreErrorKind::KeyNotFound, {}}};
    return {};
  }
  base::Result<bool, SecureStoreError> contains(const SecureNamespace&, std::string_view key) override {
    std::lock_guard lock(mutex_);
    return plain_.contains(std::string(key)) || gated_.contains(std::string(key));
  }
  std::map<std::string, SecureBytes> gated() {
    std::lock_guard lock(mutex_);
    return gated_;
  }
  std::map<std::string, SecureBytes> plain() {
    std::lock_guard lock(mutex_);
    return plain_;
  }

 private:
  std::optional<SecureStoreError> consent() {
    if (answers_.empty()) return std::nullopt;
    const Answer a = answers_.front();
    answers_.pop_front();
    if (a == Answer::Decline) return SecureStoreError{SecureStoreErrorKind::BiometricCancelled, {}};
    if (a == Answer::Fail) return SecureStoreError{SecureStoreErrorKind::BiometricFailed, "no match"};
    return std::nullopt;
  }
  std::mutex mutex_;
  std::deque<Answer> answers_;
  std::map<std::string, SecureBytes> gated_, plain_;
};

struct Raised {
  int unlock = 0;
};
void count_unlock(ecs::On<common::event::UnlockIntent>, ecs::ResMut<Raised> r) { ++r->unlock; }

std::array<std::uint8_t, 24> image(std::string_view text) {
  std::array<std::uint8_t, 24> out{};
  std::memcpy(out.data(), text.data(), std::min<std::size_t>(text.size(), 16));
  const std::uint64_t n = text.size();
  std::memcpy(out.data() + 16, &n, 8);
  return out;
}

class BiometricWorld {
 public:
  explicit BiometricWorld(std::shared_ptr<resources::storage::SecureStore> store = nullptr) : w(std::move(store)) {
    auto& world = w.app.world();
    SignupState signup = SignupState::default_();
    signup.set_account_id(ACCOUNT);
    std::array<std::uint8_t, 192> seeds{};
    seeds.fill(7);
    signup.set_key_material_image(seeds);
    world.insert(w.shell, std::move(signup), signup::SignupSecrets{}, SetupPinState::default_(),
                 SetupPinView::default_());
    world.get_mut<signup::SignupSecrets>(w.shell)->auxiliary_seed.array().fill(9);
    world.get_mut<SetupPinState>(w.shell)->set_status(static_cast<std::uint8_t>(SetupPinStatus::Saved));
    world.get_mut<SetupPinView>(w.shell)->set_pin_image(image("135790"));
    world.get_mut<SetupPinView>(w.shell)->set_confirm_image(image("135790"));
    screen(NavScreen::EnableBiometric);
    w.app.init_resource<Raised>();
    w.app.add_plugins(BiometricPlugin{});
    w.app.add_observer<&count_unlock>();
  }
  void screen(NavScreen s) { w.app.world().get_mut<st::app::nav::NavState>(w.shell)->set_screen(static_cast<std::uint8_t>(s)); }
  NavScreen screen() { return static_cast<NavScreen>(w.get<st::app::nav::NavState>().screen()); }
  SetupPinStatus status() { return static_cast<SetupPinStatus>(w.get<SetupPinState>().status()); }
  bool settle() {
    return w.settle([&] { return !w.has<PendingBiometricEnable>(); });
  }
  // Plays the completion of the awaited operation (no update runs, so the
  // worker's real answers stay queued).
  void complete(StorageOutcome outcome) {
    ASSERT_TRUE(w.has<PendingBiometricEnable>());
    w.app.world().trigger(pump::StorageCompleted{{}, std::move(outcome), w.get<PendingBiometricEnable>().request_id});
  }
  EnableStage stage() { return w.get<PendingBiometricEnable>().stage; }
  bool onboarded() {
    const auto material = w.get<SignupState>().key_material_image();
    const auto& aux = w.get<signup::SignupSecrets>().auxiliary_seed.array();
    const auto view = w.get<SetupPinView>().pin_image();
    auto zero = [](auto&& r) { return std::all_of(r.begin(), r.end(), [](auto b) { return b == 0; }); };
    return screen() == NavScreen::Dashboard && zero(material) && zero(aux) && zero(view) &&
           zero(w.get<SetupPinView>().confirm_image());
  }
  AuthWorld w;
};

const std::string MARKER = resources::storage::biometric_enrollment_key(ACCOUNT);
const std::string GATED = resources::storage::biometric_pin_key(ACCOUNT);

TEST(Biometric, WithoutUserVerificationEnableFailsCleanlyAndSkipReachesDashboard) {
  BiometricWorld b;
  base::testing::LogCapture log({"quon_engine::features::auth::biometric"});
  b.w.app.world().trigger(common::event::BiometricEnableIntent{});
  EXPECT_EQ(b.status(), SetupPinStatus::Saving);
  ASSERT_TRUE(b.settle());
  EXPECT_EQ(b.status(), SetupPinStatus::Failed);
  EXPECT_EQ(b.w.get<SetupPinState>().error_code(), 1);
  // The clean-up deleted a gated PIN that was never stored, then the marker.
  EXPECT_FALSE(b.w.has<BiometricCleanupRequired>());
  EXPECT_FALSE(b.w.stored(MARKER));
  EXPECT_TRUE(b.w.keyring->entries().empty());  // nothing stored ungated instead
  EXPECT_EQ(log.messages(), std::vector<std::string>{"biometric enable failed: BiometricUnavailable"});
  EXPECT_EQ(b.screen(), NavScreen::EnableBiometric);
  EXPECT_EQ(b.w.get<SetupPinView>().pin(), "135790");

  b.w.app.world().trigger(common::event::BiometricSkipIntent{});
  EXPECT_TRUE(b.onboarded());
  EXPECT_EQ(b.w.get<LoaderState>().biometric_enabled(), 0);
  EXPECT_EQ(b.w.get<LoaderState>().selected_account_id(), ACCOUNT);
}

TEST(Biometric, GrantedEnrolmentWritesMarkerPinMarkerThenDashboard) {
  auto store = std::make_shared<ConsentStore>();
  BiometricWorld b(store);
  b.w.app.world().trigger(common::event::BiometricEnableIntent{});
  ASSERT_TRUE(b.settle());
  EXPECT_EQ(b.status(), SetupPinStatus::Saved);
  EXPECT_TRUE(b.onboarded());
  EXPECT_EQ(b.w.get<LoaderState>().biometric_enabled(), 1);
  EXPECT_EQ(b.w.stored(MARKER), Bytes{2});
  auto gated = store->gated();
  ASSERT_TRUE(gated.contains(GATED));
  EXPECT_EQ(std::string(gated[GATED].begin(), gated[GATED].end()), "135790");
  EXPECT_TRUE(store->plain().empty());
}

TEST(Biometric, AFailedEnrolledMarkerCleansUpThenEnablesAfresh) {
  BiometricWorld b(std::make_shared<ConsentStore>());
  b.w.app.world().trigger(common::event::BiometricEnableIntent{});
  b.complete(StorageOutcome::written());
  EXPECT_EQ(b.stage(), EnableStage::WritingGatedPin);
  b.complete(StorageOutcome::written());
  EXPECT_EQ(b.stage(), EnableStage::WritingEnrolledMarker);
  b.complete(StorageOutcome::failed("disk full"));
  EXPECT_EQ(b.stage(), EnableStage::DeletingGatedPin);
  EXPECT_TRUE(b.w.has<BiometricCleanupRequired>());
  b.complete(StorageOutcome::written());
  EXPECT_EQ(b.stage(), EnableStage::DeletingMarker);
  b.complete(StorageOutcome::written());
  EXPECT_EQ(b.status(), SetupPinStatus::Failed);
  EXPECT_FALSE(b.w.has<BiometricCleanupRequired>());
  EXPECT_FALSE(b.w.has<PendingBiometricEnable>());
  b.w.app.world().trigger(common::event::BiometricEnableIntent{});
  EXPECT_EQ(b.stage(), EnableStage::WritingBegunMarker);
}

TEST(Biometric, AFailedCleanupIsRepeatedByTheNextSkip) {
  BiometricWorld b(std::make_shared<ConsentStore>());
  b.w.app.world().trigger(common::event::BiometricEnableIntent{});
  b.complete(StorageOutcome::written());
  b.complete(StorageOutcome::failed("BiometricCancelled"));
  EXPECT_EQ(b.stage(), EnableStage::DeletingGatedPin);
  b.complete(StorageOutcome::failed("StorageError(\"locked\")"));
  EXPECT_EQ(b.status(), SetupPinStatus::Failed);
  EXPECT_TRUE(b.w.has<BiometricCleanupRequired>());
  b.w.app.world().trigger(common::event::BiometricSkipIntent{});
  EXPECT_EQ(b.stage(), EnableStage::DeletingGatedPin);
  EXPECT_EQ(b.w.get<PendingBiometricEnable>().after_cleanup, AfterCleanup::FinishWithout);
  b.complete(StorageOutcome::written());
  b.complete(StorageOutcome::written());
  EXPECT_EQ(b.status(), SetupPinStatus::Saved);
  EXPECT_TRUE(b.onboarded());
  EXPECT_FALSE(b.w.has<BiometricCleanupRequired>());
}

// Entering Unlock for an enrolled account, by the consent answer.
TEST(Biometric, UnlockAsksForTheGatedPin) {
  struct Case {
    const char* name;
    std::uint8_t enabled;
    std::optional<std::string> stored;
    ConsentStore::Answer answer;
    bool leave_first;
    std::string pin_after;  // "-": the view is left as it was
    int unlocks;
    const char* line;
  };
  const Case cases[] = {
      {"granted", 1, "135790", ConsentStore::Answer::Grant, false, "135790", 1,
       "biometric unlock: gated PIN read → auto-unlocking"},
      {"declined", 1, "135790", ConsentStore::Answer::Decline, false, "-", 0,
       "biometric unlock: no gated PIN (declined / not enrolled) → PIN field"},
      {"verification failed", 1, "135790", ConsentStore::Answer::Fail, false, "-", 0,
       "biometric unlock: no gated PIN (declined / not enrolled) → PIN field"},
      {"nothing stored", 1, std::nullopt, ConsentStore::Answer::Grant, false, "-", 0,
       "biometric unlock: no gated PIN (declined / not enrolled) → PIN field"},
      {"too long for the view", 1, "12345678901234567", ConsentStore::Answer::Grant, false, "", 1,
       "biometric unlock: gated PIN read → auto-unlocking"},
      {"left Unlock first", 1, "135790", ConsentStore::Answer::Grant, true, "-", 0, nullptr},
      {"not enrolled", 0, "135790", ConsentStore::Answer::Grant, false, "-", 0, nullptr},
  };
  for (const auto& c : cases) {
    auto store = std::make_shared<ConsentStore>();
    if (c.stored) {
      store->script({});
      ASSERT_TRUE(store->set(std::nullopt, GATED, SecureBytes(c.stored->begin(), c.stored->end()), true).ok());
    }
    store->script({c.answer});
    BiometricWorld b(store);
    base::testing::LogCapture log({"quon_engine::features::auth::biometric"});
    b.screen(NavScreen::Unlock);
    b.w.app.world().get_mut<UnlockView>(b.w.shell)->set_account_id(ACCOUNT);
    b.w.app.world().get_mut<UnlockView>(b.w.shell)->set_pin_image(image("11"));
    b.w.app.world().get_mut<LoaderState>(b.w.shell)->set_biometric_enabled(c.enabled);
    b.w.app.world().trigger(common::event::BiometricUnlockIntent{});
    if (c.enabled == 0) {
      EXPECT_FALSE(b.w.has<PendingBiometricUnlock>()) << c.name;
      EXPECT_TRUE(log.messages().empty()) << c.name;
      continue;
    }
    EXPECT_EQ(log.messages().at(0), "biometric unlock: prompting user verification for account 4242") << c.name;
    if (c.leave_first) b.screen(NavScreen::AccountList);
    ASSERT_TRUE(b.w.settle([&] { return !b.w.has<PendingBiometricUnlock>(); })) << c.name;
    EXPECT_EQ(b.w.get<UnlockView>().pin(), c.pin_after == "-" ? std::string("11") : c.pin_after) << c.name;
    EXPECT_EQ(b.w.app.world().resource<Raised>().unlock, c.unlocks) << c.name;
    if (c.line) {
      EXPECT_EQ(log.messages().back(), c.line) << c.name;
    } else {
      EXPECT_EQ(log.messages().size(), 1u) << c.name;
    }
  }
}

}  // namespace
}  // namespace quon_engine::features::auth::biometric

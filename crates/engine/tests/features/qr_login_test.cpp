// Sign-in of a new device by QR code: the pending session, the QR text and
// the approval, opened with the built-in crypto; the approver side is played
// by the test with the framework's primitives.
#include "quon_engine/features/auth/session.hpp"

#include "ecs/app/app.hpp"
#include "quon_engine/features/account/account.hpp"

#include <gtest/gtest.h>

#include "../counting_random.hpp"
#include "../recording_transport.hpp"
#include "base/testing/log_capture.hpp"
#include "fenk_protocol/entity/account/session.hpp"
#include "quon_engine/features/common/account.hpp"
#include "quon_engine/features/common/event.hpp"
#include "quon_engine/features/common/shell.hpp"
#include "quon_engine/features/nav/nav.hpp"
#include "quon_engine/features/signup/signup.hpp"
#include "quon_engine/resources/queue.hpp"
#include "vorla_framework/crypto/mlkem768.hpp"
#include "vorla_framework/crypto/seal.hpp"

namespace quon_engine::features::auth::session {
namespace {

namespace fp = ::fenk_protocol::entity;
namespace st = fp::state;
namespace crypto = ::vorla_framework::crypto;
namespace tr = ::vorla_framework::transport;
using fp::primitives::le::load;
using Bytes = std::vector<std::uint8_t>;
using NavState = st::app::nav::NavState;
using NavScreen = st::app::nav::NavScreen;
using QrLoginState = st::app::qr::QrLoginState;
using SignupState = st::app::signup::SignupState;
using SessionCreate = fp::events::account::session::create::AccountSessionCreateRequest;
using Approved = fp::events::account::session::approved::AccountSessionApproved;
using AccountSessionState = fp::account::session::AccountSessionState;

using quon_engine::testing::CountingRandom;

class FixedDevice final : public resources::device::DeviceInfo {
 public:
  std::string device_name() const override { return "tablet"; }
  std::string platform_name() const override { return "Linux"; }
};

constexpr std::uint64_t SESSION = 77;
constexpr std::uint64_t ACCOUNT = 9001;

class QrLoginTest : public ::testing::Test {
 protected:
  QrLoginTest() : transport_(std::make_shared<quon_engine::testing::RecordingTransport>()) {
    app_.insert_resource(tr::TransportService(transport_));
    app_.init_resource<client_transport::RequestId>();
    app_.init_resource<resources::queue::EventQueue>();
    app_.insert_resource(resources::crypto::CryptoService::builtin());
    app_.insert_resource(resources::random::RandomService(std::make_unique<CountingRandom>()));
    app_.insert_resource(resources::device::DeviceInfoService(std::make_unique<FixedDevice>()));
    auto nav_state = NavState::default_();
    nav_state.set_screen(static_cast<std::uint8_t>(NavScreen::NewUser));
    shell_ = app_.world().spawn(common::shell::AppShell{}, QrLoginState::default_(), SignupState::default_(),
                                signup::SignupSecrets{}, std::move(nav_state));
    app_.add_plugins(AuthPlugin{});
    // The session the flow ends with is stored by the account feature.
    app_.init_resource<resources::protocol::ProtocolRegistry>();
    app_.init_resource<account::notification::PendingLiveMessages>();
    app_.add_observer<&account::session::store_account_session>();
  }
  void run(auto&& event) {
    app_.world().trigger(std::forward<decltype(event)>(event));
    app_.world().flush();
  }
  QrLoginState qr() { return *app_.world().get<QrLoginState>(shell_); }
  SignupState signup_state() { return *app_.world().get<SignupState>(shell_); }
  const create::PendingQrSession* pending() { return app_.world().get<create::PendingQrSession>(shell_); }
  std::vector<Bytes> take() { return std::exchange(transport_->sent, {}); }

  // Intent, then the service's answer naming SESSION: the QR is up.
  void await_approval() {
    run(common::event::QrLoginIntent{});
    auto sent = take();
    ASSERT_EQ(sent.size(), 1u);
    auto answer = SessionCreate::parse(std::span<const std::uint8_t>(sent[0])).value();
    answer.set_session_id(SESSION);
    run(std::move(answer));
    ASSERT_EQ(qr().status(), static_cast<std::uint8_t>(QrStatus::AwaitingApproval));
  }
  // What an approving device sends: a secret encapsulated to the key read
  // from the QR text, the seed sealed under it (or under `other_key`).
  static Approved approval(const std::string& qr_text_shown, const std::array<std::uint8_t, 64>& seed,
                           std::uint64_t session = SESSION, bool other_key = false) {
    auto content = parse_qr_text(qr_text_shown);
    EXPECT_TRUE(content);
    auto enc = crypto::mlkem768_encapsulate(content->kem_public);
    EXPECT_TRUE(enc);
    crypto::SealKey key = enc->secret;
    if (other_key) key[0] ^= 1;
    auto sealed = crypto::seal_with_key(key, seed);
    EXPECT_TRUE(sealed);
    return Approved::new_(ACCOUNT, session, enc->ciphertext, *sealed);
  }
  std::string shown() { return qr_text(qr().session_id(), pending()->kem_public); }

  ecs::App app_;
  std::shared_ptr<quon_engine::testing::RecordingTransport> transport_;
  ecs::Entity shell_;
};

std::array<std::uint8_t, 64> account_seed() {
  std::array<std::uint8_t, 64> s;
  for (std::size_t i = 0; i < s.size(); ++i) s[i] = static_cast<std::uint8_t>(0xa0 + i);
  return s;
}

bool zero(std::span<const std::uint8_t> b) {
  return std::all_of(b.begin(), b.end(), [](std::uint8_t x) { return x == 0; });
}

TEST(QrText, RoundTripsAndRefusesOtherText) {
  crypto::MlKem768Seed seed;
  seed.fill(3);
  const auto key = *crypto::mlkem768_public_key(seed);
  const std::string text = qr_text(77, key);
  EXPECT_EQ(text.rfind("quon-signin:1:77:", 0), 0u);
  auto back = parse_qr_text(text);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->session_id, 77u);
  EXPECT_EQ(back->kem_public, key);
  for (const std::string& bad : {std::string("quon-signin:2:77:") + text.substr(17), text.substr(0, text.size() - 1),
                                 text + "A", std::string("quon-signin:1:0:") + text.substr(17),
                                 std::string("quon-signin:1:x7:") + text.substr(17),
                                 text.substr(0, 20) + "+" + text.substr(21)}) {
    SCOPED_TRACE(bad.substr(0, 24));
    EXPECT_FALSE(parse_qr_text(bad));
  }
}

// The device reaches SetupPin holding the account, the session, its own
// seeds and the approver's seed, with no identity seed; the account entity
// carries the session; no seed or key reaches a log line.
TEST_F(QrLoginTest, ApprovalOpensTheSeedAndSignsIn) {
  base::testing::LogCapture log({"quon_engine::features::auth::session"}, base::log::Level::trace);
  await_approval();
  const auto kem_seed = pending()->kem_seed.array();
  const auto signing_seed = pending()->signing_seed.array();
  run(approval(shown(), account_seed()));

  EXPECT_EQ(qr().status(), static_cast<std::uint8_t>(QrStatus::SignedIn));
  EXPECT_EQ(qr().account_id(), ACCOUNT);
  const SignupState s = signup_state();
  EXPECT_EQ(s.account_id(), ACCOUNT);
  EXPECT_EQ(s.session_id(), SESSION);
  EXPECT_TRUE(zero(s.identity_seed()));
  EXPECT_TRUE(std::equal(signing_seed.begin(), signing_seed.end(), s.device_signing_seed().begin()));
  EXPECT_TRUE(std::equal(kem_seed.begin(), kem_seed.end(), s.device_kem_seed().begin()));
  const auto seed = account_seed();
  EXPECT_TRUE(std::equal(seed.begin(), seed.end(), s.account_encryption_seed().begin()));
  EXPECT_TRUE(zero(app_.world().get<signup::SignupSecrets>(shell_)->auxiliary_seed.span()));
  EXPECT_EQ(pending(), nullptr);
  EXPECT_EQ(app_.world().get<NavState>(shell_)->screen(), static_cast<std::uint8_t>(NavScreen::SetupPin));
  auto accounts = app_.world().query<ecs::Entity, const AccountSessionState&, ecs::With<common::account::Account>>();
  std::size_t found = 0;
  for (auto [entity, session] : accounts) {
    (void)entity;
    EXPECT_EQ(session.account_id(), ACCOUNT);
    EXPECT_EQ(session.session_id(), SESSION);
    ++found;
  }
  EXPECT_EQ(found, 1u);
  EXPECT_EQ(log.at("debug"), std::vector<std::string>{"qr login recovered account-encryption seed (64 bytes)"});
}

// Approvals that must change nothing, or fail without touching SignupState.
TEST_F(QrLoginTest, ApprovalRefusals) {
  await_approval();
  const SignupState before = signup_state();

  run(approval(shown(), account_seed(), SESSION + 1));  // another session
  EXPECT_EQ(qr().status(), static_cast<std::uint8_t>(QrStatus::AwaitingApproval));

  // A seed sealed under another secret (a service that swapped the key in
  // the QR would be in the same place: it cannot make a seal that opens).
  base::testing::LogCapture log({"quon_engine::features::auth::session"});
  run(approval(shown(), account_seed(), SESSION, /*other_key=*/true));
  EXPECT_EQ(qr().status(), static_cast<std::uint8_t>(QrStatus::Failed));
  EXPECT_EQ(qr().error_code(), 1);
  EXPECT_EQ(signup_state(), before);
  EXPECT_NE(pending(), nullptr);
  EXPECT_EQ(log.at("warning"), std::vector<std::string>{"qr login failed: error_code=UnknownError"});

  // After Failed a new intent starts over with new keys.
  const auto old_key = pending()->kem_public;
  run(common::event::QrLoginIntent{});
  EXPECT_EQ(take().size(), 1u);
  EXPECT_NE(pending()->kem_public, old_key);
  EXPECT_EQ(qr().status(), static_cast<std::uint8_t>(QrStatus::Requested));
  // ... and one while a request is outstanding does nothing.
  run(common::event::QrLoginIntent{});
  EXPECT_TRUE(take().empty());
}

TEST_F(QrLoginTest, ApprovalWithoutPendingSessionFails) {
  await_approval();
  const std::string text = shown();
  app_.world().remove<create::PendingQrSession>(shell_);
  run(approval(text, account_seed()));
  EXPECT_EQ(qr().status(), static_cast<std::uint8_t>(QrStatus::Failed));
  EXPECT_EQ(qr().error_code(), 1);
}

}  // namespace
}  // namespace quon_engine::features::auth::session

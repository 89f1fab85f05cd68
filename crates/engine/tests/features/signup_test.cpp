// Sign-up's account creation and e-mail code flow in a small world: the
// sign-up plugin over a recording transport, fixed random bytes and the
// built-in crypto.
#include "quon_engine/features/signup/signup.hpp"

#include <gtest/gtest.h>

#include "../record_builder.hpp"
#include "../counting_random.hpp"
#include "../recording_transport.hpp"
#include "base/testing/log_capture.hpp"
#include "ecs/multi_threaded_executor.hpp"
#include "ecs/std_plugins/time.hpp"
#include "event_loop_bridge/config.hpp"
#include "quon_engine/features/common/shell.hpp"
#include "quon_engine/features/nav/nav.hpp"
#include "quon_engine/features/signup/otp.hpp"
#include "quon_engine/resources/queue.hpp"
#include "vorla_framework/crypto/ed25519.hpp"
#include "ecs/app/app.hpp"

namespace quon_engine::features::signup {
namespace {

namespace fp = ::fenk_protocol::entity;
namespace tr = ::vorla_framework::transport;
using fenk_protocol::ServiceErrorCode;
using fp::primitives::le::load;
using nav::NavScreen;
using policy::SignupOtpPolicy;
using Bytes = std::vector<std::uint8_t>;
using NavState = st::app::nav::NavState;
using CreateRequest = fp::events::account::create::AccountCreateRequest;
using OtpRequest = fp::events::anonymous::email::create::AnonymousEmailOtpCreateRequest;

using quon_engine::testing::CountingRandom;

class FixedDevice final : public resources::device::DeviceInfo {
 public:
  std::string device_name() const override { return "laptop"; }
  std::string platform_name() const override { return "Linux"; }
};

class SignupTest : public ::testing::Test {
 protected:
  SignupTest() : transport_(std::make_shared<quon_engine::testing::RecordingTransport>()) {
    app_.insert_resource(tr::TransportService(transport_));
    app_.init_resource<client_transport::RequestId>();
    app_.init_resource<resources::queue::EventQueue>();
    app_.init_resource<event_loop_bridge::config::ReactiveUpdatePacer>();
    app_.init_resource<ecs::std_plugins::Time<>>();
    app_.insert_resource(resources::crypto::CryptoService::builtin());
    app_.insert_resource(resources::random::RandomService(std::make_unique<CountingRandom>()));
    app_.insert_resource(resources::device::DeviceInfoService(std::make_unique<FixedDevice>()));
    shell_ = app_.world().spawn(common::shell::AppShell{}, SignupState::default_(), SignupView::default_(),
                                SignupCreateRequest{}, SignupOtpPolicy{}, invite::SignupPlatformInvite{},
                                SignupSecrets{}, NavState::default_());
    app_.add_plugins(SignupPlugin{});
    set_screen(NavScreen::EnterOtp);
  }
  void set_screen(NavScreen s) { app_.world().get_mut<NavState>(shell_)->set_screen(static_cast<std::uint8_t>(s)); }
  SignupState state() { return *app_.world().get<SignupState>(shell_); }
  SignupOtpPolicy& policy() { return *app_.world().get_mut<SignupOtpPolicy>(shell_); }
  // The view as the form layer leaves it: name, address and a typed code.
  void fill_form(std::string_view name, std::string_view code = "123456") {
    auto v = app_.world().get_mut<SignupView>(shell_);
    v->set_display_name(fp::primitives::string::FixedString<64>::from_str_or_empty(name));
    v->set_email(fp::primitives::string::FixedString<256>::from_str_or_empty("dana@example.org"));
    std::array<std::uint8_t, 8> typed{};
    std::memcpy(typed.data(), code.data(), std::min<std::size_t>(code.size(), 8));
    v->set_otp_text(fp::primitives::string::FixedString<8>::from_parts(typed, code.size()));
    otp::recompute_signup_view(*v);
  }
  void otp_sent() {
    auto s = app_.world().get_mut<SignupState>(shell_);
    s->set_status(static_cast<std::uint8_t>(SignupStatus::OtpSent));
  }
  std::vector<Bytes> take() { return std::exchange(transport_->sent, {}); }
  // The answer to the last creation request, with `error` and the ids.
  void answer_creation(const Bytes& request, std::uint16_t error, std::uint64_t session = 0, std::uint64_t account = 0) {
    auto r = CreateRequest::parse(std::span<const std::uint8_t>(request)).value();
    r.set_error_code(error);
    r.set_session_id(session);
    r.set_account_id(account);
    app_.world().trigger(std::move(r));
    app_.world().flush();
  }

  ecs::App app_;
  std::shared_ptr<quon_engine::testing::RecordingTransport> transport_;
  ecs::Entity shell_;
};

bool zero(std::span<const std::uint8_t> b) {
  return std::all_of(b.begin(), b.end(), [](std::uint8_t x) { return x == 0; });
}

// The request carries keys whose binding verifies with the identity key at
// 1861; a refusal zeroes the key material in the record's own buffer, so a
// copy taken before (a published state) loses it too, and counts attempts.
TEST_F(SignupTest, CreationBindsTheKeysAndARefusalWipesEveryShare) {
  fill_form("Dana");
  otp_sent();
  app_.world().trigger(common::event::SignupCreateIntent{});
  app_.world().flush();
  auto sent = take();
  ASSERT_EQ(sent.size(), 1u);
  const Bytes& r = sent[0];
  ASSERT_EQ(r.size(), CreateRequest::SIZE);
  EXPECT_EQ(load<std::uint32_t>(r.data() + 417), 123456u);
  std::array<std::uint8_t, 32> identity;
  std::copy_n(r.begin() + 1861, 32, identity.begin());
  std::array<std::uint8_t, 1184> account_kem;
  std::copy_n(r.begin() + 1957, 1184, account_kem.begin());
  std::array<std::uint8_t, 64> signature;
  std::copy_n(r.begin() + 1893, 64, signature.begin());
  const auto transcript = fp::events::account::build_key_binding_transcript(identity, 0, account_kem);
  EXPECT_EQ(transcript.size(), 1249u);
  EXPECT_TRUE(vorla_framework::crypto::ed25519_verify(identity, transcript, signature));
  // The identity seed is the first draw (bytes 1..32).
  EXPECT_EQ(state().identity_seed()[0], 1);
  EXPECT_EQ(state().status(), static_cast<std::uint8_t>(SignupStatus::Creating));

  const SignupState published = state();  // another share of the buffer
  ASSERT_FALSE(zero(published.key_material()));
  base::testing::LogCapture log({"quon_engine::features::signup"});
  answer_creation(r, 600);
  EXPECT_TRUE(zero(state().key_material()));
  EXPECT_TRUE(zero(published.key_material()));
  EXPECT_TRUE(zero(app_.world().get<SignupSecrets>(shell_)->auxiliary_seed.span()));
  EXPECT_EQ(state().status(), static_cast<std::uint8_t>(SignupStatus::OtpSent));
  EXPECT_EQ(state().error_code(), 600);
  EXPECT_EQ(policy().attempts_left, 2);
  EXPECT_EQ(log.at("warning"), std::vector<std::string>{"account creation failed: error_code=OtpVerificationFailed"});
}

// Attempts: 600 and 603 use one each, floor 0; other codes none; with none
// left, or an incomplete code, the intent sends nothing.
TEST_F(SignupTest, AttemptsCountDownAndGateTheIntent) {
  struct Step {
    std::uint16_t error;
    std::uint8_t attempts_after;
  };
  const Step steps[] = {{600, 2}, {603, 1}, {3500, 1}, {600, 0}};
  fill_form("Dana");
  for (const Step& s : steps) {
    SCOPED_TRACE(s.error);
    otp_sent();
    {
      auto st = app_.world().get_mut<SignupState>(shell_);
      st->set_error_code(0);
    }
    app_.world().trigger(common::event::SignupCreateIntent{});
    app_.world().flush();
    auto sent = take();
    ASSERT_EQ(sent.size(), 1u);
    answer_creation(sent[0], s.error);
    EXPECT_EQ(policy().attempts_left, s.attempts_after);
  }
  otp_sent();
  app_.world().get_mut<SignupState>(shell_)->set_error_code(0);
  app_.world().trigger(common::event::SignupCreateIntent{});
  app_.world().flush();
  EXPECT_TRUE(take().empty());  // no attempts left
  policy().attempts_left = 3;
  fill_form("Dana", "12345");
  app_.world().trigger(common::event::SignupCreateIntent{});
  app_.world().flush();
  EXPECT_TRUE(take().empty());  // five characters
}

TEST_F(SignupTest, AcceptedCreationSignsInAndNamesTheFirstServer) {
  fill_form("  Dana  ");
  otp_sent();
  app_.world().trigger(common::event::SignupCreateIntent{});
  app_.world().flush();
  auto sent = take();
  ASSERT_EQ(sent.size(), 1u);
  answer_creation(sent[0], 0, /*session=*/17, /*account=*/25);
  EXPECT_EQ(state().account_id(), 25u);
  EXPECT_EQ(state().session_id(), 17u);
  EXPECT_EQ(state().status(), static_cast<std::uint8_t>(SignupStatus::Created));
  EXPECT_FALSE(zero(state().key_material()));  // kept for PIN set-up
  EXPECT_EQ(app_.world().get<NavState>(shell_)->screen(), static_cast<std::uint8_t>(NavScreen::SetupPin));
  sent = take();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(load<std::uint32_t>(sent[0].data() + 2), 0xd986c81cu);
  EXPECT_EQ(load<std::uint64_t>(sent[0].data() + 17), 17u);  // session prefix
  EXPECT_EQ(load<std::uint64_t>(sent[0].data() + 25), 25u);
  EXPECT_EQ(fp::primitives::string::FixedString<64>::as_str_at(sent[0].data() + 33), "Dana's server");
}

TEST(FirstServerName, Table) {
  const std::string n55(55, 'a');
  const std::string n56(56, 'a');
  struct Case {
    std::string name;
    std::string expected;
  };
  const Case cases[] = {
      {"Dana", "Dana's server"},
      {"  Dana \t", "Dana's server"},
      {"   ", "My server"},
      {"", "My server"},
      {n55, n55 + "'s server"},
      {n56, "My server"},
      {std::string("\xff\xfe"), "My server"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(first_server_name(c.name), c.expected);
  }
}

// 48 bytes of display name go into the request; 49 are sent empty while
// the first server is still named after them.
TEST_F(SignupTest, DisplayNameOf48And49Bytes) {
  for (std::size_t n : {48u, 49u}) {
    SCOPED_TRACE(n);
    const std::string name(n, 'x');
    set_screen(NavScreen::EnterOtp);
    fill_form(name);
    otp_sent();
    app_.world().get_mut<SignupState>(shell_)->set_error_code(0);
    app_.world().trigger(common::event::SignupCreateIntent{});
    app_.world().flush();
    auto sent = take();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(fp::primitives::string::FixedString<48>::as_str_at(sent[0].data() + 33), n == 48 ? name : "");
    answer_creation(sent[0], 0, 17, 25);
    sent = take();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(fp::primitives::string::FixedString<64>::as_str_at(sent[0].data() + 33), name + "'s server");
  }
}

common::event::SignupOtpChanged typed(std::string_view code) {
  common::event::SignupOtpChanged e;
  std::memcpy(e.text.data(), code.data(), std::min<std::size_t>(code.size(), 8));
  e.length = code.size();
  return e;
}

std::uint32_t tag_of(const Bytes& r) { return load<std::uint32_t>(r.data() + 2); }

TEST_F(SignupTest, TypedCodeFlags) {
  struct Case {
    const char* text;
    std::uint32_t number;
    std::uint8_t complete;
  };
  const Case cases[] = {
      {"+12345", 12345, 1}, {"012345", 12345, 1}, {"abcdef", 0, 1}, {"12345", 12345, 0}, {"+", 0, 0}, {"", 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    otp_sent();
    app_.world().trigger(typed(c.text));
    app_.world().flush();
    const SignupView& v = *app_.world().get<SignupView>(shell_);
    EXPECT_EQ(v.otp_number(), c.number);
    EXPECT_EQ(v.otp_complete(), c.complete);
  }
}

// A wrong code (600, 603) is forgiven by typing another; a missing or
// expired one (601, 605) is not, and lets the code be sent again at once,
// before the countdown ends.
TEST_F(SignupTest, CodeErrorsAfterTypingAndResend) {
  struct Case {
    std::uint16_t error;
    std::uint16_t after_typing;
    bool resend_at_once;
  };
  const Case cases[] = {{600, 0, false}, {603, 0, false}, {601, 601, true}, {605, 605, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    otp_sent();
    app_.world().get_mut<SignupState>(shell_)->set_error_code(c.error);
    policy().resend_timer = SignupOtpPolicy::Timer{10.0};
    app_.world().trigger(typed(c.error % 2 ? "111111" : "222222"));
    app_.world().flush();
    EXPECT_EQ(state().error_code(), c.after_typing);
    app_.world().trigger(common::event::SignupResendIntent{});
    app_.world().flush();
    const auto sent = take();
    EXPECT_EQ(sent.size(), c.resend_at_once ? 1u : 0u);
    if (c.resend_at_once) {
      EXPECT_EQ(tag_of(sent[0]), OtpRequest::TAG);
      EXPECT_EQ(state().error_code(), 0);
      EXPECT_EQ(state().status(), static_cast<std::uint8_t>(SignupStatus::OtpRequested));
    }
  }
}

// The countdown: a resend at 10 s is ignored, at 24 s it goes out with three
// attempts and a new countdown; the loop is woken each second only while the
// code screen shows, and the countdown stands still elsewhere.
TEST_F(SignupTest, ResendCountdownAndWakes) {
  using Pacer = event_loop_bridge::config::ReactiveUpdatePacer;
  auto advance = [&](double secs) {
    app_.world().resource<ecs::std_plugins::Time<>>().advance_by(
        std::chrono::duration_cast<ecs::std_plugins::Duration>(std::chrono::duration<double>(secs)));
    app_.update();
  };
  otp_sent();
  policy().resend_timer = SignupOtpPolicy::Timer{};
  policy().attempts_left = 1;
  advance(10.0);
  EXPECT_TRUE(app_.world().resource<Pacer>().contains<SignupOtpPacing>());
  app_.world().trigger(common::event::SignupResendIntent{});
  app_.world().flush();
  EXPECT_TRUE(take().empty());

  set_screen(NavScreen::EnterEmail);
  advance(30.0);
  advance(1.0);
  EXPECT_FALSE(app_.world().resource<Pacer>().contains<SignupOtpPacing>());
  // The e-mail screen probes the invite gate, once per visit.
  const auto probes = take();
  ASSERT_EQ(probes.size(), 1u);
  EXPECT_EQ(tag_of(probes[0]), 0x1e6fe4f9u);
  ASSERT_TRUE(policy().resend_timer);
  EXPECT_DOUBLE_EQ(policy().resend_timer->elapsed_secs, 10.0);  // stood still

  set_screen(NavScreen::EnterOtp);
  advance(14.0);
  EXPECT_FALSE(policy().resend_timer);
  app_.world().trigger(common::event::SignupResendIntent{});
  app_.world().flush();
  const auto sent = take();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(tag_of(sent[0]), OtpRequest::TAG);
  EXPECT_EQ(policy().attempts_left, 3);
  EXPECT_TRUE(policy().resend_timer);
}

// On the application's executor an update that finds nothing changed runs
// neither Update system: the invite gate is skipped as unchanged, and the
// countdown's condition holds only while a countdown runs on the code
// screen or its wake-ups are still asked for. Each change still runs what
// it concerns, in that update.
TEST_F(SignupTest, UpdateSystemsRunOnlyOnTheirChanges) {
  using Pacer = event_loop_bridge::config::ReactiveUpdatePacer;
  app_.schedule(ecs::Update).set_executor(std::make_unique<ecs::MultiThreadedExecutor>(ecs::SkipUnchangedDefault::Unset));
  ecs::ReactiveExecutorDiagnostics diag;
  app_.insert_resource(diag);
  struct Counts {
    std::uint64_t ran, skipped_unchanged;
    bool operator==(const Counts&) const = default;
  };
  auto update = [&] {
    const std::uint64_t ran = diag.counters->systems_dispatched.load();
    const std::uint64_t skipped = diag.counters->systems_skipped_unchanged.load();
    app_.update();
    return Counts{diag.counters->systems_dispatched.load() - ran, diag.counters->systems_skipped_unchanged.load() - skipped};
  };
  update();  // first runs: everything counts as changed
  EXPECT_EQ(update(), (Counts{0, 1})) << "code screen, no countdown";

  policy().resend_timer = SignupOtpPolicy::Timer{};
  EXPECT_EQ(update(), (Counts{1, 1})) << "a countdown started";
  EXPECT_TRUE(app_.world().resource<Pacer>().contains<SignupOtpPacing>());
  EXPECT_EQ(update(), (Counts{1, 1})) << "the countdown runs on";

  set_screen(NavScreen::EnterEmail);
  EXPECT_EQ(update(), (Counts{2, 0})) << "the screen changed";
  EXPECT_FALSE(app_.world().resource<Pacer>().contains<SignupOtpPacing>()) << "the wake-ups were dropped";
  const auto probes = take();
  ASSERT_EQ(probes.size(), 1u);
  EXPECT_EQ(tag_of(probes[0]), 0x1e6fe4f9u);
  EXPECT_EQ(update(), (Counts{0, 1})) << "e-mail screen, probe sent";
  EXPECT_TRUE(take().empty());
}

// An answer to an earlier code request changes nothing; the current one
// moves the flow to the code screen.
TEST_F(SignupTest, CodeAnswerMatchesItsRequest) {
  set_screen(NavScreen::EnterEmail);
  fill_form("Dana");
  app_.world().get_mut<invite::SignupPlatformInvite>(shell_)->gate = invite::InviteGate::NotRequired;
  app_.world().trigger(common::event::SignupIntent{});
  app_.world().flush();
  auto sent = take();
  ASSERT_EQ(sent.size(), 1u);
  ASSERT_EQ(tag_of(sent[0]), OtpRequest::TAG);
  EXPECT_EQ(fp::primitives::string::FixedString<256>::as_str_at(sent[0].data() + 17), "dana@example.org");
  auto answer = [&](std::uint64_t id) {
    auto r = OtpRequest::parse(std::span<const std::uint8_t>(sent[0])).value();
    r.set_request_id(id);
    app_.world().trigger(std::move(r));
    app_.world().flush();
  };
  const std::uint64_t id = load<std::uint64_t>(sent[0].data() + 6);
  answer(id + 7);
  EXPECT_EQ(state().status(), static_cast<std::uint8_t>(SignupStatus::OtpRequested));
  answer(id);
  EXPECT_EQ(state().status(), static_cast<std::uint8_t>(SignupStatus::OtpSent));
  EXPECT_EQ(app_.world().get<NavState>(shell_)->screen(), static_cast<std::uint8_t>(NavScreen::EnterOtp));
  // A second submission while the code screen shows does nothing.
  app_.world().trigger(common::event::SignupIntent{});
  app_.world().flush();
  EXPECT_TRUE(take().empty());
}

// A creation refused for its invite sends the user back to the e-mail screen
// with the gate waiting for a new code and the reason by code; any other
// refusal keeps the code screen.
TEST_F(SignupTest, InviteRefusalsOfACreation) {
  struct Case {
    std::uint16_t error;
    invite::InviteReason reason;
    bool back_to_email;
  };
  const Case cases[] = {
      {2900, invite::InviteReason::Invalid, true},     {2901, invite::InviteReason::Invalid, true},
      {2902, invite::InviteReason::Expired, true},     {2903, invite::InviteReason::AlreadyUsed, true},
      {3403, invite::InviteReason::Revoked, true},     {3204, invite::InviteReason::Unavailable, true},
      {3500, invite::InviteReason::None, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    set_screen(NavScreen::EnterOtp);
    fill_form("Dana");
    otp_sent();
    app_.world().get_mut<SignupState>(shell_)->set_error_code(0);
    {
      auto gate = app_.world().get_mut<invite::SignupPlatformInvite>(shell_);
      gate->gate = invite::InviteGate::Accepted;
      gate->reason = invite::InviteReason::None;
      gate->code.fill(0x5a);
    }
    app_.world().trigger(common::event::SignupCreateIntent{});
    app_.world().flush();
    auto sent = take();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0][3237], 0x5a);  // the accepted code travels with the creation
    answer_creation(sent[0], c.error);
    const auto& gate = *app_.world().get<invite::SignupPlatformInvite>(shell_);
    EXPECT_EQ(gate.reason, c.reason);
    EXPECT_EQ(gate.gate, c.back_to_email ? invite::InviteGate::CodeNeeded : invite::InviteGate::Accepted);
    EXPECT_EQ(app_.world().get<NavState>(shell_)->screen(),
              static_cast<std::uint8_t>(c.back_to_email ? NavScreen::EnterEmail : NavScreen::EnterOtp));
    EXPECT_EQ(state().status(),
              static_cast<std::uint8_t>(c.back_to_email ? SignupStatus::Failed : SignupStatus::OtpSent));
  }
}

// Typed invite codes: trimmed and lower-cased; one that does not decode is
// refused locally without a request; one that decodes is checked, and a
// valid answer opens the gate and asks for the e-mail code.
TEST_F(SignupTest, InviteCodeDecodeAndCheck) {
  set_screen(NavScreen::EnterEmail);
  fill_form("Dana");
  const std::string good = "  " + std::string(25, 'A') + "0 ";  // 26 characters, last bits zero
  struct Case {
    std::string text;
    bool decodes;
  };
  const Case cases[] = {
      {std::string(25, 'a') + "u", false},  // U is no digit
      {std::string(25, 'a'), false},        // 25 characters
      {std::string(27, 'a'), false},        // 27 characters
      {"", false},                          // cleared field
      {good, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    app_.world().trigger(common::event::SignupPlatformInviteChanged{{}, c.text});
    app_.world().flush();
    ASSERT_EQ(app_.world().get<invite::SignupPlatformInvite>(shell_)->gate, invite::InviteGate::CodeNeeded);
    app_.world().trigger(common::event::SignupIntent{});
    app_.world().flush();
    auto sent = take();
    const auto& gate = *app_.world().get<invite::SignupPlatformInvite>(shell_);
    if (!c.decodes) {
      EXPECT_TRUE(sent.empty());
      EXPECT_EQ(gate.reason, invite::InviteReason::Invalid);
      continue;
    }
    EXPECT_EQ(gate.code_text, std::string(25, 'a') + "0");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(tag_of(sent[0]), 0x1e6fe4f9u);
    EXPECT_EQ(gate.gate, invite::InviteGate::Checking);
    Bytes answer = sent[0];
    answer[33] = 1;  // required
    answer[34] = 1;  // valid
    app_.world().trigger(fp::events::anonymous::platform_invite::check::AnonymousPlatformInviteCheckRequest::parse(
                             std::span<const std::uint8_t>(answer))
                             .value());
    app_.world().flush();
    EXPECT_EQ(app_.world().get<invite::SignupPlatformInvite>(shell_)->gate, invite::InviteGate::Accepted);
    sent = take();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(tag_of(sent[0]), OtpRequest::TAG);
  }
}

}  // namespace
}  // namespace quon_engine::features::signup

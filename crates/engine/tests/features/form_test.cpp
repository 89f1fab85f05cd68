#include "quon_engine/features/form/form.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "../support.hpp"
#include "quon_engine/features/auth/pin.hpp"
#include "quon_engine/features/wallet/recompute.hpp"

namespace {

namespace st = fenk_protocol::entity::state;
using fenk_protocol::entity::primitives::string::FixedString;
using quon_engine::features::common::event::FormInputChanged;

class Forms : public quon_engine::testing::EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    build(app_);
    runner_.emplace(app_);
    runner_->update();
    e_ = shell(app_);
  }
  template <class T>
  T& record() {
    return *app_.world().get_mut<T>(e_);
  }
  template <class T>
  bool changed() {
    return app_.world().get_ref<T>(e_).is_changed();
  }
  void raise(std::uint32_t tag) {
    runner_->update();  // settle: nothing counts as changed afterwards
    app_.world().trigger(FormInputChanged{{}, tag});
  }
  template <std::size_t N>
  static void set_text(auto& r, std::size_t off, std::string_view text) {
    r.template set_str<N>(off, FixedString<N>::from_str_or_empty(text));
  }

  ecs::App app_;
  std::optional<ecs::ManualRunner> runner_;
  ecs::Entity e_;
};

TEST_F(Forms, ForeignTagMarksNothing) {
  raise(st::view::connect::ConnectView::TAG);
  EXPECT_FALSE(changed<st::view::auth::pin::SetupPinView>());
  EXPECT_FALSE(changed<st::view::signup::SignupView>());
  EXPECT_FALSE(changed<st::view::wallet::WalletSendView>());
  EXPECT_FALSE(changed<st::view::server::role::ServerRoleUpdateFormState>());
}

TEST_F(Forms, EachTagRunsOnlyItsRecompute) {
  // Typed input in every form, then one tag at a time.
  set_text<32>(record<st::view::wallet::WalletSendView>(), 6, "1,000.75");
  record<st::view::wallet::WalletSendView>().set<std::uint64_t>(54, 9);
  record<st::view::wallet::WalletSendView>().set<std::int64_t>(135, 5000);
  set_text<32>(record<st::view::wallet::WalletReceiveView>(), 6, "12.");
  set_text<32>(record<st::view::wallet::WalletTopUpView>(), 7, "0.99");
  record<st::view::wallet::WalletTopUpView>().set<std::uint8_t>(55, 1);
  set_text<16>(record<st::view::auth::pin::SetupPinView>(), 6, "123456");
  set_text<16>(record<st::view::auth::pin::SetupPinView>(), 30, "123456");

  raise(st::view::wallet::WalletSendView::TAG);
  EXPECT_TRUE(changed<st::view::wallet::WalletSendView>());
  EXPECT_FALSE(changed<st::view::wallet::WalletReceiveView>());
  EXPECT_FALSE(changed<st::view::auth::pin::SetupPinView>());
  EXPECT_EQ(record<st::view::wallet::WalletSendView>().u64(46), 1000u);
  EXPECT_EQ(record<st::view::wallet::WalletSendView>().u8(143), 1);
  EXPECT_EQ(record<st::view::wallet::WalletReceiveView>().u64(46), 0u) << "not recomputed yet";

  raise(st::view::wallet::WalletReceiveView::TAG);
  EXPECT_EQ(record<st::view::wallet::WalletReceiveView>().u64(46), 12u);
  raise(st::view::wallet::WalletTopUpView::TAG);
  EXPECT_EQ(record<st::view::wallet::WalletTopUpView>().u64(47), 0u);
  EXPECT_EQ(record<st::view::wallet::WalletTopUpView>().u8(57), 0);
  raise(st::view::auth::pin::SetupPinView::TAG);
  EXPECT_EQ(record<st::view::auth::pin::SetupPinView>().u8(54), 1) << "ready";
  EXPECT_EQ(record<st::view::auth::pin::SetupPinView>().u8(55), 0);
}

TEST(FormRecompute, SendViewAndPinTable) {
  namespace w = quon_engine::features::wallet;
  struct Send {
    std::string_view text;
    std::int64_t available;
    std::uint64_t recipient;
    std::uint64_t amount;
    std::uint8_t can_send;
  };
  const Send sends[] = {
      {"100", 100, 7, 100, 1}, {"101", 100, 7, 101, 0}, {"0", 100, 7, 0, 0},
      {"5", -1, 7, 5, 0},      {"5", 100, 0, 5, 0},     {"1.2.3", 100, 7, 0, 0},
  };
  for (const auto& c : sends) {
    auto v = st::view::wallet::WalletSendView::default_();
    v.set_str<32>(6, FixedString<32>::from_str_or_empty(c.text));
    v.set<std::int64_t>(135, c.available);
    v.set<std::uint64_t>(54, c.recipient);
    w::recompute_send_view(v);
    EXPECT_EQ(v.u64(46), c.amount) << c.text;
    EXPECT_EQ(v.u8(143), c.can_send) << c.text << " available " << c.available;
  }
  struct Pin {
    std::string_view pin, confirm;
    std::uint8_t ready, mismatch;
  };
  const Pin pins[] = {{"", "", 0, 0}, {"123456", "", 0, 0}, {"123456", "123457", 0, 1},
                      {"1234", "1234", 0, 0}, {"123456", "123456", 1, 0}, {"12345", "123456", 0, 1}};
  for (const auto& c : pins) {
    auto v = st::view::auth::pin::SetupPinView::default_();
    v.set_str<16>(6, FixedString<16>::from_str_or_empty(c.pin));
    v.set_str<16>(30, FixedString<16>::from_str_or_empty(c.confirm));
    quon_engine::features::auth::pin::recompute_setup_pin_view(v);
    EXPECT_EQ(v.u8(54), c.ready) << c.pin << "/" << c.confirm;
    EXPECT_EQ(v.u8(55), c.mismatch) << c.pin << "/" << c.confirm;
  }
}

TEST_F(Forms, RoleUpdateComparesOnlyTheEditedSection) {
  using Role = st::view::server::role::ServerRoleUpdateFormState;
  struct Case {
    std::uint8_t section;
    std::function<void(Role&)> edit;
    std::uint8_t changed;
  };
  const Case cases[] = {
      {0, [](Role&) {}, 0},
      {1, [](Role& r) { set_text<64>(r, 22, "renamed"); }, 0},
      {0, [](Role& r) { set_text<64>(r, 22, "renamed"); }, 1},
      {0, [](Role& r) { r.set<std::uint64_t>(238, 3); }, 1},
      {0, [](Role& r) { r.set<std::uint64_t>(230, 1); }, 0},
      {1, [](Role& r) { r.set<std::uint64_t>(230, 1); }, 1},
      {2, [](Role& r) { r.set<std::uint64_t>(230, 1); set_text<64>(r, 22, "x"); }, 0},
      // Same text, different bytes after its length: changed.
      {0, [](Role& r) { r.set<std::uint8_t>(22 + 40, 'z'); }, 1},
  };
  for (const auto& c : cases) {
    // A stored role loaded into the form, then an edit.
    Role& form = record<Role>();
    form = Role::default_();
    auto role_bytes = std::vector<std::uint8_t>(270, 0);
    role_bytes[6] = 5;     // role id
    role_bytes[14] = 9;    // server id
    role_bytes[22] = 'm';  // name "m"
    role_bytes[22 + 64] = 1;
    role_bytes[262] = 0x40;  // permissions
    quon_engine::features::form::fill_role_update_form(
        form, fenk_protocol::entity::primitives::RecordView(
                  fenk_protocol::entity::primitives::SharedBytes::copy_of(role_bytes)));
    EXPECT_EQ(form.u8(407), 1);
    EXPECT_EQ(form.u64(14), 5u);
    EXPECT_EQ(form.str<64>(319), "m");
    form.set<std::uint8_t>(246, c.section);
    c.edit(form);
    raise(Role::TAG);
    EXPECT_EQ(record<Role>().u8(409), c.changed) << "section " << int(c.section);
  }
}

TEST_F(Forms, ChannelMessageAndSignup) {
  using Msg = st::view::server::message::ServerChannelMessageFormState;
  struct Case {
    std::string_view text;
    std::uint64_t server, channel;
    std::uint8_t can_send;
  };
  const Case cases[] = {
      {"hi", 1, 2, 1}, {" \t\n\r", 1, 2, 0}, {"\xe3\x80\x80\xe3\x80\x80", 1, 2, 0}, {"x", 1, 0, 0},
      {"x", 0, 2, 0},  {"  x  ", 1, 2, 1},  {"\xff", 1, 2, 0},
  };
  for (const auto& c : cases) {
    Msg& m = record<Msg>();
    set_text<512>(m, 38, c.text);
    m.set<std::uint64_t>(6, c.server);
    m.set<std::uint64_t>(14, c.channel);
    raise(Msg::TAG);
    EXPECT_EQ(record<Msg>().u8(558), c.can_send) << c.text;
  }

  using View = st::view::signup::SignupView;
  using State = st::app::signup::SignupState;
  struct Signup {
    std::string_view email;
    std::uint8_t status_before, email_valid, status_after;
    std::uint16_t error_after;
  };
  const Signup signups[] = {
      {"a@b.c", 5, 1, 0, 0}, {"a@b.c", 3, 1, 3, 77}, {"not-an-address", 0, 0, 0, 77}, {"", 5, 0, 0, 0}};
  for (const auto& c : signups) {
    set_text<256>(record<View>(), 99, c.email);
    record<State>().set<std::uint8_t>(6, c.status_before);
    record<State>().set<std::uint16_t>(24, 77);
    raise(View::TAG);
    EXPECT_EQ(record<View>().u8(363), c.email_valid) << c.email;
    EXPECT_EQ(record<State>().u8(6), c.status_after) << c.email;
    EXPECT_EQ(record<State>().u16(24), c.error_after) << c.email;
  }
  // Status 3 is left alone and SignupState is not marked changed.
  record<State>().set<std::uint8_t>(6, 3);
  raise(View::TAG);
  EXPECT_FALSE(changed<State>());
  EXPECT_TRUE(changed<View>());
}

}  // namespace

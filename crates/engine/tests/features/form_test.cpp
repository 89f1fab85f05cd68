/*
 * Checks how typed form input turns into the derived fields of a form: amounts, readiness flags,
 * mismatch marks and errors. Most tests write raw input into the records on the shell entity,
 * settle the app with an update and then trigger a change event whose tag picks the form to
 * recompute. The result is read straight after the trigger, with no further update. The change
 * flags are shared with the test's own writes, so the settling step has to come before the event.
 * The send view and the PIN view are also recomputed directly, without an app.
 */
#include "quon_engine/features/form/form.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "../support.hpp"
#include "ecs/app/app.hpp"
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
    // The runner is made from the finished app, so it waits in an optional until build() is done.
    // Being declared after app_, it is also destroyed before it.
    runner_.emplace(app_);
    runner_->update();
    e_ = shell(app_);
  }
  template <class T>
  T& record() {
    // Hands out mutable access, so the tests ask changed() first and read values through this
    // afterwards.
    return *app_.world().get_mut<T>(e_);
  }
  template <class T>
  bool changed() {
    return app_.world().get_ref<T>(e_).is_changed();
  }
  // The order is what makes changed() meaningful: input written before the update no longer
  // counts, and whatever is marked afterwards was marked by the handler of the event.
  void raise(std::uint32_t tag) {
    runner_->update();  // settle: nothing counts as changed afterwards
    app_.world().trigger(FormInputChanged{{}, tag});
  }
  template <std::size_t N>
  static FixedString<N> text(std::string_view t) {
    return FixedString<N>::from_str_or_empty(t);
  }

  ecs::App app_;
  std::optional<ecs::ManualRunner> runner_;
  ecs::Entity e_;
};

// The tag belongs to another view, so the event must pass by these four forms without even marking
// them.
TEST_F(Forms, ForeignTagMarksNothing) {
  raise(st::view::connect::ConnectView::TAG);
  EXPECT_FALSE(changed<st::view::auth::pin::SetupPinView>());
  EXPECT_FALSE(changed<st::view::signup::SignupView>());
  EXPECT_FALSE(changed<st::view::wallet::WalletSendView>());
  EXPECT_FALSE(changed<st::view::server::role::ServerRoleUpdateFormState>());
}

TEST_F(Forms, EachTagRunsOnlyItsRecompute) {
  // Typed input in every form, then one tag at a time.
  record<st::view::wallet::WalletSendView>().set_amount_text(text<32>("1 000.75"));
  record<st::view::wallet::WalletSendView>().set_recipient_id(9);
  record<st::view::wallet::WalletSendView>().set_available(5000);
  record<st::view::wallet::WalletReceiveView>().set_amount_text(text<32>("12."));
  record<st::view::wallet::WalletTopUpView>().set_amount_text(text<32>("0.99"));
  record<st::view::wallet::WalletTopUpView>().set_choice(1);
  record<st::view::auth::pin::SetupPinView>().set_pin(text<16>("123456"));
  record<st::view::auth::pin::SetupPinView>().set_confirm(text<16>("123456"));

  // "1 000.75" becomes 1000: the space is skipped and the fraction cut off. That is within the
  // 5000 available and a recipient is set, so sending is allowed.
  raise(st::view::wallet::WalletSendView::TAG);
  EXPECT_TRUE(changed<st::view::wallet::WalletSendView>());
  EXPECT_FALSE(changed<st::view::wallet::WalletReceiveView>());
  EXPECT_FALSE(changed<st::view::auth::pin::SetupPinView>());
  EXPECT_EQ(record<st::view::wallet::WalletSendView>().amount(), 1000u);
  EXPECT_EQ(record<st::view::wallet::WalletSendView>().can_send(), 1);
  EXPECT_EQ(record<st::view::wallet::WalletReceiveView>().amount(), 0u) << "not recomputed yet";

  raise(st::view::wallet::WalletReceiveView::TAG);
  EXPECT_EQ(record<st::view::wallet::WalletReceiveView>().amount(), 12u);
  raise(st::view::wallet::WalletTopUpView::TAG);
  // "0.99" is cut to 0, not rounded to 1, and without an amount the choice made above is not
  // enough to continue.
  EXPECT_EQ(record<st::view::wallet::WalletTopUpView>().amount(), 0u);
  EXPECT_EQ(record<st::view::wallet::WalletTopUpView>().can_continue(), 0);
  raise(st::view::auth::pin::SetupPinView::TAG);
  EXPECT_EQ(record<st::view::auth::pin::SetupPinView>().ready(), 1) << "ready";
  EXPECT_EQ(record<st::view::auth::pin::SetupPinView>().mismatch(), 0);
}

// An amount text that is no amount fails the send form as it is typed, with
// the amount error on the form, and a later amount clears it; a transfer in
// flight keeps its state.
TEST_F(Forms, AWalletAmountThatIsNoAmountFailsTheSendFormAsItIsTyped) {
  using st::app::wallet::WalletSendState;
  const std::uint16_t invalid = fenk_protocol::ServiceErrorCode::EnergyInvalidAmount;
  auto& view = record<st::view::wallet::WalletSendView>();
  view.set_recipient_id(9);
  view.set_available(5000);
  // Types one text and returns the send state's status and error code. The record is fetched anew
  // for each call, and the pair lets a test compare both values at once.
  const auto type = [&](std::string_view amount) {
    record<st::view::wallet::WalletSendView>().set_amount_text(text<32>(amount));
    raise(st::view::wallet::WalletSendView::TAG);
    return std::pair{record<WalletSendState>().status(), record<WalletSendState>().error_code()};
  };
  // Commas and apostrophes are not taken as digit separators, though a space is. Such a text is
  // refused as a whole, with status 3, instead of being read up to the odd character.
  for (const char* refused : {"1,5", "1,000", "1'000", "12a"}) {
    EXPECT_EQ(type(refused), (std::pair<std::uint8_t, std::uint16_t>{3, invalid})) << refused;
    EXPECT_EQ(record<st::view::wallet::WalletSendView>().can_send(), 0) << refused;
  }
  EXPECT_EQ(type("15"), (std::pair<std::uint8_t, std::uint16_t>{0, 0}));
  EXPECT_EQ(record<st::view::wallet::WalletSendView>().amount(), 15u);
  EXPECT_EQ(type("1,5"), (std::pair<std::uint8_t, std::uint16_t>{3, invalid}));
  EXPECT_EQ(type(""), (std::pair<std::uint8_t, std::uint16_t>{0, 0})) << "an empty field is no error";

  // Another failure, or a transfer in flight, is not the field's to clear.
  record<WalletSendState>().set_status(3);
  record<WalletSendState>().set_error_code(fenk_protocol::ServiceErrorCode::EnergyInsufficientBalance);
  // Status 3 alone does not make the error the field's own: a valid amount clears the
  // invalid-amount code and leaves any other as it was.
  EXPECT_EQ(type("15").second, fenk_protocol::ServiceErrorCode::EnergyInsufficientBalance);
  record<WalletSendState>().set_status(1);
  record<WalletSendState>().set_error_code(0);
  // Status 1 is a transfer in flight. The bad text changes neither status nor code, so the running
  // transfer's state is not overwritten.
  EXPECT_EQ(type("1,5"), (std::pair<std::uint8_t, std::uint16_t>{1, 0}));
}

// The whole balance may be sent, so 100 of 100 passes and 101 does not. A missing recipient blocks
// sending but keeps the amount of 5, while "1.2.3" gives no amount at all.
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
    v.set_amount_text(FixedString<32>::from_str_or_empty(c.text));
    // -1 becomes the largest unsigned value here. Compared unsigned it would cover any amount; the
    // expected refusal of 5 shows that the view reads the balance as signed.
    v.set_available(static_cast<std::uint64_t>(c.available));
    v.set_recipient_id(c.recipient);
    w::recompute_send_view(v);
    EXPECT_EQ(v.amount(), c.amount) << c.text;
    EXPECT_EQ(v.can_send(), c.can_send) << c.text << " available " << c.available;
  }
  struct Pin {
    std::string_view pin, confirm;
    std::uint8_t ready, mismatch;
  };
  // An empty confirmation is not yet a mismatch, but a started one that differs is, even while the
  // PIN is incomplete, as with "12345" and "123456". Two equal entries of four digits are neither
  // ready nor a mismatch.
  const Pin pins[] = {{"", "", 0, 0}, {"123456", "", 0, 0}, {"123456", "123457", 0, 1},
                      {"1234", "1234", 0, 0}, {"123456", "123456", 1, 0}, {"12345", "123456", 0, 1}};
  for (const auto& c : pins) {
    auto v = st::view::auth::pin::SetupPinView::default_();
    v.set_pin(FixedString<16>::from_str_or_empty(c.pin));
    v.set_confirm(FixedString<16>::from_str_or_empty(c.confirm));
    quon_engine::features::auth::pin::recompute_setup_pin_view(v);
    EXPECT_EQ(v.ready(), c.ready) << c.pin << "/" << c.confirm;
    EXPECT_EQ(v.mismatch(), c.mismatch) << c.pin << "/" << c.confirm;
  }
}

// Section 0 compares name and display, section 1 the permissions, and section 2 none of these. An
// edit outside the open section therefore does not count as a change.
TEST_F(Forms, RoleUpdateComparesOnlyTheEditedSection) {
  using Role = st::view::server::role::ServerRoleUpdateFormState;
  struct Case {
    std::uint8_t section;
    std::function<void(Role&)> edit;
    std::uint8_t changed;
  };
  const Case cases[] = {
      {0, [](Role&) {}, 0},
      {1, [](Role& r) { r.set_name(text<64>("renamed")); }, 0},
      {0, [](Role& r) { r.set_name(text<64>("renamed")); }, 1},
      {0, [](Role& r) { r.set_display(3); }, 1},
      {0, [](Role& r) { r.set_permissions(1); }, 0},
      {1, [](Role& r) { r.set_permissions(1); }, 1},
      {2, [](Role& r) { r.set_permissions(1); r.set_name(text<64>("x")); }, 0},
      // Same text, different bytes after its length: changed.
      {0,
       [](Role& r) {
         std::vector<std::uint8_t> image(r.name_image().begin(), r.name_image().end());
         // The name is "m" with length 1, so byte 40 lies behind the text. The flag still goes to
         // 1 because the whole image is compared, not just the text.
         image[40] = 'z';
         r.set_name_image(image);
       },
       1},
  };
  for (const auto& c : cases) {
    // A stored role loaded into the form, then an edit.
    Role& form = record<Role>();
    // The cases share one entity; without the reset an edit from the case before would still be in
    // the form.
    form = Role::default_();
    auto role_bytes = std::vector<std::uint8_t>(270, 0);
    role_bytes[6] = 5;     // role id
    role_bytes[14] = 9;    // server id
    role_bytes[22] = 'm';  // name "m"
    // The name takes 64 bytes from 22 on, and byte 86 holds its length. The permissions follow at
    // 262 and fill the last 8 of the 270 bytes.
    role_bytes[22 + 64] = 1;
    role_bytes[262] = 0x40;  // permissions
    quon_engine::features::form::fill_role_update_form(
        form, fenk_protocol::entity::primitives::RecordView(
                  fenk_protocol::entity::primitives::SharedBytes::copy_of(role_bytes)));
    EXPECT_EQ(form.loaded(), 1);
    EXPECT_EQ(form.role_id(), 5u);
    EXPECT_EQ(form.saved_name(), "m");
    // The section is chosen and the edit made after loading, so the comparison has the stored role
    // as its base.
    form.set_section(c.section);
    c.edit(form);
    raise(Role::TAG);
    EXPECT_EQ(record<Role>().changed(), c.changed) << "section " << int(c.section);
  }
}

TEST_F(Forms, ChannelMessageAndSignup) {
  using Msg = st::view::server::message::ServerChannelMessageFormState;
  struct Case {
    std::string_view text;
    std::uint64_t server, channel;
    std::uint8_t can_send;
  };
  // A text needs something besides white space, and that includes the ideographic space U+3000,
  // whose UTF-8 bytes are e3 80 80. Spaces around an "x" do no harm. The byte ff is not valid
  // UTF-8 and cannot be sent. Server and channel must both be set.
  const Case cases[] = {
      {"hi", 1, 2, 1}, {" \t\n\r", 1, 2, 0}, {"\xe3\x80\x80\xe3\x80\x80", 1, 2, 0}, {"x", 1, 0, 0},
      {"x", 0, 2, 0},  {"  x  ", 1, 2, 1},  {"\xff", 1, 2, 0},
  };
  for (const auto& c : cases) {
    Msg& m = record<Msg>();
    m.set_text(text<512>(c.text));
    m.set_server_id(c.server);
    m.set_channel_id(c.channel);
    raise(Msg::TAG);
    EXPECT_EQ(record<Msg>().can_send(), c.can_send) << c.text;
  }

  using View = st::view::signup::SignupView;
  using State = st::app::signup::SignupState;
  struct Signup {
    std::string_view email;
    std::uint8_t status_before, email_ready, status_after;
    std::uint16_t error_after;
  };
  // Typing takes status 5 back to 0 and clears the error, whether the email is good or empty. From
  // status 3 or 0 the error stays.
  const Signup signups[] = {
      {"a@b.c", 5, 1, 0, 0}, {"a@b.c", 3, 1, 3, 77}, {"not-an-address", 0, 0, 0, 77}, {"", 5, 0, 0, 0}};
  for (const auto& c : signups) {
    record<View>().set_email(text<256>(c.email));
    record<State>().set_status(c.status_before);
    // A marker put in before each case, so that an error left alone can be told from one that was
    // cleared.
    record<State>().set_error_code(77);
    raise(View::TAG);
    EXPECT_EQ(record<View>().email_ready(), c.email_ready) << c.email;
    EXPECT_EQ(record<State>().status(), c.status_after) << c.email;
    EXPECT_EQ(record<State>().error_code(), c.error_after) << c.email;
  }
  // Status 3 is left alone and SignupState is not marked changed.
  record<State>().set_status(3);
  raise(View::TAG);
  // Asked before any record<State>() call, which could mark the state by itself. The view is
  // marked because its own fields were recomputed.
  EXPECT_FALSE(changed<State>());
  EXPECT_TRUE(changed<View>());
}

}  // namespace

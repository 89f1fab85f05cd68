// The connect screen in a headless world: what it shows at mount, what a
// press stores and sends, and how it follows the connection status.

#include "screens/connect/view.hpp"

#include <gtest/gtest.h>

#include <string>

#include "../legibility.hpp"
#include "../screens_app.hpp"
#include "quon_engine/config.hpp"
#include "vorla_framework/widgets/button/native.hpp"

namespace call::views::connect {
namespace {

using testing::ScreensApp;
using vorla_framework::widgets::field::TextValue;
using vorla_framework::world::text::LabelValue;

// The screen is reached in two ways: screen() and field() read what is mounted under `root`, so
// they need mount() first, while view() reads the stored record on app.shell, which a test may
// fill before mounting. press() names `root` as the owner of the button, which the screen checks.
class ConnectScreenTest : public ::testing::Test {
 protected:
  const ConnectScreen& screen() { return app.get<ConnectScreen>(root); }
  std::string field(ecs::Entity editor) { return app.get<TextValue>(editor).value; }
  const ConnectView& view() { return app.get<ConnectView>(app.shell); }
  void mount() { root = app.mount(HostedScreen::Connect); }
  void press() { app.press(root, screen().connect_button); }

  ScreensApp app;
  ecs::Entity root;
};

TEST_F(ConnectScreenTest, EmptyFormShowsTheDefaultsAndNoLines) {
  mount();
  ASSERT_TRUE(app.world().get<ConnectScreen>(root));
  EXPECT_EQ(field(screen().host_field), quon_engine::DEFAULT_HOST);
  EXPECT_EQ(field(screen().port_field), "9433");
  EXPECT_EQ(field(screen().cert_hash_field), "");
  EXPECT_FALSE(app.shown(screen().invalid_endpoint_label));
  EXPECT_FALSE(app.shown(screen().failure_label));
}

TEST_F(ConnectScreenTest, MountedAfterAFailureShowsItAtOnce) {
  {
    // The inner braces end the mutable borrow of the record before the app is used again.
    auto v = app.world().get_mut<ConnectView>(app.shell);
    v->set_text(ConnectView::HOST, "relay.example");
    v->set_port(4433);
  }
  // Status 3 is the failed one. It is set before the mount, so the screen has to build the line
  // from the record instead of waiting for a change of status.
  app.set_status(3);
  mount();
  EXPECT_EQ(field(screen().host_field), "relay.example");
  EXPECT_EQ(field(screen().port_field), "4433");
  EXPECT_TRUE(app.shown(screen().failure_label));
  EXPECT_EQ(app.get<LabelValue>(screen().failure_label).text, "Connection failed — relay.example:4433");
}

TEST_F(ConnectScreenTest, PressValidatesStoresAndRequests) {
  // Rejected cases leave out the stored values, which are then null and 0; the checks below read
  // them only when `accepted` is true.
  struct Case {
    const char* host;
    const char* port;
    const char* hash;
    bool accepted;
    const char* stored_host;
    std::uint16_t stored_port;
    const char* stored_hash;
  };
  // These strings are named because the cases keep only their c_str() pointers, so they have to
  // live as long as the table.
  const std::string long_host(257, 'h');
  // A hash of 64 hex digits is stored in lower case, while the three characters "ABC" are stored
  // as typed.
  const std::string upper(64, 'A');
  const std::string lower(64, 'a');
  // Ports are trimmed and may carry one plus sign: " 443 " gives 443 and "+80" gives 80. Refused
  // are 0 and 65536, which lie just outside 1 to 65535, a minus sign, a trailing letter, and text
  // without digits. A host of blanks counts as empty, and one of 257 characters is too long.
  const Case cases[] = {
      {"127.0.0.1", " 443 ", "", true, "127.0.0.1", 443, ""},
      {"  relay.example  ", "+80", "   ", true, "relay.example", 80, ""},
      {"h", "1", upper.c_str(), true, "h", 1, lower.c_str()},
      {"h", "65535", "ABC", true, "h", 65535, "ABC"},
      {"h", "0", "", false},
      {"h", "-1", "", false},
      {"h", "65536", "", false},
      {"h", "80a", "", false},
      {"h", "", "", false},
      {"h", "+", "", false},
      {"   ", "443", "", false},
      {long_host.c_str(), "443", "", false},
  };
  mount();
  // The app's count of requests runs on through the cases, so the expected one does too: it
  // reaches 4 with the accepted cases and must stay there through the eight rejected ones.
  int requests = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.host).substr(0, 20) + " / " + c.port + " / " + std::string(c.hash).substr(0, 8));
    // Each case starts from a known record, so a rejected press shows that
    // nothing was written.
    {
      auto v = app.world().get_mut<ConnectView>(app.shell);
      v->set_text(ConnectView::HOST, "before");
      v->set_port(7);
      v->set_text(ConnectView::CERT_HASH, "");
    }
    app.type(screen().host_field, c.host);
    app.type(screen().port_field, c.port);
    app.type(screen().cert_hash_field, c.hash);
    press();
    if (c.accepted) ++requests;
    EXPECT_EQ(app.sent().connect_requests, requests);
    EXPECT_EQ(app.shown(screen().invalid_endpoint_label), !c.accepted);
    EXPECT_EQ(view().host(), c.accepted ? c.stored_host : "before");
    EXPECT_EQ(view().port(), c.accepted ? c.stored_port : 7);
    // A rejected case has a null stored_hash, which can't be compared with a string.
    if (c.accepted) {
      EXPECT_EQ(view().cert_hash(), c.stored_hash);
    }
  }
}

TEST_F(ConnectScreenTest, AnotherOwnersButtonLeavesTheScreenAlone) {
  mount();
  // With an empty host, a press that was handled would show the invalid line. That it stays hidden
  // therefore proves the press was ignored because of its owner, not because the form was in
  // order.
  app.type(screen().host_field, "");
  const ecs::Entity stranger = app.world().spawn();
  app.press(stranger, screen().connect_button);
  EXPECT_FALSE(app.shown(screen().invalid_endpoint_label));
  EXPECT_EQ(app.sent().connect_requests, 0);
}

TEST_F(ConnectScreenTest, ButtonAndFailureLineFollowTheStatus) {
  mount();
  {
    auto v = app.world().get_mut<ConnectView>(app.shell);
    v->set_text(ConnectView::HOST, "h");
    v->set_port(5);
  }
  // The steps run on one mounted screen, so each must also undo what the one before left. Going
  // from 3 back to 1 disables the button again and empties the failure text as well as hiding it.
  struct Step {
    std::uint8_t status;
    bool enabled;
    bool failure_shown;
    const char* failure;
  };
  for (const Step& s : {Step{1, false, false, ""}, Step{3, true, true, "Connection failed — h:5"},
                        Step{1, false, false, ""}, Step{0, true, false, ""},
                        Step{9, true, false, ""}}) {  // a byte past Failed shows as Idle
    // The cast makes the trace print a number; a std::uint8_t would be streamed as a character.
    SCOPED_TRACE(int(s.status));
    app.set_status(s.status);
    app.update();
    EXPECT_EQ(app.get<vorla_framework::widgets::button::NativeButtonEnabled>(screen().connect_button).value, s.enabled);
    EXPECT_EQ(app.shown(screen().failure_label), s.failure_shown);
    EXPECT_EQ(app.get<LabelValue>(screen().failure_label).text, s.failure);
  }
}

// The connect screen comes back when the connection is lost, in the theme
// chosen in the call: under every preset each text, the lines' included,
// stands out from the panels and the background behind it.
TEST_F(ConnectScreenTest, UnderEveryPresetItsTextsStandOut) {
  testing::expect_legible_under_every_preset(app, [&] {
    mount();
    // EXPECT and not ASSERT: a failed ASSERT does a bare return, which a lambda returning an
    // entity can't compile.
    EXPECT_TRUE(app.world().get<ConnectScreen>(root));
    return root;
  });
}

}  // namespace
}  // namespace call::views::connect

// The connect screen's pure helpers: the port a text reads as, the
// endpoint the form names and the button's key per status.

#include "screens/connect/view.hpp"

#include <gtest/gtest.h>

namespace call::views::connect {
namespace {

TEST(ConnectTexts, PortTextsAndEndpoint) {
  EXPECT_EQ(parse_port_text("\t65535\n"), 65535);
  EXPECT_EQ(parse_port_text("++1"), 0);
  EXPECT_EQ(parse_port_text("1 2"), 0);
  EXPECT_EQ(endpoint_text(nullptr), "");
  ConnectView v = ConnectView::default_();
  v.set_port(0);
  EXPECT_EQ(endpoint_text(&v), "") << "an empty host gives no endpoint";
  v.set_text(ConnectView::HOST, "h");
  EXPECT_EQ(endpoint_text(&v), "h:0") << "the stored port, no default";
  EXPECT_EQ(button_key(ConnectionStatus::Idle), "connect.action");
  EXPECT_EQ(button_key(ConnectionStatus::Connecting), "connect.connecting");
  EXPECT_EQ(button_key(ConnectionStatus::Connected), "connect.connected");
  EXPECT_EQ(button_key(ConnectionStatus::Failed), "connect.action");
}

}  // namespace
}  // namespace call::views::connect

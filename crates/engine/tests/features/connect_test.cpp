/*
 * Checks what the connect plugin does with a ConnectRequest, using a recording transport so that
 * no network is involved. Each fixture test fills the ConnectView on the shell entity, triggers
 * the request and flushes the world, then reads the ConnectConfig left in the transport's dialled
 * list. The first test also reads the ConnectionState on that same entity. No app update is run,
 * so the dial has to happen within the trigger and the flush.
 */
#include "quon_engine/features/connect/plugin.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "../recording_transport.hpp"
#include "fenk_protocol/entity/state.hpp"
#include "quon_engine/features/connect/handle.hpp"
#include "quon_engine/features/common/event.hpp"
#include "quon_engine/features/common/shell.hpp"
#include "ecs/app/app.hpp"

namespace quon_engine::features::connect {
namespace {

namespace st = ::fenk_protocol::entity::state;
namespace tr = ::vorla_framework::transport;
using st::app::connection::ConnectionState;
using st::view::connect::ConnectView;

class ConnectTest : public ::testing::Test {
 protected:
  ConnectTest() : transport_(std::make_shared<testing::RecordingTransport>()) {
    app_.insert_resource(tr::TransportService(transport_));
    shell_ = app_.world().spawn(common::shell::AppShell{}, ConnectView::default_(), ConnectionState::default_());
    app_.add_plugins(ConnectPlugin{});
  }
  // Leaves the WebRTC fields as they were, so a test that calls only this dials with their
  // defaults.
  void form(std::string_view host, std::uint16_t port, std::string_view hash) {
    auto v = app_.world().get_mut<ConnectView>(shell_);
    v->set_text(ConnectView::HOST, host);
    v->set_port(port);
    v->set_text(ConnectView::CERT_HASH, hash);
  }
  void webrtc(std::string_view fingerprint, std::string_view ufrag, std::string_view pass, std::uint16_t port) {
    auto v = app_.world().get_mut<ConnectView>(shell_);
    v->set_text(ConnectView::WEBRTC_FINGERPRINT, fingerprint);
    v->set_text(ConnectView::WEBRTC_ICE_UFRAG, ufrag);
    v->set_text(ConnectView::WEBRTC_ICE_PASS, pass);
    v->set_webrtc_port(port);
  }
  void request() {
    app_.world().trigger(common::event::ConnectRequest{});
    app_.world().flush();
  }

  ecs::App app_;
  std::shared_ptr<testing::RecordingTransport> transport_;
  ecs::Entity shell_;
};

TEST_F(ConnectTest, DialsTheFormAndRecordsTheEndpoint) {
  struct Case {
    std::string_view host, hash, server_name;
  };
  // A pin means the test service's certificate, issued for the loopback name.
  for (const Case& c : {Case{"relay.example", "", "relay.example"}, Case{"127.0.0.1", "", "127.0.0.1"},
                        Case{"relay.example", "ab12", "localhost"}}) {
    SCOPED_TRACE(std::string(c.host) + " / " + std::string(c.hash));
    // All rows share one transport; without the clear the second row would find two dials and fail
    // the size check.
    transport_->dialled.clear();
    form(c.host, 4433, c.hash);
    request();
    ASSERT_EQ(transport_->dialled.size(), 1u);
    const tr::ConnectConfig& d = transport_->dialled[0];
    EXPECT_EQ(d.host, c.host);
    EXPECT_EQ(d.port, 4433);
    // The pin changes only this name: with hash "ab12" the host dialled is still relay.example
    // while the server name becomes localhost.
    EXPECT_EQ(d.server_name, c.server_name);
    EXPECT_EQ(d.cert_hash_hex, c.hash);
    EXPECT_EQ(d.alpn, (std::vector<std::vector<std::uint8_t>>{{'m', 'o', 'q', '-', '0', '0'}}));
    EXPECT_FALSE(d.webrtc);
    const ConnectionState& state = *app_.world().get<ConnectionState>(shell_);
    EXPECT_EQ(state.host(), c.host);
    EXPECT_EQ(state.port(), 4433);
    EXPECT_EQ(state.cert_hash(), c.hash);
    EXPECT_EQ(state.status(), 0) << "the status belongs to the transport pump";
  }
}

// The list is not cleared between the two requests, so index 1 is the repeat. It must carry the
// empty host, port 0 and the non-hex hash unchanged.
TEST_F(ConnectTest, EveryRequestDialsAgainWithoutValidation) {
  form("", 0, "not hex");
  request();
  request();
  ASSERT_EQ(transport_->dialled.size(), 2u);
  EXPECT_EQ(transport_->dialled[1].host, "");
  EXPECT_EQ(transport_->dialled[1].port, 0);
  EXPECT_EQ(transport_->dialled[1].cert_hash_hex, "not hex");
}

TEST_F(ConnectTest, WebRtcBlockNeedsAllFourParts) {
  struct Case {
    std::string_view fingerprint, ufrag, pass;
    std::uint16_t port;
    bool present;
  };
  form("h", 1, "");
  // The first row is complete; each later row blanks exactly one part, and for the port 0 counts
  // as blank.
  for (const Case& c : {Case{"fp", "uf", "pw", 9, true}, Case{"", "uf", "pw", 9, false}, Case{"fp", "", "pw", 9, false},
                        Case{"fp", "uf", "", 9, false}, Case{"fp", "uf", "pw", 0, false}}) {
    SCOPED_TRACE(std::string(c.fingerprint) + "/" + std::string(c.ufrag) + "/" + std::string(c.pass));
    transport_->dialled.clear();
    webrtc(c.fingerprint, c.ufrag, c.pass, c.port);
    request();
    // An incomplete block does not cancel the request: the dial still happens, just without WebRTC
    // data.
    ASSERT_EQ(transport_->dialled.size(), 1u);
    const auto& block = transport_->dialled[0].webrtc;
    ASSERT_EQ(block.has_value(), c.present);
    if (block) {
      EXPECT_EQ(block->fingerprint, "fp");
      EXPECT_EQ(block->ice_ufrag, "uf");
      EXPECT_EQ(block->ice_pass, "pw");
      EXPECT_EQ(block->port, 9);
    }
  }
}

// Uses a plain TEST because the fixture would spawn the shell entity. The flush comes before the
// check so that an empty list cannot merely mean deferred work was still waiting.
TEST(ConnectWithoutShell, NothingIsDialled) {
  auto transport = std::make_shared<testing::RecordingTransport>();
  ecs::App app;
  app.insert_resource(tr::TransportService(transport));
  app.add_plugins(ConnectPlugin{});
  app.world().trigger(common::event::ConnectRequest{});
  app.world().flush();
  EXPECT_TRUE(transport->dialled.empty());
}

}  // namespace
}  // namespace quon_engine::features::connect

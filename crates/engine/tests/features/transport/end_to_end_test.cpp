// The road of one request against the real test service over QUIC: connect,
// send through Outbound, and see the service's answer come back through the
// pump and the dispatcher to an observer of the request's type.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "../../support.hpp"
#include "client_transport/outbound.hpp"
#include "ecs/app/app.hpp"
#include "fenk_protocol/entity/events.hpp"
#include "quon_engine/features/common/event.hpp"
#include "quon_test_service/certificate.hpp"
#include "quon_test_service/quic_server.hpp"

namespace quon_engine::testing {
namespace {

using fenk_protocol::entity::events::server::join::ServerJoinRequest;
using namespace std::chrono_literals;

struct Road {
  bool established = false;
  std::uint64_t sent = 0;
  std::vector<std::uint64_t> replies;
};
void on_established(ecs::On<features::common::event::ConnectionEstablished>, ecs::ResMut<Road> road) {
  road->established = true;
}
void on_join_reply(ecs::On<ServerJoinRequest> reply, ecs::ResMut<Road> road) {
  road->replies.push_back(reply->view().request_id());
}
std::uint64_t send_join(client_transport::Outbound out) {
  return out.send([](std::uint64_t id) { return ServerJoinRequest::new_(id, 1, 2, 77); });
}

class EndToEnd : public EngineTest {
 protected:
  EndToEnd() { factories_ = {}; }  // the real QUIC transport
  // Updates until `done` holds or 30 s pass (a loaded machine is slow).
  template <class F>
  bool update_until(ecs::App& app, F done) {
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (!done()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      app.update();
      std::this_thread::sleep_for(2ms);
    }
    return true;
  }
};

TEST_F(EndToEnd, RequestReachesTheServiceAndItsReplyTheObserver) {
  auto cert = quon_test_service::make_self_signed({"localhost"});
  ASSERT_TRUE(cert) << cert.error().message;
  quon_test_service::ServerOptions options;
  options.certificate = std::move(cert).value();
  options.echo_control = true;  // the service answers every record with itself
  auto server = quon_test_service::QuicServer::start(std::move(options));
  ASSERT_TRUE(server) << server.error().message;

  ecs::App app;
  build(app);
  app.init_resource<Road>();
  app.add_observer<&on_established>();
  app.add_observer<&on_join_reply>();
  app.finish();

  vorla_framework::transport::ConnectConfig config;
  config.host = "127.0.0.1";
  config.port = (*server)->port();
  config.server_name = "localhost";
  config.cert_hash_hex = (*server)->cert_hash();
  config.alpn = {{'m', 'o', 'q', '-', '0', '0'}};
  app.world().resource<vorla_framework::transport::TransportService>().connect(config);
  ASSERT_TRUE(update_until(app, [&] { return app.world().resource<Road>().established; }));

  const auto id = app.register_system<&send_join>();
  auto sent = ecs::run_system(app.world(), id);
  ASSERT_TRUE(sent);
  EXPECT_EQ(sent.value(), 1u);
  ASSERT_TRUE(update_until(app, [&] { return !app.world().resource<Road>().replies.empty(); }));
  EXPECT_EQ(app.world().resource<Road>().replies, (std::vector<std::uint64_t>{1}));
}

}  // namespace
}  // namespace quon_engine::testing

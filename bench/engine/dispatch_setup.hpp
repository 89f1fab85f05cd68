#pragma once
// The inbound-dispatch benches' set-up: records as the test service sends
// them, the resources the dispatch writes into, one batch through the
// dispatch, the engine's common app (transport, registry, queue, account
// plugin and the signed-in account) and the bare side it is timed against
// (the dispatch alone over a world of its own, no observers).

#include <algorithm>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "ecs/app/app.hpp"
#include "ecs/world.hpp"
#include "fenk_protocol/entity/account/session.hpp"
#include "quon_engine/features/account/account.hpp"
#include "quon_engine/features/transport/dispatch.hpp"
#include "quon_engine/features/wallet/cache.hpp"
#include "quon_engine/resources/friend.hpp"
#include "quon_engine/resources/pin.hpp"
#include "quon_engine/resources/protocol.hpp"
#include "quon_engine/resources/queue.hpp"

#include "../../crates/engine/tests/recording_transport.hpp"

namespace quon_bench::dispatch_setup {

namespace fp = ::fenk_protocol::entity;
namespace rs = ::quon_engine::resources;
using quon_engine::features::common::inbound::AppInbound;

inline AppInbound inbound(std::vector<std::uint8_t> b) {
  const std::uint32_t tag = fp::primitives::le::load<std::uint32_t>(b.data() + 2);
  return AppInbound{fp::primitives::SharedBytes::copy_of(b), tag};
}

// A message record's fields the benches set; the rest stay zero.
struct MessageFields {
  std::uint64_t id = 0;
  std::uint64_t author = 0;
  std::uint64_t server = 0;
  std::uint64_t channel = 0;
  std::uint64_t server_message = 0;
};

// A message record: a 70-byte head and a small arena.
inline AppInbound message_record(const MessageFields& f) {
  std::vector<std::uint8_t> m(70 + 48, 0);
  m[0] = 1;
  fp::primitives::le::store<std::uint32_t>(m.data() + 2, 0x69e9d241);
  fp::primitives::le::store<std::uint64_t>(m.data() + 6, f.id);
  fp::primitives::le::store<std::uint64_t>(m.data() + 14, f.author);
  fp::primitives::le::store<std::uint64_t>(m.data() + 46, f.server);
  fp::primitives::le::store<std::uint64_t>(m.data() + 54, f.channel);
  fp::primitives::le::store<std::uint64_t>(m.data() + 62, f.server_message);
  std::copy_n("FXUI", 4, m.begin() + 70);
  return inbound(std::move(m));
}

struct Resources {
  rs::pin::list::PinListRequests pins;
  rs::friends::FriendRequestLists friends;
  quon_engine::features::wallet::cache::WalletProjectionCache wallet;
};

inline void dispatch_into(ecs::World& w, rs::protocol::ProtocolRegistry& registry, Resources& r,
                          const std::vector<AppInbound>& records) {
  namespace d = ::quon_engine::features::transport::dispatch;
  ecs::Commands commands = w.commands();
  d::DispatchContext ctx{registry, r.pins, r.friends, r.wallet, commands};
  for (const AppInbound& m : records) d::dispatch_record(ctx, m);
}

// The engine's common side: the resources the account plugin reads, sending
// into a recording transport. Each bench adds its plugins and spawns its
// entities (`spawn_account` among them).
struct EngineApp {
  ecs::App app;
  Resources r;
  std::shared_ptr<quon_engine::testing::RecordingTransport> transport =
      std::make_shared<quon_engine::testing::RecordingTransport>();
  EngineApp() {
    app.insert_resource(vorla_framework::transport::TransportService(transport));
    app.init_resource<client_transport::RequestId>();
    app.init_resource<rs::protocol::ProtocolRegistry>();
    app.init_resource<rs::queue::EventQueue>();
  }
  // The account signed in as `own`.
  void spawn_account(std::uint64_t own) {
    app.world().spawn(quon_engine::features::common::account::Account{},
                      fp::account::session::AccountSessionState::new_(own, 14));
  }
  // One batch through the dispatch over the world's registry, then flushed.
  void dispatch(const std::vector<AppInbound>& records) {
    ecs::World& w = app.world();
    dispatch_into(w, w.resource<rs::protocol::ProtocolRegistry>(), r, records);
    w.flush();
  }
};

struct Bare {
  ecs::World world;
  rs::protocol::ProtocolRegistry registry;
  Resources r;
  void run(const std::vector<AppInbound>& records) {
    dispatch_into(world, registry, r, records);
    world.flush();
  }
};

}  // namespace quon_bench::dispatch_setup

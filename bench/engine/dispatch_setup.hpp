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
#include "fenk_protocol/entity/events.hpp"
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
  fp::primitives::SharedBytes bytes = fp::primitives::SharedBytes::copy_of(b);
  const std::uint32_t tag = fp::primitives::RecordView(bytes).tag();
  return AppInbound{std::move(bytes), tag};
}
// The same for a record built through its type.
template <class R>
AppInbound inbound_of(const R& record) {
  return AppInbound{record.shared(), R::TAG};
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
  using Message = fp::message::Message;
  // The head past the message id, then the arena.
  std::vector<std::uint8_t> rest(70 + 48 - Message::SIZE, 0);
  std::copy_n("FXUI", 4, rest.begin() + (70 - Message::SIZE));
  auto m = Message::with_body(Message::new_(f.id), rest);
  m.set_author_id(f.author);
  m.set_server_id(f.server);
  m.set_container_id(f.channel);
  m.set_listed_id(f.server_message);
  return inbound_of(m);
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
  d::DispatchBatch batch(ctx);
  for (const AppInbound& m : records) batch.push(m);
  batch.finish();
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

// Live conversation messages through the engine, each a ratio to a baseline
// timed in the same run (interleaved, median of 9 rounds):
//
//   live_messages   10,000 message records, each followed by its created
//                   push, through the inbound dispatch with the account and
//                   conversation observers installed, then one update (the
//                   live-message notification settles every pending id)
//                   against the same records through the dispatch alone, no
//                   observers (goal <= 1.5)
//   map_insert      10,000 std::unordered_map<u64, record> inserts, beside
//                   for scale
//
// Usage: quon_engine_conversation_bench

#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <unordered_map>
#include <vector>

#include "ecs/app/app.hpp"
#include "ecs/world.hpp"
#include "fenk_protocol/entity/account/session.hpp"
#include "fenk_protocol/entity/events.hpp"
#include "quon_engine/features/account/account.hpp"
#include "quon_engine/features/sets.hpp"
#include "quon_engine/features/transport/dispatch.hpp"
#include "quon_engine/resources/friend.hpp"
#include "quon_engine/resources/pin.hpp"
#include "quon_engine/resources/protocol.hpp"
#include "quon_engine/resources/queue.hpp"
#include "quon_engine/features/wallet/cache.hpp"

#include "../common/measure.hpp"
#include "../../crates/engine/tests/recording_transport.hpp"

namespace {

using Clock = std::chrono::steady_clock;
namespace d = ::quon_engine::features::transport::dispatch;
namespace fp = ::fenk_protocol::entity;
namespace rs = ::quon_engine::resources;
using quon_engine::features::common::inbound::AppInbound;

constexpr std::size_t N = 10'000;
constexpr std::uint64_t CONVERSATION = 77;
constexpr std::uint64_t AUTHOR = 5;
constexpr std::uint64_t OWN = 6;

double time_ns(const std::function<void()>& f) {
  const auto t0 = Clock::now();
  f();
  return std::chrono::duration<double, std::nano>(Clock::now() - t0).count();
}

AppInbound inbound(std::vector<std::uint8_t> b) {
  const std::uint32_t tag = fp::primitives::le::load<std::uint32_t>(b.data() + 2);
  return AppInbound{fp::primitives::SharedBytes::copy_of(b), tag};
}

// Message records as the test service sends them (a 70-byte head and a
// small arena), each followed by its created push.
std::vector<AppInbound> live_records() {
  std::vector<AppInbound> out;
  out.reserve(2 * N);
  for (std::size_t i = 0; i < N; ++i) {
    std::vector<std::uint8_t> m(70 + 48, 0);
    m[0] = 1;
    fp::primitives::le::store<std::uint32_t>(m.data() + 2, 0x69e9d241);
    fp::primitives::le::store<std::uint64_t>(m.data() + 6, 1000 + i);
    fp::primitives::le::store<std::uint64_t>(m.data() + 14, AUTHOR);
    fp::primitives::le::store<std::uint64_t>(m.data() + 54, CONVERSATION);
    std::copy_n("FXUI", 4, m.begin() + 70);
    out.push_back(inbound(std::move(m)));
    std::vector<std::uint8_t> p(22, 0);
    p[0] = 1;
    fp::primitives::le::store<std::uint32_t>(p.data() + 2, 0x667d3779);
    fp::primitives::le::store<std::uint64_t>(p.data() + 6, CONVERSATION);
    fp::primitives::le::store<std::uint64_t>(p.data() + 14, 1000 + i);
    out.push_back(inbound(std::move(p)));
  }
  return out;
}

struct Resources {
  rs::pin::list::PinListRequests pins;
  rs::friends::FriendRequestLists friends;
  quon_engine::features::wallet::cache::WalletProjectionCache wallet;
};

void dispatch_into(ecs::World& w, rs::protocol::ProtocolRegistry& registry, Resources& r,
                   const std::vector<AppInbound>& records) {
  ecs::Commands commands = w.commands();
  d::DispatchContext ctx{registry, r.pins, r.friends, r.wallet, commands};
  for (const AppInbound& m : records) d::dispatch_record(ctx, m);
}

// The engine's side: the account plugin (its conversation observers, the
// message authors' profile fetch and the live-message notification) over the
// world's registry, sending into a recording transport.
struct Engine {
  ecs::App app;
  Resources r;
  std::unique_ptr<ecs::ManualRunner> runner;
  double update_ns = 0;
  Engine() {
    app.insert_resource(vorla_framework::transport::TransportService(
        std::make_shared<quon_engine::testing::RecordingTransport>()));
    app.init_resource<client_transport::RequestId>();
    app.init_resource<rs::protocol::ProtocolRegistry>();
    app.init_resource<rs::queue::EventQueue>();
    app.configure_sets(ecs::Update, ecs::chain(quon_engine::features::EngineSet::Attach,
                                               quon_engine::features::EngineSet::Route));
    app.add_plugins(quon_engine::features::account::AccountPlugin{});
    app.world().spawn(quon_engine::features::common::account::Account{},
                      fp::account::session::AccountSessionState::new_(OWN, 14));
    runner = std::make_unique<ecs::ManualRunner>(app);
    runner->update();
  }
  std::size_t run(const std::vector<AppInbound>& records) {
    ecs::World& w = app.world();
    dispatch_into(w, w.resource<rs::protocol::ProtocolRegistry>(), r, records);
    w.flush();
    update_ns = time_ns([&] { runner->update(); });
    return w.resource<quon_engine::features::account::notification::PendingLiveMessages>().ids.size();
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

void report(const char* name, const std::vector<double>& ours, const std::vector<double>& base, double goal) {
  const double a = quon_bench::median(ours) / N, b = quon_bench::median(base) / N;
  std::printf("%-15s %8.1f ns/message  baseline %7.1f ns/message  ratio %6.2f", name, a, b, a / b);
  if (goal > 0) std::printf("  (goal <= %.1f: %s)", goal, a / b <= goal ? "met" : "not met");
  std::printf("\n");
}

}  // namespace

int main() {
  const auto records = live_records();
  std::vector<double> engine, bare, map_insert, update;
  std::size_t left_pending = 0;
  for (int round = 0; round < 9; ++round) {
    {
      Bare b;
      bare.push_back(time_ns([&] { b.run(records); }));
    }
    {
      Engine e;
      engine.push_back(time_ns([&] { left_pending += e.run(records); }));
      update.push_back(e.update_ns);
    }
    {
      std::unordered_map<std::uint64_t, fp::primitives::SharedBytes> map;
      map_insert.push_back(time_ns([&] {
        for (std::size_t i = 0; i < N; ++i) map.emplace(1000 + i, records[2 * i].bytes);
      }));
    }
  }
  if (left_pending != 0) std::printf("warning: %zu live messages still pending after the update\n", left_pending);
  report("live_messages", engine, bare, 1.5);
  report("  of it, update", update, bare, 0);
  report("map_insert", map_insert, bare, 0);
  return 0;
}

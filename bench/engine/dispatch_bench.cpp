// Inbound dispatch and protocol registry costs, each a ratio to a baseline
// timed in the same run (interleaved, median of 9 rounds):
//
//   dispatch        100k inbound records of mixed tags (every event row of
//                   the routing table in turn) through a DispatchBatch (as
//                   dispatch_inbound hands them over), the
//                   queued triggers applied, against a bare `switch` over the
//                   protocol's record tags that reads one u64 of each record
//                   (goal <= 3)
//   route_only      the routing decision alone (table lookup, arm, length
//                   check) against the same switch
//   registry_store  100k StoredServerChannel records stored (entities spawned,
//                   kind and group lists kept) against 100k
//                   std::unordered_map<u64, Entity> inserts
//
// Usage: quon_engine_dispatch_bench

#include <algorithm>
#include <cstdio>
#include <unordered_map>
#include <vector>

#include "ecs/world.hpp"
#include "features/transport/dispatch/events.hpp"
#include "features/transport/dispatch/routes.hpp"
#include "fenk_protocol/entity/events.hpp"
#include "fenk_protocol/entity/state.hpp"
#include "quon_engine/features/transport/dispatch.hpp"

#include "../common/measure.hpp"

namespace {

namespace d = ::quon_engine::features::transport::dispatch;
namespace fp = ::fenk_protocol::entity;
using quon_engine::features::common::inbound::AppInbound;

constexpr std::size_t N = 100'000;

using quon_bench::nanos;
using quon_bench::median;

std::vector<AppInbound> mixed_records() {
  std::vector<std::uint32_t> tags;
  for (const auto& r : d::routes::TABLE) {
    if (r.arm == d::routes::Arm::Event) tags.push_back(r.tag);
  }
  std::vector<AppInbound> out;
  out.reserve(N);
  for (std::size_t i = 0; i < N; ++i) {
    const std::uint32_t tag = tags[i % tags.size()];
    // One record of each event type, its index in the u64 at 6 (the request
    // id or the first field) that every one of them starts with.
    std::vector<std::uint8_t> b(std::max<std::size_t>(d::detail::required_length(tag), 14), 0);
    b[0] = 1;
    fp::primitives::le::store<std::uint32_t>(b.data() + 2, tag);  // record-offset-ok: the head of any type
    fp::primitives::le::store<std::uint64_t>(b.data() + 6, i);    // record-offset-ok: the u64 of any type
    out.push_back(AppInbound{fp::primitives::SharedBytes::copy_of(b), tag});
  }
  return out;
}

#undef FENK_REQUEST
#undef FENK_RECORD
#undef FENK_LIST
#undef FENK_DECLARED
#define FENK_REQUEST(NS, NAME, ...) \
  case ::fenk_protocol::entity::NS::NAME::TAG: sink += m.bytes.size() >= 14 ? fp::primitives::le::load<std::uint64_t>(m.bytes.data() + 6) : 0; break;  // record-offset-ok: the bare baseline read
#define FENK_RECORD(NS, NAME, ...) FENK_REQUEST(NS, NAME)
#define FENK_LIST(NS, NAME, ...) FENK_REQUEST(NS, NAME)
#define FENK_DECLARED(NS, NAME) FENK_REQUEST(NS, NAME)

// The baseline: one switch over the record tags, one field read.
[[gnu::noinline]] std::uint64_t bare_switch(const std::vector<AppInbound>& records) {
  std::uint64_t sink = 0;
  for (const AppInbound& m : records) {
    switch (m.tag) {
#include "fenk_protocol/entity/records/state.def"
#include "fenk_protocol/entity/records/account.def"
#include "fenk_protocol/entity/records/auth.def"
#include "fenk_protocol/entity/records/server.def"
#include "fenk_protocol/entity/records/conversation.def"
#include "fenk_protocol/entity/records/call.def"
#include "fenk_protocol/entity/records/wallet.def"
      default: break;
    }
  }
  return sink;
}

[[gnu::noinline]] std::uint64_t route_only(const std::vector<AppInbound>& records) {
  std::uint64_t sink = 0;
  for (const AppInbound& m : records) {
    const d::routes::Route* r = d::routes::find(m.tag);
    if (r == nullptr || r->arm != d::routes::Arm::Event) continue;
    const d::events::EventEntry* e = d::events::find(m.tag);
    if (e != nullptr && m.bytes.size() >= e->size) {
      sink += fp::primitives::le::load<std::uint64_t>(m.bytes.data() + 6);  // record-offset-ok: the bare baseline read
    }
  }
  return sink;
}

struct Dispatcher {
  ecs::World world;
  quon_engine::resources::protocol::ProtocolRegistry registry;
  quon_engine::resources::pin::list::PinListRequests pins;
  quon_engine::resources::friends::FriendRequestLists friends;
  quon_engine::features::wallet::cache::WalletProjectionCache wallet;
  void run(const std::vector<AppInbound>& records) {
    ecs::Commands commands = world.commands();
    d::DispatchContext ctx{registry, pins, friends, wallet, commands};
    d::DispatchBatch batch(ctx);
    for (const AppInbound& m : records) batch.push(m);
    batch.finish();
    world.flush();
  }
};

void report(const char* name, const std::vector<double>& ours, const std::vector<double>& base, double goal) {
  const double a = median(ours) / N, b = median(base) / N;
  std::printf("%-15s %8.1f ns/op  baseline %7.1f ns/op  ratio %6.2f", name, a, b, a / b);
  if (goal > 0) std::printf("  (goal <= %.1f: %s)", goal, a / b <= goal ? "met" : "not met");
  std::printf("\n");
}

}  // namespace

int main() {
  const auto records = mixed_records();
  volatile std::uint64_t sink = 0;
  std::vector<double> dispatch, route, baseline, store, store_flush, map_insert;
  for (int round = 0; round < 9; ++round) {
    baseline.push_back(nanos([&] { sink = sink + bare_switch(records); }));
    route.push_back(nanos([&] { sink = sink + route_only(records); }));
    {
      Dispatcher disp;
      dispatch.push_back(nanos([&] { disp.run(records); }));
    }
    std::vector<fp::primitives::RecordView> channels;
    channels.reserve(N);
    for (std::size_t i = 0; i < N; ++i) {
      using ServerChannel = fp::server::channel::ServerChannel;
      auto c = ServerChannel::with_body(ServerChannel::new_(i + 1), std::vector<std::uint8_t>(22 - ServerChannel::SIZE, 0));
      c.set_server_id(i % 64);
      channels.push_back(c.view());
    }
    {
      ecs::World world;
      quon_engine::resources::protocol::ProtocolRegistry registry;
      double flush_ns = 0;
      store.push_back(nanos([&] {
        ecs::Commands commands = world.commands();
        for (auto& c : channels) {
          registry.store<quon_engine::resources::protocol::entity::StoredServerChannel>(commands, std::move(c));
        }
        flush_ns = nanos([&] { world.flush(); });
      }));
      store_flush.push_back(flush_ns);
    }
    {
      std::unordered_map<std::uint64_t, ecs::Entity> map;
      map_insert.push_back(nanos([&] {
        for (std::size_t i = 0; i < N; ++i) map.emplace(i + 1, ecs::Entity{static_cast<std::uint32_t>(i), 0});
      }));
    }
  }
  report("dispatch", dispatch, baseline, 3.0);
  report("route_only", route, baseline, 0);
  report("registry_store", store, map_insert, 0);
  report("  of it, spawns", store_flush, map_insert, 0);
  return 0;
}

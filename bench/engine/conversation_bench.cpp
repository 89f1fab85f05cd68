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

#include <cstdio>
#include <memory>
#include <unordered_map>
#include <vector>

#include "ecs/app/app.hpp"
#include "quon_engine/features/sets.hpp"

#include "../common/measure.hpp"
#include "dispatch_setup.hpp"

namespace {

namespace fp = ::fenk_protocol::entity;
using quon_bench::nanos;
using namespace quon_bench::dispatch_setup;

constexpr std::size_t N = 10'000;
constexpr std::uint64_t CONVERSATION = 77;
constexpr std::uint64_t AUTHOR = 5;
constexpr std::uint64_t OWN = 6;

// Message records as the test service sends them, each followed by its
// created push.
std::vector<AppInbound> live_records() {
  using Created = fp::events::conversation::message::created::ConversationMessageCreated;
  std::vector<AppInbound> out;
  out.reserve(2 * N);
  for (std::size_t i = 0; i < N; ++i) {
    out.push_back(message_record({.id = 1000 + i, .author = AUTHOR, .channel = CONVERSATION}));
    out.push_back(inbound_of(Created::new_(CONVERSATION, 1000 + i)));
  }
  return out;
}

// The engine's side: the account plugin (its conversation observers, the
// message authors' profile fetch and the live-message notification) over the
// world's registry, sending into a recording transport.
struct Engine : EngineApp {
  std::unique_ptr<ecs::ManualRunner> runner;
  double update_ns = 0;
  Engine() {
    app.configure_sets(ecs::Update, ecs::chain(quon_engine::features::EngineSet::Attach,
                                               quon_engine::features::EngineSet::Route));
    app.add_plugins(quon_engine::features::account::AccountPlugin{});
    spawn_account(OWN);
    runner = std::make_unique<ecs::ManualRunner>(app);
    runner->update();
  }
  std::size_t run(const std::vector<AppInbound>& records) {
    dispatch(records);
    update_ns = nanos([&] { runner->update(); });
    return app.world().resource<quon_engine::features::account::notification::PendingLiveMessages>().ids.size();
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
      bare.push_back(nanos([&] { b.run(records); }));
    }
    {
      Engine e;
      engine.push_back(nanos([&] { left_pending += e.run(records); }));
      update.push_back(e.update_ns);
    }
    {
      std::unordered_map<std::uint64_t, fp::primitives::SharedBytes> map;
      map_insert.push_back(nanos([&] {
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

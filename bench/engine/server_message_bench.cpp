// A page of a server channel's history through the engine, a ratio to a
// baseline timed in the same run (interleaved, median of 9 rounds):
//
//   history_page   200 pages, each 50 message records and the list reply of
//                  its own channel, through the inbound dispatch with the
//                  account and dashboard plugins installed (the reply's
//                  history observer and the dashboard's fetch cascade, which
//                  asks for each message's reactions and energy reactions)
//                  against the same records through the dispatch alone, no
//                  observers (goal <= 3)
//
// Usage: quon_engine_server_message_bench

#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <vector>

#include "ecs/app/app.hpp"
#include "ecs/world.hpp"
#include "fenk_protocol/entity/account/session.hpp"
#include "fenk_protocol/entity/events.hpp"
#include "fenk_protocol/entity/state.hpp"
#include "quon_engine/features/account/account.hpp"
#include "quon_engine/features/common/shell.hpp"
#include "quon_engine/features/dashboard/select.hpp"
#include "quon_engine/features/sets.hpp"
#include "quon_engine/features/transport/dispatch.hpp"
#include "quon_engine/features/wallet/cache.hpp"
#include "quon_engine/resources/friend.hpp"
#include "quon_engine/resources/pin.hpp"
#include "quon_engine/resources/protocol.hpp"
#include "quon_engine/resources/queue.hpp"

#include "../common/measure.hpp"
#include "../../crates/engine/tests/recording_transport.hpp"

namespace {

using Clock = std::chrono::steady_clock;
namespace d = ::quon_engine::features::transport::dispatch;
namespace fp = ::fenk_protocol::entity;
namespace rs = ::quon_engine::resources;
using quon_engine::features::common::inbound::AppInbound;

constexpr std::size_t PAGES = 200;
constexpr std::size_t PAGE = 50;
constexpr std::uint64_t SERVER = 9;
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

std::uint64_t channel_of(std::size_t page) { return 100 + page; }

// One page as the test service streams it: the message records (a 70-byte
// head and a small arena; the identifier at 6 and 62), then the reply.
std::vector<AppInbound> page_records(std::size_t page) {
  std::vector<AppInbound> out;
  for (std::size_t i = 0; i < PAGE; ++i) {
    const std::uint64_t id = 1'000'000 + page * PAGE + i;
    std::vector<std::uint8_t> m(70 + 48, 0);
    m[0] = 1;
    fp::primitives::le::store<std::uint32_t>(m.data() + 2, 0x69e9d241);
    fp::primitives::le::store<std::uint64_t>(m.data() + 6, id);
    fp::primitives::le::store<std::uint64_t>(m.data() + 14, 5);
    fp::primitives::le::store<std::uint64_t>(m.data() + 46, SERVER);
    fp::primitives::le::store<std::uint64_t>(m.data() + 54, channel_of(page));
    fp::primitives::le::store<std::uint64_t>(m.data() + 62, id);
    std::copy_n("FXUI", 4, m.begin() + 70);
    out.push_back(inbound(std::move(m)));
  }
  auto reply = fp::events::messaging::get::ServerChannelMessageListRequest::new_(
      7, 14, OWN, SERVER, channel_of(page), ~0ull, PAGE);
  reply.set_total(120);
  const auto bytes = reply.bytes();
  out.push_back(inbound(std::vector<std::uint8_t>(bytes.begin(), bytes.end())));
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

// The engine's side: the account plugin (its server plugin) and the
// dashboard over the world's registry, sending into a recording transport.
struct Engine {
  ecs::App app;
  Resources r;
  std::shared_ptr<quon_engine::testing::RecordingTransport> transport =
      std::make_shared<quon_engine::testing::RecordingTransport>();
  ecs::Entity shell;
  Engine() {
    app.insert_resource(vorla_framework::transport::TransportService(transport));
    app.init_resource<client_transport::RequestId>();
    app.init_resource<rs::protocol::ProtocolRegistry>();
    app.init_resource<rs::queue::EventQueue>();
    app.init_resource<rs::pin::list::PinListRequests>();
    app.add_plugins(quon_engine::features::account::AccountPlugin{});
    app.add_plugins(quon_engine::features::dashboard::DashboardPlugin{});
    shell = app.world().spawn(quon_engine::features::common::shell::AppShell{},
                              fp::state::app::dashboard::DashboardView::default_(),
                              fp::state::view::server::query::ServerQueryFormState::default_());
    app.world().spawn(quon_engine::features::common::account::Account{},
                      fp::account::session::AccountSessionState::new_(OWN, 14));
  }
  void run(const std::vector<std::vector<AppInbound>>& pages) {
    ecs::World& w = app.world();
    for (std::size_t p = 0; p < pages.size(); ++p) {
      auto view = w.get_mut<fp::state::app::dashboard::DashboardView>(shell);
      view->set_selected_server_id(SERVER);
      view->set_selected_channel_id(channel_of(p));
      dispatch_into(w, w.resource<rs::protocol::ProtocolRegistry>(), r, pages[p]);
      w.flush();
    }
  }
  std::size_t sent() const { return transport->sent.size(); }
};

struct Bare {
  ecs::World world;
  rs::protocol::ProtocolRegistry registry;
  Resources r;
  void run(const std::vector<std::vector<AppInbound>>& pages) {
    for (const auto& page : pages) {
      dispatch_into(world, registry, r, page);
      world.flush();
    }
  }
};

}  // namespace

int main() {
  std::vector<std::vector<AppInbound>> pages;
  for (std::size_t p = 0; p < PAGES; ++p) pages.push_back(page_records(p));
  std::vector<double> engine, bare;
  std::size_t sent = 0;
  for (int round = 0; round < 9; ++round) {
    {
      Bare b;
      bare.push_back(time_ns([&] { b.run(pages); }));
    }
    {
      Engine e;
      engine.push_back(time_ns([&] { e.run(pages); }));
      sent = e.sent();
    }
  }
  if (sent != PAGES * PAGE * 2) std::printf("warning: %zu requests sent, %zu expected\n", sent, PAGES * PAGE * 2);
  const double a = quon_bench::median(engine) / PAGES / 1000, b = quon_bench::median(bare) / PAGES / 1000;
  std::printf("history_page %8.1f us/page  baseline %7.1f us/page  ratio %6.2f  (goal <= 3.0: %s)\n", a, b, a / b,
              a / b <= 3.0 ? "met" : "not met");
  return 0;
}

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

#include <cstdio>
#include <vector>

#include "fenk_protocol/entity/events.hpp"
#include "fenk_protocol/entity/state.hpp"
#include "quon_engine/features/common/shell.hpp"
#include "quon_engine/features/dashboard/select.hpp"

#include "../common/measure.hpp"
#include "dispatch_setup.hpp"

namespace {

namespace fp = ::fenk_protocol::entity;
using quon_bench::nanos;
using namespace quon_bench::dispatch_setup;

constexpr std::size_t PAGES = 200;
constexpr std::size_t PAGE = 50;
constexpr std::uint64_t SERVER = 9;
constexpr std::uint64_t OWN = 6;

std::uint64_t channel_of(std::size_t page) { return 100 + page; }

// One page as the test service streams it: the message records (the
// identifier at 6 and 62), then the reply.
std::vector<AppInbound> page_records(std::size_t page) {
  std::vector<AppInbound> out;
  for (std::size_t i = 0; i < PAGE; ++i) {
    const std::uint64_t id = 1'000'000 + page * PAGE + i;
    out.push_back(message_record(
        {.id = id, .author = 5, .server = SERVER, .channel = channel_of(page), .server_message = id}));
  }
  auto reply = fp::events::messaging::get::ServerChannelMessageListRequest::new_(
      7, 14, OWN, SERVER, channel_of(page), ~0ull, PAGE);
  reply.set_total(120);
  const auto bytes = reply.bytes();
  out.push_back(inbound(std::vector<std::uint8_t>(bytes.begin(), bytes.end())));
  return out;
}

// The engine's side: the account plugin (its server plugin) and the
// dashboard over the world's registry, sending into a recording transport.
struct Engine : EngineApp {
  ecs::Entity shell;
  Engine() {
    app.init_resource<rs::pin::list::PinListRequests>();
    app.add_plugins(quon_engine::features::account::AccountPlugin{});
    app.add_plugins(quon_engine::features::dashboard::DashboardPlugin{});
    shell = app.world().spawn(quon_engine::features::common::shell::AppShell{},
                              fp::state::app::dashboard::DashboardView::default_(),
                              fp::state::view::server::query::ServerQueryFormState::default_());
    spawn_account(OWN);
  }
  void run(const std::vector<std::vector<AppInbound>>& pages) {
    for (std::size_t p = 0; p < pages.size(); ++p) {
      auto view = app.world().get_mut<fp::state::app::dashboard::DashboardView>(shell);
      view->set_selected_server_id(SERVER);
      view->set_selected_channel_id(channel_of(p));
      dispatch(pages[p]);
    }
  }
  std::size_t sent() const { return transport->sent.size(); }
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
      bare.push_back(nanos([&] {
        for (const auto& page : pages) b.run(page);
      }));
    }
    {
      Engine e;
      engine.push_back(nanos([&] { e.run(pages); }));
      sent = e.sent();
    }
  }
  if (sent != PAGES * PAGE * 2) std::printf("warning: %zu requests sent, %zu expected\n", sent, PAGES * PAGE * 2);
  const double a = quon_bench::median(engine) / PAGES / 1000, b = quon_bench::median(bare) / PAGES / 1000;
  std::printf("history_page %8.1f us/page  baseline %7.1f us/page  ratio %6.2f  (goal <= 3.0: %s)\n", a, b, a / b,
              a / b <= 3.0 ? "met" : "not met");
  return 0;
}

// The connection pacer's request follows the connection status.

#include "quon_call_engine/pacing.hpp"

#include <gtest/gtest.h>

#include "ecs/app/app.hpp"

namespace quon_call_engine::pacing {
namespace {

namespace cfg = event_loop_bridge::config;
using ConnectionState = fenk_protocol::entity::state::app::connection::ConnectionState;
using quon_engine::features::common::shell::AppShell;

// One app runs through the whole test, so each step starts from the state the last one left. The
// status is written straight into the shell's component, and the next update lets the system
// react.
TEST(ConnectionPacer, AsksFor16msOnlyWhileConnecting) {
  ecs::App app;
  app.add_systems(ecs::Update, ecs::system<&sync_connection_pacer>());
  ecs::ManualRunner runner(app);
  runner.update();  // no pacer: nothing to do, nothing fails
  app.init_resource<cfg::ReactiveUpdatePacer>();
  const ecs::Entity shell = app.world().spawn(AppShell{}, ConnectionState::default_());
  auto set_status = [&](std::uint8_t s) { app.world().get_mut<ConnectionState>(shell)->set_status(s); };
  auto& pacer = app.world().resource<cfg::ReactiveUpdatePacer>();

  set_status(1);
  runner.update();
  // The second update with an unchanged status checks that the request is not added twice: the
  // size stays 1.
  runner.update();
  ASSERT_TRUE(pacer.contains<ConnectionPump>());
  EXPECT_EQ(pacer.size(), 1u);
  EXPECT_EQ(pacer.get<ConnectionPump>()->interval, cfg::WaitDuration::from_millis(16));
  EXPECT_EQ(pacer.get<ConnectionPump>()->name, "quon_call_engine::pacing::ConnectionPump");

  for (std::uint8_t other : {2, 3}) {
    // Going back to 1 first gives each status a request to remove; otherwise 3 would start with
    // none left by 2.
    set_status(1);
    runner.update();
    set_status(other);
    runner.update();
    EXPECT_FALSE(pacer.contains<ConnectionPump>()) << int(other);
  }
  set_status(1);
  runner.update();
  // The first shell still has status 1, so only the second shell can account for the request going
  // away.
  app.world().spawn(AppShell{}, ConnectionState::default_());  // two shells: no request
  runner.update();
  EXPECT_FALSE(pacer.contains<ConnectionPump>());
}

}  // namespace
}  // namespace quon_call_engine::pacing

/*
 * Checks what adding the bridge plugin does to an app: it keeps settings that are already there,
 * registers its resources, and connects interrupt wakers and window spawns to the event loop's
 * proxy. The posts are observed in the fake loop's queue, which is read after waiting for them to
 * arrive.
 */
#include <gtest/gtest.h>

#include "ecs/app/app.hpp"
#include "ecs/app/external.hpp"
#include "event_loop_bridge/config.hpp"
#include "event_loop_bridge/external.hpp"
#include "support.hpp"

namespace event_loop_bridge {
namespace {

namespace sp = ecs::std_plugins;
namespace wn = windowing;

TEST(BridgePluginBuild, KeepsEarlierSettingsAndRegistersTheBridgePieces) {
  ecs::App app;
  const config::Reactive r{config::WaitDuration::from_millis(5), true, true, true};
  app.insert_resource(config::BridgeSettings{r, r});
  // The factory hands ownership to the `unique_ptr` it returns, so it may run only once. The raw
  // pointer is kept to inspect the backend while the app owns it.
  auto* fake = new wn::FakeBackend();
  app.add_plugins(BridgePlugin([fake] { return std::unique_ptr<wn::WindowingBackend>(fake); }));
  ecs::World& w = app.world();
  EXPECT_EQ(w.resource<config::BridgeSettings>().focused_cadence, config::UpdateCadence(r));
  EXPECT_TRUE(w.resource<config::ReactiveUpdatePacer>().empty());
  EXPECT_EQ(w.resource<ReactiveUpdateDiagnostics>(), ReactiveUpdateDiagnostics{});
  EXPECT_EQ(w.resource<KeyboardWakePolicy>().always_wake, 0);
  EXPECT_TRUE(w.contains_resource<WindowRedrawRequests>());
  EXPECT_TRUE(w.contains_resource<ecs::Messages<RawBridgeWindowEvent>>());
  EXPECT_TRUE(w.contains_resource<external::EventLoopProxyWrapper>());
  EXPECT_TRUE(app.is_plugin_added(external::BRIDGE_PLUGIN_NAME));

  // The interrupt wakers post WakeUp through the proxy.
  for (auto& wake : *w.resource<ecs::TerminalInterruptWakers>().wakers) wake();
  ASSERT_TRUE(fake->wait_for_posted(std::chrono::milliseconds(100)));
  ASSERT_EQ(fake->loop().queue().size(), 1u);
  EXPECT_EQ(std::get<wn::FakeUserDelivery>(fake->loop().queue().front()).code,
            static_cast<uint32_t>(BridgeUserEvent::WakeUp));

  // Two windows spawned: two WindowAdded posts.
  fake->loop().queue().clear();
  w.spawn(sp::Window{});
  w.spawn(sp::Window{});
  w.flush();
  ASSERT_TRUE(fake->wait_for_posted(std::chrono::milliseconds(100)));
  EXPECT_EQ(fake->loop().queue().size(), 2u);
}

}  // namespace
}  // namespace event_loop_bridge

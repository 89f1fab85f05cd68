/*
 * Drives the clipboard plugin from both ends: results posted through an external message writer
 * must come out of an app update as ClipboardText events on the requesting entity, and writes must
 * land in the backend's clipboard. An observer copies the events into the Seen resource, which is
 * compared after runner.update(). Tests that need the real wake path build the event-loop bridge
 * around a fake windowing backend, while the others register a wake edge that does nothing. Either
 * one has to be added before the clipboard plugin, which panics without it.
 */
#include "vorla_framework/clipboard/clipboard.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "base/testing/expect_panic.hpp"
#include "ecs/app/app.hpp"
#include "ecs/std_plugins/input.hpp"
#include "ecs/std_plugins/window.hpp"
#include "event_loop_bridge/external.hpp"
#include "event_loop_bridge/plugin.hpp"
#include "vorla_framework/core/plugin_names.hpp"
#include "windowing/fake.hpp"

namespace vorla_framework::clipboard {
namespace {

// Events in delivery order; nullopt marks a read that gave no text, whether the clipboard was
// empty or the read failed.
struct Seen {
  std::vector<std::pair<ecs::Entity, std::optional<std::string>>> got;
};
void on_text(ecs::On<ClipboardText> ev, ecs::ResMut<Seen> out) { out->got.emplace_back(ev->target, ev->text); }

// Takes the real bridge's plugin name and supplies the wake edge that external messages require,
// so ClipboardPlugin can be added without a window loop.
struct FakeBridge : ecs::Plugin {
  // A windowless harness: wakes go nowhere.
  void build(ecs::App& app) override { app.insert_resource(event_loop_bridge::external::ExternalMessageWakeEdge{[] {}}); }
  std::string name() const override { return core::EVENT_LOOP_BRIDGE_PLUGIN; }
};

TEST(ClipboardPlugin, ResultsReachLiveRequestersInOrder) {
  ecs::App app;
  app.add_plugins(FakeBridge{});
  app.add_plugins(ClipboardPlugin{});
  app.init_resource<Seen>();
  app.add_observer<&on_text>();
  ecs::ManualRunner runner(app);
  ecs::World& w = app.world();
  const ecs::Entity a = w.spawn_empty(), gone = w.spawn_empty();
  // Despawned before any result is written, so the last message below targets a dead entity and
  // must vanish without an event.
  w.despawn(gone);
  auto writer = w.resource<ecs::ExternalMessageReader<ClipboardReady>>().writer();
  using K = ClipboardError::Kind;
  writer.write({std::string("hello"), a});
  // Both error kinds reach the requester as an event with no text; it still gets an answer, but
  // not the reason.
  writer.write({base::Err{ClipboardError{K::ContentNotAvailable, {}}}, a});
  writer.write({base::Err{ClipboardError{K::ClipboardOccupied, {}}}, a});
  writer.write({std::string("dropped"), gone});
  runner.update();
  using Got = std::vector<std::pair<ecs::Entity, std::optional<std::string>>>;
  EXPECT_EQ(w.resource<Seen>().got, (Got{{a, "hello"}, {a, std::nullopt}, {a, std::nullopt}}));
}

TEST(ClipboardPlugin, RequiresTheEventLoop) {
  ecs::App app;
  QUON_EXPECT_PANIC(app.add_plugins(ClipboardPlugin{}),
                    "add_external_message requires the event-loop bridge plugin: add the default plugin group or "
                    "BridgePlugin first, or register an ExternalMessageWakeEdge for a windowless setup");
}

// A reader thread reads the bridge's clipboard through the plugin's source
// and posts the result; the requester receives it in the next update.
TEST(ClipboardPlugin, ReadsTheBridgesClipboardFromAWorker) {
  ecs::App app;
  app.add_plugins(ecs::std_plugins::InputPlugin{});
  ecs::std_plugins::WindowPlugin wp;
  wp.primary_window.reset();
  app.add_plugins(std::move(wp));
  // The factory below wraps this pointer in a unique_ptr and hands over ownership, so the test
  // must not delete it and may use it only while the backend lives.
  auto* fake = new windowing::FakeBackend();
  app.add_plugins(
      event_loop_bridge::BridgePlugin([fake] { return std::unique_ptr<windowing::WindowingBackend>(fake); }));
  app.add_plugins(ClipboardPlugin{});
  app.init_resource<Seen>();
  app.add_observer<&on_text>();
  ecs::ManualRunner runner(app);
  ecs::World& w = app.world();
  const ecs::Entity a = w.spawn_empty();
  const std::shared_ptr<ClipboardSource> source = w.resource<ClipboardSourceHandle>().source;
  auto writer = w.resource<ecs::ExternalMessageReader<ClipboardReady>>().writer();
  auto read_on_worker = [&] {
    // Joining at once keeps the captured references valid and puts the results in the queue in
    // call order.
    std::jthread([&] { writer.write({source->read_text(), a}); }).join();
  };
  read_on_worker();  // empty clipboard: no text, nothing logged
  ASSERT_TRUE(fake->clipboard()->set_text("copied"));
  read_on_worker();
  // Each write woke the loop.
  ASSERT_TRUE(fake->wait_for_posted(std::chrono::milliseconds(1000)));
  // Wakes are not merged: two writes with no update in between leave two entries in the queue.
  EXPECT_EQ(fake->loop().queue().size(), 2u);
  runner.update();
  using Got = std::vector<std::pair<ecs::Entity, std::optional<std::string>>>;
  EXPECT_EQ(w.resource<Seen>().got, (Got{{a, std::nullopt}, {a, "copied"}}));
}

// The write side goes to the bridge's clipboard; without the bridge's
// clipboard a write fails as not available.
TEST(ClipboardPlugin, WritesGoToTheBridgesClipboard) {
  ecs::App app;
  app.add_plugins(ecs::std_plugins::InputPlugin{});
  ecs::std_plugins::WindowPlugin wp;
  wp.primary_window.reset();
  app.add_plugins(std::move(wp));
  auto* fake = new windowing::FakeBackend();
  app.add_plugins(
      event_loop_bridge::BridgePlugin([fake] { return std::unique_ptr<windowing::WindowingBackend>(fake); }));
  app.add_plugins(ClipboardPlugin{});
  ASSERT_TRUE(app.world().resource<Clipboard>().set_text("3vQB7B6MrGQ"));
  EXPECT_EQ(fake->clipboard()->text().value(), std::optional<std::string>("3vQB7B6MrGQ"));

  // This app has a wake edge but no backend, so the Clipboard resource exists and set_text reports
  // an error instead of panicking.
  ecs::App bare;
  bare.add_plugins(FakeBridge{});
  bare.add_plugins(ClipboardPlugin{});
  const auto refused = bare.world().resource<Clipboard>().set_text("x");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().to_text(), "the clipboard is not available");
}

}  // namespace
}  // namespace vorla_framework::clipboard

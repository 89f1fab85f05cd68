#include "vorla_framework/clipboard/clipboard.hpp"

#include <gtest/gtest.h>

#include "base/testing/expect_panic.hpp"
#include "vorla_framework/core/seams.hpp"

namespace vorla_framework::clipboard {
namespace {

struct Seen {
  std::vector<std::pair<ecs::Entity, std::optional<std::string>>> got;
};
void on_text(ecs::On<ClipboardText> ev, ecs::ResMut<Seen> out) { out->got.emplace_back(ev->target, ev->text); }

struct FakeBridge : ecs::Plugin {
  void build(ecs::App&) override {}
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
  w.despawn(gone);
  auto writer = w.resource<ecs::ExternalMessageReader<ClipboardReady>>().writer();
  using K = ClipboardError::Kind;
  writer.write({std::string("hello"), a});
  writer.write({base::Err{ClipboardError{K::ContentNotAvailable, {}}}, a});
  writer.write({base::Err{ClipboardError{K::ClipboardOccupied, {}}}, a});
  writer.write({std::string("dropped"), gone});
  runner.update();
  using Got = std::vector<std::pair<ecs::Entity, std::optional<std::string>>>;
  EXPECT_EQ(w.resource<Seen>().got, (Got{{a, "hello"}, {a, std::nullopt}, {a, std::nullopt}}));
}

TEST(ClipboardPlugin, RequiresTheEventLoop) {
  ecs::App app;
  app.add_plugins(ClipboardPlugin{});
  QUON_EXPECT_PANIC(app.finish(), "ClipboardPlugin requires the windowing event-loop plugin for external-message delivery");
}

TEST(Clipboard, StandInIsNotSupported) {
  auto r = unavailable_clipboard()->read_text();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, ClipboardError::Kind::ClipboardNotSupported);
}

}  // namespace
}  // namespace vorla_framework::clipboard

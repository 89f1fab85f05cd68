/*
 * Exercises messages that reach an App from outside its schedules, and the wake-ups that go with
 * them. A writer puts a value in a queue and fires a wake edge: in the small tests a callback
 * inserted by hand, with a bridge a post to the fake event loop. The edge has to be in the world
 * before a message type is registered. The WakeSenders tests look at the posts themselves: how
 * they land in the loop's queue, and what happens once the loop has ended or refuses them.
 */
#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "base/testing/expect_panic.hpp"
#include "ecs/app/app.hpp"
#include "event_loop_bridge/config.hpp"
#include "event_loop_bridge/external.hpp"
#include "support.hpp"

namespace event_loop_bridge::external {
namespace {

namespace sp = ecs::std_plugins;
namespace wn = windowing;
using testing::BridgeApp;

struct Record {
  uint32_t seq = 0;
};
struct Received {
  std::vector<uint32_t> seqs;
};
constexpr uint32_t COUNT = 2000;

// The number of records stored so far doubles as the next expected seq: after 0, 1 and 2 the size
// is 3, so a 4 arriving next writes the error exit. The comparison has to come before the push,
// which changes the size.
void collect(ecs::MessageReader<Record> in, ecs::ResMut<Received> out, ecs::MessageWriter<ecs::AppExit> exit) {
  in.for_each([&](const Record& r) {
    // Out of send order: end with an error at once.
    if (r.seq != out.get().seqs.size()) exit.write(ecs::AppExit::error(2));
    out->seqs.push_back(r.seq);
  });
  // Records may be spread over many updates, so success waits for the full total.
  if (out.get().seqs.size() == COUNT) exit.write(ecs::AppExit::success());
}

TEST(ExternalMessages, AWorkerThreadWakesTheLoopAndMessagesArriveInSendOrder) {
  BridgeApp b(sp::ExitCondition::DontExit, true);
  // With the longest possible wait, a timeout can't drive the updates in place of the worker's
  // wakes.
  const config::Reactive r{config::WaitDuration::max(), false, true, true};
  b.world().insert_resource(config::BridgeSettings{r, r});
  b.world().insert_resource(Received{});
  external::add_external_message<Record>(*b.app, 16);  // grows past 16 rather than dropping
  // Ordered after the import so that records brought in by an update are read in that same update.
  b.app->add_systems(ecs::Update, ecs::system<&collect>().after(ecs::ExternalMessageSystems::Import));
  // A copy taken before the loop runs, so the worker thread never touches the world.
  ecs::ExternalMessageWriter<Record> writer = b.world().resource<ecs::ExternalMessageWriter<Record>>();

  std::jthread worker;
  b.fake->on_idle([&](wn::FakeBackend& f) {
    // The idle hook can run many times. A started jthread stays joinable until it is joined, even
    // when its function has returned, so the worker starts once.
    if (!worker.joinable()) {
      worker = std::jthread([writer]() mutable {
        for (uint32_t i = 0; i < COUNT; ++i) writer.write(Record{i});
      });
    }
    return f.wait_for_posted(std::chrono::seconds(5));
  });
  EXPECT_EQ(b.app->run(), ecs::AppExit::success());
  worker.join();
  // The world is cleared when the loop ends; the result was checked by the exit.
}

TEST(ExternalMessages, AWakeEdgeHarnessNeedsNoBridge) {
  ecs::App app;
  int wakes = 0;
  app.insert_resource(ExternalMessageWakeEdge{[&] { ++wakes; }});
  external::add_external_message<Record>(app, 0);
  external::add_external_render_message<Received>(app, 1, ecs::FullQueuePolicy::Replace);
  app.world().resource<ecs::ExternalMessageWriter<Record>>().write(Record{1});
  app.world().resource<ecs::ExternalMessageWriter<Received>>().write(Received{});
  EXPECT_EQ(wakes, 2);  // the render queue falls back to the ordinary edge
  // RenderOnly sits once, right after Update.
  external::add_external_render_message<int>(app, 1);
  const auto& order = app.world().resource<ecs::MainScheduleOrder>().labels;
  // Two render message types are registered by now, Received and int; adding the label at each
  // registration would give 2.
  EXPECT_EQ(std::count(order.begin(), order.end(), ecs::RenderOnly), 1);
}

TEST(ExternalMessages, ReplaceKeepsOnlyTheNewestValue) {
  ecs::App app;
  app.insert_resource(ExternalMessageWakeEdge{[] {}});
  external::add_external_message<Record>(app, 1, ecs::FullQueuePolicy::Replace);
  auto writer = app.world().resource<ecs::ExternalMessageWriter<Record>>();
  EXPECT_TRUE(writer.write(Record{1}));
  // The queue holds one value, so this write finds it full. Replace drops 1 to make room for 2 and
  // still reports success.
  EXPECT_TRUE(writer.write(Record{2}));
  std::vector<uint32_t> seen;
  app.world().resource<ecs::ExternalMessageReader<Record>>().drain([&](Record&& r) { seen.push_back(r.seq); });
  EXPECT_EQ(seen, std::vector<uint32_t>{2});
}

TEST(ExternalMessages, RegistrationStopsWithoutAWakeAndASourceBelongsToOneApp) {
  ecs::App bare;
  EXPECT_THROW(external::add_external_message<Record>(bare, 4), base::Panic);

  // A process-wide source whose writer was used before any app existed.
  ecs::App first;
  first.insert_resource(ExternalMessageWakeEdge{[] {}});
  external::add_external_message<Record>(first, 4);
  auto source = first.world().resource<ecs::ExternalMessageReader<Record>>();
  ecs::App second;
  second.insert_resource(ExternalMessageWakeEdge{[] {}});
  // The second app has a wake edge of its own, so this panic comes from the source already
  // belonging to the first app, not from a lacking edge.
  QUON_EXPECT_PANIC(external::add_external_message_source<Record>(second, source),
                    "external message source must be registered by exactly one App");
}

TEST(ExternalMessages, MessagesWrittenBeforeBindingWakeAtOnce) {
  auto q = std::make_shared<ecs::detail::ExternalQueue<Record>>();
  q->capacity = 8;
  q->policy = ecs::FullQueuePolicy::Grow;
  ecs::ExternalMessageReader<Record> source(q);
  // No app is bound yet, so there is no edge to fire here. The single wake counted below comes
  // from the registration, which finds this record waiting.
  source.writer().write(Record{5});
  ecs::App app;
  int wakes = 0;
  app.insert_resource(ExternalMessageWakeEdge{[&] { ++wakes; }});
  external::add_external_message_source<Record>(app, source);
  EXPECT_EQ(wakes, 1);
}

TEST(WakeSenders, SilentAfterTheLoopEndedAndOneWindowAddedPerWindow) {
  BridgeApp b(sp::ExitCondition::DontExit, false);
  WakeSender sender(b.fake->create_proxy(), BridgeUserEvent::WakeUp);
  sender();
  sender();
  // Two posts, each its own user event.
  ASSERT_TRUE(b.fake->wait_for_posted(std::chrono::milliseconds(100)));
  EXPECT_EQ(b.loop().queue().size(), 2u);
  b.loop().queue().clear();

  b.world().spawn(sp::Window{});
  // No update runs here: spawning and flushing are enough to post WindowAdded.
  b.world().flush();
  ASSERT_TRUE(b.fake->wait_for_posted(std::chrono::milliseconds(100)));
  ASSERT_EQ(b.loop().queue().size(), 1u);
  EXPECT_EQ(std::get<wn::FakeUserDelivery>(b.loop().queue().front()).code,
            static_cast<uint32_t>(BridgeUserEvent::WindowAdded));
  b.loop().queue().clear();

  const config::Reactive r{config::WaitDuration::max(), false, true, true};
  b.world().insert_resource(config::BridgeSettings{r, r});
  // Taken while the backend still exists, to check that a proxy outliving it refuses posts instead
  // of failing.
  const wn::EventLoopProxy proxy = b.fake->create_proxy();
  (void)b.app->run();  // ends at once (nothing to do); the proxy closes and the backend goes
  EXPECT_FALSE(proxy.send_event(0));
  sender();  // nothing happens, nothing is reported
}

// A loop whose proxy refuses every post (as one that has ended does).
struct RefusingBackend final : wn::WindowingBackend {
  struct Sink final : wn::EventLoopProxy::Sink {
    bool send(uint32_t) override { return false; }
  };
  wn::EventLoopProxy create_proxy() override { return wn::EventLoopProxy(std::make_shared<Sink>()); }
  std::shared_ptr<wn::Clipboard> clipboard() override { return std::make_shared<wn::FakeClipboard>(); }
  wn::Result<void> run_app(wn::ApplicationHandler&) override { return base::Err{wn::Error{"not run in this test"}}; }
};

TEST(WakeSenders, ARefusedWindowAddedPostIsReported) {
  // Static because the handler below has no captures and so can't reach ordinary locals. The name
  // is copied into a string to outlive the call.
  static int refused = 0;
  static std::string context;
  ecs::App app;
  app.add_plugins(BridgePlugin([] { return std::unique_ptr<wn::WindowingBackend>(new RefusingBackend()); }));
  app.insert_resource(ecs::FallbackErrorHandler{[](const ecs::Error&, const ecs::ErrorContext& c) {
    ++refused;
    context = std::string(c.name);
  }});
  app.world().spawn(sp::Window{});
  app.world().flush();
  EXPECT_EQ(refused, 1);
  EXPECT_NE(context.find("notify_window_added"), std::string::npos) << context;
}

}  // namespace
}  // namespace event_loop_bridge::external

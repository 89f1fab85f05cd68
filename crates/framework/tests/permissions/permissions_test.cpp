/*
 * Drives permission requests through an app whose clock, platform and wake signal are all held by
 * the test. A request reports its first status immediately, through an event that observers append
 * to a log. When the platform defers, one request stays active, the same kind joins it and other
 * kinds queue. Each update then delivers written answers, expires the deadline and moves the queue
 * on. Tests therefore change the clock or write an answer first and call update() afterwards.
 * Reset results take a similar path through their own message channel.
 */
#include "vorla_framework/permissions/permissions.hpp"

#include <gtest/gtest.h>

#include "base/testing/expect_panic.hpp"
#include "ecs/app/app.hpp"
#include "event_loop_bridge/config.hpp"
#include "event_loop_bridge/external.hpp"
#include "vorla_framework/permissions/reset.hpp"

namespace vorla_framework::permissions {
namespace {

using ecs::std_plugins::Duration;
using namespace std::chrono_literals;

// Both lists keep arrival order and repeats, so comparing a whole list also proves that no extra
// event was sent.
struct Events {
  std::vector<std::pair<ecs::Entity, PermissionStatus>> got;
  std::vector<std::pair<ecs::Entity, reset::PermissionResetOutcome>> resets;
};
void on_completed(ecs::On<PermissionCompleted> ev, ecs::ResMut<Events> out) {
  out->got.emplace_back(ev->target, ev->status);
}
void on_reset(ecs::On<reset::PermissionResetCompleted> ev, ecs::ResMut<Events> out) {
  out->resets.emplace_back(ev->target, ev->outcome);
}

// Answers later; the test writes the answers.
class DeferredPlatform final : public PermissionPlatform {
 public:
  // Returning nullopt leaves the request active until a PermissionReady arrives or the deadline
  // passes. The writer is kept so the test can send that answer later, and the log of kinds shows
  // which requests really reached the platform.
  std::optional<PermissionStatus> answer(PermissionKind kind,
                                         const ecs::ExternalMessageWriter<PermissionReady>& ready) override {
    asked.push_back(kind);
    writer = ready;
    return std::nullopt;
  }
  // This is the status a requester gets when the deadline passes without an answer.
  PermissionStatus best_known_status(PermissionKind) const override { return PermissionStatus::Denied; }
  Duration deadline() const override { return 10s; }
  std::vector<PermissionKind> asked;
  std::optional<ecs::ExternalMessageWriter<PermissionReady>> writer;
};

// Has a name and an empty build(), which is enough to satisfy prerequisite checks that look for a
// plugin by name without bringing in the real one.
struct NamedPlugin : ecs::Plugin {
  explicit NamedPlugin(std::string n) : n_(std::move(n)) {}
  void build(ecs::App&) override {}
  std::string name() const override { return n_; }
  std::string n_;
};

class PermissionsApp : public ::testing::Test {
 protected:
  void start(std::shared_ptr<PermissionPlatform> platform) {
    app.add_plugins(ecs::std_plugins::TimePlugin{});
    // The lambda captures a copy of the shared pointer, not the fixture, so writing to *now moves
    // the engine's time at the next update.
    auto clock = now;
    app.insert_resource(ecs::std_plugins::TimeSource{[clock] { return *clock; }});
    app.add_plugins(NamedPlugin(core::CORE_PLUGIN));
    app.add_plugins(NamedPlugin(core::EVENT_LOOP_BRIDGE_PLUGIN));
    // Counts wake-ups of the loop instead of performing them; the counter is shared with the
    // fixture in the same way as the clock.
    app.insert_resource(event_loop_bridge::external::ExternalMessageWakeEdge{[wakes = wakes] { ++*wakes; }});
    app.insert_resource(PermissionPlatformHandle{std::move(platform)});
    app.add_plugins(PermissionsPlugin{});
    app.init_resource<Events>();
    app.add_observer<&on_completed>();
    app.add_observer<&on_reset>();
    runner.emplace(app);
    runner->update();
  }
  // Calls the request function directly, with no command queue or update between, so the first
  // status is in the log when this returns.
  void request(ecs::Entity e, PermissionKind k) { apply_request_permission(w(), e, k); }
  ecs::World& w() { return app.world(); }
  Events& events() { return w().resource<Events>(); }
  PendingPermissions& pending() { return w().resource<PendingPermissions>(); }
  // The engine clock's elapsed time after the next update.
  Duration elapsed() { return w().resource<ecs::std_plugins::Time<>>().elapsed(); }

  std::shared_ptr<Duration> now = std::make_shared<Duration>(1s);
  // The deadline wake-up's interval, when one is requested.
  std::optional<Duration> paced() {
    // An absent entry means no wake-up is requested. Otherwise whole seconds and leftover
    // nanoseconds are added, so 1 ns left reads as 0 s + 1 ns.
    const auto* e = w().resource<event_loop_bridge::config::ReactiveUpdatePacer>().get<PermissionPacing>();
    if (!e) return std::nullopt;
    EXPECT_FALSE(e->render_only);
    return std::chrono::seconds(e->interval.secs) + Duration(e->interval.nanos);
  }
  std::shared_ptr<int> wakes = std::make_shared<int>(0);
  ecs::App app;
  // Empty until start() has set up the app. Being declared after app, it is destroyed before it.
  std::optional<ecs::ManualRunner> runner;
};

TEST_F(PermissionsApp, ThisPlatformGrantsEveryKindAtOnce) {
  start(immediate_platform());
  const ecs::Entity row = w().spawn_empty();
  // The same entity asks for the kinds numbered 0 to 7 and gets one event for each; the answers
  // are there before any update runs.
  for (uint8_t k = 0; k < 8; ++k) request(row, static_cast<PermissionKind>(k));
  ASSERT_EQ(events().got.size(), 8u);
  for (const auto& [e, s] : events().got) {
    EXPECT_EQ(e, row);
    EXPECT_EQ(s, PermissionStatus::Granted);
  }
  runner->update();
  EXPECT_TRUE(pending().queue.empty());
  EXPECT_FALSE(pending().active);
  EXPECT_FALSE(paced());
}

TEST_F(PermissionsApp, DespawnedRequesterIsIgnored) {
  start(immediate_platform());
  const ecs::Entity gone = w().spawn_empty();
  w().despawn(gone);
  // The immediate platform would grant this at once, so the empty log shows that the dead entity
  // is what stops the event.
  request(gone, PermissionKind::Camera);
  EXPECT_TRUE(events().got.empty());
}

TEST(PermissionRequest, WithoutThePluginStops) {
  ecs::World w;
  const ecs::Entity e = w.spawn_empty();
  QUON_EXPECT_PANIC(apply_request_permission(w, e, PermissionKind::Camera),
                    "permission requests require PermissionsPlugin");
}

TEST_F(PermissionsApp, JoinsQueueAnswersAndDeadlines) {
  auto platform = std::make_shared<DeferredPlatform>();
  start(platform);
  const ecs::Entity a = w().spawn_empty(), b = w().spawn_empty(), c = w().spawn_empty(), d = w().spawn_empty();
  using S = PermissionStatus;
  using K = PermissionKind;

  request(a, K::Camera);  // handed to the platform, waits
  request(b, K::Camera);  // joins
  request(a, K::Camera);  // listed once, answered Pending again
  request(c, K::Microphone);  // another kind: queued
  request(d, K::Microphone);  // joins the queued entry
  EXPECT_EQ(events().got, (std::vector<std::pair<ecs::Entity, S>>{
                              {a, S::Pending}, {b, S::Pending}, {a, S::Pending}, {c, S::Pending}, {d, S::Pending}}));
  ASSERT_TRUE(pending().active);
  // The repeated request by a earned a second Pending event but no second place in the list, so
  // the final answer reaches it once.
  EXPECT_EQ(pending().active->requesters, (std::vector<ecs::Entity>{a, b}));
  ASSERT_EQ(pending().queue.size(), 1u);
  EXPECT_EQ(pending().queue.front().requesters, (std::vector<ecs::Entity>{c, d}));
  // Neither the joining requests nor the queued kind reach the platform; Microphone is asked only
  // when it becomes active.
  EXPECT_EQ(platform->asked, std::vector<K>{K::Camera});

  // The platform answers Camera from another thread, which wakes the loop;
  // the queue then moves on.
  events().got.clear();
  const int wakes_before = *wakes;
  // Writing only wakes the loop. The answer is handled in the update below, which leaves room to
  // despawn c first.
  platform->writer->write(PermissionReady{K::Camera, S::Denied});
  EXPECT_EQ(*wakes, wakes_before + 1);
  w().despawn(c);
  runner->update();
  // Moving Microphone from the queue to the platform sends d no second Pending; only the two
  // Camera requesters hear anything.
  EXPECT_EQ(events().got, (std::vector<std::pair<ecs::Entity, S>>{{a, S::Denied}, {b, S::Denied}}));
  EXPECT_EQ(platform->asked, (std::vector<K>{K::Camera, K::Microphone}));
  ASSERT_TRUE(pending().active);
  EXPECT_EQ(pending().active->requesters, std::vector<ecs::Entity>{d});  // c was despawned

  // The wake-up asks for the time left; at 1 ns left it asks for 1 ns.
  runner->update();
  // The deadline is a point on the engine's clock, not a length, so the time left is deadline
  // minus elapsed. It shrinks with each update that sees a later clock.
  const Duration deadline = pending().active->deadline;
  EXPECT_EQ(paced(), deadline - elapsed());
  *now += deadline - elapsed() - 1ns;
  runner->update();
  EXPECT_EQ(paced(), 1ns);

  // A deadline equal to the clock counts as expired: the best-known status.
  events().got.clear();
  *now += 1ns;
  runner->update();
  EXPECT_EQ(events().got, (std::vector<std::pair<ecs::Entity, S>>{{d, S::Denied}}));
  EXPECT_FALSE(pending().active);
  EXPECT_FALSE(paced());  // withdrawn
}

// One update finishes Camera, drops Microphone because its sole requester is gone, and goes on to
// Contacts. The platform is never asked about the dropped kind.
TEST_F(PermissionsApp, QueuedEntryWithoutLiveRequestersIsDropped) {
  auto platform = std::make_shared<DeferredPlatform>();
  start(platform);
  const ecs::Entity a = w().spawn_empty(), gone = w().spawn_empty(), c = w().spawn_empty();
  request(a, PermissionKind::Camera);
  request(gone, PermissionKind::Microphone);
  request(c, PermissionKind::Contacts);
  w().despawn(gone);
  platform->writer->write(PermissionReady{PermissionKind::Camera, PermissionStatus::Granted});
  runner->update();
  EXPECT_EQ(platform->asked, (std::vector<PermissionKind>{PermissionKind::Camera, PermissionKind::Contacts}));
  ASSERT_TRUE(pending().active);
  EXPECT_EQ(pending().active->kind, PermissionKind::Contacts);
}

TEST_F(PermissionsApp, ResetResultsReachLiveRequestersAndClearBusy) {
  start(immediate_platform());
  const ecs::Entity a = w().spawn_empty(), gone = w().spawn_empty();
  w().despawn(gone);
  auto writer = w().resource<ecs::ExternalMessageReader<reset::ResetReady>>().writer();
  using O = reset::PermissionResetOutcome;
  // Set by hand because no reset is started here; the update that handles the results must clear
  // it.
  w().resource<reset::ResetBusy>().value = true;
  writer.write({O{O::Kind::Done, {}}, a, PermissionKind::Camera});
  writer.write({O{O::Kind::FailedWithMessage, "no"}, a, PermissionKind::Camera});
  writer.write({O{O::Kind::Failed, {}}, gone, PermissionKind::Camera});
  runner->update();
  EXPECT_EQ(events().resets, (std::vector<std::pair<ecs::Entity, O>>{{a, O{O::Kind::Done, {}}},
                                                                     {a, O{O::Kind::FailedWithMessage, "no"}}}));
  EXPECT_FALSE(w().resource<reset::ResetBusy>().value);
}

// Each block adds one prerequisite to the last, so the next missing one is reported: first core,
// then the bridge, then time. The wake edge is present in all three and plays no part in the
// difference.
TEST(PermissionsPluginFinish, Prerequisites) {
  {
    ecs::App app;
    app.insert_resource(event_loop_bridge::external::ExternalMessageWakeEdge{[] {}});
    app.add_plugins(PermissionsPlugin{});
    QUON_EXPECT_PANIC(app.finish(), "PermissionsPlugin requires CorePlugin");
  }
  {
    ecs::App app;
    app.insert_resource(event_loop_bridge::external::ExternalMessageWakeEdge{[] {}});
    app.add_plugins(NamedPlugin(core::CORE_PLUGIN));
    app.add_plugins(PermissionsPlugin{});
    QUON_EXPECT_PANIC(app.finish(), "PermissionsPlugin requires the event-loop bridge plugin for external-message delivery");
  }
  {
    ecs::App app;
    app.insert_resource(event_loop_bridge::external::ExternalMessageWakeEdge{[] {}});
    app.add_plugins(NamedPlugin(core::CORE_PLUGIN));
    app.add_plugins(NamedPlugin(core::EVENT_LOOP_BRIDGE_PLUGIN));
    app.add_plugins(PermissionsPlugin{});
    QUON_EXPECT_PANIC(app.finish(), "PermissionsPlugin requires the time plugin for request deadlines");
  }
}

}  // namespace
}  // namespace vorla_framework::permissions

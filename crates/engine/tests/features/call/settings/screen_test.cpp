// Screen sources: the listing through the engine with a fake enumerator,
// the stored records, and the pick (only a listed source is accepted).

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "../../../log_capture.hpp"
#include "../../../support.hpp"
#include "ecs/app/app.hpp"
#include "quon_engine/features/call/settings/screen.hpp"

namespace quon_engine::features::call::settings::screen::sources {
namespace {

using namespace std::chrono_literals;
namespace src = vorla_framework::media::runtime::output::sources;
namespace ev = common::event;
namespace te = session::participant::track::entity;
namespace track = ::fenk_protocol::entity::call::session::track;

class FakeEnumerator final : public src::ScreenSourceEnumerator {
 public:
  std::vector<src::ScreenSourceInfo> sources;
  std::atomic<int> calls{0};
  base::Result<std::vector<src::ScreenSourceInfo>, vorla_framework::media::runtime::MediaError> list_sources()
      override {
    ++calls;
    return sources;
  }
  std::vector<std::vector<std::uint8_t>> thumbnails() override { return {}; }
  bool thumbnails_unavailable() const override { return true; }
};

namespace tp = session::participant::track::pipeline;

struct IdleBody : tp::PipelineBody {
  void tick() override {}
};
tp::PipelineHandle live_pipeline() { return tp::spawn_pipeline_thread(std::make_unique<IdleBody>(), 5ms); }

// The pipeline each track runs now (none: nullptr).
using Pipelines = std::vector<std::pair<ecs::Entity, const tp::PipelineState*>>;
Pipelines pipelines(ecs::World& w, std::initializer_list<ecs::Entity> tracks) {
  Pipelines out;
  for (ecs::Entity e : tracks) {
    const auto* h = w.get<tp::PipelineHandle>(e);
    out.emplace_back(e, h ? h->state().get() : nullptr);
  }
  return out;
}

// The tracks whose pipeline of `before` was replaced by a running successor.
std::vector<ecs::Entity> restarted(ecs::World& w, const Pipelines& before) {
  std::vector<ecs::Entity> out;
  for (const auto& [e, was] : before) {
    const auto* h = w.get<tp::PipelineHandle>(e);
    if (was != nullptr && h != nullptr && h->state().get() != was && !w.has<tp::Retiring>(e)) out.push_back(e);
  }
  return out;
}

class ScreenSources : public testing::EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    build(app);
    app.world().insert_resource(Enumerator{enumerator});
    runner = std::make_unique<ecs::ManualRunner>(app);
    runner->update();
  }
  ecs::World& w() { return app.world(); }
  bool list() {
    w().trigger(ev::ScreenSourcesUpdateIntent{});
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (std::chrono::steady_clock::now() < deadline) {
      runner->update();
      if (!w().has<update::Pending>(shell(app))) return true;
      std::this_thread::sleep_for(2ms);
    }
    return false;
  }
  std::vector<st::app::call::screen::ScreenSourceRecord> records() {
    return w().get<ScreenSourcesState>(shell(app))->entries();
  }

  std::shared_ptr<FakeEnumerator> enumerator = std::make_shared<FakeEnumerator>();
  ecs::App app;
  std::unique_ptr<ecs::ManualRunner> runner;
};

TEST_F(ScreenSources, ListingIsStoredClampedAndCut) {
  for (std::uint64_t i = 0; i < 40; ++i) {
    enumerator->sources.push_back({"Window " + std::to_string(i), 100 + i, 800, 600, src::ScreenSourceKind::Window});
  }
  enumerator->sources[0] = {std::string(70, 'x'), 1, 70000, 1080, src::ScreenSourceKind::Display};
  enumerator->sources[1].label = std::string(63, 'y') + "\xc3\xa9";
  ASSERT_TRUE(list());
  auto r = records();
  ASSERT_EQ(r.size(), 32u);
  EXPECT_EQ(w().get<ScreenSourcesState>(shell(app))->entry_count(), 32);
  EXPECT_EQ(r[0].width(), 65535);
  EXPECT_EQ(r[0].kind(), 0);
  EXPECT_EQ(r[0].name(), std::string(64, 'x'));
  EXPECT_EQ(r[1].name(), std::string(63, 'y'));
  EXPECT_EQ(r[31].source_id(), 131u);

  // An identical list is still written (and so published again).
  const ecs::Tick before = w().get_ref<ScreenSourcesState>(shell(app)).last_changed();
  runner->update();
  ASSERT_TRUE(list());
  EXPECT_NE(w().get_ref<ScreenSourcesState>(shell(app)).last_changed(), before);
  EXPECT_EQ(enumerator->calls.load(), 2);
}

// A listing whose completion its full queue refused answers with its flag
// alone, no message: the marker still goes in the next update, so the list
// can be taken again.
TEST_F(ScreenSources, ARefusedCompletionClearsTheMarkerWithoutAMessage) {
  update::Pending refused;
  refused.abandoned->store(true);
  w().insert(shell(app), std::move(refused));
  runner->update();
  EXPECT_FALSE(w().has<update::Pending>(shell(app))) << "the abandoned listing kept its marker";
  ASSERT_TRUE(list());
  EXPECT_EQ(enumerator->calls.load(), 1);
}

TEST_F(ScreenSources, PickAcceptsOnlyListedSourcesAndRestartsTheShare) {
  testing::LogCapture logs({"quon_engine::features::call::settings::screen::sources::pick"});
  enumerator->sources = {{"Display 1", 7, 1920, 1080, src::ScreenSourceKind::Display},
                         {"Editor", 9, 800, 600, src::ScreenSourceKind::Window}};
  ASSERT_TRUE(list());
  const ecs::Entity screen_track =
      w().spawn(track::CallSessionTrack::new_(1, 1, 2, 0, 1, 1), te::Local{}, te::Enabled{}, live_pipeline());
  const ecs::Entity mic_track =
      w().spawn(track::CallSessionTrack::new_(2, 1, 1, 0, 1, 1), te::Local{}, te::Enabled{}, live_pipeline());
  const ecs::Entity waiting =
      w().spawn(track::CallSessionTrack::new_(3, 1, 2, 0, 1, 1), te::Local{}, te::Enabled{});  // no pipeline yet
  const auto all = {screen_track, mic_track, waiting};

  // Not listed, or listed with another kind: refused.
  Pipelines before = pipelines(w(), all);
  w().trigger(ev::ScreenSourcePickIntent{{}, 8, 0});
  w().trigger(ev::ScreenSourcePickIntent{{}, 9, 0});
  EXPECT_FALSE(w().has<state::ChosenScreenSource>(shell(app)));
  EXPECT_EQ(logs.at("warning").size(), 2u);
  EXPECT_TRUE(restarted(w(), before).empty());

  // Outside a call the choice sits on the app shell. The share restarts at
  // once, without waiting for an update.
  w().trigger(ev::ScreenSourcePickIntent{{}, 9, 1});
  ASSERT_TRUE(w().has<state::ChosenScreenSource>(shell(app)));
  EXPECT_EQ(w().get<state::ChosenScreenSource>(shell(app))->id, 9u);
  EXPECT_EQ(w().get<state::ChosenScreenSource>(shell(app))->kind, 1);
  EXPECT_EQ(restarted(w(), before), std::vector<ecs::Entity>{screen_track});

  // During a call it goes on the call-session entity.
  const ecs::Entity call = w().spawn(::fenk_protocol::entity::call::session::metadata::CallSession::new_(5));
  w().trigger(ev::ScreenSourcePickIntent{{}, 7, 0});
  ASSERT_TRUE(w().has<state::ChosenScreenSource>(call));
  EXPECT_EQ(w().get<state::ChosenScreenSource>(call)->id, 7u);
}

}  // namespace
}  // namespace quon_engine::features::call::settings::screen::sources

// Screen thumbnails: frame conversion, the pass loop's batches and budget
// with a slow fake enumerator, a worker's contained failure, and the preview
// cycle through the engine.

#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>
#include <thread>

#include "../../../log_capture.hpp"
#include "../../../support.hpp"
#include "ecs/app/app.hpp"
#include "quon_engine/features/call/settings/thumbs.hpp"
#include "quon_engine/features/sets.hpp"

namespace quon_engine::features::call::settings::screen::sources::thumbs {
namespace {

using namespace std::chrono_literals;
namespace media = vorla_framework::media::runtime;
namespace src = media::output::sources;

media::input::VideoFrame frame(std::uint32_t w, std::uint32_t h, std::size_t stride,
                               media::input::PixelFormat format = media::input::PixelFormat::Bgra) {
  media::input::VideoFrame f;
  f.width = w;
  f.height = h;
  f.format = format;
  std::vector<std::uint8_t> bytes(stride * h);
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i);
  f.data = media::input::cpu_frame_data({bytes}, {stride});
  return f;
}

class SlowEnumerator final : public src::ScreenSourceEnumerator {
 public:
  std::chrono::milliseconds delay{0};
  std::atomic<int> captures{0};
  std::atomic<int> running{0}, most_running{0};
  std::atomic<bool> fail_all{false};
  std::uint64_t throw_for = 0;  // a source whose capture throws
  std::atomic<std::uint32_t> bound_seen{0};  // written by every capture thread
  base::Result<std::vector<src::ScreenSourceInfo>, media::MediaError> list_sources() override {
    std::vector<src::ScreenSourceInfo> out;
    for (std::uint64_t i = 1; i <= 3; ++i) out.push_back({"Display " + std::to_string(i), i, 1920, 1080});
    return out;
  }
  std::vector<std::vector<std::uint8_t>> thumbnails() override { return {}; }
  bool thumbnails_unavailable() const override { return false; }
  std::optional<media::input::VideoFrame> capture_thumbnail(std::uint64_t id, src::ScreenSourceKind,
                                                            std::uint32_t bound) override {
    if (id == throw_for) throw std::runtime_error("capture blew up");
    const int now = ++running;
    int seen = most_running.load();
    while (now > seen && !most_running.compare_exchange_weak(seen, now)) {
    }
    bound_seen = bound;
    std::this_thread::sleep_for(delay);
    ++captures;
    --running;
    if (fail_all) return std::nullopt;
    return frame(4, 2, 16);
  }
  bool thumbnails_failed() const override { return fail_all.load(); }
};

std::vector<shoot::Source> sources(int n) {
  std::vector<shoot::Source> out;
  for (int i = 0; i < n; ++i) out.push_back({static_cast<std::uint64_t>(i + 1), 0});
  return out;
}

TEST(Thumbnails, FramesArePackedOrRefused) {
  testing::LogCapture logs({"quon_engine::features::call::settings::screen::sources::thumbs"});
  auto t = shoot::to_thumbnail(frame(3, 2, 20), 7, 1);
  ASSERT_TRUE(t);
  EXPECT_EQ(t->pixels.size(), 3u * 4 * 2);  // the 8 padding bytes of each row are gone
  EXPECT_EQ(t->pixels[12], 20);             // row 1 starts at the stride
  EXPECT_EQ(t->kind, 1);
  EXPECT_FALSE(shoot::to_thumbnail(frame(3, 2, 8), 7, 0));  // stride below width x 4
  EXPECT_FALSE(shoot::to_thumbnail(frame(0, 2, 0), 7, 0));
  EXPECT_FALSE(shoot::to_thumbnail(frame(4, 2, 16, media::input::PixelFormat::NV12), 9, 0));
  EXPECT_EQ(logs.at("warning"), std::vector<std::string>{"screen thumbnail for 9 is NV12, not BGRA — skipped"});
}

TEST(Thumbnails, PassRunsInBatchesOfTwoWithinItsBudget) {
  testing::LogCapture logs({"quon_engine::features::call::settings::screen::sources::thumbs::shoot"});
  SlowEnumerator e;
  std::atomic<std::uint64_t> epoch{0};
  e.delay = 100ms;
  // 3 sources at 100 ms with a 200 ms budget: the first alone, then a batch
  // of two ending at the deadline.
  auto got = shoot::run_pass(e, sources(3), epoch, 0, 200ms);
  EXPECT_EQ(got.size(), 3u);
  EXPECT_EQ(e.most_running.load(), 2);
  EXPECT_EQ(e.bound_seen.load(), SIZE_BOUND);
  EXPECT_EQ(logs.at("info").back(), "screen thumbnails: pass budget spent after 3 sources");

  // 7 slow sources: no batch starts after the deadline.
  e.captures = 0;
  got = shoot::run_pass(e, sources(7), epoch, 0, 150ms);
  EXPECT_EQ(got.size(), 3u);
  EXPECT_EQ(e.captures.load(), 3);

  // One source: captured, nothing else looked at.
  e.delay = 0ms;
  EXPECT_EQ(shoot::run_pass(e, sources(1), epoch, 0, 0ms).size(), 1u);

  // A closed picker (a new epoch) stops the pass between batches.
  e.delay = 50ms;
  e.captures = 0;
  std::jthread closer([&] {
    std::this_thread::sleep_for(20ms);
    epoch = 1;
  });
  got = shoot::run_pass(e, sources(7), epoch, 0, 10s);
  closer.join();
  EXPECT_EQ(e.captures.load(), 1);
  EXPECT_EQ(got.size(), 1u);

  // Capture failing for the whole pass ends it after the first source.
  e.fail_all = true;
  e.captures = 0;
  EXPECT_TRUE(shoot::run_pass(e, sources(5), epoch, 1, 10s).empty());
  EXPECT_EQ(e.captures.load(), 1);
}

// A capture that throws on a worker thread is that source's none: the
// process goes on, and so does the pass.
TEST(Thumbnails, AThrowingCaptureIsContainedOnItsWorker) {
  testing::LogCapture logs({"quon_engine::features::call::settings::screen::sources::thumbs::shoot"});
  SlowEnumerator e;
  std::atomic<std::uint64_t> epoch{0};
  e.throw_for = 2;
  const auto got = shoot::run_pass(e, sources(4), epoch, 0, 10s);
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[1].id, 3u);
  EXPECT_EQ(logs.at("warning"),
            std::vector<std::string>{"screen thumbnails: the capture of source 2 panicked: capture blew up — skipped"});
  // A preview that ended before the worker starts asks for no capture.
  e.captures = 0;
  EXPECT_FALSE(shoot::shoot_source_thumbnail(e, epoch, 7, {1, 0}));
  EXPECT_EQ(e.captures.load(), 0);
}

// The call status the test wants, held against the session's own systems.
struct ForcedStatus {
  std::uint8_t status = 3;
};
void force_status(ecs::Res<ForcedStatus> want,
                  ecs::Query<ecs::Mut<pass::CallSessionState>, ecs::With<common::shell::AppShell>> states) {
  for (auto s : states) {
    if (s.get().status_code() != want->status) s->set_status_code(want->status);
  }
}
// The link is up, so the session does not end the forced call.
void link_up(ecs::Query<ecs::Mut<::fenk_protocol::entity::state::app::connection::ConnectionState>,
                        ecs::With<common::shell::AppShell>>
                 links) {
  for (auto l : links) {
    if (l.get().status() != 2) l->set_status(2);
  }
}

class PreviewCycle : public testing::EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    build(app);
    app.init_resource<ForcedStatus>();
    app.add_systems(ecs::Update, ecs::system<&force_status>().in_set(EngineSet::Route));
    app.add_systems(ecs::Update, ecs::system<&link_up>().in_set(EngineSet::Route));
    app.world().insert_resource(Enumerator{enumerator});
    runner = std::make_unique<ecs::ManualRunner>(app);
    runner->update();
  }
  ecs::World& w() { return app.world(); }
  lifecycle::PreviewLifecycle& preview() { return w().resource<lifecycle::PreviewLifecycle>(); }
  bool run_until(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (std::chrono::steady_clock::now() < deadline) {
      runner->update();
      if (done()) return true;
      std::this_thread::sleep_for(2ms);
    }
    return false;
  }
  const ScreenThumbnails* thumbnails() { return w().get<ScreenThumbnails>(shell(app)); }

  std::shared_ptr<SlowEnumerator> enumerator = std::make_shared<SlowEnumerator>();
  ecs::App app;
  std::unique_ptr<ecs::ManualRunner> runner;
};

TEST_F(PreviewCycle, OpenListCaptureCloseReopen) {
  w().resource<ForcedStatus>().status = 2;  // joining: the picker opens nothing
  runner->update();
  w().trigger(common::event::ScreenPickerVisibilitySetIntent{{}, true});
  EXPECT_FALSE(preview().picker_visible);

  w().resource<ForcedStatus>().status = 3;
  runner->update();
  w().trigger(common::event::ScreenPickerVisibilitySetIntent{{}, true});
  EXPECT_EQ(preview().phase, lifecycle::PreviewPhase::AwaitingSources);
  ASSERT_TRUE(run_until([&] { return thumbnails() != nullptr; }));
  EXPECT_EQ(thumbnails()->thumbnails.size(), 3u);
  EXPECT_EQ(thumbnails()->generation, 1u);
  EXPECT_EQ(preview().phase, lifecycle::PreviewPhase::Settled);
  EXPECT_FALSE(w().has<PendingThumbnails>(shell(app)));

  // Closing mid-pass: the late completion is ignored and nothing remains.
  w().trigger(common::event::ScreenPickerVisibilitySetIntent{{}, false});
  runner->update();
  EXPECT_EQ(thumbnails(), nullptr);
  enumerator->delay = 100ms;
  w().trigger(common::event::ScreenPickerVisibilitySetIntent{{}, true});
  ASSERT_TRUE(run_until([&] { return preview().phase == lifecycle::PreviewPhase::PassRunning; }));
  w().trigger(common::event::ScreenPickerVisibilitySetIntent{{}, false});
  ASSERT_TRUE(run_until([&] { return preview().in_flight->load() == 0; }));
  for (int i = 0; i < 5; ++i) runner->update();
  EXPECT_EQ(thumbnails(), nullptr);

  // Reopening starts a fresh pass of the next epoch.
  enumerator->delay = 0ms;
  w().trigger(common::event::ScreenPickerVisibilitySetIntent{{}, true});
  ASSERT_TRUE(run_until([&] { return thumbnails() != nullptr; }));
  EXPECT_EQ(thumbnails()->generation, 3u);  // two closes so far

  // Leaving the call closes the cycle.
  w().resource<ForcedStatus>().status = 0;
  runner->update();
  runner->update();
  EXPECT_FALSE(preview().picker_visible);
  EXPECT_EQ(thumbnails(), nullptr);
}

}  // namespace
}  // namespace quon_engine::features::call::settings::screen::sources::thumbs

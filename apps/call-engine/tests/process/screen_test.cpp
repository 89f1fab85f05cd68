// Pictures of a call reach the screen: this process is a windowed client
// (an SDL window on the test environment's virtual display, the engine, the
// renderer on lavapipe and two video views); a quon-call-headless peer with
// the pattern camera creates a call on the test service and this client
// joins it with its own pattern camera on. The renderer's frame capture of
// the window's scene shows, in the left view, the peer's pattern and, in the
// right view, the local camera's preview: both rows of cells decode to a
// frame counter that rises and a capture time close to the capture of the
// screen. The bridge's counters show that the streaming pictures cost
// render-only passes; full updates only for a first picture or a size
// change.
//
// One windowing loop per process: the test runs in its own process under
// CTest.

#include <algorithm>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "screen_client.hpp"

namespace quon_call_engine::testing::screen {
namespace {

// The samples' counters rise and every capture time decodes to a time of
// this run, before the screen's capture. The age of the pictures on the
// screen is a speed figure (printed here, with its goal of 300 ms): on a
// loaded machine it says how busy the machine is, not whether the path
// works, so only a bound of seconds fails the test.
void check_pattern(const char* who, const std::vector<Sample>& samples) {
  ASSERT_GE(samples.size(), 15u) << who;
  std::vector<std::uint32_t> ages;
  std::size_t backwards = 0;
  for (std::size_t i = 0; i < samples.size(); ++i) {
    ages.push_back(samples[i].at - samples[i].captured);  // modulo 2^32: a future time reads as huge
    if (i > 0 && samples[i].counter < samples[i - 1].counter) ++backwards;
  }
  EXPECT_EQ(backwards, 0u) << who << ": the frame counter went back";
  EXPECT_GT(samples.back().counter, samples.front().counter) << who << ": the frame counter never rose";
  std::sort(ages.begin(), ages.end());
  std::printf("%s: %zu looks, counter %u -> %u, age on the screen median %u ms, max %u ms (goal 300 ms)\n", who,
              samples.size(), samples.front().counter, samples.back().counter, ages[ages.size() / 2], ages.back());
  EXPECT_LT(ages.back(), 5000u) << who << ": the capture time row does not read as a time of this run";
}

TEST_F(WindowedClient, RemoteAndLocalPicturesReachTheScreenAsRenderOnlyPasses) {
  build();
  if (IsSkipped()) return;
  auto peer_client = client("peer", {"--synthetic-camera"});
  HeadlessClient& peer = *peer_client;
  std::size_t peer_at = 0;
  peer.send("camera on");
  peer.send("create");
  const auto created = in_call(peer, &peer_at);
  ASSERT_TRUE(created) << peer.transcript();

  std::string failure;
  std::vector<Sample> remote, local;
  std::uint64_t passes = 0, messages = 0, requests = 0, changes = 0, full = 0, renders = 0;
  std::jthread driver([&] {
    drive_->write(Drive{Drive::Step::Connect, {}});
    if (!wait_for([](Seen& s) { return s.connection.load() == 2; })) failure = "never connected; ";
    drive_->write(Drive{Drive::Step::Join, created->code});
    if (!wait_for([](Seen& s) { return s.call_status.load() == 3; })) failure += "never in the call; ";
    if (!failure.empty()) {
    } else if (!wait_for([](Seen& s) { return s.remote.size() >= 10 && s.local.size() >= 10; })) {
      std::lock_guard lock(seen_->mutex);
      failure = "the pictures never showed: remote view " + std::to_string(seen_->remote_bound.load()) + " " +
                std::to_string(seen_->remote.size()) + " looks, local view " +
                std::to_string(seen_->local_bound.load()) + " " + std::to_string(seen_->local.size()) +
                " looks; " + std::to_string(seen_->renders.load()) + " renders, " +
                std::to_string(seen_->full_updates.load()) + " full updates, " +
                std::to_string(seen_->ready_messages.load()) + " VideoReady, " +
                std::to_string(seen_->captures.load()) + " captures";
    } else {
      // A steady stretch of both streams: at least three seconds, and until
      // each view has been looked at 15 times (a loaded machine renders,
      // and so captures, less often).
      {
        std::lock_guard lock(seen_->mutex);
        seen_->remote.clear();
        seen_->local.clear();
      }
      const std::uint64_t passes0 = seen_->ready_passes.load(), messages0 = seen_->ready_messages.load(),
                          requests0 = seen_->full_update_requests.load(),
                          changes0 = seen_->presentation_changes.load(), full0 = seen_->full_updates.load(),
                          renders0 = seen_->renders.load();
      const auto steady_from = std::chrono::steady_clock::now();
      (void)wait_for([&](Seen& s) {
        return std::chrono::steady_clock::now() - steady_from >= 3s && s.remote.size() >= 15 && s.local.size() >= 15;
      });
      passes = seen_->ready_passes.load() - passes0;
      messages = seen_->ready_messages.load() - messages0;
      requests = seen_->full_update_requests.load() - requests0;
      changes = seen_->presentation_changes.load() - changes0;
      full = seen_->full_updates.load() - full0;
      renders = seen_->renders.load() - renders0;
      std::lock_guard lock(seen_->mutex);
      remote = seen_->remote;
      local = seen_->local;
    }
    quit_->write(Quit{});
  });
  EXPECT_TRUE(app_.run().is_success());
  driver.join();
  ASSERT_EQ(failure, "") << peer.transcript();
  check_pattern("remote view", remote);
  check_pattern("local preview", local);
  std::printf("steady stretch: %llu render-only passes took %llu VideoReady; %llu full updates, %llu renders; the bridge "
              "asked for %llu full updates, %llu presentations changed\n",
              (unsigned long long)passes, (unsigned long long)messages, (unsigned long long)full,
              (unsigned long long)renders, (unsigned long long)requests, (unsigned long long)changes);
  // The streams wake the loop for render-only passes; the bridge asks for a
  // full update only when a presentation changed (none after the first
  // pictures, unless the sender changed its size).
  EXPECT_GT(passes, 0u);
  EXPECT_LE(requests, changes) << "a full update the bridge asked for without a changed presentation";
  EXPECT_LE(changes, 2u) << "size changes while the stream was steady";
}

}  // namespace
}  // namespace quon_call_engine::testing::screen

/*
 * Drives the in-call screen from the test's side. `start` builds the app, spawns the shell and its
 * tracks and fills the slots and message writers, so it has to run before anything is published.
 * After that a test publishes flat-colour pictures into the slots and waits on `Seen`, which the
 * app's systems fill in, to learn when the tiles are laid out and at which pass a picture showed.
 */
#include "incall_video_window.hpp"

#include <gtest/gtest.h>

#include <thread>
#include <utility>

#include "call/views/host.hpp"
#include "world/gpu_scene_app.hpp"

namespace call::incall_video {
namespace st = ::fenk_protocol::entity::state;
namespace cs = ::fenk_protocol::entity::state::app::call::session;

input::VideoFrame picture(const std::array<std::uint8_t, 3>& rgb) {
  constexpr std::uint32_t FW = 64, FH = 36;
  std::vector<std::uint8_t> pixels;
  for (std::uint32_t i = 0; i < FW * FH; ++i) pixels.insert(pixels.end(), {rgb[2], rgb[1], rgb[0], 255});  // BGRA
  input::VideoFrame f;
  f.width = FW;
  f.height = FH;
  f.format = input::PixelFormat::Bgra;
  f.data = input::cpu_frame_data({std::move(pixels)}, {std::size_t{FW} * 4});
  return f;
}

void InCallVideoWindow::start(const std::vector<std::uint64_t>& present, const std::vector<std::uint64_t>& slotless) {
  if (!open_call_window("in-call video test")) return;
  add_call_ui();
  app.add_plugins(vorla_framework::world::testing::offscreen_gpu_plugin(W, H, validation));
  ecs::World& w = app.world();
  auto session = cs::CallSessionState::default_();
  session.set_status(st::app::call::CallStatus::InCall);
  session.set_call_id(7);
  // Spawned before the tracks, since `add_track` appends their tiles to the session on this
  // entity.
  w.spawn(views::AppShell{}, st::view::connect::ConnectView::default_(),
          st::app::connection::ConnectionState::default_(), st::view::call::CallView::default_(), session);
  // Every track gets a slot here, even one in neither list, so a test can publish to it or send it
  // in an `Arrive` later.
  for (const auto& [key, info] : TRACKS) slots[key] = output::VideoFrameSlot::make();
  for (std::uint64_t key : present) add_track(w, key, slots[key]);
  for (std::uint64_t key : slotless) add_track(w, key, nullptr);
  event_loop_bridge::external::add_external_message<Arrive>(app, 4);
  arrivals.emplace(w.resource<ecs::ExternalMessageWriter<Arrive>>());
  ready.emplace(w.resource<ecs::ExternalMessageWriter<bridge::VideoReady>>());
  add_incall_video_systems(app, seen);
  add_quit();
}

InCallVideoWindow::InCallVideoWindow() = default;

InCallVideoWindow::~InCallVideoWindow() {
  for (const std::string& m : validation->take()) ADD_FAILURE() << "validation: " << m;
}

void InCallVideoWindow::publish(std::uint64_t key, std::uint64_t sequence, const std::array<std::uint8_t, 3>& rgb) {
  input::VideoFrame f = picture(rgb);
  slots[key]->set_size(f.width, f.height);
  // The frame is in the slot before `VideoReady` is written, so whoever acts on the message finds
  // the picture there. The size is set first because `f` is moved away here.
  slots[key]->publish(output::SlotFrame{sequence, std::move(f)});
  (void)ready->write({});
}

bool InCallVideoWindow::tiles_laid_out() {
  const bool placed = wait_for([](Seen& s) { return s.tiles == 2; }, 30s);
  // Runs after a timeout too; the result tells only whether both tiles were laid out within 30 s.
  settle();
  return placed;
}

void InCallVideoWindow::stream_camera() {
  std::atomic<bool> stop{false};
  // The thread's destructor joins it, and its loop watches only `stop`, so `stop` must be set
  // before this scope ends. Declaring `stop` first keeps it alive until the join is done.
  std::jthread camera([&] {
    for (std::uint64_t n = 1; !stop.load(); ++n) {
      publish(CAMERA, n, CAMERA_RGB);
      std::this_thread::sleep_for(33ms);
    }
  });
  wait_for([](Seen& s) { return s.shown_at.contains(CAMERA); }, 5s);
  stop.store(true);
}

std::optional<std::uint64_t> InCallVideoWindow::shown_at(std::uint64_t key) {
  // The render world's read-back writes this map while the window runs, hence the lock.
  std::lock_guard lock(seen->mutex);
  const auto it = seen->shown_at.find(key);
  return it == seen->shown_at.end() ? std::nullopt : std::optional(it->second);
}

}  // namespace call::incall_video

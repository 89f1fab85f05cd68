#pragma once
// The windowed client of the screen test: an SDL window on the test
// environment's virtual display, the engine, the renderer on lavapipe and
// two video views, beside the test service of `TwoClients`. Its app and
// systems are built in screen_client.cpp.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "call_fixture.hpp"
#include "ecs/app/external.hpp"
#include "ecs/std_plugins/asset.hpp"

namespace windowing {
class WindowingBackend;
}  // namespace windowing

namespace quon_call_engine::testing::screen {

// The scene: two 640 x 360 views side by side, the remote track's on the
// left, the local camera's on the right, one world unit per pixel.
constexpr std::uint32_t W = 1280, H = 360, TILE_W = 640, TILE_H = 360;

// One decoded look at a view.
struct Sample {
  std::uint32_t counter = 0, captured = 0, at = 0;
};

// What the app saw, shared with the driver thread.
struct Seen {
  std::mutex mutex;
  std::vector<Sample> remote, local;  // under the mutex
  std::atomic<bool> want_capture{false};
  std::atomic<std::uint64_t> full_updates{0}, renders{0};
  std::atomic<std::uint64_t> ready_passes{0}, ready_messages{0}, full_update_requests{0}, presentation_changes{0};
  std::atomic<bool> remote_bound{false}, local_bound{false};
  // The views' images, as the bridge keys them (under the mutex).
  std::optional<ecs::std_plugins::UntypedAssetId> remote_image, local_image;
  std::atomic<std::uint64_t> captures{0};
  std::atomic<std::uint8_t> connection{0}, call_status{0};
  std::vector<std::uint8_t> last_frame;  // under the mutex
};

// The driver's steps, run on the app's thread.
struct Drive {
  enum class Step { Connect, Join } step = Step::Connect;
  std::string code;
};
struct Quit {};

// The two boxes the views go into (children of the scene's row).
struct Boxes {
  ecs::Entity remote, local;
};

// The driver's and the views' systems and the render world's capture, with
// `seen` in both worlds.
void add_screen_systems(ecs::App& app, const std::shared_ptr<Seen>& seen);

class WindowedClient : public TwoClients {
 protected:
  WindowedClient();
  ~WindowedClient() override;

  // Builds the app; skips the test without a display or a windowing loop
  // (callers check IsSkipped() after it).
  void build();

  // Polls `done` every 100 ms for up to `limit`, asking for a capture each
  // time (a read-back costs the loop a few milliseconds).
  bool wait_for(const std::function<bool(Seen&)>& done, std::chrono::milliseconds limit = WAIT);

  std::unique_ptr<windowing::WindowingBackend> backend_;
  ecs::App app_;
  std::shared_ptr<Seen> seen_ = std::make_shared<Seen>();
  std::optional<ecs::ExternalMessageWriter<Drive>> drive_;
  std::optional<ecs::ExternalMessageWriter<Quit>> quit_;
};

}  // namespace quon_call_engine::testing::screen

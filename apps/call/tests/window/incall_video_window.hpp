#pragma once
// The in-call screen with two video tiles in a real window, for the tests
// of incall_video_window_test.cpp: its app, systems and track records are
// built in incall_video_window.cpp.

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "call_window.hpp"
#include "ecs/app/external.hpp"
#include "support/validated_gpu.hpp"
#include "vorla_framework/media/runtime/input/frame.hpp"
#include "vorla_framework/media/runtime/output/video/slot.hpp"
#include "vorla_framework/video/bridge/bridge.hpp"

namespace call::incall_video {

using namespace std::chrono_literals;
namespace rr = ::reactive_render;
namespace bridge = ::vorla_framework::video::bridge;
namespace output = ::vorla_framework::media::runtime::output::video;
namespace input = ::vorla_framework::media::runtime::input;

constexpr std::uint32_t W = 1280, H = 720;
constexpr std::uint64_t CAMERA = 20, SHARE = 21;
// The pictures: one flat colour each (sRGB bytes as the target stores them).
constexpr std::array<std::uint8_t, 3> CAMERA_RGB{60, 180, 40}, SHARE_RGB{200, 40, 160};
// A tile shows its picture when the frame holds this many pixels of its
// colour (a tile is about 440 x 250).
constexpr std::size_t PICTURE_PIXELS = 20000;

struct Seen {
  std::mutex mutex;
  // The tiles laid out (under the mutex).
  std::size_t tiles = 0;
  // The passes (full and render-only) run when a tile first showed its
  // picture in a drawn frame (under the mutex).
  std::map<std::uint64_t, std::uint64_t> shown_at;
  std::atomic<std::uint64_t> updates{0}, passes{0};
  std::atomic<unsigned long> x_window{0};
  std::atomic<size_t> pacer_keys{0};
};

// A track that joins the call (the engine's records of it arriving), with
// the slot its pictures come through; with `slot_only`, the slot a track
// already in the call gets when its pipeline starts.
struct Arrive {
  std::uint64_t key = 0;
  std::shared_ptr<output::VideoFrameSlot> slot;
  bool slot_only = false;
};

// The call's tiles and video tracks of each key: participant, kind and
// whether it is the local one.
struct TrackInfo {
  std::uint64_t participant;
  std::uint8_t kind, local;
};
extern const std::map<std::uint64_t, TrackInfo> TRACKS;

// Adds the track's tile entry and its track entity (with its slot when
// given).
void add_track(ecs::World& w, std::uint64_t key, std::shared_ptr<output::VideoFrameSlot> slot);

// The systems of the window: tracks arriving, the screen mounted, what full
// and render-only passes see and the frame read back, with `seen`.
void add_incall_video_systems(ecs::App& app, const std::shared_ptr<Seen>& seen);

// A 64 x 36 picture of one colour, as a decoder or the camera hands it over.
input::VideoFrame picture(const std::array<std::uint8_t, 3>& rgb);

class InCallVideoWindow : public testing::CallWindowTest<Seen> {
 protected:
  InCallVideoWindow();
  // Fails the test on any validation message.
  ~InCallVideoWindow() override;

  // The window with the in-call screen of call 7 whose tracks `present`
  // are there from the start, those of `slotless` without their slot.
  void start(const std::vector<std::uint64_t>& present, const std::vector<std::uint64_t>& slotless = {});

  // Publishes picture `sequence` into the track's slot and posts its
  // `VideoReady`, as a track pipeline does.
  void publish(std::uint64_t key, std::uint64_t sequence, const std::array<std::uint8_t, 3>& rgb);
  // Waits until both tiles are laid out and the window rests.
  bool tiles_laid_out();
  // Streams the camera at 30 frames a second until its picture shows or 5 s
  // pass.
  void stream_camera();
  std::optional<std::uint64_t> shown_at(std::uint64_t key);
  // What a driven run saw once both tiles were laid out: whether they were,
  // the render passes before `act` ran, and the pass at which the picture of
  // `key` showed, if it did.
  struct Showing {
    bool placed = false;
    std::uint64_t before = 0;
    std::optional<std::uint64_t> shown;
  };
  template <class Act>
  Showing show_after(std::uint64_t key, Act act) {
    Showing out;
    run_driven(
        [&](event_loop_bridge::testing::Display*, int, int) {
          out.placed = tiles_laid_out();
          out.before = seen->passes.load();
          act();
          out.shown = shown_at(key);
        },
        [] {}, [this] { settle(); });
    return out;
  }

  std::shared_ptr<rr::testing::ValidationMessages> validation = std::make_shared<rr::testing::ValidationMessages>();
  std::map<std::uint64_t, std::shared_ptr<output::VideoFrameSlot>> slots;
  std::optional<ecs::ExternalMessageWriter<bridge::VideoReady>> ready;
  std::optional<ecs::ExternalMessageWriter<Arrive>> arrivals;
};

}  // namespace call::incall_video

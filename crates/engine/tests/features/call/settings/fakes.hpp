/*
 * Stands in for cameras, microphones and audio outputs with answers that a test scripts and can
 * change while the engine runs. Each fake forwards its listing to its own ScriptedList, which
 * blocks at a gate, then throws, fails or returns the scripted devices. Listings may run on
 * another thread, so the device list and the gate are guarded by one mutex, while counters and
 * revision are atomics read without it. Opening a device always fails, so no capture or playback
 * starts through these fakes.
 */
#pragma once
// Device sources for the call settings tests: scripted lists, a revision
// that tests move, a failure switch, a gate that holds a listing until the
// test opens it, and a count of listings.

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "vorla_framework/media/runtime/input/audio/source.hpp"
#include "vorla_framework/media/runtime/input/video/source.hpp"
#include "vorla_framework/media/runtime/output/audio.hpp"

namespace quon_engine::testing {

namespace media = vorla_framework::media::runtime;

struct ScriptedList {
  std::mutex mutex;
  std::condition_variable opened;
  std::vector<media::input::InputSourceInfo> devices;
  // Plain flags that list() reads under the mutex; tests set them directly, before they request a
  // listing.
  bool fail = false;
  bool throw_ = false;
  bool gated = false;
  std::atomic<int> entered{0};  // listings started, gated or not
  std::atomic<int> calls{0};    // listings past the gate
  std::atomic<std::uint64_t> revision{0};

  base::Result<std::vector<media::input::InputSourceInfo>, media::MediaError> list() {
    // Counted before the lock and the gate, so a test can tell that a listing has started while it
    // is still held.
    ++entered;
    std::unique_lock lock(mutex);
    // Waiting releases the mutex, so set() and gate() still get through. Devices set while the
    // gate is closed are the ones this listing returns.
    opened.wait(lock, [&] { return !gated; });
    ++calls;
    // The throw comes before the failure check, so it wins when both flags are set. Either way the
    // call has been counted.
    if (throw_) throw std::runtime_error("listing blew up");
    if (fail) return base::Err{media::MediaError{media::MediaErrorKind::NotSupported, "listing failed"}};
    return devices;
  }
  void set(std::vector<media::input::InputSourceInfo> d) {
    std::lock_guard lock(mutex);
    devices = std::move(d);
  }
  void gate(bool on) {
    {
      std::lock_guard lock(mutex);
      gated = on;
    }
    // Notified after the lock is released, so a woken listing does not run straight into a held
    // mutex. Closing the gate wakes waiters too, but they check the condition and go back to
    // waiting.
    opened.notify_all();
  }
};

class FakeCameras final : public media::input::video::source::VideoInputSource {
 public:
  ScriptedList script;
  base::Result<std::vector<media::input::InputSourceInfo>, media::MediaError> list_sources() override {
    return script.list();
  }
  base::Result<std::unique_ptr<media::input::VideoCaptureSession>, media::MediaError> open(std::string_view,
                                                                                           std::uint32_t,
                                                                                           std::uint32_t,
                                                                                           std::uint32_t) override {
    return base::Err{media::MediaError{media::MediaErrorKind::NotSupported, "fake"}};
  }
  std::uint64_t revision() const override { return script.revision.load(); }
};

class FakeMics final : public media::input::audio::source::AudioInputSource {
 public:
  ScriptedList script;
  base::Result<std::vector<media::input::InputSourceInfo>, media::MediaError> list_sources() override {
    return script.list();
  }
  base::Result<std::unique_ptr<media::input::AudioCaptureSession>, media::MediaError> open_with_options(
      std::string_view, std::uint32_t, bool) override {
    return base::Err{media::MediaError{media::MediaErrorKind::NotSupported, "fake"}};
  }
  std::uint64_t revision() const override { return script.revision.load(); }
};

class FakeOutputs final : public media::output::audio::AudioOutput {
 public:
  ScriptedList script;
  base::Result<std::vector<media::output::audio::AudioOutputDevice>, media::MediaError> list() override {
    auto l = script.list();
    // The scripted error is replaced by one with the outputs' own wording; a throw passes through
    // unchanged.
    if (!l) return base::Err{media::MediaError{media::MediaErrorKind::NotSupported, "enumerate outputs: failed"}};
    std::vector<media::output::audio::AudioOutputDevice> out;
    for (auto& d : l.value()) out.push_back({d.id, d.label});
    return out;
  }
  base::Result<std::unique_ptr<media::output::audio::AudioOutputSession>, media::MediaError> open(
      std::string_view, std::uint32_t) override {
    return base::Err{media::MediaError{media::MediaErrorKind::NotSupported, "fake"}};
  }
  // What `playing_on` answers, by the id it is asked for.
  std::map<std::string, std::string, std::less<>> playing;
  // Shares the script's mutex with listings, but a listing held at its gate has released it and
  // does not block this call. An id without a scripted answer gives nullopt.
  std::optional<std::string> playing_on(std::string_view device_id) override {
    std::lock_guard lock(script.mutex);
    auto found = playing.find(device_id);
    if (found == playing.end()) return std::nullopt;
    return found->second;
  }
  void play_on(std::string asked, std::string on) {
    std::lock_guard lock(script.mutex);
    // A later answer for the same id replaces the earlier one, which lets a test move the sound to
    // another output.
    playing.insert_or_assign(std::move(asked), std::move(on));
  }
};

}  // namespace quon_engine::testing

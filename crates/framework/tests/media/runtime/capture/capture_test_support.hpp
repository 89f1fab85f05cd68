#pragma once
// Shared helpers of the capture tests: waiting on a condition with a
// generous deadline, and recording sinks.

#include <chrono>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "vorla_framework/media/runtime/capture/microphone/device_layer.hpp"

namespace capture_test {

namespace rt = vorla_framework::media::runtime;

// Polls `done` every 5 ms until it holds or `limit` passes; true when it held.
inline bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

class RecordingAudioSink final : public rt::capture::microphone::device_layer::AudioFrameSink {
 public:
  void on_frame(rt::input::AudioFrame frame) override {
    std::lock_guard lock(mutex);
    frames.push_back(std::move(frame));
  }
  void on_error(rt::MediaError error) override {
    std::lock_guard lock(mutex);
    errors.push_back(std::move(error));
  }
  void on_start() override {
    std::lock_guard lock(mutex);
    ++starts;
  }
  void on_stop() override {
    std::lock_guard lock(mutex);
    ++stops;
  }
  std::size_t frame_count() {
    std::lock_guard lock(mutex);
    return frames.size();
  }
  std::size_t error_count() {
    std::lock_guard lock(mutex);
    return errors.size();
  }

  std::mutex mutex;
  std::vector<rt::input::AudioFrame> frames;
  std::vector<rt::MediaError> errors;
  int starts = 0, stops = 0;
};

}  // namespace capture_test

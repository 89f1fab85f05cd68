#pragma once
// The pattern camera of the call tools and tests: 1280 x 720 XRGB32 at 30
// frames per second, a slowly moving gradient under two rows of 32 square
// cells of 24 pixels at the top left, white for a set bit, low bit first:
// the camera's frame counter (shared by every camera of one system, so it
// goes on across reopenings), then the steady-clock milliseconds (modulo
// 2^32) of the frame's capture. `read_numbers` reads both back from a
// picture of any size.
//
// Thread: the devices run on their capture threads; the counter is atomic.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "vorla_framework/media/runtime/capture/camera/device.hpp"

namespace quon_call_engine::testing::pattern {

inline constexpr std::uint32_t PATTERN_W = 1280, PATTERN_H = 720, CELL = 24;

// The steady clock in milliseconds, modulo 2^32.
inline std::uint32_t steady_ms() {
  return static_cast<std::uint32_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
          .count());
}

namespace cam = ::vorla_framework::media::runtime::capture::camera;

class PatternDevice final : public cam::CameraDevice {
 public:
  explicit PatternDevice(std::shared_ptr<std::atomic<std::uint32_t>> drawn) : drawn_(std::move(drawn)) {}
  base::Result<cam::CameraMode, std::string> start(const cam::CameraMode& mode) override {
    mode_ = mode;
    next_ = std::chrono::steady_clock::now();
    return mode_;
  }
  base::Result<std::optional<cam::CameraSample>, std::string> read(std::chrono::milliseconds timeout) override {
    const auto now = std::chrono::steady_clock::now();
    if (next_ > now + timeout) {
      std::this_thread::sleep_for(timeout);
      return std::optional<cam::CameraSample>{};
    }
    std::this_thread::sleep_until(next_);
    next_ += std::chrono::microseconds(33'333);
    return std::optional<cam::CameraSample>{draw()};
  }
  void stop() override {}

 private:
  cam::CameraSample draw() {
    const std::uint32_t w = mode_.width, h = mode_.height;
    const std::uint32_t number = drawn_->fetch_add(1);
    cam::CameraSample s;
    s.bytes.resize(std::size_t(w) * h * 4);
    for (std::uint32_t y = 0; y < h; ++y) {
      for (std::uint32_t x = 0; x < w; ++x) {
        std::uint8_t* p = s.bytes.data() + (std::size_t(y) * w + x) * 4;
        p[0] = std::uint8_t((x + number * 4) * 255 / w);
        p[1] = std::uint8_t(64 + y * 96 / h);
        p[2] = 96;
      }
    }
    const std::uint32_t captured = steady_ms();
    for (std::uint32_t row = 0; row < 2; ++row) {
      const std::uint32_t value = row == 0 ? number : captured;
      for (std::uint32_t bit = 0; bit < 32; ++bit) {
        const std::uint8_t v = ((value >> bit) & 1) != 0 ? 255 : 0;
        for (std::uint32_t y = row * CELL; y < (row + 1) * CELL && y < h; ++y) {
          for (std::uint32_t x = bit * CELL; x < (bit + 1) * CELL && x < w; ++x) {
            std::uint8_t* p = s.bytes.data() + (std::size_t(y) * w + x) * 4;
            p[0] = p[1] = p[2] = v;
          }
        }
      }
    }
    s.timestamp_us = std::chrono::duration_cast<std::chrono::microseconds>(
                         std::chrono::steady_clock::now().time_since_epoch())
                         .count();
    return s;
  }

  std::shared_ptr<std::atomic<std::uint32_t>> drawn_;
  cam::CameraMode mode_;
  std::chrono::steady_clock::time_point next_;
};

// One pattern camera ("pattern", "Pattern camera"), the default one.
class PatternCameraSystem final : public cam::CameraSystem {
 public:
  explicit PatternCameraSystem(std::shared_ptr<std::atomic<std::uint32_t>> drawn) : drawn_(std::move(drawn)) {}
  base::Result<std::vector<cam::CameraInfo>, std::string> list() override {
    cam::CameraInfo info;
    info.id = "pattern";
    info.name = "Pattern camera";
    info.formats.push_back({cam::CameraPixelFormat::Xrgb32, PATTERN_W, PATTERN_H, 30.0});
    info.is_default = true;
    return std::vector<cam::CameraInfo>{info};
  }
  base::Result<std::unique_ptr<cam::CameraDevice>, std::string> open(const cam::CameraInfo&) override {
    return std::unique_ptr<cam::CameraDevice>(std::make_unique<PatternDevice>(drawn_));
  }

 private:
  std::shared_ptr<std::atomic<std::uint32_t>> drawn_;
};

// The pattern's two numbers from a picture shown at (x0, y0) with size
// width x height inside 4-byte pixels of `stride` bytes per row (BGRA or
// RGBA: the test is symmetric in red and blue): each cell's centre,
// brighter than half scale for a set bit. Nothing for a picture too small
// to hold the cells or reads outside `pixels`.
inline std::optional<std::pair<std::uint32_t, std::uint32_t>> read_numbers(std::span<const std::uint8_t> pixels,
                                                                          std::size_t stride, std::uint32_t x0,
                                                                          std::uint32_t y0, std::uint32_t width,
                                                                          std::uint32_t height) {
  if (width < 64 || height < 16) return std::nullopt;
  std::uint32_t values[2] = {0, 0};
  for (std::uint32_t row = 0; row < 2; ++row) {
    for (std::uint32_t bit = 0; bit < 32; ++bit) {
      const std::size_t x = x0 + std::size_t(bit * CELL + CELL / 2) * width / PATTERN_W;
      const std::size_t y = y0 + std::size_t(row * CELL + CELL / 2) * height / PATTERN_H;
      const std::size_t at = y * stride + x * 4;
      if (at + 2 >= pixels.size()) return std::nullopt;
      const unsigned luma = (unsigned(pixels[at]) + pixels[at + 1] * 2u + pixels[at + 2]) / 4;
      if (luma > 128) values[row] |= 1u << bit;
    }
  }
  return std::pair{values[0], values[1]};
}

}  // namespace quon_call_engine::testing::pattern

// The synthetic camera: a moving test pattern with the frame counter drawn
// as a row of bits, paced at the mode's rate. For tests and test switches;
// the platform's camera system is V4L2 alone.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <thread>
#include <utility>
#include <vector>

#include "vorla_framework/media/runtime/capture/camera/device.hpp"

namespace vorla_framework::media::runtime::capture::camera {
namespace {

class SyntheticDevice final : public CameraDevice {
 public:
  base::Result<CameraMode, std::string> start(const CameraMode& mode) override {
    mode_ = mode;
    mode_.format = CameraPixelFormat::Xrgb32;
    if (mode_.width == 0 || mode_.height == 0) return base::Err{std::string("empty picture size")};
    next_ = std::chrono::steady_clock::now();
    return mode_;
  }
  base::Result<std::optional<CameraSample>, std::string> read(std::chrono::milliseconds timeout) override {
    return read_copied(timeout);
  }
  base::Result<bool, std::string> read_into(std::chrono::milliseconds timeout,
                                            const CameraSampleConsumer& consume) override {
    const auto interval = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
        std::chrono::duration<double>(1.0 / std::max(1.0, mode_.fps)));
    const auto now = std::chrono::steady_clock::now();
    if (next_ > now + timeout) {
      std::this_thread::sleep_for(timeout);
      return false;
    }
    std::this_thread::sleep_until(next_);
    next_ += interval;
    draw();
    consume(CameraSampleView{picture_, std::chrono::duration_cast<std::chrono::microseconds>(
                                           std::chrono::steady_clock::now().time_since_epoch())
                                           .count()});
    ++counter_;
    return true;
  }
  void stop() override {}

 private:
  // The next picture, drawn over the last: only the last bar's columns and
  // the counter's rows go back to the gradient before bar and counter are
  // drawn again.
  void draw() {
    const std::uint32_t w = mode_.width, h = mode_.height;
    const std::size_t row_bytes = std::size_t(w) * 4;
    const auto* plain = reinterpret_cast<const std::uint8_t*>(gradient_.data());
    if (drawn_size_ != std::pair{w, h}) {
      drawn_size_ = {w, h};
      gradient_ = gradient(w, h);
      plain = reinterpret_cast<const std::uint8_t*>(gradient_.data());
      picture_.assign(plain, plain + gradient_.size() * 4);
    } else {
      for (std::uint32_t y = 0; y < h; ++y) {
        const std::size_t at = y * row_bytes + std::size_t(bar_begin_) * 4;
        std::memcpy(picture_.data() + at, plain + at, std::size_t(bar_end_ - bar_begin_) * 4);
      }
      const std::size_t counter_rows = std::min<std::uint32_t>(h, 8);
      std::memcpy(picture_.data(), plain, counter_rows * row_bytes);
    }
    // Each pixel is one little-endian word: blue from the column, green
    // from the row, red 96 (the gradient, the same every frame), a white
    // bar moving across.
    bar_begin_ = std::uint32_t(counter_ * 8 % w);
    bar_end_ = std::min(w, bar_begin_ + w / 16 + 1);
    const std::uint32_t white = 0x00FFFFFFu;
    for (std::uint32_t y = 0; y < h; ++y) {
      std::uint8_t* line = picture_.data() + std::size_t(y) * row_bytes;
      for (std::uint32_t x = bar_begin_; x < bar_end_; ++x) std::memcpy(line + std::size_t(x) * 4, &white, 4);
    }
    // The counter: 32 cells of 8 x 8 along the top, white for a set bit.
    for (std::uint32_t bit = 0; bit < 32 && (bit + 1) * 8 <= w && h >= 8; ++bit) {
      const std::uint8_t v = ((counter_ >> bit) & 1) != 0 ? 255 : 0;
      for (std::uint32_t y = 0; y < 8; ++y) {
        for (std::uint32_t x = bit * 8; x < bit * 8 + 8; ++x) {
          std::uint8_t* p = picture_.data() + (std::size_t(y) * w + x) * 4;
          p[0] = p[1] = p[2] = v;
        }
      }
    }
  }

  // The picture without bar and counter: each row the column's blue and
  // red 96, with the row's green.
  static std::vector<std::uint32_t> gradient(std::uint32_t w, std::uint32_t h) {
    std::vector<std::uint32_t> out(std::size_t(w) * h);
    for (std::uint32_t y = 0; y < h; ++y) {
      const std::uint32_t green = (y * 255 / std::max<std::uint32_t>(h - 1, 1)) << 8;
      std::uint32_t* line = out.data() + std::size_t(y) * w;
      for (std::uint32_t x = 0; x < w; ++x) line[x] = (x * 255 / std::max<std::uint32_t>(w - 1, 1)) | (96u << 16) | green;
    }
    return out;
  }

  CameraMode mode_;
  std::vector<std::uint32_t> gradient_;
  std::vector<std::uint8_t> picture_;
  std::pair<std::uint32_t, std::uint32_t> drawn_size_{0, 0};  // of gradient_ and picture_
  std::uint32_t bar_begin_ = 0, bar_end_ = 0;                 // the last bar's columns
  std::chrono::steady_clock::time_point next_;
  std::uint32_t counter_ = 0;
};

class SyntheticSystem final : public CameraSystem {
 public:
  base::Result<std::vector<CameraInfo>, std::string> list() override {
    CameraInfo info;
    info.id = "synthetic:pattern";
    info.name = "Test pattern";
    // The call's capture sizes up to 1080p among them, so that a call
    // asking for one gets pictures of that size.
    for (const auto& [w, h] : {std::pair{640u, 360u}, {854u, 480u}, {1280u, 720u}, {1920u, 1080u}}) {
      info.formats.push_back({CameraPixelFormat::Xrgb32, w, h, 30.0});
    }
    info.is_default = true;
    return std::vector<CameraInfo>{info};
  }
  base::Result<std::unique_ptr<CameraDevice>, std::string> open(const CameraInfo&) override {
    return std::unique_ptr<CameraDevice>(std::make_unique<SyntheticDevice>());
  }
};

}  // namespace

std::shared_ptr<CameraSystem> synthetic_camera_system() { return std::make_shared<SyntheticSystem>(); }
// The machine's cameras only: with none, opening reports the missing device;
// the pattern is never put in their place.
std::shared_ptr<CameraSystem> platform_camera_system() { return v4l2_camera_system(); }

}  // namespace vorla_framework::media::runtime::capture::camera

#pragma once
// Test pictures for the video path: a pattern of solid blocks (so that a
// CPU reference holds away from the block edges whatever the filtering)
// and a producer thread that publishes it into a slot at 30 frames per
// second, as a track pipeline does.

#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "vorla_framework/media/runtime/input/frame.hpp"
#include "vorla_framework/media/runtime/output/video/slot.hpp"

namespace vorla_framework::video::testing {

using Rgb = std::array<std::uint8_t, 3>;

// 4 x 4 blocks of distinct colours; `variant` permutes them.
struct Pattern {
  std::array<Rgb, 16> colors{};

  static Pattern blocks(int variant) {
    static constexpr std::array<Rgb, 16> BASE{{{230, 25, 75},  {60, 180, 75},   {255, 225, 25}, {0, 130, 200},
                                               {245, 130, 48}, {145, 30, 180},  {70, 240, 240}, {240, 50, 230},
                                               {210, 245, 60}, {250, 190, 212}, {0, 128, 128},  {220, 190, 255},
                                               {170, 110, 40}, {255, 250, 200}, {128, 0, 0},    {170, 255, 195}}};
    Pattern p;
    for (std::size_t i = 0; i < 16; ++i) p.colors[i] = BASE[(i * 7 + static_cast<std::size_t>(variant) * 5) % 16];
    return p;
  }
  // The colour at (u, v) in [0, 1), or nothing within `margin` (as a
  // fraction of the picture) of a block edge.
  std::optional<Rgb> block_at(double u, double v, double margin) const {
    if (u < 0 || v < 0 || u >= 1 || v >= 1) return std::nullopt;
    const double bu = u * 4, bv = v * 4;
    const double fu = bu - std::floor(bu), fv = bv - std::floor(bv);
    if (fu < margin * 4 || fu > 1 - margin * 4 || fv < margin * 4 || fv > 1 - margin * 4) return std::nullopt;
    return colors[static_cast<std::size_t>(bv) * 4 + static_cast<std::size_t>(bu)];
  }
  // A tightly packed BGRA picture.
  std::vector<std::uint8_t> bgra(std::uint32_t w, std::uint32_t h) const {
    std::vector<std::uint8_t> out(std::size_t{w} * h * 4);
    for (std::uint32_t y = 0; y < h; ++y) {
      for (std::uint32_t x = 0; x < w; ++x) {
        const Rgb& c = colors[(y * 4 / h) * 4 + x * 4 / w];
        std::uint8_t* p = &out[(std::size_t{y} * w + x) * 4];
        p[0] = c[2];
        p[1] = c[1];
        p[2] = c[0];
        p[3] = 255;
      }
    }
    return out;
  }
};

inline media::runtime::input::VideoFrame bgra_frame(std::uint32_t w, std::uint32_t h, std::vector<std::uint8_t> px) {
  media::runtime::input::VideoFrame f;
  f.width = w;
  f.height = h;
  f.format = media::runtime::input::PixelFormat::Bgra;
  f.data = media::runtime::input::cpu_frame_data({std::move(px)}, {std::size_t{w} * 4});
  return f;
}

// Publishes the current phase's picture every 33 ms until destroyed;
// `on_publish` runs after each frame (posting the wake a pipeline posts).
class Producer {
 public:
  struct Phase {
    std::uint32_t width, height;
    const Pattern* pattern;
  };
  Producer(std::shared_ptr<media::runtime::output::video::VideoFrameSlot> slot, std::vector<Phase> phases,
           std::function<void()> on_publish = {})
      : slot_(std::move(slot)), on_publish_(std::move(on_publish)) {
    for (const Phase& p : phases) frames_.push_back(bgra_frame(p.width, p.height, p.pattern->bgra(p.width, p.height)));
    thread_ = std::jthread([this] { run(); });
  }
  ~Producer() {
    stop_ = true;
    thread_.join();
  }
  void set_phase(int phase) { phase_ = phase; }
  std::uint64_t published() const { return sequence_.load(); }

 private:
  void run() {
    auto next = std::chrono::steady_clock::now();
    while (!stop_) {
      const auto& frame = frames_[static_cast<std::size_t>(phase_.load())];
      slot_->set_size(frame.width, frame.height);
      slot_->publish({sequence_.load() + 1, frame});
      sequence_.fetch_add(1);
      if (on_publish_) on_publish_();
      next += std::chrono::milliseconds(33);
      std::this_thread::sleep_until(next);
    }
  }

  std::shared_ptr<media::runtime::output::video::VideoFrameSlot> slot_;
  std::function<void()> on_publish_;
  std::vector<media::runtime::input::VideoFrame> frames_;
  std::atomic<int> phase_{0};
  std::atomic<bool> stop_{false};
  std::atomic<std::uint64_t> sequence_{0};
  std::jthread thread_;
};

}  // namespace vorla_framework::video::testing

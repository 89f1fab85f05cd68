#pragma once
// The call app's stage drawn by the whole renderer (extraction, plan and
// GPU) into its offscreen target on lavapipe: the screens' plugins and the
// call UI without a window, the stage of `setup` at 1280 x 720 with one
// target pixel a logical pixel, and the app shell's records. What a test
// mounts goes on the stage's flow root in place of the screen the views
// put there. Also the colour arithmetic the captures are held to. The
// bodies are in stage_capture.cpp.

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "screens_app.hpp"
#include "vorla_framework/widgets/theme/theme.hpp"

namespace reactive_render::testing {
struct ValidationMessages;
}

namespace call::testing {

namespace th = ::vorla_framework::widgets::theme;
using Rgb = std::array<int, 3>;

inline constexpr int W = 1280, H = 720;

// A box of the capture, in target pixels (right and bottom exclusive).
struct Box {
  int left = 0, top = 0, right = 0, bottom = 0;
};

double linear(double s);
int srgb_byte(double l);
// `top` over `under` (both opaque sRGB bytes after), blended in linear light.
Rgb over(const th::ThemeColor& top, const Rgb& under);
inline Rgb opaque(const th::ThemeColor& c) { return over(c, {0, 0, 0}); }
int distance(const Rgb& a, const Rgb& b);

// The offscreen target's pixels as read back.
struct CapturedPixels {
  std::vector<uint8_t> pixels;  // rows top to bottom, RGBA as stored (sRGB), no padding
  uint32_t width = 0, height = 0;
};

struct Frame {
  CapturedPixels f;
  Rgb at(int x, int y) const {
    const uint8_t* p = &f.pixels[(static_cast<size_t>(y) * f.width + static_cast<size_t>(x)) * 4];
    return {p[0], p[1], p[2]};
  }
  // The first and last positions along a line where `hit` holds.
  std::optional<std::array<int, 2>> span(bool horizontal, int fixed, int from, int to,
                                         const std::function<bool(const Rgb&)>& hit) const;
  // The bounding box (x0, y0, x1, y1, inclusive) of pixels in the box that
  // differ from `ground` by more than 24 levels: ink on a fill.
  std::optional<std::array<int, 4>> ink(int x0, int y0, int x1, int y1, const Rgb& ground) const;
  // How many pixels of `b` differ from `before` by more than 30 levels.
  int changed_from(const Frame& before, const Box& b) const;
};

// The call session of an in-call stage: call 7, two cameras on, of
// participants 2 and 3, their tracks keyed 20 and 21.
void insert_in_call_with_two_cameras(ecs::World& world, ecs::Entity shell);

class StageCapture {
 public:
  // `records` adds the app shell's records; `mount` spawns what the stage
  // shows and returns its root, which goes on the stage's flow root.
  // `width` and `height` give the stage's size in logical pixels.
  StageCapture(const th::Theme& theme, const std::function<void(ecs::World&, ecs::Entity shell)>& records,
               const std::function<ecs::Entity(ecs::Commands&, ecs::World&)>& mount, int width = W, int height = H);
  ~StageCapture();
  Frame capture();
  ecs::World& world() { return screens.world(); }
  void update() { screens.update(); }
  // Tab pressed and released, an update each.
  void press_tab();

  // Sizes the call surface and its camera as a resized window does; the
  // capture keeps the target's size.
  void resize_surface(int width, int height);

  // Where `e` lies in the capture: its laid-out size (world units) about
  // its world translation, on the window surface that fills the target.
  Box box_of(ecs::Entity e);

  ScreensApp screens;

 private:
  int width_ = W, height_ = H;
  std::shared_ptr<reactive_render::testing::ValidationMessages> validation;
};

// The Quon preset without its surface pattern: a flat ground to measure on.
th::Theme plain_start_theme();

// A full-size column node for `mount` callers.
ecs::Entity full_size_node(ecs::Commands& commands);

}  // namespace call::testing

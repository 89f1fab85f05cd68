// Window surfaces on an SDL2 window under X (Xvfb in CI). Skipped when no
// display is available.

#include "gpu_fixture.hpp"

#include <SDL.h>
#include <SDL_syswm.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
// Xlib's macros collide with the layer's enumerators.
#undef Success
#undef Always
#undef None

#include <algorithm>
#include <cstdlib>
#include <thread>

namespace gpu::test {
namespace {

class SurfaceTest : public VulkanTest {
 protected:
  void SetUp() override {
    set_up_window();
  }

  void set_up_window() {
    if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no X display";
    SDL_SetHint(SDL_HINT_VIDEODRIVER, "x11");
    ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO), 0) << SDL_GetError();
    // An out-of-the-way position: other window tests may share the display.
    window_ = SDL_CreateWindow("gpu-surface-test", 613, 411, 64, 48, SDL_WINDOW_SHOWN);
    ASSERT_NE(window_, nullptr) << SDL_GetError();
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    ASSERT_TRUE(SDL_GetWindowWMInfo(window_, &info)) << SDL_GetError();
    ASSERT_EQ(info.subsystem, SDL_SYSWM_X11);
    native_ = {info.info.x11.display, info.info.x11.window};
    VulkanTest::SetUp();
  }

  void TearDown() override {
    if (window_ == nullptr) return;
    VulkanTest::TearDown();
    SDL_DestroyWindow(window_);
    SDL_Quit();
  }

  // Fills the window's (x, y, w, h) through X, past the surface.
  void paint_over(int x, int y, unsigned w, unsigned h, unsigned long rgb) {
    auto* display = static_cast<Display*>(native_.xlib_display);
    GC gc = XCreateGC(display, static_cast<Window>(native_.xlib_window), 0, nullptr);
    XSetForeground(display, gc, rgb);
    XFillRectangle(display, static_cast<Window>(native_.xlib_window), gc, x, y, w, h);
    XFreeGC(display, gc);
    XSync(display, False);
  }

  // The pixel at (x, y) of the window as the X server shows it.
  std::array<std::uint8_t, 3> screenshot_pixel(int x, int y) {
    auto* display = static_cast<Display*>(native_.xlib_display);
    XSync(display, False);
    XImage* image = XGetImage(display, static_cast<Window>(native_.xlib_window), x, y, 1, 1, AllPlanes, ZPixmap);
    if (image == nullptr) return {0, 0, 0};
    unsigned long p = XGetPixel(image, 0, 0);
    XDestroyImage(image);
    return {static_cast<std::uint8_t>((p >> 16) & 0xff), static_cast<std::uint8_t>((p >> 8) & 0xff),
            static_cast<std::uint8_t>(p & 0xff)};
  }

  SDL_Window* window_ = nullptr;
  NativeWindow native_;
};

// The renderer's choice: an sRGB format when offered, else a unorm format
// with its sRGB partner as view format.
struct FormatChoice {
  TextureFormat surface;
  TextureFormat render;
  std::vector<TextureFormat> view_formats;
};
FormatChoice choose_format(const SurfaceCapabilities& caps) {
  for (TextureFormat f : caps.formats)
    if (format_info(f).srgb) return {f, f, {}};
  TextureFormat f = caps.formats.front();
  if (srgb_partner(f) != f) return {f, srgb_partner(f), {srgb_partner(f)}};
  return {f, f, {}};
}

// That choice at the window's first size.
SurfaceConfiguration first_configuration(const FormatChoice& choice) {
  SurfaceConfiguration config;
  config.format = choice.surface;
  config.view_formats = choice.view_formats;
  config.width = 64;
  config.height = 48;
  config.present_mode = PresentMode::Fifo;
  return config;
}

// Both ways of presenting: through shared memory with the X server (what a
// CPU device takes on a local display) and through the swapchain.
class SurfacePathTest : public SurfaceTest, public ::testing::WithParamInterface<bool> {
 protected:
  void SetUp() override {
    set_up_window();
    native_.shared_memory_present = GetParam();
  }
};

TEST_P(SurfacePathTest, PresentsFramesResizesAndShowsTheRenderedColour) {
  auto surface = instance_->create_surface(native_);
  ASSERT_TRUE(surface) << surface.error().message;
  auto caps = (*surface)->capabilities(device());
  ASSERT_TRUE(caps) << caps.error().message;
  ASSERT_FALSE(caps->formats.empty());
  ASSERT_FALSE(caps->present_modes.empty());
  // The device here renders on the CPU and the display is local.
  EXPECT_EQ(caps->keeps_contents, GetParam());
  FormatChoice choice = choose_format(*caps);
  SurfaceConfiguration config = first_configuration(choice);
  ASSERT_TRUE((*surface)->configure(device(), config));

  // Linear (1, 0.2140, 0) is sRGB (255, 128, 0).
  const Color orange{1.0, 0.2140, 0.0, 1.0};
  int outdated = 0;
  auto reconfigure = [&] {
    // At the window's current size, as the renderer does.
    int w = 0, h = 0;
    SDL_GetWindowSize(window_, &w, &h);
    config.width = static_cast<std::uint32_t>(w);
    config.height = static_cast<std::uint32_t>(h);
    EXPECT_TRUE((*surface)->configure(device(), config));
  };
  // Draws and presents one frame; Outdated reconfigures instead, Suboptimal
  // presents and then reconfigures.
  auto draw_frame = [&]() -> SurfaceStatus {
    SurfaceTexture frame = (*surface)->acquire_texture();
    if (frame.status == SurfaceStatus::Outdated) {
      ++outdated;
      reconfigure();
      return frame.status;
    }
    if (frame.status != SurfaceStatus::Success && frame.status != SurfaceStatus::Suboptimal) return frame.status;
    const TextureDesc& desc = device().texture_desc(frame.texture);
    EXPECT_EQ(desc.size.width, config.width);
    TextureViewDesc vd;
    vd.format = choice.render;
    TextureViewHandle target = view(frame.texture, vd);
    CommandEncoder encoder = device().create_command_encoder("present");
    encoder.begin_render_pass({"present", {{target, {}, LoadOp::Clear, StoreOp::Store, orange}}, {}}).end();
    EXPECT_TRUE(device().submit(encoder.finish()));
    (*surface)->present();
    device().destroy_texture_view(target);
    if (frame.status == SurfaceStatus::Suboptimal) {
      ++outdated;
      reconfigure();
    }
    return SurfaceStatus::Success;
  };

  int presented = 0;
  for (int i = 0; i < 70 && presented < 60; ++i)
    if (draw_frame() == SurfaceStatus::Success) ++presented;
  ASSERT_EQ(presented, 60);

  SDL_SetWindowSize(window_, 96, 64);
  SDL_PumpEvents();
  // Let the X server apply the new size before the next frames.
  XSync(static_cast<Display*>(native_.xlib_display), False);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  int w = 0, h = 0;
  SDL_GetWindowSize(window_, &w, &h);
  ASSERT_EQ(w, 96);
  presented = 0;
  for (int i = 0; i < 20 && presented < 5; ++i)
    if (draw_frame() == SurfaceStatus::Success) ++presented;
  if (config.width != 96) {
    // The window system did not report the resize; the renderer also
    // reconfigures on its own resize events.
    config.width = 96;
    config.height = 64;
    ASSERT_TRUE((*surface)->configure(device(), config));
    for (int i = 0; i < 5; ++i) EXPECT_EQ(draw_frame(), SurfaceStatus::Success);
  }
  EXPECT_EQ(config.width, 96u);
  // The screenshot: raise the window (another test's window may cover it)
  // and give the presented frame a few tries to reach the X server.
  auto near_orange = [](std::array<std::uint8_t, 3> p) {
    return std::abs(p[0] - 255) <= 2 && std::abs(p[1] - 128) <= 2 && p[2] <= 2;
  };
  std::array<std::uint8_t, 3> shown{};
  for (int attempt = 0; attempt < 5 && !near_orange(shown); ++attempt) {
    SDL_RaiseWindow(window_);
    EXPECT_EQ(draw_frame(), SurfaceStatus::Success);
    ASSERT_TRUE(device().poll(true));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    shown = screenshot_pixel(90, 60);
  }
  EXPECT_TRUE(near_orange(shown)) << int(shown[0]) << "," << int(shown[1]) << "," << int(shown[2]);
  // The resize reached the renderer's path as an outdated or suboptimal surface.
  EXPECT_GE(outdated, 1);
}

// (Xlib defines Bool.)
INSTANTIATE_TEST_SUITE_P(Paths, SurfacePathTest, ::testing::Values(true, false),
                         [](const auto& p) { return p.param ? "SharedMemory" : "Swapchain"; });

bool near(std::array<std::uint8_t, 3> p, std::array<std::uint8_t, 3> want) {
  for (int i = 0; i < 3; ++i)
    if (std::abs(p[i] - want[i]) > 2) return false;
  return true;
}

// Through shared memory a present sends only the part that changed, with
// what the server uncovered since, and the texture keeps its pixels.
TEST_F(SurfaceTest, SharedMemoryPresentsSendOnlyTheChangedPartAndWhatWasUncovered) {
  auto surface = instance_->create_surface(native_);
  ASSERT_TRUE(surface) << surface.error().message;
  auto caps = (*surface)->capabilities(device());
  ASSERT_TRUE(caps) << caps.error().message;
  ASSERT_TRUE(caps->keeps_contents);
  FormatChoice choice = choose_format(*caps);
  ASSERT_TRUE((*surface)->configure(device(), first_configuration(choice)));
  SDL_RaiseWindow(window_);

  // Linear (1, 0.2140, 0) is sRGB (255, 128, 0); linear (0, 1, 0) is green.
  const Color orange{1.0, 0.2140, 0.0, 1.0}, green{0.0, 1.0, 0.0, 1.0};
  TextureHandle first;
  auto draw = [&](std::optional<PixelRect> area, Color colour) -> TextureHandle {
    SurfaceTexture frame = (*surface)->acquire_texture();
    EXPECT_EQ(frame.status, SurfaceStatus::Success);
    TextureViewDesc vd;
    vd.format = choice.render;
    TextureViewHandle target = view(frame.texture, vd);
    CommandEncoder encoder = device().create_command_encoder("frame");
    encoder.begin_render_pass({"frame", {{target, {}, LoadOp::Clear, StoreOp::Store, colour}}, {}, area}).end();
    EXPECT_TRUE(device().submit(encoder.finish()));
    device().destroy_texture_view(target);
    return frame.texture;
  };
  // The surface puts through a connection of its own, which the server
  // may serve after this one's next look: a put is awaited by a pixel it
  // changes, and what else it left is checked after that.
  auto shown_soon = [&](int x, int y, std::array<std::uint8_t, 3> want) {
    for (int i = 0; i < 200; ++i) {
      if (near(screenshot_pixel(x, y), want)) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  };
  first = draw(std::nullopt, orange);
  (*surface)->present();
  ASSERT_TRUE(shown_soon(2, 2, {255, 128, 0}));

  // Blue painted past the surface stays where the next present changes nothing.
  paint_over(0, 0, 64, 48, 0x0000ff);
  const PixelRect changed{16, 16, 16, 8};
  EXPECT_EQ(draw(changed, green), first);
  (*surface)->present_area(changed);
  EXPECT_TRUE(shown_soon(20, 20, {0, 255, 0}));
  EXPECT_TRUE(near(screenshot_pixel(2, 2), {0, 0, 255}));
  EXPECT_TRUE(near(screenshot_pixel(40, 20), {0, 0, 255}));

  // A whole present sends the kept frame: orange around the green part.
  (void)(*surface)->acquire_texture();
  (*surface)->present();
  EXPECT_TRUE(shown_soon(2, 2, {255, 128, 0}));
  EXPECT_TRUE(near(screenshot_pixel(20, 20), {0, 255, 0}));

  // A window over the left half, gone again, uncovers it: the next present
  // sends that part too, though it changed only one corner.
  paint_over(0, 0, 64, 48, 0x0000ff);
  SDL_Window* cover = SDL_CreateWindow("gpu-surface-cover", 613, 411, 24, 48, SDL_WINDOW_SHOWN);
  ASSERT_NE(cover, nullptr) << SDL_GetError();
  SDL_PumpEvents();
  XSync(static_cast<Display*>(native_.xlib_display), False);
  SDL_DestroyWindow(cover);
  SDL_PumpEvents();
  XSync(static_cast<Display*>(native_.xlib_display), False);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  (void)(*surface)->acquire_texture();
  (*surface)->present_area({60, 44, 4, 4});
  EXPECT_TRUE(shown_soon(62, 46, {255, 128, 0}));
  EXPECT_TRUE(shown_soon(2, 2, {255, 128, 0}));
  EXPECT_TRUE(near(screenshot_pixel(40, 2), {0, 0, 255}));
}

TEST_F(SurfaceTest, ConfigurationErrorsAreReported) {
  auto surface = instance_->create_surface(native_);
  ASSERT_TRUE(surface);
  SurfaceConfiguration config;
  config.format = TextureFormat::Rgba16Float;  // not offered by X11 swapchains here
  config.width = 64;
  config.height = 48;
  auto caps = (*surface)->capabilities(device());
  ASSERT_TRUE(caps);
  if (std::find(caps->formats.begin(), caps->formats.end(), config.format) == caps->formats.end()) {
    EXPECT_FALSE((*surface)->configure(device(), config));
  }
  // Acquiring before configuring is a validation outcome, not a crash.
  EXPECT_EQ((*surface)->acquire_texture().status, SurfaceStatus::Validation);
  EXPECT_FALSE(instance_->create_surface({}));
}

}  // namespace
}  // namespace gpu::test

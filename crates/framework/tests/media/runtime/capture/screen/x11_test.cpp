// Screen and window capture against the virtual X display of the test
// environment (Xvfb with Composite, Damage, MIT-SHM and RandR). The tests
// draw their own windows with known pictures. Skipped without a display.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <mutex>

#include "../capture_test_support.hpp"
#include "vorla_framework/media/runtime/capture/screen/display.hpp"
#include "vorla_framework/media/runtime/input/video/source/screen/native.hpp"
#include "vorla_framework/media/runtime/output/sources/native.hpp"
#include "vorla_framework/media/runtime/record/native/capture.hpp"

// Last: Xlib's macros (None, Bool, Status) would clash with the headers above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include "media/runtime/capture/screen/x11.hpp"

namespace vorla_framework::media::runtime::capture::screen {
namespace {

using capture_test::wait_until;
namespace screen_native = input::video::source::screen::native;

// A top-level window showing a picture the test chooses: B, G, R bytes of
// pixel (x, y) are a function of x, y and a seed.
class TestWindow {
 public:
  // Opens a connection of its own. If that fails, no window is made and win_ stays None, so a test
  // must check ok() before using the object.
  TestWindow(const char* title, int x, int y, std::uint32_t w, std::uint32_t h, std::uint8_t seed)
      : d_(XOpenDisplay(nullptr)), w_(w), h_(h), seed_(seed) {
    if (d_ == nullptr) return;
    XSetWindowAttributes attrs{};
    attrs.override_redirect = False;
    win_ = XCreateWindow(d_, DefaultRootWindow(d_), x, y, w, h, 0, CopyFromParent, InputOutput, CopyFromParent, 0,
                         &attrs);
    // The title is set both as the old WM_NAME property and as the UTF-8 _NET_WM_NAME, so a reader
    // of either one finds it.
    XStoreName(d_, win_, title);
    const Atom utf8 = XInternAtom(d_, "UTF8_STRING", False);
    XChangeProperty(d_, win_, XInternAtom(d_, "_NET_WM_NAME", False), utf8, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(title), int(std::strlen(title)));
    // Xlib takes property data of format 32 as an array of long, even where long has 64 bits, so a
    // 32-bit integer would be the wrong type here.
    const unsigned long pid = static_cast<unsigned long>(getpid());
    XChangeProperty(d_, win_, XInternAtom(d_, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&pid), 1);
    XMapWindow(d_, win_);
    // Waits until the server has handled the map request, since a picture drawn into an unmapped
    // window is lost.
    XSync(d_, False);
    draw();
  }
  ~TestWindow() {
    if (d_ == nullptr) return;
    // After destroy() the id is None, and the window must not be destroyed a second time: that
    // request would raise an X error.
    if (win_ != None) XDestroyWindow(d_, win_);
    XCloseDisplay(d_);
  }
  bool ok() const { return d_ != nullptr; }
  Window id() const { return win_; }

  // The result wraps at 256: with seed 7, the blue byte at x = 100 is 307 - 256 = 51. Blue follows
  // x, green follows y and red mixes the two, so a picture that is shifted, or has its axes or
  // channels swapped, does not match.
  std::uint8_t expected(std::uint32_t x, std::uint32_t y, int c) const {
    return std::uint8_t(c == 0 ? x * 3 + seed_ : c == 1 ? y * 5 + seed_ : (x ^ y) + seed_);
  }
  // Changes at once what shows() looks for, but the window keeps its old picture until draw() is
  // called.
  void set_seed(std::uint8_t seed) { seed_ = seed; }
  void draw() {
    std::vector<char> px(std::size_t(w_) * h_ * 4);
    for (std::uint32_t y = 0; y < h_; ++y) {
      for (std::uint32_t x = 0; x < w_; ++x) {
        for (int c = 0; c < 3; ++c) px[(y * w_ + x) * 4 + std::size_t(c)] = char(expected(x, y, c));
        // Left at 0, whereas shows() demands 255 in this byte, so an opaque frame proves that the
        // capture filled it in.
        px[(y * w_ + x) * 4 + 3] = 0;
      }
    }
    // The image refers to the vector's memory without copying it, so the vector has to outlive the
    // XPutImage call. Four bytes per pixel with rows of w_ * 4 bytes fit a display whose pixels
    // take 32 bits.
    XImage* img = XCreateImage(d_, DefaultVisual(d_, DefaultScreen(d_)), unsigned(DefaultDepth(d_, DefaultScreen(d_))),
                               ZPixmap, 0, px.data(), w_, h_, 32, int(w_ * 4));
    GC gc = XCreateGC(d_, win_, 0, nullptr);
    XPutImage(d_, win_, gc, img, 0, 0, 0, 0, w_, h_);
    XFreeGC(d_, gc);
    // XDestroyImage would free the pixel data as well, and that memory belongs to the vector.
    img->data = nullptr;
    XDestroyImage(img);
    // On return the server has processed the drawing, so a capture made afterwards can see the new
    // picture.
    XSync(d_, False);
  }
  void move(int x, int y) {
    XMoveWindow(d_, win_, x, y);
    XSync(d_, False);
  }
  // Clears the id, so the destructor just closes the connection. Do not draw or move the window
  // after this call.
  void destroy() {
    XDestroyWindow(d_, win_);
    XSync(d_, False);
    win_ = None;
  }

  // True when the frame shows exactly this window's picture.
  bool shows(const input::VideoFrame& f) const {
    // Comes first because the loops index by this window's size. It also rules out scaled frames,
    // and the indexing expects rows without padding.
    if (f.width != w_ || f.height != h_) return false;
    const auto p = f.plane(0);
    for (std::uint32_t y = 0; y < h_; ++y) {
      for (std::uint32_t x = 0; x < w_; ++x) {
        for (int c = 0; c < 3; ++c) {
          if (p[(y * w_ + x) * 4 + std::size_t(c)] != expected(x, y, c)) return false;
        }
        if (p[(y * w_ + x) * 4 + 3] != 255) return false;
      }
    }
    return true;
  }

 private:
  Display* d_;
  Window win_ = None;
  std::uint32_t w_, h_;
  std::uint8_t seed_;
};

// Tells just that a display is named in the environment; whether it can be reached is what ok()
// answers.
bool have_display() { return std::getenv("DISPLAY") != nullptr; }

// Reads frames until one satisfies `pred` (redrawing `redraw` between reads).
bool frame_where(input::VideoCaptureSession& s, const std::function<bool(const input::VideoFrame&)>& pred,
                 const std::function<void()>& redraw = {}) {
  // Redraws before each read, so the wanted picture keeps being produced while polling. The first
  // match ends the search, and the rest of that batch of frames is dropped.
  return wait_until([&] {
    if (redraw) redraw();
    for (const auto& f : s.read_frames()) {
      if (pred(f)) return true;
    }
    return false;
  });
}

TEST(X11Capture, WindowIsListedAndCapturedAloneWhereverItMoves) {
  if (!have_display()) GTEST_SKIP() << "no X display";
  TestWindow target("quon capture target", 100, 120, 160, 96, 7);
  ASSERT_TRUE(target.ok());
  auto windows = list_windows();
  ASSERT_TRUE(windows) << debug(windows.error());
  // Matched by handle, because titles need not be unique on a display.
  const auto it = std::find_if(windows->begin(), windows->end(), [&](const WindowInfo& w) { return w.handle == target.id(); });
  ASSERT_NE(it, windows->end());
  EXPECT_EQ(it->title, "quon capture target");
  EXPECT_EQ(it->width, 160u);
  EXPECT_EQ(it->height, 96u);
  EXPECT_EQ(it->left, 100);
  EXPECT_FALSE(it->executable.empty());

  output::sources::NativeScreenSourceEnumerator enumerator;
  auto sources = enumerator.list_sources();
  ASSERT_TRUE(sources);
  // The picker's list must carry the same window: its handle serves as the source id, and the
  // label joins the executable and the title.
  EXPECT_TRUE(std::any_of(sources->begin(), sources->end(), [&](const auto& s) {
    return s.id == target.id() && s.kind == output::sources::ScreenSourceKind::Window &&
           s.label == it->executable + " — quon capture target";
  }));

  // The flag says that the id is a window and not a display. A size of 0 x 0 asks for the source's
  // own size, which the exact comparison in shows() depends on.
  auto session = screen_native::NativeScreenSource().open_screen_source(target.id(), true, 0, 0, 30);
  ASSERT_TRUE(session) << debug(session.error());
  EXPECT_EQ((*session)->frame_rate(), 30.0);
  ASSERT_TRUE(frame_where(**session, [&](const auto& f) { return target.shows(f); }, [&] { target.draw(); }));

  // Another window on top of it does not reach the window's capture.
  TestWindow cover("quon capture cover", 140, 140, 100, 100, 200);
  ASSERT_TRUE(cover.ok());
  target.draw();
  ASSERT_TRUE(frame_where(**session, [&](const auto& f) { return target.shows(f); }));
  // Every frame read in these rounds must show the whole target, so a single one with the cover in
  // it fails the test. A round without frames passes.
  for (int i = 0; i < 5; ++i) {
    for (const auto& f : (*session)->read_frames()) EXPECT_TRUE(target.shows(f));
  }

  // Moved and redrawn, the window is still the one captured.
  target.move(600, 400);
  // A new seed along with the move, so that frames taken earlier cannot pass for the new picture.
  target.set_seed(90);
  ASSERT_TRUE(frame_where(**session, [&](const auto& f) { return target.shows(f); }, [&] { target.draw(); }));
  EXPECT_FALSE((*session)->has_failed());

  // Closing it ends the capture with its error.
  target.destroy();
  ASSERT_TRUE(wait_until([&] {
    (void)(*session)->read_frames();
    return (*session)->has_failed();
  }));
}

TEST(X11Capture, WindowCaptureScalesToTheAskedSize) {
  if (!have_display()) GTEST_SKIP() << "no X display";
  TestWindow target("quon capture scaled", 10, 10, 200, 100, 3);
  ASSERT_TRUE(target.ok());
  auto session = screen_native::NativeScreenSource().open_screen_source(target.id(), true, 100, 50, 30);
  ASSERT_TRUE(session) << debug(session.error());
  // Scaled straight from the server's pixels: opaque, and the picture's
  // colours kept (the window's top-left pixel is B 3, G 3, R 3).
  ASSERT_TRUE(frame_where(**session, [](const input::VideoFrame& f) {
    if (f.width != 100 || f.height != 50) return false;
    const auto p = f.plane(0);
    // Starts at 3 and steps by 4, so it visits the alpha bytes alone.
    for (std::size_t i = 3; i < p.size(); i += 4) {
      if (p[i] != 255) return false;
    }
    // The limit leaves room for blending: the four source pixels at the top left have no byte
    // above 8, so a result under 16 fits any mix of them, while a bright picture fails.
    return p[0] < 16 && p[1] < 16 && p[2] < 16;
  }, [&] { target.draw(); }));
}

// The picker's previews: one frame of the source fitted within the bound;
// a source that cannot be opened gives none and marks the pass failed until
// a later capture opens.
TEST(X11Capture, EnumeratorPreviewsASourceWithinTheBound) {
  if (!have_display()) GTEST_SKIP() << "no X display";
  TestWindow target("quon capture preview", 10, 10, 200, 100, 3);
  ASSERT_TRUE(target.ok());
  target.draw();
  output::sources::NativeScreenSourceEnumerator enumerator;
  // The failing preview comes first, so the flag is seen to be set and then cleared by the good
  // one.
  EXPECT_FALSE(enumerator.capture_thumbnail(0xdead0000, output::sources::ScreenSourceKind::Window, 120));
  EXPECT_TRUE(enumerator.thumbnails_failed());
  const auto preview = enumerator.capture_thumbnail(target.id(), output::sources::ScreenSourceKind::Window, 120);
  ASSERT_TRUE(preview);
  EXPECT_FALSE(enumerator.thumbnails_failed());
  EXPECT_EQ(preview->format, input::PixelFormat::Bgra);
  // The longer side, 200, is brought to the bound of 120, a factor of 0.6, which turns the height
  // of 100 into 60.
  EXPECT_EQ(preview->width, 120u);
  EXPECT_EQ(preview->height, 60u);
}

// A 1280 x 720 window shared with a request of 3840 x 2160 is sent at its
// own 1280 x 720: the request is a box to fit in, never a size to stretch to.
TEST(X11Capture, WindowAskedForMoreThanItsSizeIsSentAtItsOwnSize) {
  if (!have_display()) GTEST_SKIP() << "no X display";
  TestWindow target("quon capture not stretched", 0, 0, 1280, 720, 5);
  ASSERT_TRUE(target.ok());
  auto session = screen_native::NativeScreenSource().open_screen_source(target.id(), true, 3840, 2160, 30);
  ASSERT_TRUE(session) << debug(session.error());
  // Notes the size of each frame up to the match, so a stretched frame sent first is not hidden by
  // a correct one after it.
  std::vector<std::pair<std::uint32_t, std::uint32_t>> sizes;
  ASSERT_TRUE(frame_where(**session, [&](const input::VideoFrame& f) {
    sizes.emplace_back(f.width, f.height);
    return target.shows(f);
  }, [&] { target.draw(); }));
  for (const auto& size : sizes) EXPECT_EQ(size, std::make_pair(1280u, 720u));
}

// The root window as the xwd tool writes it: B, G, R per pixel.
struct XwdImage {
  std::uint32_t width = 0, height = 0;
  std::vector<std::uint8_t> bgr;
};

// Runs the tool through the shell and reads its output to the end. The result is empty if the pipe
// cannot be opened, the output is too short or the pixel layout is not the one handled below.
std::optional<XwdImage> xwd_root() {
  FILE* p = ::popen("xwd -root -silent 2>/dev/null", "r");
  if (p == nullptr) return std::nullopt;
  std::vector<std::uint8_t> bytes;
  std::uint8_t buf[65536];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) bytes.insert(bytes.end(), buf, buf + n);
  ::pclose(p);
  // The fixed part of an xwd header is 25 fields of 4 bytes. The highest field read below is
  // number 19, which ends at byte 80.
  if (bytes.size() < 100) return std::nullopt;
  // The header is stored with the most significant byte first, so the value is put together byte
  // by byte and does not depend on the machine's own order.
  auto be32 = [&](std::size_t field) {
    const std::size_t o = field * 4;
    return std::uint32_t(bytes[o]) << 24 | std::uint32_t(bytes[o + 1]) << 16 | std::uint32_t(bytes[o + 2]) << 8 | bytes[o + 3];
  };
  const std::uint32_t header = be32(0), width = be32(4), height = be32(5), byte_order = be32(7), bpp = be32(11),
                      stride = be32(12), ncolors = be32(19);
  // The pixels follow the header, whose stated size includes the window name, and a colour table
  // with 12 bytes per entry.
  const std::size_t data = std::size_t(header) + std::size_t(ncolors) * 12;
  // Takes just 32 bits per pixel with the least significant byte first, where the bytes lie as B,
  // G, R and one spare. The length check keeps the copy below within the data that was read.
  if (bpp != 32 || byte_order != 0 || bytes.size() < data + std::size_t(stride) * height) return std::nullopt;
  XwdImage img{width, height, {}};
  img.bgr.reserve(std::size_t(width) * height * 3);
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      // Rows are found by the stride from the header, as they may be longer than width * 4 bytes.
      const std::uint8_t* px = bytes.data() + data + std::size_t(y) * stride + std::size_t(x) * 4;
      img.bgr.insert(img.bgr.end(), px, px + 3);
    }
  }
  return img;
}

// Compares three colour bytes per pixel and ignores the frame's alpha, which the xwd image does
// not have. The size check comes first, as it keeps both indexes in range.
bool same_picture(const XwdImage& xwd, const input::VideoFrame& f) {
  if (f.width != xwd.width || f.height != xwd.height) return false;
  const auto p = f.plane(0);
  for (std::size_t i = 0, n = std::size_t(f.width) * f.height; i < n; ++i) {
    if (p[i * 4] != xwd.bgr[i * 3] || p[i * 4 + 1] != xwd.bgr[i * 3 + 1] || p[i * 4 + 2] != xwd.bgr[i * 3 + 2]) return false;
  }
  return true;
}

TEST(X11Capture, DisplayCaptureMatchesXwd) {
  if (!have_display()) GTEST_SKIP() << "no X display";
  // The shell's lookup gives a non-zero status when the tool is not installed, and the test is
  // skipped then, not failed.
  if (std::system("command -v xwd >/dev/null 2>&1") != 0) GTEST_SKIP() << "no xwd";
  // Puts a known picture on the display, so the comparison does not rest on a plain background
  // alone.
  TestWindow marker("quon capture marker", 300, 200, 64, 64, 40);
  ASSERT_TRUE(marker.ok());
  auto displays = list_displays();
  ASSERT_TRUE(displays) << debug(displays.error());
  ASSERT_FALSE(displays->empty());
  const auto& display = displays->front();
  EXPECT_GT(display.width, 0);
  // The first display listed is expected to be the primary one.
  EXPECT_TRUE(display.primary);
  auto session = screen_native::NativeScreenSource().open_screen_source(display.monitor, false, 0, 0, 30);
  ASSERT_TRUE(session) << debug(session.error());
  // Compare while nothing else draws: a frame, xwd, and a second frame that
  // equals the first.
  bool matched = false;
  ASSERT_TRUE(wait_until([&] {
    auto a = (*session)->read_frames();
    auto xwd = xwd_root();
    auto b = (*session)->read_frames();
    if (a.empty() || b.empty() || !xwd) return false;
    // One frame was read before xwd ran and one after it, so a change on the screen between them
    // spoils at most one comparison; if both fail, the next round tries again.
    matched = same_picture(*xwd, a[0]) || same_picture(*xwd, b[0]);
    return matched;
  }));
  EXPECT_TRUE(matched);

  // An unknown display or window is refused when the source is opened, and the message names the
  // id that was asked for.
  auto missing = screen_native::NativeScreenSource().open_screen_source(12345678, false, 0, 0, 30);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().text, "display 12345678 not found");
  auto no_window = screen_native::NativeScreenSource().open_screen_source(1, true, 0, 0, 30);
  ASSERT_FALSE(no_window);
  EXPECT_EQ(no_window.error().text, "window 1 not found");
}

TEST(X11Capture, RecordingHostCapturesTheAppWindow) {
  if (!have_display()) GTEST_SKIP() << "no X display";
  TestWindow app("quon capture app", 50, 50, 120, 80, 11);
  ASSERT_TRUE(app.ok());
  auto host = record::native::platform_capture_host();
  auto windows = host->list_windows();
  const auto it = std::find_if(windows.begin(), windows.end(), [&](const auto& w) { return w.handle == app.id(); });
  ASSERT_NE(it, windows.end());
  // Asks for the window's own 120 x 80, since shows() accepts no other size.
  auto capture = host->open_window_capture(*it, 120, 80, 30.0);
  ASSERT_TRUE(capture);
  struct Sink final : input::VideoFrameSink {
    std::mutex mutex;
    std::vector<input::VideoFrame> frames;
    void on_frame(input::VideoFrame f) override {
      std::lock_guard lock(mutex);
      frames.push_back(std::move(f));
    }
    void on_audio(std::span<const float>, std::uint32_t, std::uint16_t) override {}
    void on_error(MediaError) override {}
    void on_start() override {}
    void on_stop() override {}
  };
  auto sink = std::make_unique<Sink>();
  // The capture takes over the sink, so this plain pointer is usable just as long as the capture
  // keeps it. The test reads through it before calling stop().
  Sink* seen = sink.get();
  ASSERT_TRUE((*capture)->start(std::move(sink)));
  ASSERT_TRUE(wait_until([&] {
    // Drawn before the lock is taken, so the sink can accept frames while the X server handles the
    // request.
    app.draw();
    std::lock_guard lock(seen->mutex);
    // All frames are kept and searched, so a match is not missed because a newer frame followed
    // it.
    return std::any_of(seen->frames.begin(), seen->frames.end(), [&](const auto& f) { return app.shows(f); });
  }));
  EXPECT_TRUE((*capture)->stop());
}

}  // namespace
}  // namespace vorla_framework::media::runtime::capture::screen

namespace vorla_framework::media::runtime::capture::screen {
namespace {

// Keeps the newest frame.
struct LatestFrameSink final : input::VideoFrameSink {
  std::mutex mutex;
  std::optional<input::VideoFrame> latest;
  void on_frame(input::VideoFrame f) override {
    std::lock_guard lock(mutex);
    latest = std::move(f);
  }
  void on_audio(std::span<const float>, std::uint32_t, std::uint16_t) override {}
  void on_error(MediaError) override {}
  void on_start() override {}
  void on_stop() override {}
  // The predicate runs under the lock, so the frame cannot be replaced while it is being compared.
  // It must not call back into the sink, as the mutex is not recursive. Before the first frame the
  // answer is false.
  bool latest_is(const std::function<bool(const input::VideoFrame&)>& pred) {
    std::lock_guard lock(mutex);
    return latest && pred(*latest);
  }
};

TEST(X11Capture, RegionCaptureReadsOnlyTheRegionClippedToItsDisplay) {
  if (!have_display()) GTEST_SKIP() << "no X display";
  auto displays = list_displays();
  ASSERT_TRUE(displays && !displays->empty());
  const auto& display = displays->front();
  // Placed relative to the display's own origin, which need not be 0, 0 when there are several
  // displays.
  TestWindow marker("quon capture region", display.left + 400, display.top + 300, 64, 48, 9);
  ASSERT_TRUE(marker.ok());
  struct Case {
    const char* name;
    std::int32_t x, y;
    // w and h are the size asked for, ew and eh the size expected after clipping.
    std::uint32_t w, h, ew, eh;
    bool shows_marker;
  };
  // The second region starts 10 pixels before the right edge and 6 above the bottom, so of the 100
  // x 100 asked for 10 x 6 are left.
  const Case cases[] = {
      {"exactly the marker", display.left + 400, display.top + 300, 64, 48, 64, 48, true},
      {"past the right and bottom edges", display.left + display.width - 10, display.top + display.height - 6, 100,
       100, 10, 6, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScreenCaptureConfig config;
    config.target = RegionTarget{display.monitor, c.x, c.y, c.w, c.h};
    ScreenCapture capture(config);
    auto sink = std::make_shared<LatestFrameSink>();
    ASSERT_TRUE(capture.start(sink));
    EXPECT_TRUE(wait_until([&] {
      marker.draw();
      return sink->latest_is([&](const input::VideoFrame& f) {
        // The plane must be exactly width * height * 4 bytes, with no padding at the ends of rows;
        // marker.shows() relies on that layout.
        if (f.width != c.ew || f.height != c.eh || f.plane(0).size() != std::size_t(c.ew) * c.eh * 4) return false;
        // The clipped region does not contain the marker, so its size alone decides.
        return !c.shows_marker || marker.shows(f);
      });
    }));
    // Ends this capture before the next case starts one with a different region.
    capture.stop();
  }
}

TEST(X11Capture, SecondStartIsRefusedAndStopIsIdempotent) {
  if (!have_display()) GTEST_SKIP() << "no X display";
  auto displays = list_displays();
  ASSERT_TRUE(displays && !displays->empty());
  ScreenCaptureConfig config;
  config.target = DisplayTarget{displays->front().monitor};
  ScreenCapture capture(config);
  struct Sink final : input::VideoFrameSink {
    // Atomic, as frames are counted on the capture's side while the test reads the total.
    std::atomic<int> frames{0};
    void on_frame(input::VideoFrame) override { ++frames; }
    void on_audio(std::span<const float>, std::uint32_t, std::uint16_t) override {}
    void on_error(MediaError) override {}
    void on_start() override {}
    void on_stop() override {}
  };
  auto sink = std::make_shared<Sink>();
  ASSERT_TRUE(capture.start(sink));
  // Uses a new sink, so the refusal comes from the running capture and not from a sink already in
  // use. The first capture must still deliver frames afterwards.
  auto again = capture.start(std::make_shared<Sink>());
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().text, "Capture already running");
  ASSERT_TRUE(wait_until([&] { return sink->frames.load() > 0; }));
  capture.stop();
  EXPECT_FALSE(capture.is_running());
  // The second call finds nothing running and has to return without harm.
  capture.stop();
  // A display that is gone fails the capture; no other display stands in.
  config.target = DisplayTarget{987654};
  // The configuration is replaced while the capture is stopped, and the next start uses it.
  capture.set_config(config);
  auto missing = std::make_shared<Sink>();
  // Starting succeeds even though the display does not exist. The failure shows later, when the
  // capture stops running by itself, so a caller cannot rely on the result of start() alone.
  ASSERT_TRUE(capture.start(missing));
  ASSERT_TRUE(wait_until([&] { return !capture.is_running(); }));
  // No frame at all may arrive: one would mean that another display had been captured instead.
  EXPECT_EQ(missing->frames.load(), 0);
}

// The error trap tells its own requests' errors from earlier ones by request
// number: it makes no round trip when it starts, and none at the end when
// its last request was answered.
int passed_on_error = 0;
// An X error handler is a plain function without a context pointer, so the code is left in a
// global variable. Xlib ignores the return value.
int record_passed_on(Display*, XErrorEvent* e) {
  passed_on_error = e->error_code;
  return 0;
}

TEST(X11ErrorTrap, CatchesItsOwnRequestsErrorsAndPassesEarlierOnesOn) {
  if (!have_display()) GTEST_SKIP() << "no X display";
  Display* d = XOpenDisplay(nullptr);
  ASSERT_NE(d, nullptr);
  const Window missing = XAllocID(d);  // an id no window was created with
  // Installed before any trap, so it is the handler an error goes to when a trap passes it on. The
  // setting holds for the whole process, hence the restore at the end.
  const XErrorHandler before = XSetErrorHandler(record_passed_on);
  passed_on_error = 0;
  // Sent before the trap and not yet answered: its error is not the trap's.
  XMapWindow(d, missing);
  {
    x11::ErrorTrap trap(d);
    XWindowAttributes attrs{};
    // This request waits for its reply, and the error of the earlier XMapWindow arrives before
    // that reply. The error is therefore handled while the trap is active, yet it must not count
    // as the trap's own.
    EXPECT_NE(XGetWindowAttributes(d, DefaultRootWindow(d), &attrs), 0);
    EXPECT_EQ(trap.finish(), 0);
  }
  EXPECT_EQ(passed_on_error, BadWindow);
  // The trap's own errors, of a request with a reply and of one without
  // (which `finish` has to sync for), stay in the trap.
  passed_on_error = 0;
  {
    x11::ErrorTrap trap(d);
    XWindowAttributes attrs{};
    EXPECT_EQ(XGetWindowAttributes(d, missing, &attrs), 0);
    EXPECT_EQ(trap.finish(), BadWindow);
  }
  {
    x11::ErrorTrap trap(d);
    // Sends no reply, so nothing has been heard of the failure when finish() is called.
    XUnmapWindow(d, missing);
    EXPECT_EQ(trap.finish(), BadWindow);
  }
  EXPECT_EQ(passed_on_error, 0);
  // Brings in any error still outstanding while the recording handler is installed; Xlib's default
  // handler would end the process.
  XSync(d, False);
  XSetErrorHandler(before);
  XCloseDisplay(d);
}

}  // namespace
}  // namespace vorla_framework::media::runtime::capture::screen

/*
 * Captures a display, a region or a window from X11 and sends BGRA frames to a sink, optionally
 * with an audio loopback thread beside it. On a fixed schedule, each pass asks Source whether
 * anything changed and where the picture is now, works out the output size, then reads the pixels
 * directly or through the scaler. ScreenCapture owns the threads, which share one running flag and
 * one locked sink; clearing the flag ends the session. Source must be opened before it is polled,
 * and must be destroyed before its X connection closes.
 */
#include "vorla_framework/media/runtime/capture/screen/capture.hpp"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xcomposite.h>
#include <X11/extensions/Xdamage.h>

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>
#include <thread>

#include "base/log.hpp"
#include "vorla_framework/media/runtime/capture/scale.hpp"
#include "grabber.hpp"
#include "loopback.hpp"
#include "x11.hpp"

namespace vorla_framework::media::runtime::capture::screen {
namespace {

QUON_LOG_TARGET("vorla_framework::media::runtime::capture::screen")

using x11::Grabber;
using Clock = std::chrono::steady_clock;

// Pixel buffers kept for reuse. Downstream a screen session holds about five
// frames (its channel of two, its paced queue of two and the last picture it
// repeats) and lets them go one by one, so a few idle buffers cover a steady
// capture; frames kept longer only cost an allocation, as before.
constexpr std::size_t POOL_IDLE_FRAMES = 4;

// Taken from the steady clock, so timestamps do not jump when the system time is set, but they are
// not wall-clock times.
std::int64_t now_micros() {
  return std::chrono::duration_cast<std::chrono::microseconds>(Clock::now().time_since_epoch()).count();
}

struct Area {
  std::int32_t left = 0, top = 0;
  std::uint32_t width = 0, height = 0;
};

// The part of a W x H picture at (ox, oy) that a rectangle at (x, y) keeps,
// relative to the picture; empty when they do not overlap.
Area crop_area(std::uint32_t W, std::uint32_t H, std::int32_t ox, std::int32_t oy, std::int32_t x, std::int32_t y,
               std::uint32_t w, std::uint32_t h) {
  // The differences are taken in 64 bits, as two 32-bit positions far apart would overflow. For a
  // 1920 wide picture at 1920 and a rectangle at 3640 of width 400, dx is 1720 and min(1920 -
  // 1720, 400) keeps 200 pixels.
  const std::int64_t dx = std::int64_t(x) - ox, dy = std::int64_t(y) - oy;
  // Capping at W keeps the subtraction below from wrapping: a rectangle starting beyond the right
  // edge gets left = W and so a width of 0.
  const std::uint32_t left = std::uint32_t(std::min<std::int64_t>(dx >= 1 ? dx : 0, W));
  const std::uint32_t top = std::uint32_t(std::min<std::int64_t>(dy >= 1 ? dy : 0, H));
  const std::uint32_t width = std::min(W - left, w);
  const std::uint32_t height = std::min(H - top, h);
  if (width == 0 || height == 0) return {};
  return Area{std::int32_t(left), std::int32_t(top), width, height};
}

// Where the capture reads from, resolved at start and followed each pass.
class Source {
 public:
  // The display and the config are only borrowed, so both must outlive this object.
  Source(Display* d, const ScreenCaptureConfig& config) : d_(d), config_(config), root_(DefaultRootWindow(d)) {}
  ~Source() {
    // The window (and with it its damage object) may already be gone.
    x11::ErrorTrap trap(d_);
    if (damage_ != None) XDamageDestroy(d_, damage_);
    if (pixmap_ != None) XFreePixmap(d_, pixmap_);
    if (redirected_) XCompositeUnredirectWindow(d_, window_, CompositeRedirectAutomatic);
  }

  base::Result<void, MediaError> open() {
    const std::lock_guard extensions(x11::extension_lock());
    int error_base = 0;
    has_damage_ = XDamageQueryExtension(d_, &damage_event_, &error_base) != 0;
    if (const auto* w = std::get_if<WindowTarget>(&config_.target)) {
      window_ = Window(w->window.handle);
      int major = 0, minor = 0;
      // Naming a window's pixmap, which locate_window depends on, needs version 0.2 of Composite.
      // With an older one the window is cropped out of the screen instead.
      const bool composite = XCompositeQueryExtension(d_, &damage_event_unused_, &error_base) != 0 &&
                             XCompositeQueryVersion(d_, &major, &minor) != 0 && (major > 0 || minor >= 2);
      x11::ErrorTrap trap(d_);
      XWindowAttributes attrs{};
      if (XGetWindowAttributes(d_, window_, &attrs) == 0) return base::Err{MediaError::window_not_found(window_)};
      if (composite) XCompositeRedirectWindow(d_, window_, CompositeRedirectAutomatic);
      // X requests fail asynchronously, so a refused redirect shows up only here. redirected_ is
      // set afterwards, and the destructor thus undoes only a redirect that worked.
      if (trap.finish() != 0) return base::Err{MediaError::window_not_found(window_)};
      redirected_ = composite;
      if (!composite) log().info("no Composite extension: window capture crops the screen to the window");
      // Damage is watched on whatever is read later: the window itself when redirected, otherwise
      // the root window it is cropped from.
      watch(redirected_ ? window_ : root_);
      return base::ok;
    }
    const std::uint64_t monitor = std::holds_alternative<DisplayTarget>(config_.target)
                                      ? std::get<DisplayTarget>(config_.target).monitor
                                      : std::get<RegionTarget>(config_.target).monitor;
    auto displays = list_displays();
    if (!displays) return base::Err{std::move(displays).error()};
    const auto it = std::find_if(displays->begin(), displays->end(),
                                 [&](const DisplayInfo& di) { return di.monitor == monitor; });
    if (it == displays->end()) return base::Err{MediaError::display_not_found(monitor)};
    // Negative sizes become 0 before the conversion, since -1 would turn into 4294967295.
    display_ = Area{it->left, it->top, std::uint32_t(std::max(0, it->width)), std::uint32_t(std::max(0, it->height))};
    watch(root_);
    return base::ok;
  }

  // Takes the pending damage: true when something changed since the last
  // call (always true without the Damage extension).
  bool changed() {
    // Empties the whole queue, so that many notifications since the last pass count as one change.
    while (XPending(d_) > 0) {
      XEvent ev;
      XNextEvent(d_, &ev);
      if (has_damage_ && ev.type == damage_event_ + XDamageNotify) damaged_ = true;
    }
    const bool out = damaged_ || !has_damage_;
    damaged_ = false;
    if (damage_ != None) {
      x11::ErrorTrap trap(d_);
      // The damage object reports only the step from empty to non-empty, so it must be emptied to
      // report again. This happens before the pixels are read: a change during the read raises a
      // new event for the next pass.
      XDamageSubtract(d_, damage_, None, None);
      // Gone with its window: the next read reports the window closed.
      if (trap.finish() != 0) return true;
    }
    return out;
  }

  // Where this pass reads: a drawable and an area of it.
  struct Place {
    Drawable drawable = None;
    Visual* visual = nullptr;
    int depth = 0;
    Area area;
  };

  // Where the picture is now; nothing for this pass (minimised, mid-resize,
  // a region outside the display), or the error that ends the capture (the
  // window closed).
  base::Result<std::optional<Place>, MediaError> locate() {
    if (window_ != None) return locate_window();
    Area area = display_;
    if (const auto* r = std::get_if<RegionTarget>(&config_.target)) {
      // Only the region is read, clipped to its display.
      const Area inside =
          crop_area(display_.width, display_.height, display_.left, display_.top, r->x, r->y, r->width, r->height);
      if (inside.width == 0) return std::optional<Place>{};
      // Moves the clipped region back to root coordinates: on a display at 1920, a region at x =
      // 2020 is 100 inside it, and is read at 1920 + 100 = 2020.
      area = Area{display_.left + inside.left, display_.top + inside.top, inside.width, inside.height};
    }
    return std::optional<Place>{
        Place{root_, DefaultVisual(d_, DefaultScreen(d_)), DefaultDepth(d_, DefaultScreen(d_)), area}};
  }

 private:
  void watch(Drawable d) {
    if (has_damage_) damage_ = XDamageCreate(d_, d, XDamageReportNonEmpty);
  }

  base::Result<std::optional<Place>, MediaError> locate_window() {
    XWindowAttributes attrs{};
    {
      x11::ErrorTrap trap(d_);
      const bool ok = XGetWindowAttributes(d_, window_, &attrs) != 0;
      if (trap.finish() != 0 || !ok) {
        log().info("shared window {} closed; capture ends", window_);
        return base::Err{MediaError::window_not_found(window_)};
      }
    }
    // An unmapped or empty window is a pause, not an end: this pass is skipped and the window is
    // looked at again on the next.
    if (attrs.map_state != IsViewable || attrs.width <= 0 || attrs.height <= 0) return std::optional<Place>{};
    const auto w = std::uint32_t(attrs.width), h = std::uint32_t(attrs.height);
    if (redirected_) {
      // The server gives a window a new backing pixmap when its size changes, while the old name
      // keeps the old picture, so a resize calls for a new name.
      if (pixmap_ == None || w != pixmap_w_ || h != pixmap_h_) {
        if (pixmap_ != None) XFreePixmap(d_, pixmap_);
        pixmap_ = None;
        x11::ErrorTrap trap(d_);
        const Pixmap named = XCompositeNameWindowPixmap(d_, window_);
        // pixmap_ is still None here, so the next pass tries again. The size is stored only along
        // with a valid name.
        if (trap.finish() != 0) return std::optional<Place>{};
        pixmap_ = named;
        pixmap_w_ = w;
        pixmap_h_ = h;
      }
      return std::optional<Place>{Place{pixmap_, attrs.visual, attrs.depth, Area{0, 0, w, h}}};
    }
    // Crop the screen to the window's current rectangle, clipped to it.
    Window child = None;
    int x = 0, y = 0;
    // Window attributes give a position relative to the parent, which may be a window manager's
    // frame, so the origin is translated to root coordinates.
    XTranslateCoordinates(d_, window_, root_, 0, 0, &x, &y, &child);
    const int sw = DisplayWidth(d_, DefaultScreen(d_)), sh = DisplayHeight(d_, DefaultScreen(d_));
    // Both edges are clamped, not just the origin: a 400 wide window at x = -100 gives 0 to 300,
    // and one wholly off screen gives equal edges and no place.
    const int x0 = std::clamp(x, 0, sw), y0 = std::clamp(y, 0, sh);
    const int x1 = std::clamp(x + int(w), 0, sw), y1 = std::clamp(y + int(h), 0, sh);
    if (x1 <= x0 || y1 <= y0) return std::optional<Place>{};
    return std::optional<Place>{Place{root_, DefaultVisual(d_, DefaultScreen(d_)), DefaultDepth(d_, DefaultScreen(d_)),
                                      Area{x0, y0, std::uint32_t(x1 - x0), std::uint32_t(y1 - y0)}}};
  }

  Display* d_;
  const ScreenCaptureConfig& config_;
  Window root_;
  Window window_ = None;
  bool redirected_ = false;
  Pixmap pixmap_ = None;
  std::uint32_t pixmap_w_ = 0, pixmap_h_ = 0;
  Area display_;
  bool has_damage_ = false;
  int damage_event_ = 0;
  int damage_event_unused_ = 0;
  Damage damage_ = None;
  // Starts true so that the first pass delivers a picture even when the screen is still.
  bool damaged_ = true;
};

}  // namespace

std::pair<std::uint32_t, std::uint32_t> encode_size(std::uint32_t width, std::uint32_t height,
                                                    std::optional<std::uint32_t> max_side) {
  if (!max_side || (width <= *max_side && height <= *max_side) || width == 0 || height == 0) return {width, height};
  // The smaller ratio keeps both sides within the limit, and a scaled side is rounded down to an
  // even number: 4000x1004 with a limit of 1000 gives 1000x251, then 1000x250. A very thin picture
  // can reach 0, which run_screen_capture skips.
  double scale = std::min(double(*max_side) / double(width), double(*max_side) / double(height));
  if (std::isnan(scale)) scale = double(*max_side) / double(width);
  auto side = [&](std::uint32_t v) {
    const double s = std::clamp(double(v) * scale, 0.0, double(std::numeric_limits<std::uint32_t>::max()));
    return std::uint32_t(s) & ~1u;
  };
  return {side(width), side(height)};
}

std::pair<std::uint32_t, std::uint32_t> fitted_size(std::uint32_t width, std::uint32_t height,
                                                    std::optional<std::uint32_t> box_width,
                                                    std::optional<std::uint32_t> box_height) {
  if (!box_width || !box_height || *box_width == 0 || *box_height == 0 || width == 0 || height == 0) {
    return {width, height};
  }
  if (width <= *box_width && height <= *box_height) return {width, height};
  // Keeps the aspect ratio and never enlarges: 3840x2160 in a 1920x1200 box takes 0.5, the smaller
  // ratio, and gives 1920x1080.
  const double scale = std::min(double(*box_width) / double(width), double(*box_height) / double(height));
  // A side is raised to at least 2, then capped at the source by the return below: scaling 4000x4
  // by 0.25 gives a height of 2 instead of 0, while a source height of 1 stays 1.
  auto side = [&](std::uint32_t v) { return std::max<std::uint32_t>(std::uint32_t(double(v) * scale) & ~1u, 2); };
  return {std::min(side(width), width), std::min(side(height), height)};
}

Cropped crop_bgra(std::span<const std::uint8_t> pixels, std::uint32_t W, std::uint32_t H, std::int32_t ox,
                  std::int32_t oy, std::int32_t x, std::int32_t y, std::uint32_t w, std::uint32_t h) {
  if (pixels.size() < std::size_t(W) * H * 4) return {};
  const Area a = crop_area(W, H, ox, oy, x, y, w, h);
  if (a.width == 0) return {};
  Cropped out;
  out.width = a.width;
  out.height = a.height;
  out.pixels.resize(std::size_t(a.width) * a.height * 4);
  for (std::uint32_t r = 0; r < a.height; ++r) {
    // Source rows are W pixels apart and output rows are packed to the cropped width. With W =
    // 1920, top 10 and left 5, the first byte is (10 * 1920 + 5) * 4 = 76820.
    const std::size_t from = (std::size_t(std::uint32_t(a.top) + r) * W + std::uint32_t(a.left)) * 4;
    std::memcpy(out.pixels.data() + std::size_t(r) * a.width * 4, pixels.data() + from, std::size_t(a.width) * 4);
  }
  return out;
}

std::array<std::uint8_t, 256> build_sdr_correction_table(double white) {
  // The factor applies to linear light, so each entry is decoded from sRGB, scaled and encoded
  // again. With white = 160, k is 0.45 and entry 255 becomes 179; entry 0 stays 0.
  const double k = (80.0 / white) * 0.9;
  log().info("HDR detected: SDR white level = {:.1f} nits, scale = {:.3f} * 0.90 = {:.3f}, building correction LUT", white,
             80.0 / white, k);
  std::array<std::uint8_t, 256> table{};
  for (int i = 0; i < 256; ++i) {
    const double v = i / 255.0;
    double linear = v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
    linear *= k;
    const double encoded = linear <= 0.0031308 ? 12.92 * linear : 1.055 * std::pow(linear, 1.0 / 2.4) - 0.055;
    const double e = std::floor(std::clamp(encoded, 0.0, 1.0) * 255.0 + 0.5);
    table[std::size_t(i)] = std::uint8_t(std::clamp(e, 0.0, 255.0));
  }
  return table;
}

base::Result<void, MediaError> run_screen_capture(const ScreenCaptureConfig& config, const std::atomic<bool>& running,
                                                  SharedSink& sink) {
  if (wayland_session()) return base::Err{wayland_unavailable()};
  x11::Connection connection;
  if (!connection) return base::Err{MediaError::platform_error("x11", "cannot open the X display")};
  Display* d = connection.get();
  // Declared after the connection and so destroyed before it, because the destructor still sends X
  // requests.
  Source source(d, config);
  if (auto r = source.open(); !r) return r;
  Grabber grabber(d);
  PictureScaler scaler;
  FramePool pool(POOL_IDLE_FRAMES);
  // Rates below 1, and NaN, count as 1 frame per second, which also bounds the sleep between two
  // checks of running.
  const double fps = config.fps >= 1.0 ? config.fps : 1.0;
  const auto interval = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(1.0 / fps));
  auto next = Clock::now();
  log().info("screen capture started @ {:.1f} fps", fps);
  for (;;) {
    if (!running.load()) return base::ok;
    const auto now = Clock::now();
    // After a delay the passes catch up without sleeping: at 10 fps, if the pass due at 100 ms
    // starts at 250 ms, the one due at 200 follows at once and the next waits for 300.
    if (now < next) std::this_thread::sleep_until(next);
    // A fixed schedule: a late pass does not move it.
    next += interval;
    // No frame is sent for an unchanged picture, so the sink sees gaps while the screen is still.
    if (!source.changed()) continue;
    auto place = source.locate();
    if (!place) return base::Err{std::move(place).error()};
    if (!*place) continue;
    const auto& [drawable, visual, depth, area] = **place;
    std::uint32_t ow = 0, oh = 0;
    // The box is applied first and the side limit to its result, so the output meets both.
    std::tie(ow, oh) = fitted_size(area.width, area.height, config.width, config.height);
    std::tie(ow, oh) = encode_size(ow, oh, config.max_side);
    if (ow == 0 || oh == 0) continue;
    std::shared_ptr<std::vector<std::uint8_t>> pixels;
    // At the original size the pixels go straight into a pooled buffer. Otherwise the raw grab is
    // scaled into one, which saves an intermediate copy.
    if (ow == area.width && oh == area.height) {
      pixels = grabber.grab_bgra(pool, drawable, visual, depth, area.left, area.top, area.width, area.height);
    } else if (const auto raw = grabber.grab(drawable, visual, depth, area.left, area.top, area.width, area.height)) {
      pixels = pool.acquire(std::size_t(ow) * oh * 4);
      const std::span<const std::uint8_t> src(raw->data, std::size_t(raw->stride) * raw->height);
      if (!scaler.scale_into(src, raw->stride, raw->width, raw->height, *pixels, ow, oh,
                             PictureScaler::FourthByte::Padding)) {
        pixels = nullptr;
      }
    }
    // Unreadable for this pass (unmapped or resized under us).
    if (!pixels) continue;
    input::VideoFrame frame;
    frame.width = ow;
    frame.height = oh;
    frame.format = input::PixelFormat::Bgra;
    frame.timestamp_us = now_micros();
    frame.data = input::CpuFrameData{{std::move(pixels)}, {std::size_t(ow) * 4}};
    frame.captured = true;
    // The start, error and stop calls take the same lock, as does the audio thread's error report,
    // so none of them overlaps a frame.
    std::lock_guard lock(sink.mutex);
    if (sink.sink) sink.sink->on_frame(std::move(frame));
  }
}

ScreenCapture::ScreenCapture(ScreenCaptureConfig config, std::shared_ptr<host::InputDeviceHost> audio_host)
    : config_(std::move(config)), audio_host_(std::move(audio_host)) {}

ScreenCapture::~ScreenCapture() { stop(); }

base::Result<std::unique_ptr<ScreenCapture>, MediaError> box_screen_capture(
    base::Result<ScreenCaptureConfig, MediaError> prepared) {
  if (!prepared) return base::Err{std::move(prepared.error())};
  return std::make_unique<ScreenCapture>(std::move(*prepared));
}

base::Result<void, MediaError> ScreenCapture::start(std::shared_ptr<input::VideoFrameSink> sink) {
  // The exchange both tests and claims the flag, so of two concurrent starts only one goes on.
  if (running_->exchange(true)) return base::Err{MediaError::capture("Capture already running")};
  auto shared = std::make_shared<SharedSink>();
  shared->sink = std::move(sink);
  auto running = running_;
  // The thread gets its own copy of the config, which Source refers to for the whole run, and
  // shares ownership of the flag and the sink.
  auto capture = base::NamedThread::spawn("screen-capture", [config = config_, running, shared] {
    {
      std::lock_guard lock(shared->mutex);
      if (shared->sink) shared->sink->on_start();
    }
    auto r = run_screen_capture(config, *running, *shared);
    // With running already cleared, the session was being stopped, and an error raised meanwhile
    // is not passed on.
    if (!r && running->load()) {
      log().warn("screen capture ended: {}", debug(r.error()));
      std::lock_guard lock(shared->mutex);
      if (shared->sink) shared->sink->on_error(std::move(r).error());
    }
    // Cleared also when capture ends by itself, so that the audio thread sharing the flag can see
    // the end. on_stop follows in either case, after on_error if there was one.
    running->store(false);
    running->notify_all();
    std::lock_guard lock(shared->mutex);
    if (shared->sink) shared->sink->on_stop();
  });
  if (!capture) {
    // Gives the claim back, or a later start would be refused as already running.
    running_->store(false);
    running_->notify_all();
    return base::Err{MediaError::capture("Failed to spawn capture thread: " + capture.error())};
  }
  capture_thread_ = std::move(*capture);
  if (config_.loopback) {
    auto audio = base::NamedThread::spawn("screen-audio", [host = audio_host_, running, shared,
                                                           rate = config_.loopback_rate] {
      auto r = run_audio_loopback(host, *running, *shared, rate);
      if (!r && running->load()) {
        std::lock_guard lock(shared->mutex);
        if (shared->sink) shared->sink->on_error(std::move(r).error());
      }
    });
    if (!audio) return base::Err{MediaError::capture("Failed to spawn audio thread: " + audio.error())};
    audio_thread_ = std::move(*audio);
  }
  return base::ok;
}

void ScreenCapture::stop() {
  // The flag is cleared and waiters are woken before the joins, which would otherwise wait for
  // threads with no reason to end. The destructor and set_config call this even if nothing was
  // started.
  running_->store(false);
  running_->notify_all();
  capture_thread_.join();
  audio_thread_.join();
}

void ScreenCapture::set_config(ScreenCaptureConfig config) {
  // The session is ended before the config is replaced and is not resumed; the new settings apply
  // from the next start().
  stop();
  config_ = std::move(config);
}

}  // namespace vorla_framework::media::runtime::capture::screen

/*
 * Builds the list of displays and windows that can be shared, and takes single preview pictures of
 * them. A listing merges both kinds into one sorted list without duplicates. A preview opens a
 * short-lived screen session, polls it for its first frame and closes it again.
 */
#include "vorla_framework/media/runtime/output/sources/native.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "base/log.hpp"

namespace vorla_framework::media::runtime::output::sources {
namespace {
QUON_LOG_TARGET("vorla_framework::media::runtime::output::sources::native")
}  // namespace

std::vector<ScreenSourceInfo> screen_sources(const std::vector<capture::screen::DisplayInfo>& displays,
                                             const std::vector<capture::screen::WindowInfo>& windows) {
  std::vector<ScreenSourceInfo> out;
  for (const auto& d : displays) {
    // Negative sizes become 0 before the cast, as -1 would otherwise turn into 4294967295. An
    // unnamed display with monitor 2 is labelled "Display 2".
    out.push_back({d.name.empty() ? fmt::format("Display {}", d.monitor) : d.name, d.monitor,
                   std::uint32_t(std::max(0, d.width)), std::uint32_t(std::max(0, d.height)), ScreenSourceKind::Display});
  }
  for (const auto& w : windows) {
    out.push_back({w.executable.empty() ? w.title : fmt::format("{} — {}", w.executable, w.title), w.handle, w.width,
                   w.height, ScreenSourceKind::Window});
  }
  // Sorting by kind and id puts duplicates side by side, which std::unique below depends on. The
  // label decides which duplicate comes first and so survives: of two entries for window 7
  // labelled "B" and "A", "A" stays.
  std::stable_sort(out.begin(), out.end(), [](const ScreenSourceInfo& a, const ScreenSourceInfo& b) {
    if (a.kind != b.kind) return a.kind < b.kind;
    if (a.id != b.id) return a.id < b.id;
    return a.label < b.label;
  });
  out.erase(std::unique(out.begin(), out.end(),
                        [](const ScreenSourceInfo& a, const ScreenSourceInfo& b) { return a.kind == b.kind && a.id == b.id; }),
            out.end());
  return out;
}

base::Result<std::vector<ScreenSourceInfo>, MediaError> NativeScreenSourceEnumerator::list_sources() {
  // Re-arms the notice, so thumbnails logs its message at most once per listing, however often it
  // is called.
  notice_.store(true);
  auto displays = capture::screen::list_displays();
  auto windows = capture::screen::list_windows();
  // A failed query counts as an empty list, so windows can still be offered when displays cannot
  // be read, and the other way round.
  if (!displays) log().warn("screen sources without displays: {}", debug(displays.error()));
  if (!windows) log().warn("screen sources without windows: {}", debug(windows.error()));
  return screen_sources(displays ? *displays : std::vector<capture::screen::DisplayInfo>{},
                        windows ? *windows : std::vector<capture::screen::WindowInfo>{});
}

std::vector<std::vector<std::uint8_t>> NativeScreenSourceEnumerator::thumbnails() {
  if (notice_.exchange(false)) {
    log().debug("screen thumbnails are unimplemented on this platform — listing sources without them");
  }
  return {};
}

std::optional<input::VideoFrame> NativeScreenSourceEnumerator::capture_thumbnail(std::uint64_t id,
                                                                                 ScreenSourceKind kind,
                                                                                 std::uint32_t bound) {
  using namespace std::chrono_literals;
  // A few frames a second: the capture only has to show its first one.
  constexpr std::uint32_t PREVIEW_FPS = 5;
  // bound is used as both width and height; a bound of 0 leaves the capture's default size in
  // place.
  auto session = input::video::source::screen::native::open_screen_source(id, kind == ScreenSourceKind::Window, bound,
                                                                          bound, PREVIEW_FPS, clock_);
  if (!session) {
    failed_.store(true);
    log().debug("no preview of screen source {}: {}", id, debug(session.error()));
    return std::nullopt;
  }
  failed_.store(false);
  const auto end = std::chrono::steady_clock::now() + 2s;
  // Waits for the first frame but gives up after two seconds, or sooner if the session fails or
  // ends. At 5 frames a second that leaves room for about ten frame intervals.
  while (std::chrono::steady_clock::now() < end && !(*session)->has_failed() && !(*session)->has_ended()) {
    std::vector<input::VideoFrame> frames = (*session)->read_frames();
    // read_frames returns at most one frame, so the last is the only one. Leaving the function
    // destroys the session, whose destructor stops the capture.
    if (!frames.empty()) return std::move(frames.back());
    std::this_thread::sleep_for(5ms);
  }
  log().debug("no preview of screen source {}: no frame within two seconds", id);
  return std::nullopt;
}

}  // namespace vorla_framework::media::runtime::output::sources

#pragma once
// The screen source listing over the X11 desktop: displays labelled by name
// ("Display {id}" when unnamed), windows as "{executable} — {title}" (the
// title alone without an executable), sorted displays first and then by id
// and label, duplicates of kind and id dropped. `thumbnails` offers none
// (the first request after each listing says so once in the log); previews
// come one source at a time from `capture_thumbnail`, a short screen
// capture of that source fitted within the bound.
//
// A failed display or window listing only shortens the list (in a Wayland
// session it is empty, with one warning).
//
// Thread: any; the flags are atomic and each preview has its own capture.

#include <atomic>
#include <functional>
#include <memory>

#include "vorla_framework/media/runtime/capture/screen/display.hpp"
#include "vorla_framework/media/runtime/input/video/source/screen/native.hpp"
#include "vorla_framework/media/runtime/output/sources.hpp"

namespace vorla_framework::media::runtime::output::sources {

// Joins, sorts and de-duplicates the two lists.
std::vector<ScreenSourceInfo> screen_sources(const std::vector<capture::screen::DisplayInfo>& displays,
                                             const std::vector<capture::screen::WindowInfo>& windows);

class NativeScreenSourceEnumerator final : public ScreenSourceEnumerator {
 public:
  base::Result<std::vector<ScreenSourceInfo>, MediaError> list_sources() override;
  std::vector<std::vector<std::uint8_t>> thumbnails() override;
  bool thumbnails_unavailable() const override { return !notice_.load(); }
  // The first frame of a capture of the source, at most `bound` pixels on
  // its longer side; none when the source cannot be opened (then
  // `thumbnails_failed` reads true until a later capture opens) or shows no
  // frame within two seconds.
  std::optional<input::VideoFrame> capture_thumbnail(std::uint64_t id, ScreenSourceKind kind,
                                                     std::uint32_t bound) override;
  bool thumbnails_failed() const override { return failed_.load(); }

 private:
  std::atomic<bool> notice_{true};
  std::atomic<bool> failed_{false};
  std::shared_ptr<input::video::source::screen::native::ScreenClock> clock_ =
      std::make_shared<input::video::source::screen::native::ScreenClock>();
};

}  // namespace vorla_framework::media::runtime::output::sources

#pragma once
// The screen source listing over the X11 desktop: displays labelled by name
// ("Display {id}" when unnamed), windows as "{executable} — {title}" (the
// title alone without an executable), sorted displays first and then by id
// and label, duplicates of kind and id dropped. Thumbnails are not offered:
// the first request after each listing says so once in the log.
//
// A failed display or window listing only shortens the list (in a Wayland
// session it is empty, with one warning).
//
// Thread: any; the notice flag is atomic.

#include <atomic>
#include <functional>

#include "vorla_framework/media/runtime/capture/screen/display.hpp"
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

 private:
  std::atomic<bool> notice_{true};
};

}  // namespace vorla_framework::media::runtime::output::sources

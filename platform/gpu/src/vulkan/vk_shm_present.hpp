#pragma once
// Presentation through an X shared-memory segment, for devices that render
// on the CPU.
//
// Without a DRI3 server the Vulkan window system sends every frame whole
// through the X socket: a 1280x720 window costs the process 3.7 MB written
// (and the kernel's page zeroing for it) at every present, however little
// changed. Here the frame's pixels are mirrored in a segment the server
// reads itself, and only the part that changed is put into the window.
//
// The presenter keeps a connection of its own to the window's display, so
// its errors and events never reach the windowing library's. Everything
// runs on the thread that presents.

#include "gpu/types.hpp"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>

namespace gpu::vulkan {

class ShmPresenter {
 public:
  // A presenter for `window` of the display named `display_name`, or null
  // when the server is not on this machine, lacks MIT-SHM, or shows the
  // window in a visual other than 24-bit true or direct colour with blue in
  // its lowest byte (what a BGRA texture's bytes are).
  static std::unique_ptr<ShmPresenter> open(const char* display_name, std::uint32_t window);
  ~ShmPresenter();
  ShmPresenter(const ShmPresenter&) = delete;
  ShmPresenter& operator=(const ShmPresenter&) = delete;

  // The window's size as the server last told it (no round trip), or none
  // once the window or the connection is gone.
  std::optional<Extent3d> window_size();
  // Makes the segment `width` x `height` pixels; false when it cannot be
  // made (the presenter is then unusable).
  bool resize(std::uint32_t width, std::uint32_t height);
  // The segment's pixels, rows of width * 4 bytes, once the server has read
  // the last put. Empty when the server is gone.
  std::span<std::byte> pixels();
  // Puts `area` of the segment into the window, together with what the
  // server reported uncovered since the last put. Clipped to the segment.
  void put(PixelRect area);
  // False once the connection failed or the window went away.
  bool usable() const;

 private:
  struct State;
  explicit ShmPresenter(std::unique_ptr<State> state);
  std::unique_ptr<State> s_;
};

}  // namespace gpu::vulkan

#pragma once
// Reading pixels of the X server: one reusable shared-memory image of the
// capture size (MIT-SHM), or plain XGetImage when the server cannot share
// memory with us; packed BGRA frames are filled from it into pooled buffers.
// Used by the capture engine; the benchmark measures it beside a bare
// XShmGetImage loop.

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "vorla_framework/media/runtime/capture/frame_pool.hpp"
#include "vorla_framework/media/runtime/core/video/convert.hpp"
#include "x11.hpp"

namespace vorla_framework::media::runtime::capture::screen::x11 {

// Pixels as the server stores them, borrowed from the grabber.
struct RawImage {
  const std::uint8_t* data = nullptr;
  std::size_t stride = 0;  // bytes from one row to the next
  std::uint32_t width = 0, height = 0;
};

// One reusable image of the capture size, in shared memory when the server
// offers MIT-SHM (the usual case), else read with plain XGetImage.
class Grabber {
 public:
  explicit Grabber(Display* d) : d_(d), shm_available_(XShmQueryExtension(d) != 0) {}
  ~Grabber() { release(); }
  Grabber(const Grabber&) = delete;
  Grabber& operator=(const Grabber&) = delete;

  // The drawable's area at (x, y) as the server stores it: B, G, R and an
  // undefined fourth byte per pixel, rows `stride` bytes apart. Valid until
  // the next grab. Nothing when the area cannot be read (an X error, for
  // example a window unmapped or resized under us) or the server's pixel
  // layout is not 32-bit little-endian TrueColor.
  std::optional<RawImage> grab(Drawable src, Visual* visual, int depth, int x, int y, std::uint32_t width,
                               std::uint32_t height) {
    drop_plain();
    if (width == 0 || height == 0) return std::nullopt;
    XImage* img = nullptr;
    x11::ErrorTrap trap(d_);
    if (shm_available_ && ensure_shm(visual, depth, width, height)) {
      if (XShmGetImage(d_, src, image_, x, y, AllPlanes) != 0) img = image_;
    } else {
      img = plain_ = XGetImage(d_, src, x, y, width, height, AllPlanes, ZPixmap);
    }
    const bool failed = trap.finish() != 0;
    if (img == nullptr || failed || !supported(*img, *visual) || std::uint32_t(img->width) < width ||
        std::uint32_t(img->height) < height) {
      drop_plain();
      return std::nullopt;
    }
    return RawImage{reinterpret_cast<const std::uint8_t*>(img->data), std::size_t(img->bytes_per_line), width, height};
  }

  // The same area as packed BGRA with alpha 255, in a buffer of `pool`;
  // null when `grab` gives nothing.
  std::shared_ptr<std::vector<std::uint8_t>> grab_bgra(FramePool& pool, Drawable src, Visual* visual, int depth, int x,
                                                       int y, std::uint32_t width, std::uint32_t height) {
    const auto raw = grab(src, visual, depth, x, y, width, height);
    if (!raw) return nullptr;
    auto out = pool.acquire(std::size_t(width) * height * 4);
    const std::span<const std::uint8_t> pixels(raw->data, raw->stride * raw->height);
    if (!core::video::opaque_bgra({pixels, raw->stride}, width, height, *out)) return nullptr;
    return out;
  }

 private:
  // 24- and 32-bit TrueColor servers store B, G, R, X per pixel on
  // little-endian machines; anything else is not supported. The channel
  // masks come from the visual: an image read from a pixmap carries none.
  static bool supported(const XImage& img, const Visual& visual) {
    return img.bits_per_pixel == 32 && img.byte_order == LSBFirst && visual.red_mask == 0xFF0000 &&
           visual.blue_mask == 0xFF;
  }

  bool ensure_shm(Visual* visual, int depth, std::uint32_t width, std::uint32_t height) {
    if (image_ != nullptr && width_ == width && height_ == height && depth_ == depth) return true;
    release();
    image_ = XShmCreateImage(d_, visual, unsigned(depth), ZPixmap, nullptr, &shm_, width, height);
    if (image_ == nullptr) return fallback();
    const std::size_t bytes = std::size_t(image_->bytes_per_line) * std::size_t(image_->height);
    shm_.shmid = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
    if (shm_.shmid < 0) return fallback();
    shm_.shmaddr = image_->data = static_cast<char*>(shmat(shm_.shmid, nullptr, 0));
    shmctl(shm_.shmid, IPC_RMID, nullptr);  // freed once both sides detach
    if (shm_.shmaddr == reinterpret_cast<char*>(-1)) {
      shm_.shmaddr = image_->data = nullptr;
      return fallback();
    }
    shm_.readOnly = False;
    x11::ErrorTrap trap(d_);
    const bool attached = XShmAttach(d_, &shm_) != 0;
    if (trap.finish() != 0 || !attached) return fallback();
    attached_ = true;
    width_ = width;
    height_ = height;
    depth_ = depth;
    return true;
  }

  // A server that cannot share memory with us (another machine) is read
  // with XGetImage from now on.
  bool fallback() {
    release();
    shm_available_ = false;
    return false;
  }

  void drop_plain() {
    if (plain_ != nullptr) XDestroyImage(plain_);
    plain_ = nullptr;
  }

  void release() {
    drop_plain();
    if (image_ == nullptr) return;
    if (attached_) XShmDetach(d_, &shm_);
    attached_ = false;
    char* data = image_->data;
    image_->data = nullptr;
    XDestroyImage(image_);
    image_ = nullptr;
    if (data != nullptr) shmdt(data);
    shm_ = {};
    width_ = height_ = 0;
  }

  Display* d_;
  bool shm_available_;
  XShmSegmentInfo shm_{};
  XImage* image_ = nullptr;
  XImage* plain_ = nullptr;  // the last XGetImage answer, when not sharing memory
  bool attached_ = false;
  std::uint32_t width_ = 0, height_ = 0;
  int depth_ = 0;
};

}  // namespace vorla_framework::media::runtime::capture::screen::x11

// Cameras through V4L2: video capture nodes under /dev that stream with
// memory-mapped buffers. Formats offered: NV12, YUYV, XRGB32 and MJPEG.
// Nodes coming and going are counted by inotify watches on the directory.
#include <fcntl.h>
#include <linux/videodev2.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>

#include "base/log.hpp"
#include "vorla_framework/media/runtime/capture/camera/device.hpp"
#include "vorla_framework/media/runtime/capture/camera/node_watch.hpp"

namespace vorla_framework::media::runtime::capture::camera {
namespace {

QUON_LOG_TARGET("vorla_framework::media::runtime::capture::camera")

namespace fs = std::filesystem;

// Repeats a call that a signal interrupted. Other failures come back as a negative result with
// errno set for os_error().
int xioctl(int fd, unsigned long request, void* arg) {
  int r;
  do {
    r = ::ioctl(fd, request, arg);
  } while (r < 0 && errno == EINTR);
  return r;
}

std::string os_error() { return std::strerror(errno); }

// Formats in the order a tie is broken (cheapest to convert first).
std::optional<CameraPixelFormat> format_of(std::uint32_t fourcc) {
  // The formats the conversions can read. modes_of leaves out the others, and V4l2Device::start
  // refuses them.
  switch (fourcc) {
    case V4L2_PIX_FMT_NV12: return CameraPixelFormat::Nv12;
    case V4L2_PIX_FMT_YUYV: return CameraPixelFormat::Yuyv;
    case V4L2_PIX_FMT_XBGR32: return CameraPixelFormat::Xrgb32;  // B, G, R, X in memory
    case V4L2_PIX_FMT_MJPEG: return CameraPixelFormat::Mjpeg;
    default: return std::nullopt;
  }
}

// The inverse of format_of; the two have to be changed together.
std::uint32_t fourcc_of(CameraPixelFormat f) {
  switch (f) {
    case CameraPixelFormat::Nv12: return V4L2_PIX_FMT_NV12;
    case CameraPixelFormat::Yuyv: return V4L2_PIX_FMT_YUYV;
    case CameraPixelFormat::Xrgb32: return V4L2_PIX_FMT_XBGR32;
    case CameraPixelFormat::Mjpeg: return V4L2_PIX_FMT_MJPEG;
  }
  return 0;
}

// Frame rates for one format and size, never an empty list: 30 fps stands in when the driver names
// none.
std::vector<double> rates_of(int fd, std::uint32_t fourcc, std::uint32_t w, std::uint32_t h) {
  std::vector<double> out;
  v4l2_frmivalenum iv{};
  iv.pixel_format = fourcc;
  iv.width = w;
  iv.height = h;
  // The driver ends the enumeration by failing the call for the first index it does not have.
  for (iv.index = 0; xioctl(fd, VIDIOC_ENUM_FRAMEINTERVALS, &iv) == 0; ++iv.index) {
    if (iv.type == V4L2_FRMIVAL_TYPE_DISCRETE) {
      // V4L2 gives the time per frame, so the rate is its inverse: 1001/30000 s becomes 29.97 fps.
      if (iv.discrete.numerator != 0) out.push_back(double(iv.discrete.denominator) / iv.discrete.numerator);
    } else {
      // A range is described by one entry; its shortest interval, the fastest rate, is the one
      // offered.
      if (iv.stepwise.min.numerator != 0) out.push_back(double(iv.stepwise.min.denominator) / iv.stepwise.min.numerator);
      break;
    }
  }
  if (out.empty()) out.push_back(30.0);
  return out;
}

// Lists each usable combination of format, size and rate, sorted by format.
std::vector<CameraMode> modes_of(int fd) {
  std::vector<CameraMode> modes;
  v4l2_fmtdesc desc{};
  desc.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  for (desc.index = 0; xioctl(fd, VIDIOC_ENUM_FMT, &desc) == 0; ++desc.index) {
    const auto format = format_of(desc.pixelformat);
    if (!format) continue;
    v4l2_frmsizeenum size{};
    size.pixel_format = desc.pixelformat;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> sizes;
    for (size.index = 0; xioctl(fd, VIDIOC_ENUM_FRAMESIZES, &size) == 0; ++size.index) {
      if (size.type == V4L2_FRMSIZE_TYPE_DISCRETE) {
        sizes.emplace_back(size.discrete.width, size.discrete.height);
      } else {
        // Of a range of sizes only the two ends are offered, not the steps between them.
        sizes.emplace_back(size.stepwise.max_width, size.stepwise.max_height);
        sizes.emplace_back(size.stepwise.min_width, size.stepwise.min_height);
        break;
      }
    }
    for (const auto& [w, h] : sizes) {
      for (const double fps : rates_of(fd, desc.pixelformat, w, h)) {
        const CameraMode m{*format, w, h, fps};
        // Rates less than 0.5 apart count as one, so 30 after 29.97 is dropped and the first one
        // listed stays.
        const bool dup = std::any_of(modes.begin(), modes.end(), [&](const CameraMode& o) {
          return o.format == m.format && o.width == m.width && o.height == m.height && std::abs(o.fps - m.fps) < 0.5;
        });
        if (!dup) modes.push_back(m);
      }
    }
  }
  // Stable, so the driver's order holds within a format. choose_camera_mode keeps the earlier of
  // two equal modes, which makes the enum order of the formats decide such ties.
  std::stable_sort(modes.begin(), modes.end(), [](const CameraMode& a, const CameraMode& b) { return a.format < b.format; });
  return modes;
}

// One opened camera node. It owns the descriptor and the mapped buffers: start() maps and queues
// them, read_into() lends them out one at a time, and stop() gives them back.
class V4l2Device final : public CameraDevice {
 public:
  explicit V4l2Device(int fd) : fd_(fd) {}
  // stop() comes first because it still needs the descriptor.
  ~V4l2Device() override {
    stop();
    ::close(fd_);
  }

  // Returns the mode the driver settled on, which may differ from `mode`. After a failure part of
  // the buffers may be mapped; stop() or the destructor releases them.
  base::Result<CameraMode, std::string> start(const CameraMode& mode) override {
    v4l2_format fmt{};
    fmt.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    fmt.fmt.pix.width = mode.width;
    fmt.fmt.pix.height = mode.height;
    fmt.fmt.pix.pixelformat = fourcc_of(mode.format);
    fmt.fmt.pix.field = V4L2_FIELD_ANY;
    // The driver writes its own choice back into `fmt`, so what follows reads `fmt` and not
    // `mode`.
    if (xioctl(fd_, VIDIOC_S_FMT, &fmt) < 0) return base::Err{"VIDIOC_S_FMT: " + os_error()};
    const auto got = format_of(fmt.fmt.pix.pixelformat);
    if (!got) return base::Err{std::string("the camera chose an unsupported pixel format")};
    CameraMode out{*got, fmt.fmt.pix.width, fmt.fmt.pix.height, mode.fps};
    // The conversions read packed rows; a driver that pads them is refused
    // rather than shown skewed.
    const std::uint32_t packed = out.format == CameraPixelFormat::Yuyv     ? out.width * 2
                                 : out.format == CameraPixelFormat::Xrgb32 ? out.width * 4
                                 : out.format == CameraPixelFormat::Nv12   ? out.width
                                                                           : 0;
    // YUYV at 640 columns must have 1280 bytes per row, so 1344 is refused. MJPEG has no fixed
    // rows and skips the check, as does a driver that states no row length.
    if (packed != 0 && fmt.fmt.pix.bytesperline != 0 && fmt.fmt.pix.bytesperline != packed) {
      return base::Err{std::string("the camera pads its rows, which is not supported")};
    }
    v4l2_streamparm parm{};
    parm.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    parm.parm.capture.timeperframe.numerator = 1000;
    // Over a numerator of 1000 the rate keeps three decimals: 7.5 fps becomes 1000/7500. Rates
    // below 1 are raised to 1.
    parm.parm.capture.timeperframe.denominator = std::uint32_t(std::max(1.0, mode.fps) * 1000.0);
    // Setting the rate is optional: when the driver declines, the requested rate stays in `out`.
    if (xioctl(fd_, VIDIOC_S_PARM, &parm) == 0 && parm.parm.capture.timeperframe.numerator != 0) {
      out.fps = double(parm.parm.capture.timeperframe.denominator) / parm.parm.capture.timeperframe.numerator;
    }
    v4l2_requestbuffers req{};
    // Only a request: the driver may change the count, so the loop below goes by what came back.
    req.count = 4;
    req.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    req.memory = V4L2_MEMORY_MMAP;
    if (xioctl(fd_, VIDIOC_REQBUFS, &req) < 0 || req.count == 0) return base::Err{"VIDIOC_REQBUFS: " + os_error()};
    for (std::uint32_t i = 0; i < req.count; ++i) {
      v4l2_buffer buf{};
      buf.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
      buf.memory = V4L2_MEMORY_MMAP;
      buf.index = i;
      if (xioctl(fd_, VIDIOC_QUERYBUF, &buf) < 0) return base::Err{"VIDIOC_QUERYBUF: " + os_error()};
      void* p = ::mmap(nullptr, buf.length, PROT_READ | PROT_WRITE, MAP_SHARED, fd_, buf.m.offset);
      if (p == MAP_FAILED) return base::Err{"mmap: " + os_error()};
      // Recorded before queueing, so that stop() unmaps it even if the next call fails. The
      // position in buffers_ equals the driver's index, which read_into relies on.
      buffers_.push_back({p, buf.length});
      // The buffers are queued before streaming starts, so that the driver has somewhere to put
      // the first pictures.
      if (xioctl(fd_, VIDIOC_QBUF, &buf) < 0) return base::Err{"VIDIOC_QBUF: " + os_error()};
    }
    int type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    if (xioctl(fd_, VIDIOC_STREAMON, &type) < 0) return base::Err{"VIDIOC_STREAMON: " + os_error()};
    streaming_ = true;
    return out;
  }

  base::Result<std::optional<CameraSample>, std::string> read(std::chrono::milliseconds timeout) override {
    // Ends up in the read_into below, which does not call read() itself.
    return read_copied(timeout);
  }

  // The mapped buffer goes to `consume` before it is queued again.
  base::Result<bool, std::string> read_into(std::chrono::milliseconds timeout,
                                            const CameraSampleConsumer& consume) override {
    pollfd p{fd_, POLLIN, 0};
    const int r = ::poll(&p, 1, int(timeout.count()));
    if (r < 0 && errno != EINTR) return base::Err{"poll: " + os_error()};
    // A timeout, or a signal during the wait: no sample this time, and the caller may simply try
    // again.
    if (r <= 0) return false;
    if ((p.revents & (POLLERR | POLLHUP)) != 0) return base::Err{std::string("the camera went away")};
    v4l2_buffer buf{};
    buf.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    buf.memory = V4L2_MEMORY_MMAP;
    if (xioctl(fd_, VIDIOC_DQBUF, &buf) < 0) {
      // The node is opened non-blocking, so a wakeup without a finished buffer shows up as EAGAIN.
      if (errno == EAGAIN) return false;
      return base::Err{"VIDIOC_DQBUF: " + os_error()};
    }
    // The driver sets this flag when the picture's data may be damaged. Such a buffer is not shown
    // but still goes back into the queue.
    const bool valid = buf.index < buffers_.size() && (buf.flags & V4L2_BUF_FLAG_ERROR) == 0;
    if (valid) {
      const auto& b = buffers_[buf.index];
      // Limited to the mapping, so the view cannot reach past it whatever the driver states.
      const std::size_t used = std::min<std::size_t>(buf.bytesused, b.length);
      consume(CameraSampleView{{static_cast<const std::uint8_t*>(b.data), used},
                               std::int64_t(buf.timestamp.tv_sec) * 1'000'000 + buf.timestamp.tv_usec});
    }
    // Hands the buffer back, after which the driver may overwrite it, so `consume` must not keep
    // the view. Without this the few buffers would run out and the camera would stall.
    if (xioctl(fd_, VIDIOC_QBUF, &buf) < 0) return base::Err{"VIDIOC_QBUF: " + os_error()};
    // A damaged picture reads as no sample, just like a timeout.
    return valid;
  }

  // May be called repeatedly and after a failed start(): each step acts only on what is there.
  // Streaming ends before the buffers are unmapped, and they are unmapped before the driver is
  // asked to free them.
  void stop() override {
    if (streaming_) {
      int type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
      (void)xioctl(fd_, VIDIOC_STREAMOFF, &type);
      streaming_ = false;
    }
    for (const auto& b : buffers_) ::munmap(b.data, b.length);
    if (!buffers_.empty()) {
      // The count stays 0, which asks the driver to free its buffers, so that a later start() can
      // request new ones.
      v4l2_requestbuffers req{};
      req.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
      req.memory = V4L2_MEMORY_MMAP;
      (void)xioctl(fd_, VIDIOC_REQBUFS, &req);
    }
    buffers_.clear();
  }

 private:
  struct Mapped {
    void* data;
    std::size_t length;
  };
  int fd_;
  std::vector<Mapped> buffers_;
  bool streaming_ = false;
};

// The video device nodes, /dev/video2 before /dev/video10.
std::vector<std::string> video_nodes(const fs::path& dev) {
  std::vector<std::string> nodes;
  // With the error code a directory that cannot be opened gives an empty list instead of an
  // exception.
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dev, ec)) {
    const auto name = e.path().filename().string();
    if (name.rfind("video", 0) == 0) nodes.push_back(e.path().string());
  }
  // The paths share their beginning, so a shorter one has the smaller number; comparing text alone
  // would put video10 before video2.
  std::sort(nodes.begin(), nodes.end(), [](const std::string& a, const std::string& b) {
    return a.size() != b.size() ? a.size() < b.size() : a < b;
  });
  return nodes;
}

// Finds and opens cameras below one device directory and counts the changes its watches see.
class V4l2System final : public CameraSystem {
 public:
  explicit V4l2System(fs::path dev) : dev_(std::move(dev)) {}

  // A caller compares this with the value it saw before to learn whether to list again.
  std::uint64_t changes() override { return changes_->load(std::memory_order_acquire); }

  std::unique_ptr<input::DeviceWatch> watch(input::DeviceChangeCallback on_change) override {
    // The callback holds the counter itself and not `this`, so a watch may outlive the system.
    auto watch = watch_device_nodes(dev_, "video", [changes = changes_, on_change = std::move(on_change)] {
      // Counted before the callback runs, so that a callback asking for changes() already sees the
      // new value.
      changes->fetch_add(1, std::memory_order_release);
      if (on_change) on_change();
    });
    if (!watch) {
      log().warn("cameras plugged in or out will not be noticed: {}", watch.error());
      // Without a watch cameras can still be listed and opened; only the notice of changes is
      // lost.
      return nullptr;
    }
    return std::move(watch).value();
  }

  // Opens each node briefly to ask what it is. Nodes that cannot be opened or do not stream video
  // are left out without an error, so the result may be empty.
  base::Result<std::vector<CameraInfo>, std::string> list() override {
    const std::vector<std::string> nodes = video_nodes(dev_);
    std::vector<CameraInfo> out;
    for (const auto& node : nodes) {
      const int fd = ::open(node.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
      if (fd < 0) continue;
      v4l2_capability cap{};
      const bool ok = xioctl(fd, VIDIOC_QUERYCAP, &cap) == 0;
      // One device can have several nodes. device_caps describes just this one, while capabilities
      // covers the whole device, so the narrower set is used when the driver fills it in.
      const std::uint32_t caps = (cap.capabilities & V4L2_CAP_DEVICE_CAPS) != 0 ? cap.device_caps : cap.capabilities;
      if (ok && (caps & V4L2_CAP_VIDEO_CAPTURE) != 0 && (caps & V4L2_CAP_STREAMING) != 0) {
        CameraInfo info;
        info.name = reinterpret_cast<const char*>(cap.card);
        // Numbered by accepted cameras: the first nameless one at the head of the list is "Camera
        // 1".
        if (info.name.empty()) info.name = "Camera " + std::to_string(out.size() + 1);
        info.id = stable_id(dev_, node);
        info.formats = modes_of(fd);
        // The first camera accepted is the default.
        info.is_default = out.empty();
        log().info("Camera {}: name={}, formats={}, id_len={}", out.size(), info.name, info.formats.size(), info.id.size());
        out.push_back(std::move(info));
      }
      ::close(fd);
    }
    return out;
  }

  base::Result<std::unique_ptr<CameraDevice>, std::string> open(const CameraInfo& camera) override {
    // The id is a path, as made by stable_id, so it can be opened directly.
    const int fd = ::open(camera.id.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return base::Err{camera.id + ": " + os_error()};
    // The device takes over the descriptor and closes it.
    return std::unique_ptr<CameraDevice>(std::make_unique<V4l2Device>(fd));
  }

 private:
  fs::path dev_;
  // Bumped by the watches' threads, read by anyone.
  std::shared_ptr<std::atomic<std::uint64_t>> changes_ = std::make_shared<std::atomic<std::uint64_t>>(0);

  // The /dev/v4l/by-id link of a node when it has one: it names the device,
  // not the order it was plugged in.
  static std::string stable_id(const fs::path& dev, const std::string& node) {
    std::error_code ec;
    // Links are compared by the file they lead to, so both sides are resolved in full.
    const auto target = fs::canonical(node, ec);
    // If the by-id directory does not exist the loop has no rounds and the plain node path is
    // returned.
    for (const auto& e : fs::directory_iterator(dev / "v4l" / "by-id", ec)) {
      std::error_code ec2;
      // A link that cannot be resolved gives an empty path, which must not match a target that is
      // empty for the same reason.
      if (fs::canonical(e.path(), ec2) == target && !ec2) return e.path().string();
    }
    return node;
  }
};

}  // namespace

std::shared_ptr<CameraSystem> v4l2_camera_system(const std::filesystem::path& dev) {
  return std::make_shared<V4l2System>(dev);
}

}  // namespace vorla_framework::media::runtime::capture::camera

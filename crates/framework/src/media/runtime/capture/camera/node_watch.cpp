/*
 * Watches a directory with inotify and calls back when entries whose names start with a prefix
 * appear, vanish or change attributes. watch_device_nodes sets up the descriptors and hands them
 * to a NodeWatch, whose thread sleeps in poll on the inotify descriptor and on an eventfd used to
 * stop it. The callback runs on that thread, and destroying the watch stops and joins it.
 */
#include "vorla_framework/media/runtime/capture/camera/node_watch.hpp"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "base/log.hpp"
#include "base/thread.hpp"

namespace vorla_framework::media::runtime::capture::camera {
namespace {

QUON_LOG_TARGET("vorla_framework::media::runtime::capture::camera")

constexpr std::uint32_t NODE_EVENTS = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_ATTRIB;
// The kernel reports IN_UNMOUNT and IN_IGNORED unasked, so they are checked for here but not
// requested.
constexpr std::uint32_t DIRECTORY_GONE = IN_DELETE_SELF | IN_MOVE_SELF | IN_UNMOUNT | IN_IGNORED;

// Reads errno, so it has to run before any other call that may change it.
std::string os_error(std::string_view what) { return std::string(what) + ": " + std::strerror(errno); }

class NodeWatch final : public input::DeviceWatch {
 public:
  NodeWatch(int inotify, int stop) : inotify_(inotify), stop_(stop) {}
  ~NodeWatch() override {
    // Any nonzero value makes the eventfd readable and wakes the poll. The descriptors are closed
    // only after the join, as the thread uses them until then. The callback must therefore not
    // destroy its own watch.
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto n = ::write(stop_, &one, sizeof one);
    thread_.join();
    ::close(inotify_);
    ::close(stop_);
  }
  NodeWatch(const NodeWatch&) = delete;
  NodeWatch& operator=(const NodeWatch&) = delete;

  base::Result<void, std::string> start(std::string prefix, input::DeviceChangeCallback on_change) {
    auto spawned = base::NamedThread::spawn(
        "device-nodes",
        [this, prefix = std::move(prefix), on_change = std::move(on_change)] { run(prefix, on_change); });
    if (!spawned) return base::Err{std::move(spawned).error()};
    thread_ = std::move(spawned).value();
    return base::ok;
  }

 private:
  // Waits for events until stopped; the descriptors outlive the thread.
  void run(const std::string& prefix, const input::DeviceChangeCallback& on_change) const {
    // Room for 16 events with the longest names: 16 x (16 + 255 + 1) = 4352 bytes.
    alignas(inotify_event) char buffer[16 * (sizeof(inotify_event) + NAME_MAX + 1)];
    for (;;) {
      pollfd fds[2] = {{inotify_, POLLIN, 0}, {stop_, POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        log().warn("device node watch ended: {}", os_error("poll"));
        return;
      }
      // Checked first, so a stop wins over events that are still waiting.
      if (fds[1].revents != 0) return;
      const ssize_t got = ::read(inotify_, buffer, sizeof buffer);
      if (got < 0) {
        if (errno == EINTR || errno == EAGAIN) continue;
        log().warn("device node watch ended: {}", os_error("read"));
        return;
      }
      // Gathered over the whole batch, so that a burst of events gives one callback.
      bool changed = false;
      bool gone = false;
      for (ssize_t at = 0; at < got;) {
        inotify_event event;
        std::memcpy(&event, buffer + at, sizeof event);
        // Events about the directory itself carry no name.
        const std::string_view name(event.len > 0 ? buffer + at + sizeof(inotify_event) : "");
        // The queue overflowed and events were lost, so a change is assumed.
        if ((event.mask & IN_Q_OVERFLOW) != 0) changed = true;
        if ((event.mask & NODE_EVENTS) != 0 && name.rfind(prefix, 0) == 0) changed = true;
        if ((event.mask & DIRECTORY_GONE) != 0) gone = true;
        // `len` includes the padding: "video0" takes 16 bytes, which makes a record of 32.
        at += static_cast<ssize_t>(sizeof(inotify_event) + event.len);
      }
      if (changed) on_change();
      // A watch on a directory that went gives no further events, so the thread ends; the change
      // was reported first.
      if (gone) {
        log().info("device node watch ended: the directory went");
        return;
      }
    }
  }

  int inotify_;
  int stop_;
  base::NamedThread thread_;
};

}  // namespace

base::Result<std::unique_ptr<input::DeviceWatch>, std::string> watch_device_nodes(const std::filesystem::path& dir,
                                                                                  std::string prefix,
                                                                                  input::DeviceChangeCallback on_change) {
  const int inotify = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (inotify < 0) return base::Err{os_error("inotify")};
  if (::inotify_add_watch(inotify, dir.c_str(), NODE_EVENTS | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR) < 0) {
    // The message is built before close, which may overwrite errno.
    std::string e = os_error("inotify " + dir.string());
    ::close(inotify);
    return base::Err{std::move(e)};
  }
  const int stop = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (stop < 0) {
    std::string e = os_error("eventfd");
    ::close(inotify);
    return base::Err{std::move(e)};
  }
  // From here on the watch owns both descriptors and closes them.
  auto watch = std::make_unique<NodeWatch>(inotify, stop);
  if (auto r = watch->start(std::move(prefix), std::move(on_change)); !r) return base::Err{std::move(r).error()};
  return std::unique_ptr<input::DeviceWatch>(std::move(watch));
}

}  // namespace vorla_framework::media::runtime::capture::camera

#pragma once
// A watch on a device directory (/dev in the application, a folder of its
// own in tests): entries whose names start with a prefix ("video") being
// created, removed, renamed or given new permissions (udev sets a camera's
// group and access list just after the kernel makes its node, and only
// then can it be opened).
//
// `on_change` is called once per batch of such events the kernel hands
// over, on the watch's thread ("device-nodes"); a lost batch (the kernel's
// queue overflowed) counts as a change. The watch ends when it is dropped
// (its thread is joined) or when the directory itself goes.
//
// The watch is in place when `watch_device_nodes` returns: a node made
// after the call is seen. Errors: the system's reason ("inotify: ...").

#include <filesystem>
#include <memory>
#include <string>

#include "base/result.hpp"
#include "vorla_framework/media/runtime/input/device_watch.hpp"

namespace vorla_framework::media::runtime::capture::camera {

base::Result<std::unique_ptr<input::DeviceWatch>, std::string> watch_device_nodes(const std::filesystem::path& dir,
                                                                                  std::string prefix,
                                                                                  input::DeviceChangeCallback on_change);

}  // namespace vorla_framework::media::runtime::capture::camera

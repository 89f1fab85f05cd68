#pragma once
// Watching a set of devices: a source that can tell when its devices come
// and go hands out a `DeviceWatch` that calls `on_change` after each change
// it noticed. The source's revision already shows the change when the call
// is made, so a reader woken by it sees the new revision.
//
// Dropping the watch stops it: once the destructor returns, `on_change` is
// not called again (a watch thread is joined there).
//
// Thread: `on_change` runs on the watcher's own thread (a device-node
// watcher, the sound server's event thread); the watch is created and
// dropped by its owner.

#include <functional>
#include <memory>

namespace vorla_framework::media::runtime::input {

using DeviceChangeCallback = std::function<void()>;

class DeviceWatch {
 public:
  virtual ~DeviceWatch() = default;
};

}  // namespace vorla_framework::media::runtime::input

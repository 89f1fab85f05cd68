#pragma once
// What this device is called when it signs in or signs up: the host name and
// the platform's name.
//
// Both operations are synchronous, cheap and callable from any thread; each
// call asks the system again (nothing is cached). No error reaches the
// caller: a host name that cannot be read gives the platform name.

#include <optional>
#include <string>
#include <string_view>

namespace vorla_framework::device::info {

// The platform name of this build.
inline constexpr std::string_view PLATFORM_NAME = "Linux";

class DeviceInfoService {
 public:
  virtual ~DeviceInfoService() = default;
  virtual std::string device_name() const = 0;
  virtual std::string platform_name() const = 0;
};

// Reads the host name with gethostname().
class SystemDeviceInfo final : public DeviceInfoService {
 public:
  std::string device_name() const override;
  std::string platform_name() const override { return std::string(PLATFORM_NAME); }
};

// The device name from a raw host name as the system reported it (absent on
// failure): the part before the first '.', as UTF-8 with invalid bytes
// replaced by U+FFFD; the platform name when nothing is left.
std::string device_name_from_host(std::optional<std::string_view> host);

}  // namespace vorla_framework::device::info

#pragma once
// DeviceInfoService: the computer's name and the operating system's name, as
// the sign-in and sign-up records carry them (64-byte fixed strings).
//
// Built-in: the host name from gethostname(2), "Linux" when it is empty or
// the call fails; the platform name "Linux".
//
// Thread: any; the built-in implementation holds no state.

#include <memory>
#include <string>

namespace quon_engine::resources::device {

class DeviceInfo {
 public:
  virtual ~DeviceInfo() = default;
  virtual std::string device_name() const = 0;
  virtual std::string platform_name() const = 0;
};

class SystemDeviceInfo final : public DeviceInfo {
 public:
  std::string device_name() const override;
  std::string platform_name() const override;
};

class DeviceInfoService {
 public:
  DeviceInfoService() : info_(std::make_unique<SystemDeviceInfo>()) {}
  explicit DeviceInfoService(std::unique_ptr<DeviceInfo> info);

  std::string device_name() const { return info_->device_name(); }
  std::string platform_name() const { return info_->platform_name(); }

 private:
  std::unique_ptr<DeviceInfo> info_;
};

}  // namespace quon_engine::resources::device

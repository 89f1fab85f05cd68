#include "vorla_framework/device/info.hpp"

#include <unistd.h>

#include <array>
#include <climits>

#include "base/utf8.hpp"

namespace vorla_framework::device::info {

std::string device_name_from_host(std::optional<std::string_view> host) {
  if (!host) return std::string(PLATFORM_NAME);
  std::string_view name = *host;
  if (const size_t dot = name.find('.'); dot != std::string_view::npos) name = name.substr(0, dot);
  if (name.empty()) return std::string(PLATFORM_NAME);
  return base::utf8::to_valid_lossy(name);
}

std::string SystemDeviceInfo::device_name() const {
  // HOST_NAME_MAX is 64 on Linux; the extra byte keeps a terminator even when
  // the name was cut.
  std::array<char, HOST_NAME_MAX + 2> buf{};
  if (::gethostname(buf.data(), buf.size() - 1) != 0) return device_name_from_host(std::nullopt);
  return device_name_from_host(std::string_view(buf.data()));
}

}  // namespace vorla_framework::device::info

/*
 * Checks how a host name becomes the device name: cut at the first dot, invalid UTF-8 replaced,
 * "Linux" when nothing remains, with the system service held to the same function.
 */
#include "vorla_framework/device/info.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

namespace vorla_framework::device::info {
namespace {

TEST(DeviceName, FromHostName) {
  struct Case {
    std::optional<std::string_view> host;
    std::string_view expected;
  };
  const Case cases[] = {
      {"Office-PC", "Office-PC"},
      {"office-pc.corp.example.com", "office-pc"},
      {"Büro-Rechner", "Büro-Rechner"},
      {std::string_view("bad\xff", 4), "bad\xEF\xBF\xBD"},
      {"", "Linux"},
      {".example.com", "Linux"},
      {std::nullopt, "Linux"},
  };
  for (const Case& c : cases) EXPECT_EQ(device_name_from_host(c.host), c.expected) << c.host.value_or("<failed>");
}

TEST(DeviceName, SystemServiceMatchesHostName) {
  SystemDeviceInfo info;
  char buf[256] = {};
  // Passing one byte less than the zeroed buffer keeps a terminating null even for a truncated
  // name.
  ASSERT_EQ(::gethostname(buf, sizeof buf - 1), 0);
  EXPECT_EQ(info.device_name(), device_name_from_host(std::string_view(buf)));
  EXPECT_EQ(info.platform_name(), "Linux");
}

}  // namespace
}  // namespace vorla_framework::device::info

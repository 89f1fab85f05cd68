#pragma once
// One display or window as the screen source listing returns it.

#include <cstdint>
#include <string>

namespace vorla_framework::media::runtime::output::sources {

enum class ScreenSourceKind : std::uint8_t { Display = 0, Window = 1 };

struct ScreenSourceInfo {
  std::string label;       // the name shown to the user
  std::uint64_t id = 0;    // display: the monitor handle; window: the window handle
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  ScreenSourceKind kind = ScreenSourceKind::Display;
  friend bool operator==(const ScreenSourceInfo&, const ScreenSourceInfo&) = default;
};

}  // namespace vorla_framework::media::runtime::output::sources

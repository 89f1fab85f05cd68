#include <fmt/core.h>

#include "windowing/backend.hpp"

namespace windowing {

Result<void> check_icon(std::span<const uint8_t> rgba, uint32_t width, uint32_t height) {
  if (rgba.size() % 4 != 0) {
    return base::Err{Error{fmt::format("icon bytes ({}) are not whole RGBA pixels", rgba.size())}};
  }
  if (width == 0 || height == 0 || static_cast<uint64_t>(width) * height != rgba.size() / 4) {
    return base::Err{Error{fmt::format("icon of {}x{} does not hold {} pixels", width, height, rgba.size() / 4)}};
  }
  return {};
}

}  // namespace windowing

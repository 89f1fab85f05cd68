#pragma once
// Shared immutable byte buffers, as assets and downloads hand them out.

#include <cstdint>
#include <memory>
#include <vector>

namespace vorla_framework::asset {

using SharedBytes = std::shared_ptr<const std::vector<uint8_t>>;

inline SharedBytes make_shared_bytes(std::vector<uint8_t> v) {
  return std::make_shared<const std::vector<uint8_t>>(std::move(v));
}

}  // namespace vorla_framework::asset

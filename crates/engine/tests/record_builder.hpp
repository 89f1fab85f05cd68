/*
 * Builds the byte images that tests wrap as events. Fields are offset and value pairs laid over a
 * zeroed buffer, the 64-bit ones first and single bytes after, so a later write wins where two
 * overlap.
 */
#pragma once
// Test records: a version-1 image of `size` bytes with its tag and the given
// little-endian fields.

#include <cstdint>
#include <cstring>
#include <string_view>
#include <utility>
#include <vector>

#include "fenk_protocol/entity/primitives/view.hpp"

namespace quon_engine::testing {

struct U8At {
  std::size_t offset;
  std::uint8_t value;
};

inline std::vector<std::uint8_t> record_bytes(std::uint32_t tag, std::size_t size,
                                              std::vector<std::pair<std::size_t, std::uint64_t>> u64s = {},
                                              std::vector<U8At> u8s = {}) {
  std::vector<std::uint8_t> b(size, 0);
  if (size >= 2) b[0] = 1;
  // A record too short for its tag gets only the part that fits, which allows truncated images.
  // Fields are stricter: `at` throws when one runs past the end.
  for (std::size_t i = 0; i < 4 && 2 + i < size; ++i) b[2 + i] = static_cast<std::uint8_t>(tag >> (8 * i));
  for (auto [off, v] : u64s) {
    for (std::size_t i = 0; i < 8; ++i) b.at(off + i) = static_cast<std::uint8_t>(v >> (8 * i));
  }
  for (auto [off, v] : u8s) b.at(off) = v;
  return b;
}

inline fenk_protocol::entity::primitives::RecordView record(std::uint32_t tag, std::size_t size,
                                                            std::vector<std::pair<std::size_t, std::uint64_t>> u64s = {},
                                                            std::vector<U8At> u8s = {}) {
  using fenk_protocol::entity::primitives::SharedBytes;
  // The view gets its own copy, as the built vector is a temporary.
  return fenk_protocol::entity::primitives::RecordView(
      SharedBytes::copy_of(record_bytes(tag, size, std::move(u64s), std::move(u8s))));
}

}  // namespace quon_engine::testing

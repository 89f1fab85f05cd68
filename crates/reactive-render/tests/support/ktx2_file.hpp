/*
 * Serialises a small KTX2 container so loader tests need no files on disk. Tests fill in the
 * header fields and `levels`, largest level first, then call `bytes()`, which writes the header,
 * the level index and the level data in that order. `index_override` changes just what the index
 * claims, so a test can make the index disagree with the data that follows.
 */
#pragma once
// A KTX2 file built in memory for loader tests.

#include <cstdint>
#include <utility>
#include <vector>

namespace reactive_render::testing {

inline constexpr uint32_t VK_RGBA8_SRGB = 43, VK_RGBA16_FLOAT = 97, VK_BC1_RGBA = 133, VK_ETC2_RGB8 = 147,
                          VK_ASTC_4X4 = 157;

// A KTX2 file; its levels' data is stored smallest level first, as writers do.
struct Ktx2 {
  uint32_t vk = VK_RGBA8_SRGB, width = 1, height = 1, depth = 0, layers = 0, faces = 1, supercompression = 0;
  std::vector<std::vector<uint8_t>> levels;
  // Per level: replaces the stored offset or length when set.
  std::vector<std::pair<uint64_t, uint64_t>> index_override;

  std::vector<uint8_t> bytes() const {
    std::vector<uint8_t> out = {0xAB, 'K', 'T', 'X', ' ', '2', '0', 0xBB, '\r', '\n', 0x1A, '\n'};
    auto u32 = [&](uint32_t v) {
      for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
    };
    auto u64 = [&](uint64_t v) {
      u32(static_cast<uint32_t>(v));
      u32(static_cast<uint32_t>(v >> 32));
    };
    for (uint32_t v : {vk, 1u, width, height, depth, layers, faces, static_cast<uint32_t>(levels.size()),
                       supercompression}) {
      u32(v);
    }
    for (int i = 0; i < 4; ++i) u32(0);
    u64(0);
    u64(0);
    // Everything written so far takes 80 bytes, and each index entry adds 24. Two levels of 64 and
    // 16 bytes put the data at 128: level 1 goes to 128, level 0 to 144.
    const size_t start = out.size() + 24 * levels.size();
    std::vector<uint64_t> offsets(levels.size());
    size_t at = start;
    for (size_t i = levels.size(); i-- > 0;) {
      offsets[i] = at;
      at += levels[i].size();
    }
    for (size_t i = 0; i < levels.size(); ++i) {
      uint64_t offset = offsets[i], length = levels[i].size();
      if (i < index_override.size()) {
        // Zero means "keep the computed value", so an override cannot store an offset or length of
        // 0.
        if (index_override[i].first != 0) offset = index_override[i].first;
        if (index_override[i].second != 0) length = index_override[i].second;
      }
      u64(offset);
      u64(length);
      u64(length);
    }
    for (size_t i = levels.size(); i-- > 0;) out.insert(out.end(), levels[i].begin(), levels[i].end());
    return out;
  }
};

}  // namespace reactive_render::testing

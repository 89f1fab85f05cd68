#pragma once
// GifReceived: one GIF result as the dispatch reads it from the result record
// (texts that are not UTF-8 are empty).

#include <cstdint>
#include <string>

#include "ecs/event.hpp"

namespace quon_engine::features::gif {

struct GifReceived : ecs::Event {
  // In the record's order of use: the texts of capacity 64 (at 6), 128 (at
  // 1122), 512 (at 78) and 512 (at 598), then the u32 at 1118.
  std::string text_64;
  std::string text_128;
  std::string text_512_first;
  std::string text_512_second;
  std::uint32_t value = 0;
};

}  // namespace quon_engine::features::gif

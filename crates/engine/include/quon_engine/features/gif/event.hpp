#pragma once
// GifReceived: one GIF result as the dispatch reads it from the result record
// (texts that are not UTF-8 are empty).

#include <cstdint>
#include <string>

#include "ecs/event.hpp"

namespace quon_engine::features::gif {

struct GifReceived : ecs::Event {
  std::string id;           // at 6, at most 64 bytes
  std::string title;        // at 1122, at most 128 bytes
  std::string preview_url;  // at 78, at most 512 bytes
  std::string media_url;    // at 598, at most 512 bytes
  std::uint32_t rank = 0;   // at 1118
};

}  // namespace quon_engine::features::gif

namespace quon_engine::features::gif {

struct GifSearchIntent : ecs::Event {
  std::string query;
};
struct GifTrendingIntent : ecs::Event {};
struct GifPreviewIntent : ecs::Event {
  std::string id;
  std::string url;
};
struct MessageMediaIntent : ecs::Event {
  std::string key;
  std::string url;
};

}  // namespace quon_engine::features::gif

#pragma once
// Custom cursor pixels from the engine's images, and a bounded cache of the
// cursors made from them.
//
// `cursor_image_rgba` gives an image's pixels as RGBA8 (rows top to
// bottom), `cursor_image_rgba_region` a rectangle of them with optional
// mirroring. Both answer nothing for a format other than the five RGBA8
// formats and RGBA32 float, or an image without CPU-side data; the region
// also answers nothing when the rectangle reaches past the image's pixel
// data (it never reads outside the image).

#include <cstdint>
#include <optional>
#include <vector>

#include "ecs/std_plugins/image.hpp"
#include "ecs/std_plugins/math.hpp"
#include "windowing/types.hpp"

namespace windowing {

// `min` and `max` corners in image pixels.
struct CursorRect {
  float min_x = 0, min_y = 0, max_x = 0, max_y = 0;
};

std::optional<std::vector<uint8_t>> cursor_image_rgba(const ecs::std_plugins::Image& image);
std::optional<std::vector<uint8_t>> cursor_image_rgba_region(const ecs::std_plugins::Image& image, bool flip_x,
                                                             bool flip_y, CursorRect rect);

// Custom cursors by key, least recently used first out once `capacity`
// entries are held. Keys need `==`. Main thread only, like the cursors.
template <class Key>
class CustomCursorCache {
 public:
  static constexpr size_t DEFAULT_CAPACITY = 64;
  explicit CustomCursorCache(size_t capacity = DEFAULT_CAPACITY) : capacity_(capacity == 0 ? 1 : capacity) {}

  // The cursor under `key`, marked as just used.
  std::optional<CustomCursor> find(const Key& key) {
    for (size_t i = 0; i < entries_.size(); ++i) {
      if (entries_[i].key == key) {
        touch(i);
        return entries_.back().cursor;
      }
    }
    return std::nullopt;
  }
  bool contains(const Key& key) const {
    for (const auto& e : entries_)
      if (e.key == key) return true;
    return false;
  }
  // Stores `cursor` under `key` (replacing an earlier one), dropping the
  // least recently used entry when full.
  void insert(Key key, CustomCursor cursor) {
    for (size_t i = 0; i < entries_.size(); ++i) {
      if (entries_[i].key == key) {
        entries_[i].cursor = std::move(cursor);
        touch(i);
        return;
      }
    }
    if (entries_.size() == capacity_) entries_.erase(entries_.begin());
    entries_.push_back({std::move(key), std::move(cursor)});
  }
  size_t size() const { return entries_.size(); }
  size_t capacity() const { return capacity_; }

 private:
  struct Entry {
    Key key;
    CustomCursor cursor;
  };
  // Moves entry i to the back (most recently used). At 64 entries a vector
  // beats a list plus map on every operation.
  void touch(size_t i) {
    Entry e = std::move(entries_[i]);
    entries_.erase(entries_.begin() + static_cast<std::ptrdiff_t>(i));
    entries_.push_back(std::move(e));
  }
  size_t capacity_;
  std::vector<Entry> entries_;
};

}  // namespace windowing

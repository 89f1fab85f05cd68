#pragma once
// Preview images of the share picker: one batch of BGRA thumbnails of the
// shareable screens and windows turned into images of the engine's image
// store, one preview per well-formed thumbnail, in batch order.
//
// A thumbnail of zero width or height, or whose byte count is not
// width × height × 4, is dropped without a word; the rest of the batch is
// converted. Each call adds new images and never reuses or removes one: an
// image lives as long as a strong handle to it (the preview, or a view
// showing it). Each thumbnail's pixels are copied exactly once, and the
// thumbnail's reference to the shared buffer is released as it is
// converted. Main thread (it writes the image store).

#include <cstdint>
#include <memory>
#include <vector>

#include "ecs/std_plugins/asset.hpp"
#include "ecs/std_plugins/image.hpp"

namespace quon_call_ui::picker {

struct Thumbnail {
  uint64_t source_key = 0;  // the picker's id of the screen or window
  uint8_t source_kind = 0;
  // BGRA, 4 bytes per pixel, rows top to bottom without padding.
  std::shared_ptr<const std::vector<uint8_t>> pixels;
  uint32_t width = 0, height = 0;
};

struct Preview {
  uint64_t source_key = 0;
  uint8_t source_kind = 0;
  ecs::std_plugins::Handle<ecs::std_plugins::Image> image;  // strong
};

std::vector<Preview> insert_preview_image(std::vector<Thumbnail> thumbnails,
                                          ecs::std_plugins::Assets<ecs::std_plugins::Image>& images);

}  // namespace quon_call_ui::picker

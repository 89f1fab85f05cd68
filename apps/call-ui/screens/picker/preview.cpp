// Thumbnails into preview images: each one's pixels copied once into a new
// image of the store, a malformed one dropped.

#include "screens/picker/preview.hpp"

#include <utility>

#include "vorla_framework/widgets/image/bgra.hpp"

namespace quon_call_ui::picker {

std::vector<Preview> insert_preview_image(std::vector<Thumbnail> thumbnails,
                                          ecs::std_plugins::Assets<ecs::std_plugins::Image>& images) {
  std::vector<Preview> previews;
  previews.reserve(thumbnails.size());
  for (Thumbnail& t : thumbnails) {
    std::vector<uint8_t> own;
    if (t.pixels) own = *t.pixels;
    t.pixels.reset();
    auto image = vorla_framework::widgets::image::image_from_bgra(t.width, t.height, std::move(own));
    if (!image) continue;  // malformed: dropped, the refusal is not reported
    previews.push_back(Preview{t.source_key, t.source_kind, images.add(std::move(*image))});
  }
  return previews;
}

}  // namespace quon_call_ui::picker

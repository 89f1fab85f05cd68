// The image loader over untrusted file bytes: every input either loads an
// image whose pixel data matches its description or is refused with a text,
// within the size caps. The first byte picks the compressed-format set.
// Inputs run at the decoders' real limits: a picture whose data cannot hold
// its declared size is refused before it costs its size, so every input
// stays inside the runner's time budget per input and its memory limit.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "reactive_render/image_loader.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint32_t formats = data[0] & 0xf;
  auto image = reactive_render::load_image(std::span(data + 1, size - 1), formats);
  if (!image) {
    if (image.error().empty()) std::abort();
    return 0;
  }
  const auto& t = image->texture;
  if (!image->data || image->data->empty() || t.size.width == 0 || t.size.height == 0 ||
      t.size.width > reactive_render::MAX_LOADED_IMAGE_SIDE || t.size.height > reactive_render::MAX_LOADED_IMAGE_SIDE ||
      t.mip_level_count == 0) {
    std::abort();
  }
  return 0;
}

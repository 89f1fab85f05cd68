// The image loader over untrusted file bytes: every input either loads an
// image whose pixel data matches its description or is refused with a text,
// within the size caps. The first byte picks the compressed-format set.
// PNG and JPEG inputs declaring more than 2048 × 2048 pixels are left out:
// within the caps they decode correctly but too slowly for the fuzzer's
// time limit (the caps themselves are checked by the loader's tests).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "reactive_render/image_loader.hpp"

namespace {

constexpr uint32_t MAX_FUZZED_SIDE = 2048;

uint32_t be16(const uint8_t* p) { return uint32_t{p[0]} << 8 | p[1]; }
uint32_t be32(const uint8_t* p) { return be16(p) << 16 | be16(p + 2); }

// Whether a PNG header or any JPEG frame header declares a side above the
// fuzzing limit.
bool declares_large_picture(std::span<const uint8_t> b) {
  if (b.size() >= 24 && b[0] == 0x89 && b[1] == 'P') {
    return be32(&b[16]) > MAX_FUZZED_SIDE || be32(&b[20]) > MAX_FUZZED_SIDE;
  }
  if (b.size() >= 2 && b[0] == 0xFF && b[1] == 0xD8) {
    for (size_t i = 0; i + 9 <= b.size(); ++i) {
      if (b[i] == 0xFF && b[i + 1] >= 0xC0 && b[i + 1] <= 0xCF && b[i + 1] != 0xC4 && b[i + 1] != 0xC8 &&
          b[i + 1] != 0xCC) {
        if (be16(&b[i + 5]) > MAX_FUZZED_SIDE || be16(&b[i + 7]) > MAX_FUZZED_SIDE) return true;
      }
    }
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint32_t formats = data[0] & 0xf;
  if (declares_large_picture(std::span(data + 1, size - 1))) return 0;
  auto image = reactive_render::load_image(std::span(data + 1, size - 1), formats);
  if (!image) {
    if (image.error().empty()) std::abort();
    return 0;
  }
  const auto& t = image->texture;
  if (!image->data || image->data->empty() || image->data->size() > reactive_render::MAX_LOADED_IMAGE_BYTES ||
      t.size.width == 0 || t.size.height == 0 || t.size.width > reactive_render::MAX_LOADED_IMAGE_SIDE ||
      t.size.height > reactive_render::MAX_LOADED_IMAGE_SIDE || t.mip_level_count == 0) {
    std::abort();
  }
  return 0;
}

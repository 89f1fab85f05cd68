// The KTX2 reader over untrusted file bytes: every input either loads an
// image within the caps whose levels each came from inside the file (so no
// more data than the file's size per level), or is refused with a "KTX2: "
// text. The first byte picks the compressed-format set.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "image_codec/ktx2.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint32_t formats = data[0] & 0xf;
  const std::span<const uint8_t> file(data + 1, size - 1);
  auto image = image_codec::load_ktx2(file, formats);
  if (!image) {
    if (image.error().rfind("KTX2: ", 0) != 0) std::abort();
    return 0;
  }
  const auto& t = image->texture;
  if (!image->data || image->data->empty() || image->data->size() > image_codec::MAX_KTX2_BYTES ||
      image->data->size() > uint64_t{t.mip_level_count} * file.size() || t.size.width == 0 || t.size.height == 0 ||
      t.size.width > image_codec::MAX_KTX2_SIDE || t.size.height > image_codec::MAX_KTX2_SIDE ||
      t.mip_level_count == 0) {
    std::abort();
  }
  return 0;
}

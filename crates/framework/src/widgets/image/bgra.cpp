/*
 * Wraps raw BGRA bytes in a 2D sRGB image after checking that the buffer holds exactly four bytes
 * per pixel, and returns an error text otherwise.
 */
#include "vorla_framework/widgets/image/bgra.hpp"

#include <fmt/format.h>

namespace vorla_framework::widgets::image {

namespace {

// The largest 32-bit width and height times four come close to 2^66, which would overflow 64 bits.
__extension__ typedef unsigned __int128 U128;

// Digits come out last first, so each goes in at the front.
std::string decimal(U128 v) {
  if (v == 0) return "0";
  std::string digits;
  while (v != 0) {
    digits.insert(digits.begin(), static_cast<char>('0' + static_cast<int>(v % 10)));
    v /= 10;
  }
  return digits;
}

}  // namespace

base::Result<ecs::std_plugins::Image, std::string> image_from_bgra(uint32_t width, uint32_t height,
                                                                   std::vector<uint8_t> pixels) {
  namespace sp = ecs::std_plugins;
  if (width == 0 || height == 0) return base::Err(std::string("BGRA image dimensions must be non-zero"));
  // The cast comes first so that the whole product is 128-bit. A 2x2 image needs 16 bytes.
  const U128 expected = static_cast<U128>(width) * height * 4U;
  if (static_cast<U128>(pixels.size()) != expected) {
    const size_t have = pixels.size();
    // Swapping with an empty vector releases the rejected buffer, which is why its size is saved
    // beforehand.
    std::vector<uint8_t>().swap(pixels);
    return base::Err(fmt::format("BGRA image has {} bytes; expected {} for {}x{}", have, decimal(expected), width,
                                 height));
  }
  sp::Image image;
  image.texture.size = sp::Extent3d{width, height, 1};
  image.texture.format = sp::TextureFormat::Bgra8UnormSrgb;
  image.texture.dimension = sp::TextureDimension::D2;
  image.data = std::move(pixels);
  return image;
}

}  // namespace vorla_framework::widgets::image

/*
 * Turns image bytes into an Image, choosing the decoder by the leading bytes and not by the file
 * name. The extension list serves only the registration with the server, so a JPEG handed over as
 * .png still goes to the right decoder.
 */
#include "reactive_render/image_loader.hpp"

#include <cstring>

#include "image_codec/decode.hpp"

namespace reactive_render {
namespace {

bool is_png(std::span<const uint8_t> b) {
  static constexpr uint8_t sig[8] = {0x89, 'P', 'N', 'G', 0x0d, 0x0a, 0x1a, 0x0a};
  // The size test comes first, so memcmp never reads past a shorter buffer.
  return b.size() >= 8 && std::memcmp(b.data(), sig, 8) == 0;
}
bool is_jpeg(std::span<const uint8_t> b) { return b.size() >= 3 && b[0] == 0xff && b[1] == 0xd8 && b[2] == 0xff; }

}  // namespace

std::vector<std::string> image_loader_extensions() { return {"png", "jpg", "jpeg", "ktx2"}; }

base::Result<ecs::std_plugins::Image, std::string> load_image(std::span<const uint8_t> bytes,
                                                              uint32_t compressed_formats) {
  if (image_codec::is_ktx2(bytes)) return image_codec::load_ktx2(bytes, compressed_formats);
  if (is_png(bytes) || is_jpeg(bytes)) return image_codec::decode_image(bytes);
  return base::Err{std::string("unsupported image format: the content is neither PNG, JPEG nor KTX2")};
}

// compressed_formats is captured by value, so later loads use the value given at registration.
void register_image_loader(ecs::std_plugins::AssetServer& server, uint32_t compressed_formats) {
  server.register_loader<ecs::std_plugins::Image>(
      image_loader_extensions(), [compressed_formats](std::span<const std::byte> bytes, const std::string&) {
        return load_image({reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()}, compressed_formats);
      });
}

}  // namespace reactive_render

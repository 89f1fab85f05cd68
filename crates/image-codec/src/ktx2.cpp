/*
 * Turns the bytes of a KTX2 container into an Image whose pixel data stays in the file's own
 * format, block-compressed or plain. A cheap signature test can tell the container apart first;
 * the loader repeats it, then reads the header, looks the format number up in a fixed table and
 * works out how large each mip level must be. The order matters: the little-endian readers do no
 * bounds checks, so each length test has to come before the reads that rely on it. Pixel memory is
 * reserved only once the whole level index agrees with the computed sizes, and failures come back
 * as text errors.
 */
#include "image_codec/ktx2.hpp"

#include <fmt/format.h>
#include <vulkan/vulkan_core.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "image_codec/decode.hpp"

namespace image_codec {
namespace {

using ecs::std_plugins::AstcBlock;
using ecs::std_plugins::AstcChannel;
using ecs::std_plugins::Image;
using ecs::std_plugins::TextureFormat;

constexpr uint8_t KTX2_IDENTIFIER[12] = {0xAB, 'K', 'T', 'X', ' ', '2', '0', 0xBB, '\r', '\n', 0x1A, '\n'};
// The level index starts right after these bytes, so a file this long also covers every header
// field read below, the last of which ends at byte 48.
constexpr size_t KTX2_HEADER_BYTES = 80;
// Each entry holds 64-bit values; the loader uses the first two, offset and length, and skips the
// remaining eight bytes.
constexpr size_t KTX2_LEVEL_ENTRY_BYTES = 24;

// One row ties a Vulkan format number to the engine's format and its storage layout. Plain formats
// are described as 1x1 blocks, so one size formula serves them and the compressed ones. A new row
// needs a vk value not yet in the table.
struct Ktx2Format {
  uint32_t vk;
  TextureFormat format;
  AstcChannel astc_channel;
  uint32_t block_bytes, block_width, block_height;
  uint32_t needs;  // compressed-format bit, 0 for plain formats
  const char* name;
};

// The formats the renderer samples.
constexpr Ktx2Format KTX2_FORMATS[] = {
    {VK_FORMAT_R8_UNORM, TextureFormat::R8Unorm, {}, 1, 1, 1, 0, "r8unorm"},
    {VK_FORMAT_R8_SNORM, TextureFormat::R8Snorm, {}, 1, 1, 1, 0, "r8snorm"},
    {VK_FORMAT_R8G8_UNORM, TextureFormat::Rg8Unorm, {}, 2, 1, 1, 0, "rg8unorm"},
    {VK_FORMAT_R8G8_SNORM, TextureFormat::Rg8Snorm, {}, 2, 1, 1, 0, "rg8snorm"},
    {VK_FORMAT_R8G8B8A8_UNORM, TextureFormat::Rgba8Unorm, {}, 4, 1, 1, 0, "rgba8unorm"},
    {VK_FORMAT_R8G8B8A8_SRGB, TextureFormat::Rgba8UnormSrgb, {}, 4, 1, 1, 0, "rgba8unorm-srgb"},
    {VK_FORMAT_R8G8B8A8_SNORM, TextureFormat::Rgba8Snorm, {}, 4, 1, 1, 0, "rgba8snorm"},
    {VK_FORMAT_B8G8R8A8_UNORM, TextureFormat::Bgra8Unorm, {}, 4, 1, 1, 0, "bgra8unorm"},
    {VK_FORMAT_B8G8R8A8_SRGB, TextureFormat::Bgra8UnormSrgb, {}, 4, 1, 1, 0, "bgra8unorm-srgb"},
    {VK_FORMAT_A2B10G10R10_UNORM_PACK32, TextureFormat::Rgb10a2Unorm, {}, 4, 1, 1, 0, "rgb10a2unorm"},
    {VK_FORMAT_R16_UNORM, TextureFormat::R16Unorm, {}, 2, 1, 1, 0, "r16unorm"},
    {VK_FORMAT_R16_SNORM, TextureFormat::R16Snorm, {}, 2, 1, 1, 0, "r16snorm"},
    {VK_FORMAT_R16_SFLOAT, TextureFormat::R16Float, {}, 2, 1, 1, 0, "r16float"},
    {VK_FORMAT_R16G16_UNORM, TextureFormat::Rg16Unorm, {}, 4, 1, 1, 0, "rg16unorm"},
    {VK_FORMAT_R16G16_SNORM, TextureFormat::Rg16Snorm, {}, 4, 1, 1, 0, "rg16snorm"},
    {VK_FORMAT_R16G16_SFLOAT, TextureFormat::Rg16Float, {}, 4, 1, 1, 0, "rg16float"},
    {VK_FORMAT_R16G16B16A16_UNORM, TextureFormat::Rgba16Unorm, {}, 8, 1, 1, 0, "rgba16unorm"},
    {VK_FORMAT_R16G16B16A16_SNORM, TextureFormat::Rgba16Snorm, {}, 8, 1, 1, 0, "rgba16snorm"},
    {VK_FORMAT_R16G16B16A16_SFLOAT, TextureFormat::Rgba16Float, {}, 8, 1, 1, 0, "rgba16float"},
    {VK_FORMAT_E5B9G9R9_UFLOAT_PACK32, TextureFormat::Rgb9e5Ufloat, {}, 4, 1, 1, 0, "rgb9e5ufloat"},
    {VK_FORMAT_B10G11R11_UFLOAT_PACK32, TextureFormat::Rg11b10Ufloat, {}, 4, 1, 1, 0, "rg11b10ufloat"},
    {VK_FORMAT_BC1_RGBA_UNORM_BLOCK, TextureFormat::Bc1RgbaUnorm, {}, 8, 4, 4, COMPRESSED_BC, "bc1-rgba-unorm"},
    {VK_FORMAT_BC1_RGBA_SRGB_BLOCK, TextureFormat::Bc1RgbaUnormSrgb, {}, 8, 4, 4, COMPRESSED_BC,
     "bc1-rgba-unorm-srgb"},
    {VK_FORMAT_BC3_UNORM_BLOCK, TextureFormat::Bc3RgbaUnorm, {}, 16, 4, 4, COMPRESSED_BC, "bc3-rgba-unorm"},
    {VK_FORMAT_BC3_SRGB_BLOCK, TextureFormat::Bc3RgbaUnormSrgb, {}, 16, 4, 4, COMPRESSED_BC, "bc3-rgba-unorm-srgb"},
    {VK_FORMAT_BC4_UNORM_BLOCK, TextureFormat::Bc4RUnorm, {}, 8, 4, 4, COMPRESSED_BC, "bc4-r-unorm"},
    {VK_FORMAT_BC5_UNORM_BLOCK, TextureFormat::Bc5RgUnorm, {}, 16, 4, 4, COMPRESSED_BC, "bc5-rg-unorm"},
    {VK_FORMAT_BC7_UNORM_BLOCK, TextureFormat::Bc7RgbaUnorm, {}, 16, 4, 4, COMPRESSED_BC, "bc7-rgba-unorm"},
    {VK_FORMAT_BC7_SRGB_BLOCK, TextureFormat::Bc7RgbaUnormSrgb, {}, 16, 4, 4, COMPRESSED_BC, "bc7-rgba-unorm-srgb"},
    {VK_FORMAT_ETC2_R8G8B8_UNORM_BLOCK, TextureFormat::Etc2Rgb8Unorm, {}, 8, 4, 4, COMPRESSED_ETC2, "etc2-rgb8unorm"},
    {VK_FORMAT_ETC2_R8G8B8A8_UNORM_BLOCK, TextureFormat::Etc2Rgba8Unorm, {}, 16, 4, 4, COMPRESSED_ETC2,
     "etc2-rgba8unorm"},
    {VK_FORMAT_ASTC_4x4_UNORM_BLOCK, TextureFormat::Astc, AstcChannel::Unorm, 16, 4, 4, COMPRESSED_ASTC,
     "astc-4x4-unorm"},
    {VK_FORMAT_ASTC_4x4_SRGB_BLOCK, TextureFormat::Astc, AstcChannel::UnormSrgb, 16, 4, 4, COMPRESSED_ASTC,
     "astc-4x4-unorm-srgb"},
};

// Assembles the value byte by byte, lowest first, so the result doesn't depend on the host's byte
// order: 01 02 00 00 gives 513. The caller must ensure that at + 4 lies within the span.
uint32_t u32_at(std::span<const uint8_t> b, size_t at) {
  uint32_t v = 0;
  for (size_t i = 0; i < 4; ++i) v |= uint32_t{b[at + i]} << (8 * i);
  return v;
}
// The high half is widened before the shift, because shifting a 32-bit value by 32 is undefined.
uint64_t u64_at(std::span<const uint8_t> b, size_t at) { return u32_at(b, at) | (uint64_t{u32_at(b, at + 4)} << 32); }

base::Err<std::string> ktx2_error(std::string text) { return base::Err{"KTX2: " + std::move(text)}; }

}  // namespace

// The size test runs first, so memcmp never reads past a shorter span.
bool is_ktx2(std::span<const uint8_t> b) {
  return b.size() >= sizeof KTX2_IDENTIFIER && std::memcmp(b.data(), KTX2_IDENTIFIER, sizeof KTX2_IDENTIFIER) == 0;
}

// compressed_formats is a mask of the compressed families the device can sample, using the same
// bits as the table's needs column.
base::Result<Image, std::string> load_ktx2(std::span<const uint8_t> bytes, uint32_t compressed_formats) {
  if (!is_ktx2(bytes)) return ktx2_error("missing file identifier");
  if (bytes.size() < KTX2_HEADER_BYTES) return ktx2_error("truncated header");
  const uint32_t vk_format = u32_at(bytes, 12);
  const uint32_t width = u32_at(bytes, 20), height = u32_at(bytes, 24), depth = u32_at(bytes, 28);
  const uint32_t layers = u32_at(bytes, 32), faces = u32_at(bytes, 36);
  // A stored count of 0 is loaded as a single level, so the index must still contain one entry.
  const uint32_t level_count = std::max(1u, u32_at(bytes, 40));
  const uint32_t supercompression = u32_at(bytes, 44);

  if (supercompression != 0) return ktx2_error(fmt::format("supercompression scheme {} is not supported", supercompression));
  const Ktx2Format* format = nullptr;
  for (const Ktx2Format& f : KTX2_FORMATS) {
    if (f.vk == vk_format) format = &f;
  }
  if (format == nullptr) return ktx2_error(fmt::format("format {} is not supported", vk_format));
  // Plain formats have needs 0 and pass with any mask.
  if ((format->needs & compressed_formats) != format->needs) {
    return ktx2_error(fmt::format("format {} cannot be sampled by this device", format->name));
  }
  if (width == 0 || height == 0) return ktx2_error("only two-dimensional images are supported");
  if (depth != 0) return ktx2_error("three-dimensional images are not supported");
  // Both 0 and 1 count as a single, non-array image.
  if (layers > 1) return ktx2_error("array images are not supported");
  if (faces != 1 && faces != 6) return ktx2_error(fmt::format("face count {} is not 1 or 6", faces));
  if (faces == 6 && width != height) return ktx2_error("cube faces are not square");
  if (width > MAX_KTX2_SIDE || height > MAX_KTX2_SIDE) {
    return ktx2_error(fmt::format("image of {}x{} exceeds {} texels a side", width, height, MAX_KTX2_SIDE));
  }
  // Limiting the count also keeps the shifts by level below the 32-bit width.
  const uint32_t max_levels = mip_level_count(width, height);
  if (level_count > max_levels) {
    return ktx2_error(fmt::format("{} levels where {}x{} has at most {}", level_count, width, height, max_levels));
  }
  // Makes the unchecked index reads below valid; three levels need 80 + 3 * 24 = 152 bytes.
  if (bytes.size() < KTX2_HEADER_BYTES + KTX2_LEVEL_ENTRY_BYTES * level_count) return ktx2_error("truncated level index");

  // Level sizes and total, checked against the cap before allocating.
  std::vector<uint64_t> level_bytes(level_count);
  uint64_t total = 0;
  for (uint32_t level = 0; level < level_count; ++level) {
    // Halving stops at 1: a 4x2 image at level 2 would otherwise have height 0.
    const uint64_t w = std::max(1u, width >> level), h = std::max(1u, height >> level);
    // Partial blocks are stored whole, so both sides round up: 10x10 texels in 4x4 blocks take 3 *
    // 3 = 9 blocks, or 144 bytes at 16 bytes each, and 864 for six faces.
    const uint64_t blocks = ((w + format->block_width - 1) / format->block_width) *
                            ((h + format->block_height - 1) / format->block_height);
    level_bytes[level] = blocks * format->block_bytes * faces;
    total += level_bytes[level];
  }
  if (total > MAX_KTX2_BYTES) {
    return ktx2_error(fmt::format("{} bytes of pixels exceed the limit of {}", total, MAX_KTX2_BYTES));
  }

  // Every level is checked against the file before anything is reserved:
  // a short file must not cost the memory its header claims.
  for (uint32_t level = 0; level < level_count; ++level) {
    const size_t entry = KTX2_HEADER_BYTES + KTX2_LEVEL_ENTRY_BYTES * level;
    const uint64_t offset = u64_at(bytes, entry), length = u64_at(bytes, entry + 8);
    // An exact match guarantees that the copied levels add up to total.
    if (length != level_bytes[level]) {
      return ktx2_error(fmt::format("level {} holds {} bytes where {} are expected", level, length, level_bytes[level]));
    }
    // Compares against the space left instead of adding offset and length, a sum that could wrap
    // around. The first test keeps the subtraction from wrapping: in a 1000-byte file, offset 990
    // with length 16 fails because only 10 bytes remain.
    if (offset > bytes.size() || length > bytes.size() - offset) {
      return ktx2_error(fmt::format("level {} lies outside the file", level));
    }
  }
  std::vector<uint8_t> data;
  data.reserve(total);
  // Appends from level 0 upward, wherever the levels sit in the file, which gives the order
  // declared as MipMajor below.
  for (uint32_t level = 0; level < level_count; ++level) {
    const size_t entry = KTX2_HEADER_BYTES + KTX2_LEVEL_ENTRY_BYTES * level;
    const uint64_t offset = u64_at(bytes, entry), length = u64_at(bytes, entry + 8);
    data.insert(data.end(), bytes.begin() + static_cast<ptrdiff_t>(offset),
                bytes.begin() + static_cast<ptrdiff_t>(offset + length));
  }

  Image image;
  // Cube faces are stored as six layers of a D2 texture; only the view set below makes it a cube.
  image.texture.size = {width, height, faces};
  image.texture.format = format->format;
  // Set for every format, and right for the ASTC rows because they all use 4x4 blocks; a row with
  // another block size would need its own value here.
  image.texture.astc_block = AstcBlock::B4x4;
  image.texture.astc_channel = format->astc_channel;
  image.texture.dimension = ecs::std_plugins::TextureDimension::D2;
  image.texture.mip_level_count = level_count;
  if (faces == 6) image.view = ecs::std_plugins::TextureViewDescriptor{ecs::std_plugins::TextureViewDimension::Cube};
  image.data = std::move(data);
  image.data_order = ecs::std_plugins::ImageDataOrder::MipMajor;
  return image;
}

}  // namespace image_codec

#pragma once
// Images as data: a texture description, optional pixel data held in the
// main world, and a sampler. Decoding image files is not done here.
// `ImagePlugin` registers the `Image` and `Font` stores.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ecs/app/app.hpp"
#include "ecs/std_plugins/asset.hpp"
#include "ecs/std_plugins/math.hpp"

namespace ecs::std_plugins {

// Texture formats, in the GPU layer's order.
enum class TextureFormat : uint16_t {
  R8Unorm, R8Snorm, R8Uint, R8Sint, R16Uint, R16Sint, R16Unorm, R16Snorm, R16Float, Rg8Unorm, Rg8Snorm, Rg8Uint,
  Rg8Sint, R32Uint, R32Sint, R32Float, Rg16Uint, Rg16Sint, Rg16Unorm, Rg16Snorm, Rg16Float, Rgba8Unorm,
  Rgba8UnormSrgb, Rgba8Snorm, Rgba8Uint, Rgba8Sint, Bgra8Unorm, Bgra8UnormSrgb, Rgb9e5Ufloat, Rgb10a2Uint,
  Rgb10a2Unorm, Rg11b10Ufloat, R64Uint, Rg32Uint, Rg32Sint, Rg32Float, Rgba16Uint, Rgba16Sint, Rgba16Unorm,
  Rgba16Snorm, Rgba16Float, Rgba32Uint, Rgba32Sint, Rgba32Float, Stencil8, Depth16Unorm, Depth24Plus,
  Depth24PlusStencil8, Depth32Float, Depth32FloatStencil8, NV12, P010, Bc1RgbaUnorm, Bc1RgbaUnormSrgb,
  Bc2RgbaUnorm, Bc2RgbaUnormSrgb, Bc3RgbaUnorm, Bc3RgbaUnormSrgb, Bc4RUnorm, Bc4RSnorm, Bc5RgUnorm, Bc5RgSnorm,
  Bc6hRgbUfloat, Bc6hRgbFloat, Bc7RgbaUnorm, Bc7RgbaUnormSrgb, Etc2Rgb8Unorm, Etc2Rgb8UnormSrgb, Etc2Rgb8A1Unorm,
  Etc2Rgb8A1UnormSrgb, Etc2Rgba8Unorm, Etc2Rgba8UnormSrgb, EacR11Unorm, EacR11Snorm, EacRg11Unorm, EacRg11Snorm,
  Astc
};

enum class AstcBlock : uint8_t { B4x4, B5x4, B5x5, B6x5, B6x6, B8x5, B8x6, B8x8, B10x5, B10x6, B10x8, B10x10, B12x10, B12x12 };
enum class AstcChannel : uint8_t { Unorm, UnormSrgb, Hdr };

enum class TextureDimension : uint8_t { D1, D2, D3 };
// View dimension codes: 0 1D, 1 2D, 2 2D array, 3 cube, 4 cube array, 5 3D.
enum class TextureViewDimension : uint8_t { D1, D2, D2Array, Cube, CubeArray, D3 };

struct Extent3d {
  uint32_t width = 1, height = 1, depth_or_array_layers = 1;
  friend constexpr bool operator==(Extent3d, Extent3d) = default;
};

struct TextureDescriptor {
  Extent3d size;
  TextureFormat format = TextureFormat::Rgba8UnormSrgb;
  AstcBlock astc_block = AstcBlock::B4x4;      // Astc only
  AstcChannel astc_channel = AstcChannel::Unorm;  // Astc only
  TextureDimension dimension = TextureDimension::D2;
  uint32_t mip_level_count = 1;
  uint32_t sample_count = 1;
  friend bool operator==(const TextureDescriptor&, const TextureDescriptor&) = default;
};

struct TextureViewDescriptor {
  std::optional<TextureViewDimension> dimension;
  friend bool operator==(const TextureViewDescriptor&, const TextureViewDescriptor&) = default;
};

enum class AddressMode : uint8_t { ClampToEdge, Repeat, MirrorRepeat, ClampToBorder };
enum class FilterMode : uint8_t { Nearest, Linear };
enum class CompareFunction : uint8_t { Never, Less, Equal, LessEqual, Greater, NotEqual, GreaterEqual, Always };
enum class BorderColor : uint8_t { TransparentBlack, OpaqueBlack, OpaqueWhite, Zero };

struct SamplerDescriptor {
  std::optional<std::string> label;
  AddressMode address_mode_u = AddressMode::ClampToEdge;
  AddressMode address_mode_v = AddressMode::ClampToEdge;
  AddressMode address_mode_w = AddressMode::ClampToEdge;
  FilterMode mag_filter = FilterMode::Nearest;
  FilterMode min_filter = FilterMode::Nearest;
  FilterMode mipmap_filter = FilterMode::Nearest;
  float lod_min_clamp = 0;
  float lod_max_clamp = 32;
  std::optional<CompareFunction> compare;
  uint16_t anisotropy_clamp = 1;
  std::optional<BorderColor> border_color;
  // Floats compare as numbers: a NaN equals nothing.
  friend bool operator==(const SamplerDescriptor&, const SamplerDescriptor&) = default;
};

// The default sampler (settings supplied by the GPU side), or an explicit one.
struct ImageSampler {
  std::optional<SamplerDescriptor> descriptor;
  friend bool operator==(const ImageSampler&, const ImageSampler&) = default;
};

enum class ImageDataOrder : uint8_t { LayerMajor, MipMajor };

struct Image {
  TextureDescriptor texture;
  std::optional<TextureViewDescriptor> view;
  // Every layer and mip level, in `data_order`; absent when the pixels live
  // only on the GPU.
  std::optional<std::vector<uint8_t>> data;
  ImageDataOrder data_order = ImageDataOrder::LayerMajor;
  ImageSampler sampler;

  uint32_t width() const { return texture.size.width; }
  uint32_t height() const { return texture.size.height; }
  UVec2 size() const { return {width(), height()}; }
  // A 2D RGBA8 sRGB image filled with one colour.
  static Image solid(uint32_t width, uint32_t height, std::array<uint8_t, 4> rgba);
};

struct ImagePlugin : Plugin {
  void build(App& app) override;
};

}  // namespace ecs::std_plugins

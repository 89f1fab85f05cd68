// Conversions between the layer's enums and Vulkan's.

#include "vulkan/vk_device.hpp"

#include <fmt/format.h>

namespace gpu::vulkan {

// Translates the layer's enums into Vulkan's, one switch per type, and turns Vulkan result codes
// into text and Error values. The overloaded to_vk functions share one shape: a switch with no
// default label, followed by a fallback return for values outside the listed enumerators. from_vk
// has no table of its own and searches through to_vk, so the texture format mapping is written
// down once. vk_error builds its message with result_name, and aspect_of reads format_info to
// choose image aspects. Nothing here keeps state, so the functions can be called in any order.
std::string result_name(VkResult r) {
  switch (r) {
    case VK_SUCCESS: return "success";
    case VK_NOT_READY: return "not ready";
    case VK_TIMEOUT: return "timeout";
    case VK_SUBOPTIMAL_KHR: return "suboptimal";
    case VK_ERROR_OUT_OF_HOST_MEMORY: return "out of host memory";
    case VK_ERROR_OUT_OF_DEVICE_MEMORY: return "out of device memory";
    case VK_ERROR_INITIALIZATION_FAILED: return "initialization failed";
    case VK_ERROR_DEVICE_LOST: return "device lost";
    case VK_ERROR_LAYER_NOT_PRESENT: return "layer not present";
    case VK_ERROR_EXTENSION_NOT_PRESENT: return "extension not present";
    case VK_ERROR_FEATURE_NOT_PRESENT: return "feature not present";
    case VK_ERROR_INCOMPATIBLE_DRIVER: return "incompatible driver";
    case VK_ERROR_FORMAT_NOT_SUPPORTED: return "format not supported";
    case VK_ERROR_SURFACE_LOST_KHR: return "surface lost";
    case VK_ERROR_OUT_OF_DATE_KHR: return "out of date";
    case VK_ERROR_NATIVE_WINDOW_IN_USE_KHR: return "native window in use";
    // Codes without a phrase keep their number, so the message still identifies them.
    // VK_ERROR_MEMORY_MAP_FAILED is -5 and gives "vulkan error -5".
    default: return fmt::format("vulkan error {}", static_cast<int>(r));
  }
}

// The kind lets callers tell exhausted memory and a lost device apart without parsing text; other
// results stay Internal. The parameter what is the name of the failed call, so ("vkCreateImage",
// VK_ERROR_DEVICE_LOST) gives kind DeviceLost and "vkCreateImage failed: device lost".
Error vk_error(const char* what, VkResult r) {
  ErrorKind kind = ErrorKind::Internal;
  if (r == VK_ERROR_OUT_OF_DEVICE_MEMORY || r == VK_ERROR_OUT_OF_HOST_MEMORY) kind = ErrorKind::OutOfMemory;
  if (r == VK_ERROR_DEVICE_LOST) kind = ErrorKind::DeviceLost;
  return Error{kind, fmt::format("{} failed: {}", what, result_name(r))};
}

VkFormat to_vk(TextureFormat f) {
  using F = TextureFormat;
  // With no default label, compilers that warn about unhandled enumerators can point at a format
  // added without a mapping. Such a format would otherwise reach the fallback and become
  // VK_FORMAT_UNDEFINED.
  switch (f) {
    case F::Undefined: return VK_FORMAT_UNDEFINED;
    case F::R8Unorm: return VK_FORMAT_R8_UNORM;
    case F::Rg8Unorm: return VK_FORMAT_R8G8_UNORM;
    case F::Rgba8Unorm: return VK_FORMAT_R8G8B8A8_UNORM;
    case F::Rgba8UnormSrgb: return VK_FORMAT_R8G8B8A8_SRGB;
    case F::Bgra8Unorm: return VK_FORMAT_B8G8R8A8_UNORM;
    case F::Bgra8UnormSrgb: return VK_FORMAT_B8G8R8A8_SRGB;
    case F::R16Float: return VK_FORMAT_R16_SFLOAT;
    case F::Rg16Float: return VK_FORMAT_R16G16_SFLOAT;
    case F::Rgba16Float: return VK_FORMAT_R16G16B16A16_SFLOAT;
    case F::R32Float: return VK_FORMAT_R32_SFLOAT;
    case F::Rg32Float: return VK_FORMAT_R32G32_SFLOAT;
    case F::Rgba32Float: return VK_FORMAT_R32G32B32A32_SFLOAT;
    case F::R32Uint: return VK_FORMAT_R32_UINT;
    // Vulkan's PACK32 names list components from the highest bits down, so A2B10G10R10 keeps red
    // in the lowest bits. The reversed order in the name is intended, here and in the two packed
    // float formats below.
    case F::Rgb10a2Unorm: return VK_FORMAT_A2B10G10R10_UNORM_PACK32;
    case F::R8Snorm: return VK_FORMAT_R8_SNORM;
    case F::Rg8Snorm: return VK_FORMAT_R8G8_SNORM;
    case F::Rgba8Snorm: return VK_FORMAT_R8G8B8A8_SNORM;
    case F::R16Unorm: return VK_FORMAT_R16_UNORM;
    case F::R16Snorm: return VK_FORMAT_R16_SNORM;
    case F::Rg16Unorm: return VK_FORMAT_R16G16_UNORM;
    case F::Rg16Snorm: return VK_FORMAT_R16G16_SNORM;
    case F::Rgba16Unorm: return VK_FORMAT_R16G16B16A16_UNORM;
    case F::Rgba16Snorm: return VK_FORMAT_R16G16B16A16_SNORM;
    case F::Rgb9e5Ufloat: return VK_FORMAT_E5B9G9R9_UFLOAT_PACK32;
    case F::Rg11b10Ufloat: return VK_FORMAT_B10G11R11_UFLOAT_PACK32;
    case F::Depth32Float: return VK_FORMAT_D32_SFLOAT;
    // Backed by 32-bit float depth plus stencil, not by a 24-bit format. from_vk therefore
    // recognises VK_FORMAT_D32_SFLOAT_S8_UINT but returns nothing for VK_FORMAT_D24_UNORM_S8_UINT.
    case F::Depth24PlusStencil8: return VK_FORMAT_D32_SFLOAT_S8_UINT;
    case F::Bc1RgbaUnorm: return VK_FORMAT_BC1_RGBA_UNORM_BLOCK;
    case F::Bc1RgbaUnormSrgb: return VK_FORMAT_BC1_RGBA_SRGB_BLOCK;
    case F::Bc3RgbaUnorm: return VK_FORMAT_BC3_UNORM_BLOCK;
    case F::Bc3RgbaUnormSrgb: return VK_FORMAT_BC3_SRGB_BLOCK;
    case F::Bc4RUnorm: return VK_FORMAT_BC4_UNORM_BLOCK;
    case F::Bc5RgUnorm: return VK_FORMAT_BC5_UNORM_BLOCK;
    case F::Bc7RgbaUnorm: return VK_FORMAT_BC7_UNORM_BLOCK;
    case F::Bc7RgbaUnormSrgb: return VK_FORMAT_BC7_SRGB_BLOCK;
    case F::Etc2Rgb8Unorm: return VK_FORMAT_ETC2_R8G8B8_UNORM_BLOCK;
    case F::Etc2Rgba8Unorm: return VK_FORMAT_ETC2_R8G8B8A8_UNORM_BLOCK;
    case F::Astc4x4Unorm: return VK_FORMAT_ASTC_4x4_UNORM_BLOCK;
    case F::Astc4x4UnormSrgb: return VK_FORMAT_ASTC_4x4_SRGB_BLOCK;
  }
  return VK_FORMAT_UNDEFINED;
}

// Tries each enumerator through to_vk until one matches, so the reverse mapping follows any change
// to the forward one. It costs a linear scan per call. A Vulkan format without a counterpart gives
// nullopt.
std::optional<TextureFormat> from_vk(VkFormat f) {
  // Starting at 1 leaves out the value 0, and the upper bound treats Astc4x4UnormSrgb as the last
  // enumerator. A format declared after it would not be found until the bound moves.
  for (int i = 1; i <= static_cast<int>(TextureFormat::Astc4x4UnormSrgb); ++i) {
    auto t = static_cast<TextureFormat>(i);
    if (to_vk(t) == f) return t;
  }
  return std::nullopt;
}

// Vertex attributes use the same VkFormat type as textures; the component count and type together
// pick the entry, as in Float32x3 to R32G32B32_SFLOAT. There is no reverse lookup for these.
VkFormat to_vk(VertexFormat f) {
  using V = VertexFormat;
  switch (f) {
    case V::Float32: return VK_FORMAT_R32_SFLOAT;
    case V::Float32x2: return VK_FORMAT_R32G32_SFLOAT;
    case V::Float32x3: return VK_FORMAT_R32G32B32_SFLOAT;
    case V::Float32x4: return VK_FORMAT_R32G32B32A32_SFLOAT;
    case V::Uint32: return VK_FORMAT_R32_UINT;
    case V::Uint32x2: return VK_FORMAT_R32G32_UINT;
    case V::Uint32x4: return VK_FORMAT_R32G32B32A32_UINT;
    case V::Sint32: return VK_FORMAT_R32_SINT;
    case V::Unorm8x4: return VK_FORMAT_R8G8B8A8_UNORM;
    case V::Uint8x4: return VK_FORMAT_R8G8B8A8_UINT;
    case V::Float16x2: return VK_FORMAT_R16G16_SFLOAT;
    case V::Float16x4: return VK_FORMAT_R16G16B16A16_SFLOAT;
  }
  return VK_FORMAT_UNDEFINED;
}

VkCompareOp to_vk(CompareFunction f) {
  switch (f) {
    case CompareFunction::Never: return VK_COMPARE_OP_NEVER;
    case CompareFunction::Less: return VK_COMPARE_OP_LESS;
    case CompareFunction::Equal: return VK_COMPARE_OP_EQUAL;
    case CompareFunction::LessEqual: return VK_COMPARE_OP_LESS_OR_EQUAL;
    case CompareFunction::Greater: return VK_COMPARE_OP_GREATER;
    case CompareFunction::NotEqual: return VK_COMPARE_OP_NOT_EQUAL;
    case CompareFunction::GreaterEqual: return VK_COMPARE_OP_GREATER_OR_EQUAL;
    case CompareFunction::Always: return VK_COMPARE_OP_ALWAYS;
  }
  // Reached only by a value outside the enumeration; the comparison then passes everything.
  return VK_COMPARE_OP_ALWAYS;
}

// The colour factors also serve the alpha channel: Vulkan reads SRC_COLOR as source alpha when it
// computes alpha, so one mapping suits both halves of a blend state.
VkBlendFactor to_vk(BlendFactor f) {
  switch (f) {
    case BlendFactor::Zero: return VK_BLEND_FACTOR_ZERO;
    case BlendFactor::One: return VK_BLEND_FACTOR_ONE;
    case BlendFactor::Src: return VK_BLEND_FACTOR_SRC_COLOR;
    case BlendFactor::OneMinusSrc: return VK_BLEND_FACTOR_ONE_MINUS_SRC_COLOR;
    case BlendFactor::SrcAlpha: return VK_BLEND_FACTOR_SRC_ALPHA;
    case BlendFactor::OneMinusSrcAlpha: return VK_BLEND_FACTOR_ONE_MINUS_SRC_ALPHA;
    case BlendFactor::Dst: return VK_BLEND_FACTOR_DST_COLOR;
    case BlendFactor::OneMinusDst: return VK_BLEND_FACTOR_ONE_MINUS_DST_COLOR;
    case BlendFactor::DstAlpha: return VK_BLEND_FACTOR_DST_ALPHA;
    case BlendFactor::OneMinusDstAlpha: return VK_BLEND_FACTOR_ONE_MINUS_DST_ALPHA;
    case BlendFactor::SrcAlphaSaturated: return VK_BLEND_FACTOR_SRC_ALPHA_SATURATE;
    case BlendFactor::Constant: return VK_BLEND_FACTOR_CONSTANT_COLOR;
    case BlendFactor::OneMinusConstant: return VK_BLEND_FACTOR_ONE_MINUS_CONSTANT_COLOR;
  }
  return VK_BLEND_FACTOR_ONE;
}

// Operand order matters for the two subtractions: Subtract is source minus destination,
// ReverseSubtract is destination minus source. Min and Max ignore the blend factors in Vulkan.
VkBlendOp to_vk(BlendOperation op) {
  switch (op) {
    case BlendOperation::Add: return VK_BLEND_OP_ADD;
    case BlendOperation::Subtract: return VK_BLEND_OP_SUBTRACT;
    case BlendOperation::ReverseSubtract: return VK_BLEND_OP_REVERSE_SUBTRACT;
    case BlendOperation::Min: return VK_BLEND_OP_MIN;
    case BlendOperation::Max: return VK_BLEND_OP_MAX;
  }
  return VK_BLEND_OP_ADD;
}

VkSamplerAddressMode to_vk(AddressMode m) {
  switch (m) {
    case AddressMode::ClampToEdge: return VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE;
    case AddressMode::Repeat: return VK_SAMPLER_ADDRESS_MODE_REPEAT;
    case AddressMode::MirrorRepeat: return VK_SAMPLER_ADDRESS_MODE_MIRRORED_REPEAT;
    // Samples outside the image take the sampler's border colour, which create_sampler sets for
    // every sampler.
    case AddressMode::ClampToBorder: return VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_BORDER;
  }
  return VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE;
}

// Covers magnification and minification only. Vulkan has a separate enum for mipmap filtering,
// which create_sampler chooses itself.
VkFilter to_vk(FilterMode m) { return m == FilterMode::Linear ? VK_FILTER_LINEAR : VK_FILTER_NEAREST; }

VkPresentModeKHR to_vk(PresentMode m) {
  switch (m) {
    case PresentMode::Fifo: return VK_PRESENT_MODE_FIFO_KHR;
    case PresentMode::FifoRelaxed: return VK_PRESENT_MODE_FIFO_RELAXED_KHR;
    case PresentMode::Immediate: return VK_PRESENT_MODE_IMMEDIATE_KHR;
    case PresentMode::Mailbox: return VK_PRESENT_MODE_MAILBOX_KHR;
  }
  // FIFO is the fallback because it is the mode Vulkan requires a presentable surface to support.
  return VK_PRESENT_MODE_FIFO_KHR;
}

VkCompositeAlphaFlagBitsKHR to_vk(CompositeAlphaMode m) {
  switch (m) {
    // Auto is resolved to opaque here without asking the surface what it supports, so it gives the
    // same result as Opaque.
    case CompositeAlphaMode::Auto: return VK_COMPOSITE_ALPHA_OPAQUE_BIT_KHR;
    case CompositeAlphaMode::Opaque: return VK_COMPOSITE_ALPHA_OPAQUE_BIT_KHR;
    case CompositeAlphaMode::PreMultiplied: return VK_COMPOSITE_ALPHA_PRE_MULTIPLIED_BIT_KHR;
    case CompositeAlphaMode::PostMultiplied: return VK_COMPOSITE_ALPHA_POST_MULTIPLIED_BIT_KHR;
    case CompositeAlphaMode::Inherit: return VK_COMPOSITE_ALPHA_INHERIT_BIT_KHR;
  }
  return VK_COMPOSITE_ALPHA_OPAQUE_BIT_KHR;
}

// Picks the aspect mask for views, initialisation and upload regions. The format decides first:
// for a format without depth the requested aspect is ignored and the answer is colour. For depth
// formats, All expands to the aspects the format has, so Depth24PlusStencil8 with stencil gives
// depth and stencil, while a pure depth format gives depth alone.
VkImageAspectFlags aspect_of(TextureFormat f, TextureAspect aspect) {
  FormatInfo info = format_info(f);
  if (!info.depth) return VK_IMAGE_ASPECT_COLOR_BIT;
  switch (aspect) {
    case TextureAspect::DepthOnly: return VK_IMAGE_ASPECT_DEPTH_BIT;
    case TextureAspect::StencilOnly: return VK_IMAGE_ASPECT_STENCIL_BIT;
    case TextureAspect::All:
      return info.stencil ? (VK_IMAGE_ASPECT_DEPTH_BIT | VK_IMAGE_ASPECT_STENCIL_BIT) : VK_IMAGE_ASPECT_DEPTH_BIT;
  }
  return VK_IMAGE_ASPECT_DEPTH_BIT;
}

}  // namespace gpu::vulkan

#pragma once
// Plain descriptors and enums of the GPU layer, in WebGPU's shape. Every
// descriptor is a value with documented defaults; nothing here talks to a
// device.

#include "gpu/handle.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace gpu {

// ---- errors -----------------------------------------------------------------

enum class ErrorKind : std::uint8_t {
  Validation,   // the call broke a rule of the API (bad size, unsupported sample count)
  Unsupported,  // the adapter or device lacks a feature the call needs
  OutOfMemory,
  DeviceLost,
  Surface,      // a surface could not be created or configured
  Internal,     // the driver failed a call that should not fail
};

struct Error {
  ErrorKind kind = ErrorKind::Internal;
  std::string message;
};

// ---- instance, adapter, device ----------------------------------------------

// Backend bit set. All six bits (63) is "any backend"; this build implements
// Vulkan and the no-op backend, the others are accepted and never chosen.
namespace backend {
inline constexpr std::uint32_t NOOP = 1u << 0;
inline constexpr std::uint32_t VULKAN = 1u << 1;
inline constexpr std::uint32_t METAL = 1u << 2;
inline constexpr std::uint32_t DX12 = 1u << 3;
inline constexpr std::uint32_t GL = 1u << 4;
inline constexpr std::uint32_t BROWSER_WEBGPU = 1u << 5;
inline constexpr std::uint32_t ALL = 63;
}  // namespace backend

enum class BackendKind : std::uint8_t { Noop, Vulkan };
enum class DeviceType : std::uint8_t { Other, IntegratedGpu, DiscreteGpu, VirtualGpu, Cpu };

struct Features {
  bool depth_clip_control = false;  // unclipped depth in primitive state
  bool texture_compression_bc = false;
  bool texture_compression_etc2 = false;
  bool texture_compression_astc = false;
  friend bool operator==(const Features&, const Features&) = default;
};

struct Limits {
  std::uint32_t max_texture_dimension_2d = 8192;
  std::uint32_t max_texture_array_layers = 256;
  std::uint32_t max_bind_groups = 4;
  std::uint32_t max_dynamic_uniform_buffers_per_pipeline_layout = 8;
  std::uint32_t max_sampled_textures_per_shader_stage = 16;
  std::uint32_t max_samplers_per_shader_stage = 16;
  std::uint32_t max_storage_buffers_per_shader_stage = 8;
  std::uint32_t max_uniform_buffers_per_shader_stage = 12;
  std::uint64_t max_uniform_buffer_binding_size = 65536;
  std::uint64_t max_storage_buffer_binding_size = 134217728;
  std::uint32_t min_uniform_buffer_offset_alignment = 256;
  std::uint32_t min_storage_buffer_offset_alignment = 256;
  std::uint32_t max_vertex_buffers = 8;
  std::uint64_t max_buffer_size = 268435456;
  std::uint32_t max_vertex_attributes = 16;
  std::uint32_t max_color_attachments = 8;
  float max_sampler_anisotropy = 16.0f;
};

struct AdapterInfo {
  std::string name;
  BackendKind backend = BackendKind::Noop;
  DeviceType device_type = DeviceType::Other;
  std::uint32_t vendor_id = 0;
  std::uint32_t device_id = 0;
};

// Sample counts the device accepts for attachments and pipelines: bit n set
// means 2^n samples (1 = bit 0). Always contains 1.
using SampleCountMask = std::uint32_t;
inline constexpr bool sample_count_allowed(SampleCountMask mask, std::uint32_t count) {
  return count != 0 && (count & (count - 1)) == 0 && count <= 64 && (mask & count) != 0;
}

// ---- formats ----------------------------------------------------------------

enum class TextureFormat : std::uint8_t {
  Undefined,
  R8Unorm,
  Rg8Unorm,
  Rgba8Unorm,
  Rgba8UnormSrgb,
  Bgra8Unorm,
  Bgra8UnormSrgb,
  R16Float,
  Rg16Float,
  Rgba16Float,
  R32Float,
  Rg32Float,
  Rgba32Float,
  R32Uint,
  Rgb10a2Unorm,
  R8Snorm,
  Rg8Snorm,
  Rgba8Snorm,
  R16Unorm,
  R16Snorm,
  Rg16Unorm,
  Rg16Snorm,
  Rgba16Unorm,
  Rgba16Snorm,
  Rgb9e5Ufloat,
  Rg11b10Ufloat,
  Depth32Float,
  Depth24PlusStencil8,
  Bc1RgbaUnorm,
  Bc1RgbaUnormSrgb,
  Bc3RgbaUnorm,
  Bc3RgbaUnormSrgb,
  Bc4RUnorm,
  Bc5RgUnorm,
  Bc7RgbaUnorm,
  Bc7RgbaUnormSrgb,
  Etc2Rgb8Unorm,
  Etc2Rgba8Unorm,
  Astc4x4Unorm,
  Astc4x4UnormSrgb,
};

struct FormatInfo {
  std::uint32_t block_bytes = 0;  // bytes per texel, or per block for compressed formats
  std::uint32_t block_width = 1;
  std::uint32_t block_height = 1;
  bool depth = false;
  bool stencil = false;
  bool srgb = false;
  bool compressed = false;
  bool filterable = true;
  bool unit_range = false;  // every channel samples to [0, 1] (the unorm formats, sRGB ones included)
};
FormatInfo format_info(TextureFormat format);
std::string_view format_name(TextureFormat format);  // "rgba8unorm-srgb" style
// The format with the sRGB flag set or cleared ("bgra8unorm" <-> "bgra8unorm-srgb");
// the format itself when it has no such partner.
TextureFormat srgb_partner(TextureFormat format);

enum class IndexFormat : std::uint8_t { Uint16, Uint32 };

enum class VertexFormat : std::uint8_t {
  Float32, Float32x2, Float32x3, Float32x4,
  Uint32, Uint32x2, Uint32x4, Sint32,
  Unorm8x4, Uint8x4, Float16x2, Float16x4,
};
std::uint32_t vertex_format_size(VertexFormat format);

// ---- buffers ----------------------------------------------------------------

namespace buffer_usage {
inline constexpr std::uint32_t MAP_READ = 1u << 0;
inline constexpr std::uint32_t MAP_WRITE = 1u << 1;  // host-visible and mapped for its whole life
inline constexpr std::uint32_t COPY_SRC = 1u << 2;
inline constexpr std::uint32_t COPY_DST = 1u << 3;
inline constexpr std::uint32_t INDEX = 1u << 4;
inline constexpr std::uint32_t VERTEX = 1u << 5;
inline constexpr std::uint32_t UNIFORM = 1u << 6;
inline constexpr std::uint32_t STORAGE = 1u << 7;
inline constexpr std::uint32_t INDIRECT = 1u << 8;
}  // namespace buffer_usage

struct BufferDesc {
  std::string label;
  std::uint64_t size = 0;     // bytes; a multiple of 4
  std::uint32_t usage = 0;    // buffer_usage bits
};

// ---- textures ---------------------------------------------------------------

namespace texture_usage {
inline constexpr std::uint32_t COPY_SRC = 1u << 0;
inline constexpr std::uint32_t COPY_DST = 1u << 1;
inline constexpr std::uint32_t TEXTURE_BINDING = 1u << 2;
inline constexpr std::uint32_t STORAGE_BINDING = 1u << 3;
inline constexpr std::uint32_t RENDER_ATTACHMENT = 1u << 4;
// Contents live only inside one pass (load clear, store discard); lets a
// tiled GPU keep them on chip. See Adapter::transient_attachments_save_memory.
inline constexpr std::uint32_t TRANSIENT_ATTACHMENT = 1u << 5;
}  // namespace texture_usage

enum class TextureDimension : std::uint8_t { D2 };

struct Extent3d {
  std::uint32_t width = 1;
  std::uint32_t height = 1;
  std::uint32_t depth_or_array_layers = 1;
  friend bool operator==(const Extent3d&, const Extent3d&) = default;
};

struct TextureDesc {
  std::string label;
  Extent3d size;
  std::uint32_t mip_level_count = 1;
  std::uint32_t sample_count = 1;
  TextureDimension dimension = TextureDimension::D2;
  TextureFormat format = TextureFormat::Rgba8Unorm;
  std::uint32_t usage = 0;  // texture_usage bits
  // Other formats views may use (only the sRGB partner of `format`).
  std::vector<TextureFormat> view_formats;
};

enum class TextureViewDimension : std::uint8_t { D2, D2Array, Cube, CubeArray };
enum class TextureAspect : std::uint8_t { All, DepthOnly, StencilOnly };

struct TextureViewDesc {
  std::string label;
  TextureFormat format = TextureFormat::Undefined;  // Undefined: the texture's format
  std::optional<TextureViewDimension> dimension;    // default: D2 for one layer, D2Array otherwise
  TextureAspect aspect = TextureAspect::All;
  std::uint32_t base_mip_level = 0;
  std::uint32_t mip_level_count = 0;  // 0: the rest
  std::uint32_t base_array_layer = 0;
  std::uint32_t array_layer_count = 0;  // 0: the rest
};

// ---- samplers ---------------------------------------------------------------

enum class AddressMode : std::uint8_t { ClampToEdge, Repeat, MirrorRepeat, ClampToBorder };
enum class FilterMode : std::uint8_t { Nearest, Linear };
enum class CompareFunction : std::uint8_t {
  Never, Less, Equal, LessEqual, Greater, NotEqual, GreaterEqual, Always,
};
enum class BorderColor : std::uint8_t { TransparentBlack, OpaqueBlack, OpaqueWhite };

struct SamplerDesc {
  std::string label;
  AddressMode address_mode_u = AddressMode::ClampToEdge;
  AddressMode address_mode_v = AddressMode::ClampToEdge;
  AddressMode address_mode_w = AddressMode::ClampToEdge;
  FilterMode mag_filter = FilterMode::Nearest;
  FilterMode min_filter = FilterMode::Nearest;
  FilterMode mipmap_filter = FilterMode::Nearest;
  float lod_min_clamp = 0.0f;
  float lod_max_clamp = 32.0f;
  std::optional<CompareFunction> compare;  // set: a comparison sampler
  std::uint16_t anisotropy_clamp = 1;      // 1 to 16; above 1 needs linear filters
  std::optional<BorderColor> border_color; // used with ClampToBorder
  // Equality of settings; the label does not count.
  friend bool operator==(const SamplerDesc& a, const SamplerDesc& b) {
    return a.address_mode_u == b.address_mode_u && a.address_mode_v == b.address_mode_v &&
           a.address_mode_w == b.address_mode_w && a.mag_filter == b.mag_filter &&
           a.min_filter == b.min_filter && a.mipmap_filter == b.mipmap_filter &&
           a.lod_min_clamp == b.lod_min_clamp && a.lod_max_clamp == b.lod_max_clamp &&
           a.compare == b.compare && a.anisotropy_clamp == b.anisotropy_clamp &&
           a.border_color == b.border_color;
  }
};

// ---- bind groups ------------------------------------------------------------

namespace shader_stage {
inline constexpr std::uint32_t VERTEX = 1u << 0;
inline constexpr std::uint32_t FRAGMENT = 1u << 1;
inline constexpr std::uint32_t COMPUTE = 1u << 2;
}  // namespace shader_stage

enum class BindingType : std::uint8_t {
  UniformBuffer,
  StorageBuffer,          // read-write
  ReadOnlyStorageBuffer,
  FilteringSampler,
  NonFilteringSampler,
  ComparisonSampler,
  SampledTexture,
};
enum class TextureSampleType : std::uint8_t { Float, UnfilterableFloat, Depth, Sint, Uint };

struct BindGroupLayoutEntry {
  std::uint32_t binding = 0;
  std::uint32_t visibility = shader_stage::VERTEX | shader_stage::FRAGMENT;
  BindingType type = BindingType::UniformBuffer;
  bool has_dynamic_offset = false;  // buffers only
  std::uint64_t min_binding_size = 0;
  TextureSampleType sample_type = TextureSampleType::Float;        // textures only
  TextureViewDimension view_dimension = TextureViewDimension::D2;  // textures only
  bool multisampled = false;                                       // textures only
};

struct BindGroupLayoutDesc {
  std::string label;
  std::vector<BindGroupLayoutEntry> entries;
};

struct BufferBinding {
  BufferHandle buffer;
  std::uint64_t offset = 0;
  std::uint64_t size = 0;  // 0: to the end of the buffer
};

struct BindGroupEntry {
  std::uint32_t binding = 0;
  BufferBinding buffer;         // buffer entries
  SamplerHandle sampler;        // sampler entries
  TextureViewHandle texture_view;  // texture entries
};

struct BindGroupDesc {
  std::string label;
  BindGroupLayoutHandle layout;
  std::vector<BindGroupEntry> entries;
};

struct PipelineLayoutDesc {
  std::string label;
  std::vector<BindGroupLayoutHandle> bind_group_layouts;
};

// ---- shaders ----------------------------------------------------------------

struct ShaderModuleDesc {
  std::string label;
  std::vector<std::uint32_t> spirv;  // SPIR-V words; may hold several entry points
};

// A pipeline-overridable constant: `key` is the constant's id ("3") or its
// name in the shader source; `value` is converted to the constant's type.
struct ConstantEntry {
  std::string key;
  double value = 0.0;
};

struct ProgrammableStage {
  ShaderModuleHandle module;
  std::string entry_point = "main";
  std::vector<ConstantEntry> constants;
};

// ---- render pipelines -------------------------------------------------------

enum class VertexStepMode : std::uint8_t { Vertex, Instance };

struct VertexAttribute {
  VertexFormat format = VertexFormat::Float32x4;
  std::uint64_t offset = 0;
  std::uint32_t shader_location = 0;
};

// A vertex buffer slot. A slot with stride 0 and no attributes stays empty:
// the pipeline reads nothing from it.
struct VertexBufferLayout {
  std::uint64_t array_stride = 0;
  VertexStepMode step_mode = VertexStepMode::Vertex;
  std::vector<VertexAttribute> attributes;
};

// Points are one pixel, as in WebGPU: a vertex shader used with PointList
// writes gl_PointSize = 1.0 (Vulkan reads it, WebGPU fixes it).
enum class PrimitiveTopology : std::uint8_t { PointList, LineList, LineStrip, TriangleList, TriangleStrip };
enum class FrontFace : std::uint8_t { Ccw, Cw };
enum class CullMode : std::uint8_t { None, Front, Back };

struct PrimitiveState {
  PrimitiveTopology topology = PrimitiveTopology::TriangleList;
  std::optional<IndexFormat> strip_index_format;  // strips drawn indexed: the restart index format
  FrontFace front_face = FrontFace::Ccw;
  CullMode cull_mode = CullMode::None;
  bool unclipped_depth = false;  // needs Features::depth_clip_control
};

struct DepthBiasState {
  std::int32_t constant = 0;
  float slope_scale = 0.0f;
  float clamp = 0.0f;
  friend bool operator==(const DepthBiasState&, const DepthBiasState&) = default;
};

struct DepthStencilState {
  TextureFormat format = TextureFormat::Depth32Float;
  bool depth_write_enabled = false;
  CompareFunction depth_compare = CompareFunction::Always;
  // Applied as dynamic state: pipelines that differ only here share one
  // driver pipeline.
  DepthBiasState bias;
};

enum class BlendFactor : std::uint8_t {
  Zero, One, Src, OneMinusSrc, SrcAlpha, OneMinusSrcAlpha, Dst, OneMinusDst,
  DstAlpha, OneMinusDstAlpha, SrcAlphaSaturated, Constant, OneMinusConstant,
};
enum class BlendOperation : std::uint8_t { Add, Subtract, ReverseSubtract, Min, Max };

struct BlendComponent {
  BlendOperation operation = BlendOperation::Add;
  BlendFactor src_factor = BlendFactor::One;
  BlendFactor dst_factor = BlendFactor::Zero;
  friend bool operator==(const BlendComponent&, const BlendComponent&) = default;
};

struct BlendState {
  BlendComponent color;
  BlendComponent alpha;
  static BlendState replace() { return {}; }
  static BlendState alpha_blending() {
    return {{BlendOperation::Add, BlendFactor::SrcAlpha, BlendFactor::OneMinusSrcAlpha},
            {BlendOperation::Add, BlendFactor::One, BlendFactor::OneMinusSrcAlpha}};
  }
  static BlendState premultiplied_alpha_blending() {
    return {{BlendOperation::Add, BlendFactor::One, BlendFactor::OneMinusSrcAlpha},
            {BlendOperation::Add, BlendFactor::One, BlendFactor::OneMinusSrcAlpha}};
  }
  friend bool operator==(const BlendState&, const BlendState&) = default;
};

namespace color_write {
inline constexpr std::uint32_t RED = 1, GREEN = 2, BLUE = 4, ALPHA = 8, ALL = 15;
}

struct ColorTargetState {
  TextureFormat format = TextureFormat::Rgba8Unorm;
  std::optional<BlendState> blend;
  std::uint32_t write_mask = color_write::ALL;
};

struct MultisampleState {
  std::uint32_t count = 1;
  bool alpha_to_coverage_enabled = false;
};

struct FragmentState {
  ProgrammableStage stage;
  std::vector<ColorTargetState> targets;  // may be empty: a depth-only pipeline
};

struct RenderPipelineDesc {
  std::string label;
  PipelineLayoutHandle layout;
  ProgrammableStage vertex;
  std::vector<VertexBufferLayout> vertex_buffers;
  PrimitiveState primitive;
  std::optional<DepthStencilState> depth_stencil;
  MultisampleState multisample;
  std::optional<FragmentState> fragment;  // absent: no fragment shader (depth only)
};

// ---- passes -----------------------------------------------------------------

enum class LoadOp : std::uint8_t { Clear, Load };
enum class StoreOp : std::uint8_t { Store, Discard };

struct Color {
  double r = 0, g = 0, b = 0, a = 0;
  friend bool operator==(const Color&, const Color&) = default;
};

struct ColorAttachment {
  TextureViewHandle view;
  TextureViewHandle resolve_target;  // null: no resolve
  LoadOp load = LoadOp::Clear;
  StoreOp store = StoreOp::Store;
  Color clear_value;
};

struct DepthAttachment {
  TextureViewHandle view;
  LoadOp depth_load = LoadOp::Clear;
  StoreOp depth_store = StoreOp::Store;
  float depth_clear_value = 0.0f;
  bool depth_read_only = false;
};

// A rectangle of an attachment in pixels, from its top-left corner.
struct PixelRect {
  std::uint32_t x = 0, y = 0, width = 0, height = 0;
  friend bool operator==(const PixelRect&, const PixelRect&) = default;
};

struct RenderPassDesc {
  std::string label;
  std::vector<ColorAttachment> color_attachments;
  std::optional<DepthAttachment> depth_stencil_attachment;
  // The part of the attachments the pass touches: its loads and stores
  // (a clear too) act inside it only, and it is the pass's initial scissor,
  // so that what lies outside keeps its contents. None: the whole size.
  std::optional<PixelRect> render_area;
};

struct RenderBundleEncoderDesc {
  std::string label;
  std::vector<TextureFormat> color_formats;
  std::optional<TextureFormat> depth_stencil_format;
  std::uint32_t sample_count = 1;
  bool depth_read_only = false;
  bool stencil_read_only = true;
};

// ---- copies -----------------------------------------------------------------

// Row pitch of texture <-> buffer copies recorded on an encoder.
inline constexpr std::uint32_t COPY_BYTES_PER_ROW_ALIGNMENT = 256;
// Buffer copy offsets and sizes are multiples of this.
inline constexpr std::uint64_t COPY_BUFFER_ALIGNMENT = 4;

struct Origin3d {
  std::uint32_t x = 0, y = 0, z = 0;  // z is the array layer
};

struct TexelCopyTextureInfo {
  TextureHandle texture;
  std::uint32_t mip_level = 0;
  Origin3d origin;
  TextureAspect aspect = TextureAspect::All;
};

struct TexelCopyBufferLayout {
  std::uint64_t offset = 0;
  std::uint32_t bytes_per_row = 0;
  std::uint32_t rows_per_image = 0;  // 0: the copy's height
};

struct TexelCopyBufferInfo {
  BufferHandle buffer;
  TexelCopyBufferLayout layout;
};

// ---- surfaces ---------------------------------------------------------------

enum class PresentMode : std::uint8_t { Fifo, FifoRelaxed, Immediate, Mailbox };
enum class CompositeAlphaMode : std::uint8_t { Auto, Opaque, PreMultiplied, PostMultiplied, Inherit };

struct SurfaceCapabilities {
  std::vector<TextureFormat> formats;  // in the platform's order
  std::vector<PresentMode> present_modes;
  std::vector<CompositeAlphaMode> alpha_modes;
  std::uint32_t usages = 0;  // texture_usage bits
  // The texture acquired next is the one presented last, with its pixels:
  // a frame may draw only what changed, and present only that part.
  bool keeps_contents = false;
};

struct SurfaceConfiguration {
  std::uint32_t usage = texture_usage::RENDER_ATTACHMENT;
  TextureFormat format = TextureFormat::Bgra8Unorm;
  std::uint32_t width = 1;
  std::uint32_t height = 1;
  PresentMode present_mode = PresentMode::Fifo;
  std::uint32_t desired_maximum_frame_latency = 2;
  CompositeAlphaMode alpha_mode = CompositeAlphaMode::Auto;
  std::vector<TextureFormat> view_formats;  // the sRGB partner, when views need it
};

enum class SurfaceStatus : std::uint8_t {
  Success, Suboptimal, Timeout, Occluded, Outdated, Lost, Validation,
};

// An acquired surface texture: present it, or drop it by acquiring again
// after reconfiguring.
struct SurfaceTexture {
  SurfaceStatus status = SurfaceStatus::Lost;
  TextureHandle texture;  // set for Success and Suboptimal
};

// Native window handles a surface is created from (X11 here).
struct NativeWindow {
  void* xlib_display = nullptr;   // Display*
  unsigned long xlib_window = 0;  // Window
  // A device that renders on the CPU may present through memory shared
  // with a local X server, sending only what changed; false keeps the
  // Vulkan window system's swapchain.
  bool shared_memory_present = true;
};

}  // namespace gpu

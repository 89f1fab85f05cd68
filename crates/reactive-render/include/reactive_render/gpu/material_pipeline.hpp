#pragma once
// Material pipelines: the shared layouts of the material shader, the
// uniform and view-transmission bind groups, the unlit texture bind groups
// per base colour image, the lit (specialised) layouts with their texture
// bind groups per set of slot images, the shadow and environment group,
// and the pipelines keyed by material key.
//
// Alpha mode codes: 0 opaque, 1 mask, 2 blend, 3 premultiplied, 4 add,
// 5 multiply, 6 alpha-to-coverage. Codes 2 to 5 blend and never write
// depth; 6 covers by alpha with two or more samples.
//
// Lit and depth-mapped materials bind the fifteen material slots (each slot
// with its own sampler) and the lightmap in group 1, the view transmission
// in group 2 and the shadow maps and environment cubes in group 3. Render
// thread, under the GPU state's lock.

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/result.hpp"
#include "gpu/device.hpp"
#include "reactive_render/gpu/image_textures.hpp"
#include "reactive_render/gpu/shaders.hpp"
#include "reactive_render/plan/extracted_assets.hpp"

namespace reactive_render::gpu {

inline constexpr std::string_view MATERIAL_SHADER = "reactive-render-unlit-shader";

// Material texture slots of group 1 (texture at binding 2·i, its sampler at
// 2·i + 1), then the lightmap at binding 30.
enum MaterialSlot : uint8_t {
  SLOT_BASE_COLOR, SLOT_NORMAL_MAP, SLOT_METALLIC_ROUGHNESS, SLOT_EMISSIVE, SLOT_OCCLUSION, SLOT_CLEARCOAT,
  SLOT_CLEARCOAT_ROUGHNESS, SLOT_CLEARCOAT_NORMAL, SLOT_ANISOTROPY, SLOT_DEPTH_MAP, SLOT_DIFFUSE_TRANSMISSION,
  SLOT_SPECULAR_TRANSMISSION, SLOT_THICKNESS, SLOT_SPECULAR, SLOT_SPECULAR_TINT, MATERIAL_SLOT_COUNT
};
inline constexpr uint32_t LIGHTMAP_BINDING = 30;

// The default texture (index into the runtime's default textures) that
// stands in for each slot without an image.
inline constexpr std::array<uint8_t, MATERIAL_SLOT_COUNT> SLOT_DEFAULT_TEXTURES = {2, 3, 4, 5, 6, 4, 4, 3,
                                                                                   7, 8, 2, 2, 2, 9, 2};

using SamplerMap = std::array<uint8_t, MATERIAL_SLOT_COUNT>;
inline constexpr SamplerMap IDENTITY_SAMPLER_MAP = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14};

// The clip region counts an unlit pipeline is built for; any other count
// takes `CLIP_REGIONS_ANY`.
inline constexpr uint8_t MAX_SPECIALIZED_CLIP_REGIONS = 2;
inline constexpr uint8_t CLIP_REGIONS_ANY = 255;
// The sRGB decode table a picture in YUV planes binds: 256 levels, 16
// bytes each.
inline constexpr uint64_t SRGB_DECODE_TABLE_BYTES = 256 * 16;

struct MaterialKey {
  ::gpu::TextureFormat format = ::gpu::TextureFormat::Rgba16Float;
  uint32_t sample_count = 1;
  uint8_t alpha_mode = 0;
  bool depth_test = true;
  uint8_t cull_mode = 0;  // 0 none, 1 front, 2 back
  uint32_t topology = 3;
  bool lit = false;
  bool normal_map = false;
  bool metallic_roughness_map = false;
  bool clearcoat_normal_map = false;
  bool anisotropy = false;
  bool depth_map = false;
  bool lightmap = false;
  bool specular_transmission = false;  // screen-space specular transmission
  uint32_t taps = 8;
  int32_t depth_bias = 0;
  SamplerMap sampler_map = IDENTITY_SAMPLER_MAP;
  // How many clip regions each instance drawn with the pipeline has, when
  // the shader is built for that count (`CLIP_REGIONS_ANY`: read per
  // fragment, any count).
  uint8_t clip_regions = CLIP_REGIONS_ANY;
  // Whether the draw's view can have distance fog.
  bool view_fog = true;
  // A plain unlit draw whose base colour image is a picture in YUV planes:
  // the `planar_image` bits of its layout, matrix and range (0: an RGB image).
  uint8_t planar_image = 0;
  // Written without blending: an opaque picture drawn where it hides all
  // that lies beneath.
  bool unblended = false;
  friend bool operator==(const MaterialKey&, const MaterialKey&) = default;

  // Lit and depth-mapped materials use the specialised layout.
  bool specialized() const { return lit || depth_map; }
};

// The images a specialised material binds: the fifteen slots (none: the
// slot's default texture) and the lightmap.
using MaterialImages = std::array<std::optional<plan::AssetKey>, MATERIAL_SLOT_COUNT + 1>;

// Which earlier slot's sampler each slot samples with, from the slots'
// sampler settings (none: the slot asks for the default sampler). Slot 0
// keeps its own; a default-sampler slot uses the first default-sampler slot;
// any other slot the first earlier non-default slot with equal settings
// (label included), else its own.
SamplerMap sampler_sharing_map(const std::array<std::optional<::gpu::SamplerDesc>, MATERIAL_SLOT_COUNT>& settings);

// The layout, pipeline layout and fragment stages of one sharing map: a
// shared sampler has no binding, and the shader reads the slot it shares.
struct SpecializedLayout {
  ::gpu::BindGroupLayoutHandle texture_layout;  // "reactive-render-specialized-material-texture-layout"
  ::gpu::PipelineLayoutHandle pipeline_layout;  // "reactive-render-specialized-material-pipeline-layout"
  // "reactive-render-specialized-material-shader": fragment entry points
  // compiled on first use; the vertex stages are the material shader's.
  std::unordered_map<std::string, ::gpu::ShaderModuleHandle> fragments;
};

namespace planar_image {
constexpr uint8_t PLANAR = 1;
constexpr uint8_t INTERLEAVED = 2;  // NV12: one UV plane
constexpr uint8_t BT709 = 4;        // else BT.601
constexpr uint8_t FULL_RANGE = 8;   // else 16-235 luma, 16-240 chroma
}  // namespace planar_image

struct MaterialKeyHash {
  size_t operator()(const MaterialKey& key) const noexcept;
};

struct MaterialObjects {
  ::gpu::BindGroupLayoutHandle uniform_layout;            // "reactive-render-uniform-layout"
  ::gpu::BindGroupLayoutHandle unlit_texture_layout;      // "reactive-render-unlit-texture-layout"
  ::gpu::BindGroupLayoutHandle view_transmission_layout;  // "reactive-render-view-transmission-layout"
  ::gpu::PipelineLayoutHandle unlit_pipeline_layout;      // "reactive-render-unlit-pipeline-layout"
  // Unlit draws of a picture in YUV planes: the luma and its sampler, the
  // two chroma planes, then the sRGB decode table.
  ::gpu::BindGroupLayoutHandle planar_texture_layout;     // "reactive-render-unlit-planar-texture-layout"
  ::gpu::PipelineLayoutHandle planar_pipeline_layout;     // "reactive-render-unlit-planar-pipeline-layout"
  // The linear value of each 8-bit sRGB level, one per 16 bytes.
  ::gpu::BufferHandle srgb_decode_table;                  // "reactive-render-srgb-decode-table"
  ShaderModuleSet shader;
  ::gpu::BindGroupHandle uniform_bind_group;              // "reactive-render-uniform-bind-group"
  ::gpu::BindGroupHandle view_transmission;               // default "reactive-render-view-transmission"
  std::unordered_map<MaterialKey, ::gpu::RenderPipelineHandle, MaterialKeyHash> pipelines;
  // "reactive-render-unlit-material-texture" per base colour image.
  std::map<std::optional<plan::AssetKey>, ::gpu::BindGroupHandle> unlit_texture_bind_groups;

  // Lit and depth-mapped materials.
  ::gpu::BindGroupLayoutHandle specialized_texture_layout;   // "reactive-render-specialized-material-texture-layout"
  ::gpu::BindGroupLayoutHandle directional_shadow_layout;    // "reactive-render-directional-shadow-layout"
  ::gpu::PipelineLayoutHandle specialized_pipeline_layout;   // "reactive-render-specialized-material-pipeline-layout"
  ::gpu::BindGroupHandle directional_shadow_bind_group;      // "reactive-directional-shadow-bind-group"
  // "reactive-render-specialized-material-texture" per set of slot images.
  std::map<MaterialImages, ::gpu::BindGroupHandle> specialized_texture_bind_groups;
  // Layouts of the non-identity sharing maps (the identity map uses the
  // layouts above and the built-in shader).
  std::map<SamplerMap, SpecializedLayout> specialized_layouts;
  // "reactive-directional-shadow-bind-group" binding a view's diffuse and
  // specular environment cubes, per pair.
  std::map<std::pair<plan::AssetKey, plan::AssetKey>, ::gpu::BindGroupHandle> environment_shadow_bind_groups;
};

// A depth texture for shadow maps: all layers viewed as one array (or cube
// array), and one attachment view per layer.
struct ShadowMap {
  ::gpu::TextureHandle texture;
  ::gpu::TextureViewHandle sampling_view;
  std::vector<::gpu::TextureViewHandle> layer_views;
  uint32_t size = 0;
  uint32_t layers = 0;
};

// The per-layer render views of a shadow map texture: element i views
// layer first + i, two-dimensional and one layer deep, labelled `label`.
// Empty when `end` is not past `first`. On a failed view the views made so
// far are released and the error returned.
base::Result<std::vector<::gpu::TextureViewHandle>, std::string> create_shadow_layer_views(
    ::gpu::Device& device, ::gpu::TextureHandle texture, const std::string& label, uint32_t first, uint32_t end);
// The same, labelled "reactive-directional-shadow-layer-view".
base::Result<std::vector<::gpu::TextureViewHandle>, std::string> create_directional_shadow_layer_views(
    ::gpu::Device& device, ::gpu::TextureHandle texture, uint32_t first, uint32_t end);

// A depth32float map of size × size × layers sampled through a view of
// `dimension` (2D array for directional and spot lights, cube array for
// point lights), with its layer views over every layer. The directional
// map, "reactive-directional-shadow-map", has its array view labelled
// "reactive-directional-shadow-array-view" and its layer views labelled as
// `create_directional_shadow_layer_views` does; the other maps' views carry
// the map's own label.
base::Result<ShadowMap, std::string> create_local_shadow_map(::gpu::Device& device, const std::string& label,
                                                             uint32_t size, uint32_t layers,
                                                             ::gpu::TextureViewDimension dimension);

// The shadow maps and samplers the shadow and environment group binds.
struct ShadowResources {
  ShadowMap directional;
  ShadowMap spot;
  ShadowMap point;
  ::gpu::SamplerHandle comparison_sampler;
  ::gpu::TextureViewHandle environment_view;  // the black environment cube until one is bound
  ::gpu::SamplerHandle environment_sampler;
};

// One-texel placeholders for every shadow map, the comparison sampler and
// the black environment cube (`environment`, a default texture).
base::Result<ShadowResources, std::string> create_shadow_placeholders(::gpu::Device& device,
                                                                      const GpuImage& environment);

// "reactive-directional-shadow-bind-group" over the shadow maps, the
// cascade and local shadow buffers and the environment cube.
// With `environment`, its diffuse and specular cubes and the diffuse
// image's sampler take the place of the black cube.
struct EnvironmentCubes {
  ::gpu::TextureViewHandle diffuse, specular;
  ::gpu::SamplerHandle sampler;
};
base::Result<::gpu::BindGroupHandle, std::string> create_directional_shadow_bind_group(
    ::gpu::Device& device, const MaterialObjects& objects, const ShadowResources& shadows,
    ::gpu::BufferHandle cascades, ::gpu::BufferHandle local_shadow_lights,
    const std::optional<EnvironmentCubes>& environment = std::nullopt);

// The layouts, the shader module and the default view-transmission bind
// group over `transmission_default` (default texture 1).
base::Result<MaterialObjects, std::string> create_material_objects(::gpu::Device& device,
                                                                   ::gpu::TextureViewHandle transmission_default);

struct MaterialBuffers {
  ::gpu::BufferHandle view_uniforms, instances, lit_instances, view_lighting, local_lights, surface_instances,
      transmission_instances, clip_regions;
};

// "reactive-render-uniform-bind-group" over the current buffers.
base::Result<::gpu::BindGroupHandle, std::string> create_uniform_bind_group(::gpu::Device& device,
                                                                            const MaterialObjects& objects,
                                                                            const MaterialBuffers& buffers);

// The blend state of an alpha code (none for 0, 1 and 6).
std::optional<::gpu::BlendState> alpha_mode_blend(uint8_t alpha_mode);

// The texture layout and pipeline layout of a non-identity sharing map,
// made on first use.
base::Result<SpecializedLayout*, std::string> specialized_layout(::gpu::Device& device, MaterialObjects& objects,
                                                                       const SamplerMap& map);

// The material shader's text with the defines of an entry point and the
// sampler aliases of `map`, as compiled for a non-identity map.
std::string specialized_material_source(std::string_view fragment_entry, const SamplerMap& map);

// The material shader's fragment entry point the key chooses.
std::string_view material_fragment_entry(const MaterialKey& key);

// "reactive-render-unlit" or "reactive-render-lit" for the key, with its
// vertex and fragment entry points chosen by the key's maps. A given
// `fragment_module` (entry point `main`) replaces the chosen fragment stage.
base::Result<::gpu::RenderPipelineHandle, std::string> create_material_pipeline(
    ::gpu::Device& device, MaterialObjects& objects, const MaterialKey& key,
    ::gpu::ShaderModuleHandle fragment_module = {});
base::Result<::gpu::RenderPipelineHandle, std::string> get_material_pipeline(::gpu::Device& device,
                                                                             MaterialObjects& objects,
                                                                             const MaterialKey& key);

// Fills the cache with the 21 unlit pipelines first frames are likely to
// draw: alpha codes 0 to 6, each with cull modes none, front and back, for
// `format`, sample count 1, depth testing on, triangle lists, transmission
// blur taps 8, bias 0, the identity sampler map, no clip regions and no fog.
// Keys already cached are left alone; returns how many pipelines it created.
base::Result<uint32_t, std::string> prewarm_material_pipelines(::gpu::Device& device, MaterialObjects& objects,
                                                               ::gpu::TextureFormat format);

}  // namespace reactive_render::gpu

#pragma once
// The GPU images the frame samples, found by image asset id: uploaded image
// assets and external images registered by reference (decoded video frames).
//
// An external registration shadows the asset of the same id until it is
// removed; then the asset, when it still exists, is uploaded again. An
// image whose bytes are fewer than its description needs, or whose format
// the device cannot sample, is refused with one log line and has no entry,
// so the slot's default texture is drawn. Render thread, under the GPU
// state's lock.

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "gpu/device.hpp"
#include "reactive_render/plan/extracted_assets.hpp"
#include "reactive_render/plan/resources.hpp"

namespace reactive_render::external {

// An image whose texture lives on the GPU already; whoever holds the
// record releases its texture, view and sampler (the resource hands the
// previous record back on replacement and removal). Beside each handle an id that changes
// whenever the producer replaces that object.
// A picture kept in YUV planes: the image's own view is its luma (R8), and
// `chroma` holds its U and V planes (R8 each) or, `interleaved`, its one UV
// plane (RG8, the second view null). Surfaces convert it to RGB while
// sampling, with the picture's matrix and range.
struct PlanarYuv {
  std::array<::gpu::TextureViewHandle, 2> chroma{};
  bool interleaved = false;
  bool bt709 = false;
  bool full_range = false;
  friend bool operator==(const PlanarYuv&, const PlanarYuv&) = default;
};

struct ExternalImage {
  std::optional<std::string> label;
  ::gpu::SamplerDesc sampler_settings;
  ::gpu::TextureHandle texture;
  ::gpu::TextureViewHandle view;
  ::gpu::SamplerHandle sampler;
  ::gpu::TextureDesc texture_desc;
  uint32_t texture_id = 0, view_id = 0, sampler_id = 0;
  std::optional<PlanarYuv> planar;  // none: `view` holds the colours
  // Every texel's alpha is one (a camera or decoded picture): whatever a
  // draw of it covers is hidden where the draw is opaque. A picture in
  // planes always is.
  bool opaque = false;
};

// Render-world resource of the registered external images. A writer that
// registers or replaces an image adds its id to `changed`; one that
// unregisters it erases it from `images` and adds it to `removed` (never
// to both: removing takes the id out of `changed`).
struct ReactiveExternalImages {
  std::map<plan::AssetKey, ExternalImage> images;
  std::set<plan::AssetKey> changed, removed;

  // Registers or replaces; returns the replaced record.
  std::optional<ExternalImage> insert(plan::AssetKey id, ExternalImage image);
  // Unregisters; returns the record, or nothing (and changes nothing) when
  // the id is not registered.
  std::optional<ExternalImage> remove(plan::AssetKey id);

  struct Changes {
    std::vector<plan::AssetKey> changed, removed;
  };
  // Both sets as lists, leaving them empty.
  Changes take_changes();
};

}  // namespace reactive_render::external

namespace reactive_render::gpu {

// A sampled image: texture, view and sampler with the texture's
// description. Owned images release their objects when dropped; external
// ones belong to their producer.
struct GpuImage {
  ::gpu::TextureHandle texture;
  ::gpu::TextureViewHandle view;
  ::gpu::SamplerHandle sampler;
  ::gpu::TextureDesc desc;
  bool owned = true;
  bool cube = false;  // viewed as a cube (six layers)
  // The image's own sampler settings; none when it asks for the default
  // sampler.
  std::optional<::gpu::SamplerDesc> sampler_settings;
  std::optional<external::PlanarYuv> planar;  // an external picture in YUV planes
  bool opaque = false;                         // every texel's alpha is one
};

// The last registration of an external image.
struct ExternalImageDescriptor {
  std::optional<std::string> label;
  ::gpu::SamplerDesc sampler;  // compared field by field, label aside
  uint32_t texture_id = 0, view_id = 0, sampler_id = 0;
  bool opaque = false;
  friend bool operator==(const ExternalImageDescriptor&, const ExternalImageDescriptor&) = default;
};

// One image whose users must forget what they built with it. With
// `whole_entry` the retained draws that use it are dropped whole.
struct ImageInvalidation {
  plan::AssetKey id;
  bool whole_entry = false;
  friend bool operator==(const ImageInvalidation&, const ImageInvalidation&) = default;
};

struct ImageTable {
  std::map<plan::AssetKey, GpuImage> image_textures;
  std::map<plan::AssetKey, ExternalImageDescriptor> external_image_descriptors;
  uint64_t external_image_updates = 0;
  // This frame's invalidations, in order, for the caches built on images.
  std::vector<ImageInvalidation> invalidations;
  uint64_t refused_uploads = 0;
};

// What the image phase changed this frame.
struct ImageFrameChanges {
  std::vector<plan::AssetKey> changed_external;  // sorted, without duplicates
  std::set<plan::AssetKey> changed_images;
};

// The bytes an image description needs: every layer and mip level, blocks
// rounded up. Nothing for formats the renderer does not sample.
std::optional<uint64_t> image_byte_size(const plan::ExtractedImage& image);

// The GPU layer's format for an image, when the device can sample it.
std::optional<::gpu::TextureFormat> image_gpu_format(const plan::ExtractedImage& image,
                                                     const ::gpu::Features& features);

// Creates "reactive-render-image" and uploads the pixels. Fails, creating
// nothing, when the data is shorter than the description needs or the
// device cannot sample the format.
base::Result<GpuImage, std::string> create_image_texture(::gpu::Device& device, const plan::ExtractedImage& image);

// Releases an owned image's objects.
void release_image(::gpu::Device& device, const GpuImage& image);

void invalidate_image(ImageTable& table, plan::AssetKey id, bool whole_entry);
// Uploads an asset in place of whatever the id held; a refused upload logs
// one error (short data) or warning (format) and leaves no entry.
void upload_image(::gpu::Device& device, ImageTable& table, const plan::ExtractedImage& image, plan::AssetKey id);
void remove_image(::gpu::Device& device, ImageTable& table, plan::AssetKey id);

// The frame's image phase: planned uploads and removals, then the external
// images' changes.
ImageFrameChanges update_images(::gpu::Device& device, ImageTable& table, const plan::GpuWritePlan& plan,
                                const plan::ExtractedImageAssets* assets,
                                external::ReactiveExternalImages* externals);

}  // namespace reactive_render::gpu

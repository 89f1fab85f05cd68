/*
 * Keeps one GPU texture, view and sampler for each image asset, filled either from extracted pixel
 * data or from handles registered from outside. Registrations gather in two pending sets, which
 * update_images drains with take_changes. That function runs the frame's uploads, then its
 * removals, then the external changes, so an id that is registered externally takes precedence
 * over asset data under the same id. Uploads and removals pass through one table, where an old
 * entry is dropped before a new one is emplaced and an invalidation is queued afterwards. The byte
 * size and format helpers decide beforehand whether an image can be uploaded at all.
 */
#include "reactive_render/gpu/image_textures.hpp"

#include <algorithm>
#include <span>

#include "base/log.hpp"

namespace reactive_render::external {

// Returns the registration it replaces, or none for a new id. Together with remove, it keeps an id
// in at most one of the two pending sets, so the last call before take_changes decides what is
// reported: remove then insert leaves the id only in changed.
std::optional<ExternalImage> ReactiveExternalImages::insert(plan::AssetKey id, ExternalImage image) {
  removed.erase(id);
  changed.insert(id);
  std::optional<ExternalImage> previous;
  // The old value is moved out first because insert_or_assign overwrites it in place.
  if (auto it = images.find(id); it != images.end()) previous = std::move(it->second);
  images.insert_or_assign(id, std::move(image));
  return previous;
}

// An unknown id returns none and records no change. An id inserted and removed between two
// take_changes calls is still reported as removed, though the table may never have held it.
std::optional<ExternalImage> ReactiveExternalImages::remove(plan::AssetKey id) {
  auto it = images.find(id);
  if (it == images.end()) return std::nullopt;
  ExternalImage out = std::move(it->second);
  images.erase(it);
  changed.erase(id);
  removed.insert(id);
  return out;
}

// Hands over the pending ids and empties both sets, so each change is delivered once and a second
// call straight after returns two empty lists. The registrations themselves stay in images.
ReactiveExternalImages::Changes ReactiveExternalImages::take_changes() {
  Changes out{{changed.begin(), changed.end()}, {removed.begin(), removed.end()}};
  changed.clear();
  removed.clear();
  return out;
}

}  // namespace reactive_render::external

namespace reactive_render::gpu {

namespace {

QUON_LOG_TARGET("reactive_render::gpu")

using ImageFormat = ecs::std_plugins::TextureFormat;

// The unit a format stores its pixels in. With the default 1x1 extent an uncompressed texel is a
// block too, so Block{4} means four bytes per texel and the same size arithmetic serves compressed
// and uncompressed formats.
struct Block {
  uint32_t bytes = 0, width = 1, height = 1;
};

Block astc_block(ecs::std_plugins::AstcBlock b) {
  using B = ecs::std_plugins::AstcBlock;
  // An ASTC block takes 16 bytes whatever its footprint; only the number of texels it spans
  // differs.
  switch (b) {
    case B::B4x4: return {16, 4, 4};
    case B::B5x4: return {16, 5, 4};
    case B::B5x5: return {16, 5, 5};
    case B::B6x5: return {16, 6, 5};
    case B::B6x6: return {16, 6, 6};
    case B::B8x5: return {16, 8, 5};
    case B::B8x6: return {16, 8, 6};
    case B::B8x8: return {16, 8, 8};
    case B::B10x5: return {16, 10, 5};
    case B::B10x6: return {16, 10, 6};
    case B::B10x8: return {16, 10, 8};
    case B::B10x10: return {16, 10, 10};
    case B::B12x10: return {16, 12, 10};
    case B::B12x12: return {16, 12, 12};
  }
  return {};
}

// Texel (or block) size of the formats the renderer samples.
std::optional<Block> block_of(const plan::ExtractedImage& image) {
  using F = ImageFormat;
  // A size here does not make a format usable: Bc2, Bc6h and the Eac formats have one but are
  // turned down by image_gpu_format. A format that is to be uploaded needs a case in both
  // switches.
  switch (image.format) {
    case F::R8Unorm: case F::R8Snorm: return Block{1};
    case F::R16Unorm: case F::R16Snorm: case F::R16Float: case F::Rg8Unorm: case F::Rg8Snorm: return Block{2};
    case F::Rg16Unorm: case F::Rg16Snorm: case F::Rg16Float: case F::Rgba8Unorm: case F::Rgba8UnormSrgb:
    case F::Rgba8Snorm: case F::Bgra8Unorm: case F::Bgra8UnormSrgb: case F::Rgb9e5Ufloat: case F::Rgb10a2Unorm:
    case F::Rg11b10Ufloat:
      return Block{4};
    case F::Rgba16Unorm: case F::Rgba16Snorm: case F::Rgba16Float: return Block{8};
    case F::Bc1RgbaUnorm: case F::Bc1RgbaUnormSrgb: case F::Bc4RUnorm: case F::Bc4RSnorm: case F::Etc2Rgb8Unorm:
    case F::Etc2Rgb8UnormSrgb: case F::Etc2Rgb8A1Unorm: case F::Etc2Rgb8A1UnormSrgb: case F::EacR11Unorm:
    case F::EacR11Snorm:
      return Block{8, 4, 4};
    case F::Bc2RgbaUnorm: case F::Bc2RgbaUnormSrgb: case F::Bc3RgbaUnorm: case F::Bc3RgbaUnormSrgb:
    case F::Bc5RgUnorm: case F::Bc5RgSnorm: case F::Bc6hRgbUfloat: case F::Bc6hRgbFloat: case F::Bc7RgbaUnorm:
    case F::Bc7RgbaUnormSrgb: case F::Etc2Rgba8Unorm: case F::Etc2Rgba8UnormSrgb: case F::EacRg11Unorm:
    case F::EacRg11Snorm:
      return Block{16, 4, 4};
    case F::Astc: return astc_block(image.astc_block);
    default: return std::nullopt;
  }
}

// Halves the size once per level, rounding down but not below 1: a width of 5 gives 5, 2, 1, 1.
// Shifting a 32-bit value by 32 or more is undefined, hence the test on level.
uint32_t mip_extent(uint32_t size, uint32_t level) { return std::max(1u, level >= 32 ? 0u : size >> level); }

// Partial blocks at the right and bottom edges count as whole ones. A 10x10 level of 4x4 blocks at
// 16 bytes is 3 by 3 blocks, 144 bytes, and a 1x1 level still takes 16. The sums are 64-bit so
// that rounding up and multiplying do not wrap at 32 bits.
uint64_t level_bytes(const Block& b, uint32_t width, uint32_t height) {
  const uint64_t wide = (uint64_t{width} + b.width - 1) / b.width;
  const uint64_t high = (uint64_t{height} + b.height - 1) / b.height;
  return wide * high * b.bytes;
}

::gpu::SamplerDesc sampler_desc(const ecs::std_plugins::ImageSampler& sampler) {
  ::gpu::SamplerDesc out;
  out.label = "reactive-render-image-sampler";
  if (!sampler.descriptor) {
    // The renderer's default sampler: repeating, unfiltered.
    out.address_mode_u = out.address_mode_v = out.address_mode_w = ::gpu::AddressMode::Repeat;
    return out;
  }
  const auto& d = *sampler.descriptor;
  // The casts carry the numeric value across, so the asset enums and the gpu enums for address
  // modes, filters and compare functions must keep the same numbering.
  out.address_mode_u = static_cast<::gpu::AddressMode>(d.address_mode_u);
  out.address_mode_v = static_cast<::gpu::AddressMode>(d.address_mode_v);
  out.address_mode_w = static_cast<::gpu::AddressMode>(d.address_mode_w);
  out.mag_filter = static_cast<::gpu::FilterMode>(d.mag_filter);
  out.min_filter = static_cast<::gpu::FilterMode>(d.min_filter);
  out.mipmap_filter = static_cast<::gpu::FilterMode>(d.mipmap_filter);
  out.lod_min_clamp = d.lod_min_clamp;
  out.lod_max_clamp = d.lod_max_clamp;
  if (d.compare) out.compare = static_cast<::gpu::CompareFunction>(*d.compare);
  // One filter that is not linear forces the clamp to 1. A requested 32 becomes 16 when all three
  // are linear, and a requested 0 becomes 1.
  const bool all_linear = d.mag_filter == ecs::std_plugins::FilterMode::Linear &&
                          d.min_filter == ecs::std_plugins::FilterMode::Linear &&
                          d.mipmap_filter == ecs::std_plugins::FilterMode::Linear;
  // Anisotropy needs linear filters in every direction.
  out.anisotropy_clamp = all_linear ? std::clamp<uint16_t>(d.anisotropy_clamp, 1, 16) : 1;
  if (d.border_color) {
    using BC = ecs::std_plugins::BorderColor;
    switch (*d.border_color) {
      case BC::TransparentBlack: case BC::Zero: out.border_color = ::gpu::BorderColor::TransparentBlack; break;
      case BC::OpaqueBlack: out.border_color = ::gpu::BorderColor::OpaqueBlack; break;
      case BC::OpaqueWhite: out.border_color = ::gpu::BorderColor::OpaqueWhite; break;
    }
  }
  return out;
}

// Text for log lines: an index key prints as index and generation, such as 12v3, and a uuid key as
// two hex digits per byte without hyphens.
std::string id_text(const plan::AssetKey& id) {
  if (id.is_index()) return fmt::format("{}v{}", id.index().index, id.index().generation);
  std::string out;
  for (uint8_t b : id.uuid().bytes) out += fmt::format("{:02x}", b);
  return out;
}

// Releases before erasing, since the entry holds the handles to destroy. For an external entry
// release_image does nothing, so only the table's record goes. A missing id is ignored.
void drop_entry(::gpu::Device& device, ImageTable& table, plan::AssetKey id) {
  auto it = table.image_textures.find(id);
  if (it == table.image_textures.end()) return;
  release_image(device, it->second);
  table.image_textures.erase(it);
}

}  // namespace

// Bytes needed for all mips of all layers, tightly packed, or none for a format without a known
// block. An 8x8 Rgba8Unorm image with four mips needs 256 + 64 + 16 + 4 = 340 bytes per layer, so
// 2040 for six layers.
std::optional<uint64_t> image_byte_size(const plan::ExtractedImage& image) {
  const std::optional<Block> block = block_of(image);
  if (!block) return std::nullopt;
  uint64_t total = 0;
  for (uint32_t level = 0; level < image.mip_level_count; ++level) {
    total += level_bytes(*block, mip_extent(image.width, level), mip_extent(image.height, level));
  }
  return total * image.layer_count;
}

// The device format for an image, or none. Block-compressed formats also depend on the device's
// feature flags: a case whose flag is off breaks out of the switch to the final return.
std::optional<::gpu::TextureFormat> image_gpu_format(const plan::ExtractedImage& image,
                                                     const ::gpu::Features& features) {
  using F = ImageFormat;
  using G = ::gpu::TextureFormat;
  const bool bc = features.texture_compression_bc;
  const bool etc2 = features.texture_compression_etc2;
  const bool astc = features.texture_compression_astc;
  switch (image.format) {
    case F::R8Unorm: return G::R8Unorm;
    case F::Rg8Unorm: return G::Rg8Unorm;
    case F::Rgba8Unorm: return G::Rgba8Unorm;
    case F::Rgba8UnormSrgb: return G::Rgba8UnormSrgb;
    case F::Bgra8Unorm: return G::Bgra8Unorm;
    case F::Bgra8UnormSrgb: return G::Bgra8UnormSrgb;
    case F::R16Float: return G::R16Float;
    case F::Rg16Float: return G::Rg16Float;
    case F::Rgba16Float: return G::Rgba16Float;
    case F::Rgb10a2Unorm: return G::Rgb10a2Unorm;
    case F::R8Snorm: return G::R8Snorm;
    case F::Rg8Snorm: return G::Rg8Snorm;
    case F::Rgba8Snorm: return G::Rgba8Snorm;
    case F::R16Unorm: return G::R16Unorm;
    case F::R16Snorm: return G::R16Snorm;
    case F::Rg16Unorm: return G::Rg16Unorm;
    case F::Rg16Snorm: return G::Rg16Snorm;
    case F::Rgba16Unorm: return G::Rgba16Unorm;
    case F::Rgba16Snorm: return G::Rgba16Snorm;
    case F::Rgb9e5Ufloat: return G::Rgb9e5Ufloat;
    case F::Rg11b10Ufloat: return G::Rg11b10Ufloat;
    case F::Bc1RgbaUnorm: if (bc) return G::Bc1RgbaUnorm; break;
    case F::Bc1RgbaUnormSrgb: if (bc) return G::Bc1RgbaUnormSrgb; break;
    case F::Bc3RgbaUnorm: if (bc) return G::Bc3RgbaUnorm; break;
    case F::Bc3RgbaUnormSrgb: if (bc) return G::Bc3RgbaUnormSrgb; break;
    case F::Bc4RUnorm: if (bc) return G::Bc4RUnorm; break;
    case F::Bc5RgUnorm: if (bc) return G::Bc5RgUnorm; break;
    case F::Bc7RgbaUnorm: if (bc) return G::Bc7RgbaUnorm; break;
    case F::Bc7RgbaUnormSrgb: if (bc) return G::Bc7RgbaUnormSrgb; break;
    case F::Etc2Rgb8Unorm: if (etc2) return G::Etc2Rgb8Unorm; break;
    case F::Etc2Rgba8Unorm: if (etc2) return G::Etc2Rgba8Unorm; break;
    case F::Astc:
      // Of the ASTC footprints only 4x4 is mapped, and only in the two Unorm channels; the others
      // end up as none even on a device with ASTC.
      if (astc && image.astc_block == ecs::std_plugins::AstcBlock::B4x4) {
        if (image.astc_channel == ecs::std_plugins::AstcChannel::Unorm) return G::Astc4x4Unorm;
        if (image.astc_channel == ecs::std_plugins::AstcChannel::UnormSrgb) return G::Astc4x4UnormSrgb;
      }
      break;
    default: break;
  }
  return std::nullopt;
}

// Builds texture, pixels, view and sampler in that order. Each failure destroys what was already
// made before returning the error, so the caller has nothing to release unless it gets a GpuImage.
base::Result<GpuImage, std::string> create_image_texture(::gpu::Device& device, const plan::ExtractedImage& image) {
  const std::optional<uint64_t> needed = image_byte_size(image);
  const std::optional<::gpu::TextureFormat> format = image_gpu_format(image, device.features());
  if (!needed || !format) {
    return base::Err{fmt::format("image format {} cannot be sampled by this device",
                                 static_cast<uint32_t>(image.format))};
  }
  // The upload loop below forms spans from a raw pointer and a running offset without checking
  // bounds, so this test must come first. Surplus bytes at the end are accepted and ignored.
  if (image.data.size() < *needed) {
    return base::Err{fmt::format("image data holds {} bytes where its {}x{} description with {} layers and {} mips "
                                 "needs {}",
                                 image.data.size(), image.width, image.height, image.layer_count,
                                 image.mip_level_count, *needed)};
  }
  GpuImage out;
  out.desc.label = "reactive-render-image";
  // A zero width or height becomes 1, matching mip_extent, which the size check and the upload
  // loop use. The layer count is passed on as it is.
  out.desc.size = {std::max(1u, image.width), std::max(1u, image.height), image.layer_count};
  out.desc.mip_level_count = image.mip_level_count;
  out.desc.format = *format;
  out.desc.usage = ::gpu::texture_usage::TEXTURE_BINDING | ::gpu::texture_usage::COPY_DST;
  auto texture = device.create_texture(out.desc);
  if (!texture) return base::Err{"reactive-render-image: " + texture.error().message};
  out.texture = *texture;

  // Pixels are layer-major (every mip of layer 0, then layer 1) or
  // mip-major (mip 0 of every layer, then mip 1).
  const Block block = *block_of(image);
  // The loops visit the subimages in the order they are stored, so the offset just grows by each
  // one's size and ends at the total that image_byte_size computed.
  uint64_t offset = 0;
  const bool mip_major = image.data_order == 1;
  const uint32_t outer = mip_major ? image.mip_level_count : image.layer_count;
  const uint32_t inner = mip_major ? image.layer_count : image.mip_level_count;
  for (uint32_t a = 0; a < outer; ++a) {
    for (uint32_t b = 0; b < inner; ++b) {
      const uint32_t layer = mip_major ? b : a;
      const uint32_t level = mip_major ? a : b;
      const uint32_t w = mip_extent(image.width, level), h = mip_extent(image.height, level);
      const uint64_t bytes = level_bytes(block, w, h);
      // Bytes in one row of blocks, not of texels: a width of 10 in Bc1 is 3 blocks of 8 bytes, 24
      // in all.
      const auto row = static_cast<uint32_t>((uint64_t{w} + block.width - 1) / block.width * block.bytes);
      auto written = device.write_texture({out.texture, level, {0, 0, layer}},
                                          std::span(reinterpret_cast<const std::byte*>(image.data.data()) + offset,
                                                    bytes),
                                          {0, row, 0}, {w, h, 1});
      if (!written) {
        device.destroy_texture(out.texture);
        return base::Err{"reactive-render-image upload: " + written.error().message};
      }
      offset += bytes;
    }
  }
  ::gpu::TextureViewDesc view;
  view.label = "reactive-render-image-view";
  // Only the value 3 asks for a cube view; every other value is viewed as D2, whatever the layer
  // count.
  view.dimension = image.view_dimension == 3 ? ::gpu::TextureViewDimension::Cube : ::gpu::TextureViewDimension::D2;
  out.cube = image.view_dimension == 3;
  auto made_view = device.create_texture_view(out.texture, view);
  if (!made_view) {
    device.destroy_texture(out.texture);
    return base::Err{"reactive-render-image view: " + made_view.error().message};
  }
  out.view = *made_view;
  auto sampler = device.create_sampler(sampler_desc(image.sampler));
  if (!sampler) {
    device.destroy_texture_view(out.view);
    device.destroy_texture(out.texture);
    return base::Err{"reactive-render-image sampler: " + sampler.error().message};
  }
  out.sampler = *sampler;
  // Left empty for the default sampler. draws_opaque then skips its border test, which fits
  // because the default repeats and so does not reach a border colour.
  if (image.sampler.descriptor) out.sampler_settings = sampler_desc(image.sampler);
  return out;
}

// Destroys the handles in reverse order of creation. Images that are not owned came from an
// external registration, and their handles are left to whoever registered them.
void release_image(::gpu::Device& device, const GpuImage& image) {
  if (!image.owned) return;
  device.destroy_sampler(image.sampler);
  device.destroy_texture_view(image.view);
  device.destroy_texture(image.texture);
}

// Only queues the change; duplicates are kept. The callers here set whole_entry when the id
// switches between an external image and an uploaded or absent one.
void invalidate_image(ImageTable& table, plan::AssetKey id, bool whole_entry) {
  table.invalidations.push_back({id, whole_entry});
}

// Replaces whatever the id held. The old entry goes before the new one is made, so a failed upload
// leaves no entry rather than stale pixels, and emplace, which would not overwrite, finds the key
// free.
void upload_image(::gpu::Device& device, ImageTable& table, const plan::ExtractedImage& image, plan::AssetKey id) {
  const bool was_external = table.external_image_descriptors.erase(id) > 0;
  drop_entry(device, table, id);
  auto made = create_image_texture(device, image);
  if (made) {
    table.image_textures.emplace(id, *made);
  } else {
    ++table.refused_uploads;
    // Tells the two kinds of refusal apart: if size and format are both known, the data was too
    // short or a device call failed, which is logged as an error; otherwise the format is
    // unsupported and a warning is enough. Both count in refused_uploads.
    if (image_byte_size(image) && image_gpu_format(image, device.features())) {
      log().error("Refused image upload; the default texture is drawn id={} error={}", id_text(id), made.error());
    } else {
      log().warn("Skipped image in a format the device cannot sample; the default texture is drawn id={} error={}",
                 id_text(id), made.error());
    }
  }
  invalidate_image(table, id, was_external);
}

// Queues an invalidation even when the id had no entry.
void remove_image(::gpu::Device& device, ImageTable& table, plan::AssetKey id) {
  const bool was_external = table.external_image_descriptors.erase(id) > 0;
  drop_entry(device, table, id);
  invalidate_image(table, id, was_external);
}

ImageFrameChanges update_images(::gpu::Device& device, ImageTable& table, const plan::GpuWritePlan& plan,
                                const plan::ExtractedImageAssets* assets,
                                external::ReactiveExternalImages* externals) {
  ImageFrameChanges out;
  // True while an external image holds the id. Asset uploads and removals then leave the table
  // alone, so they cannot displace the external entry.
  auto registered = [&](const plan::AssetKey& id) {
    return externals != nullptr && !externals->images.empty() && externals->images.contains(id);
  };
  auto asset = [&](const plan::AssetKey& id) -> const plan::ExtractedImage* {
    if (assets == nullptr) return nullptr;
    auto it = assets->images.find(id);
    return it == assets->images.end() ? nullptr : &it->second;
  };

  for (const plan::GpuAssetUpload& upload : plan.image_uploads) {
    if (registered(upload.asset)) continue;
    // An upload whose extracted image is absent is passed over, and an existing entry stays.
    if (const plan::ExtractedImage* image = asset(upload.asset)) upload_image(device, table, *image, upload.asset);
  }
  for (const plan::AssetKey& id : plan.removed_images) {
    if (!registered(id)) remove_image(device, table, id);
  }

  if (externals != nullptr) {
    external::ReactiveExternalImages::Changes changes = externals->take_changes();
    // Copied rather than moved, because both lists are walked again below. The result is sorted
    // and free of duplicates.
    out.changed_external = changes.changed;
    out.changed_external.insert(out.changed_external.end(), changes.removed.begin(), changes.removed.end());
    std::sort(out.changed_external.begin(), out.changed_external.end());
    out.changed_external.erase(std::unique(out.changed_external.begin(), out.changed_external.end()),
                               out.changed_external.end());
    for (const plan::AssetKey& id : changes.changed) {
      auto it = externals->images.find(id);
      // Holds as long as registrations are dropped through remove, which also takes the id out of
      // changed. Erasing from images directly would trip this check.
      QUON_CHECK(it != externals->images.end(), "a changed external image must remain registered");
      const external::ExternalImage& image = it->second;
      // What decides whether a registration really differs: label, sampler settings, the three ids
      // and opacity. A planar image counts as opaque.
      ExternalImageDescriptor descriptor{image.label, image.sampler_settings, image.texture_id, image.view_id,
                                         image.sampler_id, image.opaque || image.planar.has_value()};
      // The sampler's label has no effect on sampling, so a difference in it alone must not cause
      // a rebuild.
      descriptor.sampler.label.clear();
      auto held = table.external_image_descriptors.find(id);
      // Registering the same image again keeps the entry and queues no invalidation, though the id
      // is still listed in changed_external.
      if (held != table.external_image_descriptors.end() && held->second == descriptor) continue;
      // Has to be worked out before the insert below, after which the id would always be found.
      const bool first = held == table.external_image_descriptors.end();
      ++table.external_image_updates;
      table.external_image_descriptors.insert_or_assign(id, std::move(descriptor));
      // Destroys the uploaded texture if an asset held this id until now, and frees the key for
      // emplace. The new entry is marked as not owned, so a later drop leaves the external handles
      // alone.
      drop_entry(device, table, id);
      table.image_textures.emplace(id, GpuImage{image.texture, image.view, image.sampler, image.texture_desc, false,
                                                false, image.sampler_settings, image.planar,
                                                image.opaque || image.planar.has_value()});
      invalidate_image(table, id, first);
    }
    for (const plan::AssetKey& id : changes.removed) {
      // Once the registration is gone, the asset under the same id shows again if its extracted
      // image is at hand. This uploads it even when the plan lists no upload for it, since earlier
      // ones were skipped while the id was registered.
      if (const plan::ExtractedImage* image = asset(id)) {
        upload_image(device, table, *image, id);
      } else {
        remove_image(device, table, id);
      }
    }
  }

  // Gathers every id the frame named, including uploads that were skipped or refused, so it can
  // hold more ids than there were changes to the table.
  out.changed_images.insert(out.changed_external.begin(), out.changed_external.end());
  for (const plan::GpuAssetUpload& upload : plan.image_uploads) out.changed_images.insert(upload.asset);
  out.changed_images.insert(plan.removed_images.begin(), plan.removed_images.end());
  return out;
}

}  // namespace reactive_render::gpu

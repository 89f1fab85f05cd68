/*
 * Keeps blurred copies of source images and shows their levels under target image keys. Blurs with
 * the same source, colour space and radius share one chain, whose levels are built, recorded and
 * reused across calls. An update filters the requested blurs, retires what they no longer use,
 * then builds, records and registers the rest before submitting one command buffer. BackdropBlurs
 * holds the state between calls, while ImageTable and ImageFrameChanges pass the results on to the
 * users of the images.
 */
#include "reactive_render/gpu/backdrop_blurs.hpp"

#include <algorithm>
#include <optional>
#include <set>

namespace reactive_render::gpu {

namespace {

plan::AssetKey key_of(const backdrop::ImageHandle& handle) { return handle.id().untyped(); }

// The level is left out on purpose of sharing: blurs that differ just in level or target get the
// same key and so the same chain.
BlurChainKey chain_key(const backdrop::ReactiveBackdropBlur& blur) {
  return {key_of(blur.source), blur.srgb, blur.radius_bits};
}

// Unregisters a target: its image entry goes and its users draw again.
void unregister_target(::gpu::Device& device, BackdropBlurs& blurs, ImageTable& images, ImageFrameChanges& changes,
                       const plan::AssetKey& target) {
  blurs.targets.erase(target);
  remove_image(device, images, target);
  changes.changed_external.push_back(target);
}

// Does nothing when the key has no chain, so it can be called before a first build and again for a
// second blur with the same key.
void drop_chain(::gpu::Device& device, BackdropBlurs& blurs, const BlurChainKey& key) {
  auto it = blurs.chains.find(key);
  if (it == blurs.chains.end()) return;
  backdrop_gpu::destroy_blur_chain(device, it->second);
  blurs.chains.erase(it);
}

// Made on first use and then shared by all targets. A failed creation stores nothing, so a later
// call tries again.
base::Result<::gpu::SamplerHandle, std::string> target_sampler(::gpu::Device& device, BackdropBlurs& blurs) {
  if (blurs.target_sampler) return blurs.target_sampler;
  ::gpu::SamplerDesc desc;
  desc.label = "reactive-backdrop-blur-target-sampler";
  desc.mag_filter = desc.min_filter = ::gpu::FilterMode::Linear;
  auto made = device.create_sampler(desc);
  if (!made) return base::Err{"reactive-backdrop-blur-target-sampler: " + made.error().message};
  blurs.target_sampler = *made;
  return *made;
}

}  // namespace

// Accepts a plain 2D image with one layer, one mip and one sample, a size above zero and a
// filterable colour format.
bool blurrable_source(const GpuImage& image) {
  const ::gpu::TextureDesc& d = image.desc;
  if (image.cube || d.dimension != ::gpu::TextureDimension::D2 || d.size.depth_or_array_layers != 1 ||
      d.mip_level_count != 1 || d.sample_count != 1 || d.size.width == 0 || d.size.height == 0) {
    return false;
  }
  const ::gpu::FormatInfo info = ::gpu::format_info(d.format);
  return info.filterable && !info.depth && !info.stencil && d.format != ::gpu::TextureFormat::Undefined;
}

base::Result<BackdropBlurReport, std::string> update_backdrop_blurs(
    ::gpu::Device& device, BackdropBlurs& blurs, ImageTable& images,
    const std::vector<backdrop::ReactiveBackdropBlur>& list, ImageFrameChanges& changes) {
  BackdropBlurReport report;
  // An empty list alone is not enough to leave early: targets and chains from earlier calls must
  // still be retired below.
  if (list.empty() && blurs.targets.empty() && blurs.chains.empty()) return report;

  // 1. Valid blurs: no chaining through a target, one blur per target.
  std::set<plan::AssetKey> sources;
  std::map<plan::AssetKey, uint32_t> target_uses;
  for (const auto& blur : list) {
    sources.insert(key_of(blur.source));
    ++target_uses[key_of(blur.target)];
  }
  std::vector<const backdrop::ReactiveBackdropBlur*> valid;
  for (const auto& blur : list) {
    const plan::AssetKey source = key_of(blur.source), target = key_of(blur.target);
    // With blurs A to B and B to C, the first fails because its target B is a source, and the
    // second because its source B is a target, so both are dropped. Two blurs onto one target are
    // likewise both dropped, rather than letting list order choose.
    if (sources.contains(target) || target_uses.contains(source) || target_uses.at(target) != 1) continue;
    valid.push_back(&blur);
  }

  // 2. Each chain is as deep as the deepest level asked of it.
  std::map<BlurChainKey, uint32_t> level_counts;
  std::set<plan::AssetKey> valid_targets;
  for (const auto* blur : valid) {
    uint32_t& count = level_counts[chain_key(*blur)];
    // Levels count from zero, so level 3 needs a chain of 4. Blurs at levels 1 and 3 with one key
    // share that chain of 4.
    count = std::max<uint32_t>(count, uint32_t{blur->level} + 1);
    valid_targets.insert(key_of(blur->target));
  }

  // 3-4. Targets and chains no valid blur uses any more.
  std::vector<plan::AssetKey> stale_targets;
  // The keys are copied out first, since unregistering erases from the map this loop walks.
  for (const auto& [target, shown] : blurs.targets) {
    if (!valid_targets.contains(target)) stale_targets.push_back(target);
  }
  for (const plan::AssetKey& target : stale_targets) unregister_target(device, blurs, images, changes, target);
  for (auto it = blurs.chains.begin(); it != blurs.chains.end();) {
    if (level_counts.contains(it->first)) {
      ++it;
      continue;
    }
    backdrop_gpu::destroy_blur_chain(device, it->second);
    it = blurs.chains.erase(it);
  }

  // 5. Each valid blur, in list order.
  std::optional<::gpu::CommandEncoder> encoder;
  // Both sets are keyed by chain, so several blurs on one chain build and record it once in this
  // call.
  std::set<BlurChainKey> built, recorded;
  for (const auto* blur : valid) {
    const BlurChainKey key = chain_key(*blur);
    const plan::AssetKey target = key_of(blur->target);
    auto source = images.image_textures.find(key.source);
    if (source == images.image_textures.end() || !blurrable_source(source->second)) {
      // A source that is absent or unsuitable takes its chain and target with it. The blur stays
      // in the caller's list, so a later update can build it again once the source fits.
      drop_chain(device, blurs, key);
      if (blurs.targets.contains(target)) unregister_target(device, blurs, images, changes, target);
      continue;
    }
    const GpuImage& input = source->second;
    const backdrop_gpu::Extent extent{input.desc.size.width, input.desc.size.height};
    // Asked for more levels than a chain holds, it is built with the most
    // it holds (and says so once); that chain then matches the request.
    const uint32_t wanted = level_counts.at(key);
    const auto levels = std::min(wanted, backdrop_gpu::MAX_BLUR_LEVELS);
    auto chain = blurs.chains.find(key);
    // A different source size or level count replaces the whole chain, also when fewer levels are
    // asked for than before.
    if (chain == blurs.chains.end() || chain->second.source != extent || chain->second.levels.size() != levels) {
      // The new chain is made before the old one is dropped, so a failed build leaves the old
      // entry in place.
      auto made = backdrop_gpu::build_blur_chain(device, extent, wanted, key.srgb != 0, key.setting);
      if (!made) return base::Err{std::move(made).error()};
      drop_chain(device, blurs, key);
      chain = blurs.chains.emplace(key, std::move(*made)).first;
      built.insert(key);
      ++report.chains_built;
    }
    // Stays true for later blurs on the same chain in this call. Their targets still point at
    // levels of the chain just replaced and must be registered again.
    const bool is_new = built.contains(key);
    // An unchanged source needs no new recording, as the levels keep their contents between calls.
    if ((is_new || changes.changed_images.contains(key.source)) && !recorded.contains(key)) {
      if (!encoder) encoder.emplace(device.create_command_encoder("reactive-backdrop-blur"));
      auto done = backdrop_gpu::record_blur_chain(chain->second, device, *encoder, input.view);
      if (!done) return base::Err{std::move(done).error()};
      recorded.insert(key);
      ++report.chains_recorded;
    }

    auto shown = blurs.targets.find(target);
    // The target's entry can stay when its chain, its own image and its blur settings are all as
    // before. If the levels were redrawn, its users still have to draw again, although the texture
    // and view are the same.
    if (!is_new && !changes.changed_images.contains(target) && shown != blurs.targets.end() &&
        shown->second == *blur) {
      if (recorded.contains(key)) changes.changed_external.push_back(target);
      continue;
    }
    auto sampler = target_sampler(device, blurs);
    if (!sampler) return base::Err{std::move(sampler).error()};
    const auto& chain_levels = chain->second.levels;
    // The index is clamped because the chain may hold fewer levels than asked for; a level beyond
    // the end shows the deepest one.
    const backdrop_gpu::BlurLevel& level = chain_levels[std::min<size_t>(blur->level, chain_levels.size() - 1)];
    GpuImage image;
    image.texture = level.texture;
    image.view = level.view;
    image.sampler = *sampler;
    image.desc.label = "shared-glass-blur-level";
    image.desc.size = {level.size.width, level.size.height, 1};
    image.desc.format = key.srgb != 0 ? ::gpu::TextureFormat::Rgba8UnormSrgb : ::gpu::TextureFormat::Rgba8Unorm;
    image.desc.usage = ::gpu::texture_usage::RENDER_ATTACHMENT | ::gpu::texture_usage::TEXTURE_BINDING |
                       ::gpu::texture_usage::COPY_SRC;
    image.owned = false;  // the chain owns the level, the phase the sampler
    // The old entry must go first, since emplace would leave an existing key untouched.
    if (auto held = images.image_textures.find(target); held != images.image_textures.end()) {
      release_image(device, held->second);
      images.image_textures.erase(held);
    }
    images.image_textures.emplace(target, image);
    blurs.targets.insert_or_assign(target, *blur);
    invalidate_image(images, target, false);
    changes.changed_external.push_back(target);
  }

  // 6. The levels are complete before the frame's own encoder samples them.
  if (encoder) {
    // One submission carries the recordings of all chains. Without a recording there is no encoder
    // and nothing is submitted.
    auto submitted = device.submit(encoder->finish());
    if (!submitted) return base::Err{"reactive-backdrop-blur: " + submitted.error().message};
    report.submitted = true;
  }
  return report;
}

}  // namespace reactive_render::gpu

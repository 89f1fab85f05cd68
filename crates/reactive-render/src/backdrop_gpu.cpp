/*
 * Blurs a source texture into a chain of successively halved levels, with two render passes per
 * level. build_blur_chain makes the GPU objects that depend on the source size, the encoding and
 * the radius; record_blur_chain adds the bind groups once the input view is known and records the
 * passes; destroy_blur_chain releases what the chain holds. A level's horizontal pass reads the
 * level before it, or the input for the first, and writes one shared intermediate texture, from
 * which the vertical pass fills the level. The tap tables come from the CPU and reach the shader
 * as uniforms and, by their counts, as pipeline constants.
 */
#include "reactive_render/backdrop_gpu.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>

#include "base/check.hpp"
#include "base/log.hpp"

namespace reactive_render::backdrop_gpu {

namespace {

QUON_LOG_TARGET("reactive_render::backdrop")

constexpr const char* LABEL = "shared-glass-blur";

// The label goes in front of the device's message, so a failure passed up as a plain string still
// tells which object was being made.
template <class T>
base::Result<T, std::string> named(base::Result<T, ::gpu::Error> r, std::string_view label) {
  if (!r) return base::Err{std::string(label) + ": " + r.error().message};
  return *r;
}

// ceil(3σ) as an unsigned count: 0 for negative (and NaN) values.
uint32_t kernel_half_width(float sigma) {
  // Both tests guard the cast, since converting a float outside the range of uint32_t is
  // undefined. The first is written negated so that a NaN, for which n > 0 is false, also ends up
  // as 0.
  const float n = std::ceil(3.0f * sigma);
  if (!(n > 0.0f)) return 0;
  if (n >= 4294967296.0f) return std::numeric_limits<uint32_t>::max();
  return static_cast<uint32_t>(n);
}

}  // namespace

// Halves each axis once per level, rounding up: w - w / 2 takes 1921 to 961, then 481, then 241. A
// side of 1 stays 1, so a nonzero source never yields an empty level.
std::array<Extent, MAX_BLUR_LEVELS> blur_level_sizes(Extent source) {
  std::array<Extent, MAX_BLUR_LEVELS> out{};
  uint32_t w = source.width, h = source.height;
  for (Extent& level : out) {
    w -= w / 2;
    h -= h / 2;
    level = {w, h};
  }
  return out;
}

// Stores one half of a symmetric kernel: entry 0 is the centre and the others are meant to be
// sampled on both sides, so the centre weight plus twice the pair weights comes to 1. `scale`
// turns the radius into texels of the texture being read. Radius 0.5 at scale 2 gives σ = 1, n = 3
// and three taps: the centre, texels 1 and 2 together, and texel 3 alone.
TapTable blur_taps(float radius, float scale) {
  TapTable table;
  // Zero of either sign: the binomial 1 4 6 4 1 / 16 folded into a centre
  // tap and one interpolated pair (4 at 1 and 1 at 2 sit at 1.2).
  if (radius == 0.0f) {
    table.taps[0] = {0.0f, 0.375f};
    table.taps[1] = {1.2f, 0.3125f};
    table.count = 2;
    return table;
  }
  // 13 taps hold a centre and 12 pairs, so n = ceil(3σ) ≤ 24: σ ≤ 8.
  float sigma = radius * scale;
  // A NaN fails this comparison and passes through, to be caught by n == 0 below. The clamp is
  // also what keeps the writes to `w` and to `table.taps` within their arrays.
  if (sigma > MAX_BLUR_SIGMA) sigma = MAX_BLUR_SIGMA;
  const uint32_t n = kernel_half_width(sigma);
  if (n == 0) {  // negative or NaN: no blur beyond the downsampling
    table.taps[0] = {0.0f, 1.0f};
    table.count = 1;
    return table;
  }
  // The zero fill matters when n is odd: the last pair then reads w[n + 1], gets 0, and its offset
  // falls exactly on texel n.
  std::array<float, 2 * MAX_BLUR_TAPS> w{};  // w[0..n], w[n + 1] = 0
  float total = 0;
  for (uint32_t i = 0; i <= n; ++i) {
    const float x = static_cast<float>(i) / sigma;
    w[i] = std::exp(-0.5f * x * x);
    // Side weights count twice because one stored weight serves both the positive and the negative
    // offset.
    total += i == 0 ? w[i] : 2.0f * w[i];
  }
  for (uint32_t i = 0; i <= n; ++i) w[i] /= total;
  table.taps[0] = {0.0f, w[0]};
  table.count = 1;
  for (uint32_t i = 1; i <= n; i += 2) {
    // A linear sampler returns a weighted mean of two neighbouring texels, so one fetch between
    // them, multiplied by the sum of their weights, equals two separate fetches. For σ = 1, texels
    // 1 and 2 weigh 0.242 and 0.054, which becomes one fetch at 1 + 0.054 / 0.296 = 1.182 with
    // weight 0.296.
    const float pair = w[i] + w[i + 1];
    // Far out on a tiny σ both weights underflow to zero; the pair then adds
    // nothing and 0/0 must not reach the shader.
    const float offset = pair > 0.0f ? static_cast<float>(i) + w[i + 1] / pair : 0.0f;
    table.taps[table.count++] = {offset, pair};
  }
  return table;
}

// Packs the uniform block as floats: 0 to 3 the extent, 4 the encoding flag, 5 the tap count, 6
// whether the radius is nonzero, 7 left at zero. From 8 on, each tap takes four floats and uses
// the first two, because elements of a uniform array are 16 bytes apart; tap 2 thus sits at 16 and
// 17. The shader's declaration has to keep the same order.
std::array<std::byte, SAMPLING_BYTES> sampling_uniform(const std::array<float, 4>& extent, bool srgb, float radius,
                                                       const TapTable& taps) {
  std::array<float, SAMPLING_BYTES / 4> f{};
  std::copy(extent.begin(), extent.end(), f.begin());
  f[4] = srgb ? 1.0f : 0.0f;
  f[5] = static_cast<float>(taps.count);
  f[6] = radius != 0.0f ? 1.0f : 0.0f;
  for (uint32_t i = 0; i < taps.count; ++i) {
    f[8 + 4 * i] = taps.taps[i].offset;
    f[9 + 4 * i] = taps.taps[i].weight;
  }
  std::array<std::byte, SAMPLING_BYTES> out;
  std::memcpy(out.data(), f.data(), SAMPLING_BYTES);
  return out;
}

namespace {

// Needs chain.pipeline_layout and chain.shader to be filled in already. `format` must match the
// texture the pass draws into: the intermediate for the horizontal pipeline, a level for the
// vertical one.
base::Result<::gpu::RenderPipelineHandle, std::string> blur_pipeline(::gpu::Device& device, const BlurChain& chain,
                                                                     const char* entry, ::gpu::TextureFormat format,
                                                                     std::vector<::gpu::ConstantEntry> constants = {}) {
  ::gpu::RenderPipelineDesc desc;
  desc.label = LABEL;
  desc.layout = chain.pipeline_layout;
  desc.vertex = chain.shader.stage("vertex");
  ::gpu::ProgrammableStage fragment = chain.shader.stage(entry);
  fragment.constants = std::move(constants);
  desc.fragment = ::gpu::FragmentState{std::move(fragment), {{format, std::nullopt, ::gpu::color_write::ALL}}};
  return named(device.create_render_pipeline(desc), LABEL);
}

base::Result<::gpu::BufferHandle, std::string> sampling_buffer(::gpu::Device& device,
                                                               const std::array<std::byte, SAMPLING_BYTES>& bytes) {
  auto buffer = named(device.create_buffer({"shared-glass-blur-sampling", SAMPLING_BYTES,
                                            ::gpu::buffer_usage::UNIFORM | ::gpu::buffer_usage::COPY_DST}),
                      "shared-glass-blur-sampling");
  if (!buffer) return buffer;
  if (auto written = device.write_buffer(*buffer, 0, bytes); !written) {
    // The buffer is not in the chain yet, so destroy_blur_chain could not find it; it has to be
    // released here.
    device.destroy_buffer(*buffer);
    return base::Err{"shared-glass-blur-sampling: " + written.error().message};
  }
  return buffer;
}

struct BlurTexture {
  ::gpu::TextureHandle texture;
  ::gpu::TextureViewHandle view;
};

base::Result<BlurTexture, std::string> blur_texture(::gpu::Device& device, const char* label, Extent size,
                                                    ::gpu::TextureFormat format) {
  namespace usage = ::gpu::texture_usage;
  ::gpu::TextureDesc desc;
  desc.label = label;
  desc.size = {size.width, size.height, 1};
  desc.format = format;
  // One pass renders into the texture and a later one samples it, so both usages are required.
  desc.usage = usage::RENDER_ATTACHMENT | usage::TEXTURE_BINDING | usage::COPY_SRC;
  auto texture = named(device.create_texture(desc), label);
  if (!texture) return base::Err{texture.error()};
  auto view = named(device.create_texture_view(*texture, {}), label);
  if (!view) {
    // The caller receives texture and view together or not at all, so a texture without a view is
    // released before the error is returned.
    device.destroy_texture(*texture);
    return base::Err{view.error()};
  }
  return BlurTexture{*texture, *view};
}

// The binding numbers repeat those of the layout made in build_blur_chain: texture, sampler,
// uniform buffer. Both passes share that layout and differ only in the view and the buffer given
// here.
base::Result<::gpu::BindGroupHandle, std::string> input_group(::gpu::Device& device, const BlurChain& chain,
                                                              ::gpu::TextureViewHandle view,
                                                              ::gpu::BufferHandle sampling) {
  return named(device.create_bind_group({"shared-glass-blur-input",
                                         chain.layout,
                                         {{0, {}, {}, view}, {1, {}, chain.sampler, {}}, {2, {sampling, 0, 0}, {}, {}}}}),
               "shared-glass-blur-input");
}

}  // namespace

// `setting` carries the bit pattern of the float radius. Source size, encoding, radius and level
// count are all baked into textures, pipelines or buffers here, so changing one of them takes a
// new chain. The result has no bind groups yet, as these need the input view.
base::Result<BlurChain, std::string> build_blur_chain(::gpu::Device& device, Extent source, uint32_t level_count,
                                                      bool srgb, uint32_t setting) {
  QUON_CHECK(source.width != 0 && source.height != 0, "source must have nonzero dimensions");
  if (level_count > MAX_BLUR_LEVELS) {
    // A count of n means levels 0 to n - 1, so the message names the deepest level rather than the
    // count.
    log().warn("Backdrop blur level {} is deeper than the chain holds; level {} is shown instead", level_count - 1,
               MAX_BLUR_LEVELS - 1);
    level_count = MAX_BLUR_LEVELS;
  }
  // A count of 0 still builds one level, so a chain that was built successfully has a levels[0].
  level_count = std::max<uint32_t>(level_count, 1);

  BlurChain chain;
  chain.source = source;
  chain.srgb = srgb;
  chain.setting = setting;
  // Each handle is stored in `chain` as soon as it exists, so that `fail` can release everything
  // made up to that point. A new handle kept only in a local across another step that can fail
  // would leak.
  auto fail = [&](std::string error) -> base::Result<BlurChain, std::string> {
    destroy_blur_chain(device, chain);
    return base::Err{std::move(error)};
  };

  constexpr uint32_t fragment = ::gpu::shader_stage::FRAGMENT;
  auto layout = named(device.create_bind_group_layout({LABEL,
                                                       {{0, fragment, ::gpu::BindingType::SampledTexture},
                                                        {1, fragment, ::gpu::BindingType::FilteringSampler},
                                                        {2, fragment, ::gpu::BindingType::UniformBuffer}}}),
                      LABEL);
  if (!layout) return fail(layout.error());
  chain.layout = *layout;
  ::gpu::SamplerDesc sampler;
  sampler.label = LABEL;
  sampler.mag_filter = sampler.min_filter = ::gpu::FilterMode::Linear;
  auto made_sampler = named(device.create_sampler(sampler), LABEL);
  if (!made_sampler) return fail(made_sampler.error());
  chain.sampler = *made_sampler;
  auto shader = reactive_render::gpu::create_shader_module_set(device, GLASS_BLUR_SHADER);
  if (!shader) return fail(shader.error());
  chain.shader = std::move(*shader);
  auto pipeline_layout = named(device.create_pipeline_layout({LABEL, {chain.layout}}), LABEL);
  if (!pipeline_layout) return fail(pipeline_layout.error());
  chain.pipeline_layout = *pipeline_layout;

  // With an sRGB format the GPU encodes on write and decodes on sampling. The intermediate texture
  // stays Rgba8Unorm in both cases, so any conversion there is left to the shader.
  const ::gpu::TextureFormat level_format =
      srgb ? ::gpu::TextureFormat::Rgba8UnormSrgb : ::gpu::TextureFormat::Rgba8Unorm;
  // The encoded path and the tap counts (equal to the uniforms' `options.y`)
  // are fixed in the pipelines, so that the shader's loops unroll and a
  // plain blur carries no trace of the encoded path.
  const float radius = std::bit_cast<float>(setting);
  // The horizontal pass reads a texture about twice the size of its target, so the same radius
  // spans twice as many texels; the vertical pass reads the intermediate, which is already at the
  // level's size. Radius 3 gives σ = 6 and 3, n = 18 and 9, hence 10 and 6 taps.
  const TapTable horizontal_taps = blur_taps(radius, 2.0f);
  const TapTable vertical_taps = blur_taps(radius, 1.0f);
  auto horizontal = blur_pipeline(device, chain, "horizontal", ::gpu::TextureFormat::Rgba8Unorm,
                                  {{"encoded", srgb ? 1.0 : 0.0}, {"tap_count", double(horizontal_taps.count)}});
  if (!horizontal) return fail(horizontal.error());
  chain.horizontal = *horizontal;
  auto vertical = blur_pipeline(device, chain, "vertical", level_format, {{"tap_count", double(vertical_taps.count)}});
  if (!vertical) return fail(vertical.error());
  chain.vertical = *vertical;

  const auto sizes = blur_level_sizes(source);
  // One texture at the size of the first, largest level serves them all: a level overwrites it and
  // uses only the top left part that it needs.
  auto intermediate = blur_texture(device, "shared-glass-blur-intermediate", sizes[0], ::gpu::TextureFormat::Rgba8Unorm);
  if (!intermediate) return fail(intermediate.error());
  chain.intermediate = intermediate->texture;
  chain.intermediate_view = intermediate->view;

  Extent previous = source;
  for (uint32_t k = 0; k < level_count; ++k) {
    const Extent size = sizes[k];
    // This reference is good only until the next emplace_back, which may move the levels.
    BlurLevel& level = chain.levels.emplace_back();
    level.size = size;
    const float pw = static_cast<float>(previous.width), ph = static_cast<float>(previous.height);
    // The first two numbers are the size of the area to read, the last two that of the texture
    // holding it. They agree here, but not for the vertical pass of deeper levels: a 1920 x 1080
    // source gives level 1 the values 480, 270, 960, 540.
    auto h = sampling_buffer(device, sampling_uniform({pw, ph, pw, ph}, srgb, radius, horizontal_taps));
    if (!h) return fail(h.error());
    level.horizontal_sampling = *h;
    auto v = sampling_buffer(device, sampling_uniform({static_cast<float>(size.width), static_cast<float>(size.height),
                                                       static_cast<float>(sizes[0].width),
                                                       static_cast<float>(sizes[0].height)},
                                                      srgb, radius, vertical_taps));
    if (!v) return fail(v.error());
    level.vertical_sampling = *v;
    auto texture = blur_texture(device, "shared-glass-blur-level", size, level_format);
    if (!texture) return fail(texture.error());
    level.texture = texture->texture;
    level.view = texture->view;
    previous = size;
  }
  return chain;
}

base::Result<void, std::string> record_blur_chain(BlurChain& chain, ::gpu::Device& device,
                                                  ::gpu::CommandEncoder& encoder, ::gpu::TextureViewHandle input) {
  // A default or destroyed chain has no levels, so nothing is recorded for it.
  if (chain.levels.empty()) return {};
  if (!chain.levels[0].horizontal_group) {
    for (size_t k = 0; k < chain.levels.size(); ++k) {
      BlurLevel& level = chain.levels[k];
      const ::gpu::TextureViewHandle read = k == 0 ? input : chain.levels[k - 1].view;
      auto h = input_group(device, chain, read, level.horizontal_sampling);
      if (!h) return base::Err{h.error()};
      auto v = input_group(device, chain, chain.intermediate_view, level.vertical_sampling);
      if (!v) {
        // The level does not hold this group yet, so it must be released before leaving.
        device.destroy_bind_group(*h);
        return base::Err{v.error()};
      }
      level.horizontal_group = *h;
      level.vertical_group = *v;
      chain.bind_groups_built += 2;
    }
  } else if (chain.input != input) {
    // Only the first horizontal pass reads the input; the other groups refer to the chain's own
    // textures and stay valid. The new group is made before the old one is destroyed, so a failure
    // leaves the chain with its former group and input.
    auto h = input_group(device, chain, input, chain.levels[0].horizontal_sampling);
    if (!h) return base::Err{h.error()};
    device.destroy_bind_group(chain.levels[0].horizontal_group);
    chain.levels[0].horizontal_group = *h;
    ++chain.bind_groups_built;
  }
  chain.input = input;

  auto pass = [&](::gpu::TextureViewHandle target, ::gpu::RenderPipelineHandle pipeline, ::gpu::BindGroupHandle group,
                  Extent size) {
    ::gpu::RenderPassDesc desc;
    desc.label = LABEL;
    ::gpu::ColorAttachment color;
    color.view = target;
    color.load = ::gpu::LoadOp::Clear;
    color.store = ::gpu::StoreOp::Store;
    color.clear_value = {0, 0, 0, 0};
    desc.color_attachments.push_back(color);
    ::gpu::RenderPassEncoder p = encoder.begin_render_pass(std::move(desc));
    // The intermediate can be larger than the level, so viewport and scissor confine the drawing
    // to the part that the vertical pass will read.
    p.set_viewport(0, 0, static_cast<float>(size.width), static_cast<float>(size.height), 0, 1);
    p.set_scissor_rect(0, 0, size.width, size.height);
    p.set_pipeline(pipeline);
    p.set_bind_group(0, group);
    // No vertex buffer is bound, so the vertex stage has to derive the three positions from the
    // vertex index.
    p.draw(3, 1, 0, 0);
    p.end();
  };
  // The order is binding: a level samples the finished level before it, and its vertical pass must
  // run before the next level overwrites the intermediate.
  for (const BlurLevel& level : chain.levels) {
    pass(chain.intermediate_view, chain.horizontal, level.horizontal_group, level.size);
    pass(level.view, chain.vertical, level.vertical_group, level.size);
  }
  return {};
}

// Also accepts a partly built chain, as left by a failed build, by skipping handles that are not
// set. Users go before what they use: bind groups before buffers and views, views before textures,
// pipelines before their layout.
void destroy_blur_chain(::gpu::Device& device, BlurChain& chain) {
  for (BlurLevel& level : chain.levels) {
    for (auto* group : {&level.horizontal_group, &level.vertical_group}) {
      if (*group) device.destroy_bind_group(*group);
    }
    for (auto* buffer : {&level.horizontal_sampling, &level.vertical_sampling}) {
      if (*buffer) device.destroy_buffer(*buffer);
    }
    if (level.view) device.destroy_texture_view(level.view);
    if (level.texture) device.destroy_texture(level.texture);
  }
  if (chain.intermediate_view) device.destroy_texture_view(chain.intermediate_view);
  if (chain.intermediate) device.destroy_texture(chain.intermediate);
  for (auto* pipeline : {&chain.horizontal, &chain.vertical}) {
    if (*pipeline) device.destroy_render_pipeline(*pipeline);
  }
  if (chain.pipeline_layout) device.destroy_pipeline_layout(chain.pipeline_layout);
  reactive_render::gpu::destroy_shader_module_set(device, chain.shader);
  if (chain.sampler) device.destroy_sampler(chain.sampler);
  if (chain.layout) device.destroy_bind_group_layout(chain.layout);
  // Leaves no stale handles with the caller, so the chain reads as empty afterwards.
  chain = {};
}

}  // namespace reactive_render::backdrop_gpu

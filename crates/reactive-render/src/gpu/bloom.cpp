/*
 * Draws the bloom effect and the final present pass from commands recorded ahead of time.
 * Pipelines are created first, then a BloomChain is built from them with textures, bind groups and
 * render bundles for one size and present format. Encoding a frame merely replays those bundles,
 * so a new size, format or pipeline calls for a new chain. Creation stores handles in its result
 * as it goes, which lets the matching destroy function release a half-built object on failure.
 */
#include "reactive_render/gpu/bloom.hpp"

#include <array>
#include <vector>

#include "detail.hpp"

namespace reactive_render::gpu {

namespace {

using detail::named;

::gpu::RenderPipelineDesc fullscreen_pipeline(std::string label, ::gpu::PipelineLayoutHandle layout,
                                              ::gpu::ProgrammableStage vertex, ::gpu::ProgrammableStage fragment,
                                              ::gpu::TextureFormat format) {
  ::gpu::RenderPipelineDesc desc;
  // The description names no vertex buffers, so the vertex stage has to make its positions itself;
  // the bundles below draw three vertices with it.
  desc.label = std::move(label);
  desc.layout = layout;
  desc.vertex = std::move(vertex);
  // There is one colour target, written without blending, so a pass replaces what its target held.
  desc.fragment = ::gpu::FragmentState{std::move(fragment), {{format, std::nullopt, ::gpu::color_write::ALL}}};
  return desc;
}

// Returns texture and view as a pair or neither: if the view fails, the texture is destroyed here,
// because the caller never receives its handle.
base::Result<BloomTexture, std::string> bloom_texture(::gpu::Device& device, const char* label, uint32_t w, uint32_t h,
                                                      uint32_t usage) {
  ::gpu::TextureDesc desc;
  desc.label = label;
  desc.size = {w, h, 1};
  desc.format = ::gpu::TextureFormat::Rgba16Float;
  desc.usage = usage;
  auto texture = named(device.create_texture(desc), label);
  if (!texture) return base::Err{texture.error()};
  auto view = named(device.create_texture_view(*texture, {}), label);
  if (!view) {
    device.destroy_texture(*texture);
    return base::Err{view.error()};
  }
  return BloomTexture{*texture, *view};
}

// Skips empty handles and resets the pair afterwards, so it can run on a texture that was not
// created, or run twice. The view goes before the texture it looks into.
void destroy_texture(::gpu::Device& device, BloomTexture& t) {
  if (t.view) device.destroy_texture_view(t.view);
  if (t.texture) device.destroy_texture(t.texture);
  t = {};
}

}  // namespace

// Creates objects in order of need: bind group layouts, shaders, the pipeline layout, then the
// pipelines. After the first step, a failure hands the partly filled result to
// destroy_bloom_pipelines, which skips handles that are still empty.
base::Result<BloomPipelines, std::string> create_bloom_pipelines(::gpu::Device& device) {
  using ::gpu::BindingType;
  BloomPipelines out;
  constexpr uint32_t fragment = ::gpu::shader_stage::FRAGMENT;
  // Shared by the three bloom pipelines: binding 0 is the texture to read, binding 1 its sampler.
  // The source bind groups in create_bloom_resources must keep to these numbers.
  auto source = named(device.create_bind_group_layout({"reactive-render-bloom-source-layout",
                                                       {{0, fragment, BindingType::SampledTexture},
                                                        {1, fragment, BindingType::FilteringSampler}}}),
                      "reactive-render-bloom-source-layout");
  if (!source) return base::Err{source.error()};
  out.source_layout = *source;
  // The present pass reads two textures, the resolved colour at 0 and the bloom at 1, with one
  // sampler at 2. This layout is kept here but is also passed to create_present_pipeline.
  auto present = named(device.create_bind_group_layout({"reactive-render-present-texture-layout",
                                                        {{0, fragment, BindingType::SampledTexture},
                                                         {1, fragment, BindingType::SampledTexture},
                                                         {2, fragment, BindingType::FilteringSampler}}}),
                       "reactive-render-present-texture-layout");
  if (!present) {
    destroy_bloom_pipelines(device, out);
    return base::Err{present.error()};
  }
  out.present_texture_layout = *present;
  auto shader = create_shader_module_set(device, BLOOM_SHADER);
  if (!shader) {
    destroy_bloom_pipelines(device, out);
    return base::Err{shader.error()};
  }
  out.shader = std::move(*shader);
  auto layout = named(device.create_pipeline_layout({"reactive-render-bloom-layout", {out.source_layout}}),
                      "reactive-render-bloom-layout");
  if (!layout) {
    destroy_bloom_pipelines(device, out);
    return base::Err{layout.error()};
  }
  out.layout = *layout;
  // The member pointer says which field of BloomPipelines receives the pipeline, so one loop can
  // make all three.
  struct Spec {
    ::gpu::RenderPipelineHandle BloomPipelines::*member;
    const char* label;
    const char* entry;
  };
  for (const Spec& spec : {Spec{&BloomPipelines::extract, "reactive-render-bloom-extract-pipeline",
                                "fragment_bloom_extract"},
                           Spec{&BloomPipelines::horizontal, "reactive-render-bloom-horizontal-pipeline",
                                "fragment_bloom_horizontal"},
                           Spec{&BloomPipelines::vertical, "reactive-render-bloom-vertical-pipeline",
                                "fragment_bloom_vertical"}}) {
    auto pipeline = named(device.create_render_pipeline(fullscreen_pipeline(
                              spec.label, out.layout, out.shader.stage("vertex_fullscreen"),
                              out.shader.stage(spec.entry), ::gpu::TextureFormat::Rgba16Float)),
                          spec.label);
    if (!pipeline) {
      destroy_bloom_pipelines(device, out);
      return base::Err{pipeline.error()};
    }
    // Stored at once, so that a failure in a later round also releases this pipeline.
    out.*spec.member = *pipeline;
  }
  return out;
}

// Releases in reverse order of creation, users before what they use. The final reset clears the
// handles, so a second call finds nothing to destroy.
void destroy_bloom_pipelines(::gpu::Device& device, BloomPipelines& p) {
  for (auto* pipeline : {&p.extract, &p.horizontal, &p.vertical}) {
    if (*pipeline) device.destroy_render_pipeline(*pipeline);
  }
  if (p.layout) device.destroy_pipeline_layout(p.layout);
  destroy_shader_module_set(device, p.shader);
  if (p.present_texture_layout) device.destroy_bind_group_layout(p.present_texture_layout);
  if (p.source_layout) device.destroy_bind_group_layout(p.source_layout);
  p = {};
}

// Kept apart from the bloom pipelines because it depends on the format of the final view, while
// those render to Rgba16Float. The bind group layout is borrowed: it must be alive during this
// call, and destroy_present_pipeline does not release it.
base::Result<PresentPipeline, std::string> create_present_pipeline(::gpu::Device& device,
                                                                   ::gpu::BindGroupLayoutHandle present_texture_layout,
                                                                   ::gpu::TextureFormat format) {
  PresentPipeline out;
  out.format = format;
  auto shader = create_shader_module_set(device, PRESENT_SHADER);
  if (!shader) return base::Err{shader.error()};
  out.shader = std::move(*shader);
  auto layout = named(device.create_pipeline_layout({"reactive-render-present-layout", {present_texture_layout}}),
                      "reactive-render-present-layout");
  if (!layout) {
    destroy_present_pipeline(device, out);
    return base::Err{layout.error()};
  }
  out.layout = *layout;
  auto pipeline = named(device.create_render_pipeline(fullscreen_pipeline(
                            "reactive-render-present-pipeline", out.layout, out.shader.stage("vertex_present"),
                            out.shader.stage("fragment_present"), format)),
                        "reactive-render-present-pipeline");
  if (!pipeline) {
    destroy_present_pipeline(device, out);
    return base::Err{pipeline.error()};
  }
  out.pipeline = *pipeline;
  return out;
}

void destroy_present_pipeline(::gpu::Device& device, PresentPipeline& p) {
  if (p.pipeline) device.destroy_render_pipeline(p.pipeline);
  if (p.layout) device.destroy_pipeline_layout(p.layout);
  destroy_shader_module_set(device, p.shader);
  p = {};
}

// Builds what one output size needs, in order: textures, sampler, bind groups, bundles. Later
// steps copy handles from earlier ones, so the order cannot be changed, and a replaced texture or
// pipeline would leave the recorded bundles pointing at the old one.
base::Result<BloomChain, std::string> create_bloom_resources(::gpu::Device& device, const BloomPipelines& pipelines,
                                                             const PresentPipeline& present, uint32_t width,
                                                             uint32_t height, ::gpu::TextureFormat present_format) {
  namespace usage = ::gpu::texture_usage;
  BloomChain chain;
  chain.width = width;
  chain.height = height;
  // Both bloom textures take this derived extent; the resolved texture keeps the full size.
  chain.bloom_width = bloom_extent(width);
  chain.bloom_height = bloom_extent(height);
  // Captures the chain by reference and so releases whatever has been stored by then. A new
  // resource must be put into the chain before the next step that can fail.
  auto fail = [&](std::string error) -> base::Result<BloomChain, std::string> {
    destroy_bloom_resources(device, chain);
    return base::Err{std::move(error)};
  };

  // None of the passes encoded below writes this texture. Its contents must be drawn before the
  // extract pass samples it.
  auto resolved = bloom_texture(device, "reactive-render-window-resolved-color", width, height,
                                usage::COPY_SRC | usage::TEXTURE_BINDING | usage::RENDER_ATTACHMENT);
  if (!resolved) return fail(resolved.error());
  chain.resolved = *resolved;
  // Two textures are needed because a pass cannot sample the texture it renders into; the blur
  // goes from a to b and back to a.
  for (auto [member, label] : {std::pair{&BloomChain::bloom_a, "reactive-render-bloom-a"},
                               std::pair{&BloomChain::bloom_b, "reactive-render-bloom-b"}}) {
    auto t = bloom_texture(device, label, chain.bloom_width, chain.bloom_height,
                           usage::TEXTURE_BINDING | usage::RENDER_ATTACHMENT);
    if (!t) return fail(t.error());
    chain.*member = *t;
  }
  ::gpu::SamplerDesc sampler;
  sampler.label = "reactive-render-window-resolved-sampler";
  sampler.mag_filter = sampler.min_filter = ::gpu::FilterMode::Linear;
  auto made_sampler = named(device.create_sampler(sampler), sampler.label);
  if (!made_sampler) return fail(made_sampler.error());
  chain.sampler = *made_sampler;

  // The views are read when this list is made, so the textures must exist by now. All three groups
  // use the one sampler.
  for (auto [member, view] : {std::pair{&BloomChain::source_resolved, chain.resolved.view},
                              std::pair{&BloomChain::source_a, chain.bloom_a.view},
                              std::pair{&BloomChain::source_b, chain.bloom_b.view}}) {
    auto group = named(device.create_bind_group({"reactive-render-bloom-source",
                                                 pipelines.source_layout,
                                                 {{0, {}, {}, view}, {1, {}, chain.sampler, {}}}}),
                       "reactive-render-bloom-source");
    if (!group) return fail(group.error());
    chain.*member = *group;
  }
  // Takes bloom_a because the vertical pass, the last of the bloom passes, writes its result
  // there.
  auto composite = named(device.create_bind_group({"reactive-render-bloom-composite",
                                                   pipelines.present_texture_layout,
                                                   {{0, {}, {}, chain.resolved.view},
                                                    {1, {}, {}, chain.bloom_a.view},
                                                    {2, {}, chain.sampler, {}}}}),
                         "reactive-render-bloom-composite");
  if (!composite) return fail(composite.error());
  chain.composite = *composite;

  struct Bundle {
    ::gpu::RenderBundleHandle BloomChain::*member;
    const char* label;
    ::gpu::RenderPipelineHandle pipeline;
    ::gpu::BindGroupHandle group;
    ::gpu::TextureFormat format;
  };
  // The groups name what is read: extract reads resolved, horizontal reads bloom_a, vertical reads
  // bloom_b. The targets are chosen later, in encode_bloom_and_present_passes, and the two lists
  // must agree.
  const Bundle bundles[] = {
      {&BloomChain::extract, "reactive-render-bloom-extract", pipelines.extract, chain.source_resolved,
       ::gpu::TextureFormat::Rgba16Float},
      {&BloomChain::horizontal, "reactive-render-bloom-horizontal", pipelines.horizontal, chain.source_a,
       ::gpu::TextureFormat::Rgba16Float},
      {&BloomChain::vertical, "reactive-render-bloom-vertical", pipelines.vertical, chain.source_b,
       ::gpu::TextureFormat::Rgba16Float},
      {&BloomChain::present, "reactive-render-retained-present", present.pipeline, chain.composite, present_format},
  };
  for (const Bundle& b : bundles) {
    ::gpu::RenderBundleEncoder encoder = device.create_render_bundle_encoder({b.label, {b.format}});
    // A bundle inherits no pipeline or bind groups from the pass that runs it, so both are
    // recorded here. Its format has to match the pipeline and the pass; for present, that means
    // present_format must equal the format given to create_present_pipeline.
    encoder.set_pipeline(b.pipeline);
    encoder.set_bind_group(0, b.group);
    encoder.draw(3, 1, 0, 0);
    auto bundle = named(encoder.finish(), b.label);
    if (!bundle) return fail(bundle.error());
    chain.*b.member = *bundle;
  }
  return chain;
}

// Works on a partly built chain, as the fail path needs. The reset at the end also clears the
// sizes and the bloom_held flag along with the handles.
void destroy_bloom_resources(::gpu::Device& device, BloomChain& chain) {
  for (auto* bundle : {&chain.extract, &chain.horizontal, &chain.vertical, &chain.present}) {
    if (*bundle) device.destroy_render_bundle(*bundle);
  }
  for (auto* group : {&chain.source_resolved, &chain.source_a, &chain.source_b, &chain.composite}) {
    if (*group) device.destroy_bind_group(*group);
  }
  if (chain.sampler) device.destroy_sampler(chain.sampler);
  destroy_texture(device, chain.bloom_b);
  destroy_texture(device, chain.bloom_a);
  destroy_texture(device, chain.resolved);
  chain = {};
}

// Encodes the frame's passes in order and remembers in the chain whether bloom_a holds a glow. For
// frames with bloom on, on, off, off it encodes four passes, four, then clear and present, then
// present alone.
void encode_bloom_and_present_passes(::gpu::CommandEncoder& encoder, BloomChain& chain,
                                     ::gpu::TextureViewHandle final_view, bool bloom) {
  struct Pass {
    const char* label;
    ::gpu::TextureViewHandle target;
    ::gpu::RenderBundleHandle bundle;  // none: the pass only clears
  };
  std::vector<Pass> passes;
  if (bloom) {
    passes = {{"reactive-render-bloom-extract-pass", chain.bloom_a.view, chain.extract},
              {"reactive-render-bloom-horizontal-pass", chain.bloom_b.view, chain.horizontal},
              {"reactive-render-bloom-vertical-pass", chain.bloom_a.view, chain.vertical}};
  } else if (chain.bloom_held) {
    // The present bundle samples bloom_a even with bloom off, so the last glow would stay on
    // screen. One clear is enough, as no later pass writes the texture until bloom returns.
    passes = {{"reactive-render-bloom-clear-pass", chain.bloom_a.view, {}}};
  }
  // Set while encoding, so it is right only if the caller goes on to submit this encoder.
  chain.bloom_held = bloom;
  passes.push_back({"reactive-render-present-pass", final_view, chain.present});
  for (const Pass& p : passes) {
    ::gpu::RenderPassDesc desc;
    desc.label = p.label;
    ::gpu::ColorAttachment color;
    color.view = p.target;
    // Clearing on load does the whole work of the bloom clear pass, which has no bundle to draw.
    color.load = ::gpu::LoadOp::Clear;
    color.store = ::gpu::StoreOp::Store;
    desc.color_attachments.push_back(color);
    ::gpu::RenderPassEncoder pass = encoder.begin_render_pass(std::move(desc));
    if (p.bundle) pass.execute_bundles(std::span(&p.bundle, 1));
    pass.end();
  }
}

}  // namespace reactive_render::gpu

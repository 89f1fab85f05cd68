/*
 * Turns a reactive shader program into pipelines that draw decorated surfaces with the program's
 * own code appended to the surface shader. prepare_surface_effect does the work and stores it in
 * SurfaceEffectCache: texture resources and shader modules by program id, pipelines by surface
 * key, program and pass number. Pass 0 is the main pipeline and the extra passes count from 1.
 * surface_effect_pipeline just looks things up, so a pipeline must be prepared before it can be
 * found. Broken texture resources stop at a check, while shader and pipeline failures come back as
 * text.
 */
#include "reactive_render/gpu/surface_effects.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <functional>
#include <set>

#include "base/check.hpp"
#include "gpu/shader_compiler.hpp"
#include "image_codec/decode.hpp"
#include "quon_reactive_render_gpu_shaders.hpp"

namespace reactive_render::gpu {

namespace {

// Declared after the surface shader's fragment-stage code: the override
// constant and the two functions effect programs call.
constexpr std::string_view EFFECT_APPENDIX = R"glsl(
layout(constant_id = 0) const bool reactive_shader_inherit_clip = true;

// The surface shading with `paint` in place of the surface's fill paints.
vec4 shade_surface_with_paint_override(float antialias_scale, vec4 paint) {
  return shade_surface_impl(in_surface_position, in_world_position, in_instance_index, antialias_scale, true, paint);
}

// True when the pipeline inherits the instance's clip and `world` lies
// outside it.
bool outside_shader_clip(uint instance_index, vec3 world) {
  return reactive_shader_inherit_clip && outside_clip_range(in_instance_clips, world);
}
)glsl";

// Checks all binding numbers before creating anything, then makes a texture, view and sampler for
// each program texture, and last the layout and group over them. A program without textures still
// gets an empty layout and group, which keeps the set numbers the same for all programs.
SurfaceEffectResources create_resources(::gpu::Device& device, const DecoratedSurfaceLayouts& layouts,
                                        const plan::ReactiveShaderProgram& program) {
  std::set<uint32_t> bindings;
  for (const auto& t : program.textures) {
    // Textures and samplers share one number space, so a texture and its own sampler both at
    // binding 0 fail here. The check covers the whole program, not one texture at a time.
    const bool fresh = bindings.insert(t.texture_binding).second && bindings.insert(t.sampler_binding).second;
    QUON_CHECK(fresh, "reactive shader program {} has overlapping resource bindings", program.id);
  }
  SurfaceEffectResources out;
  ::gpu::BindGroupLayoutDesc layout{"reactive-render-shader-resource-layout", {}};
  ::gpu::BindGroupDesc group{"reactive-render-shader-resources", {}, {}};
  for (const auto& t : program.textures) {
    auto decoded = image_codec::decode_pixels(t.encoded);
    QUON_CHECK(decoded.ok(), "reactive shader program {} carries an invalid texture: {}", program.id,
               decoded.ok() ? std::string() : decoded.error());
    ::gpu::TextureDesc desc;
    desc.label = "reactive-render-image";
    desc.size = {decoded->width, decoded->height, 1};
    // An sRGB format makes the GPU convert texels to linear when sampling; data that is not
    // colour, such as a mask, has to leave the flag at 0.
    desc.format = t.srgb != 0 ? ::gpu::TextureFormat::Rgba8UnormSrgb : ::gpu::TextureFormat::Rgba8Unorm;
    // COPY_DST is required by the write_texture call below, which passes rows of width * 4 bytes:
    // 64 for a texture 16 pixels wide.
    desc.usage = ::gpu::texture_usage::TEXTURE_BINDING | ::gpu::texture_usage::COPY_DST;
    auto texture = device.create_texture(desc);
    QUON_CHECK(texture.ok(), "reactive shader program {} carries an invalid texture: {}", program.id,
               texture.ok() ? std::string() : texture.error().message);
    (void)device.write_texture({*texture}, std::as_bytes(std::span(decoded->rgba)), {0, decoded->width * 4, 0},
                               {decoded->width, decoded->height, 1});
    auto view = device.create_texture_view(*texture, {});
    ::gpu::SamplerDesc sd;
    sd.label = "reactive-render-image";
    // Coordinates outside 0 to 1 wrap around, so effect code can tile or scroll a texture.
    sd.address_mode_u = sd.address_mode_v = sd.address_mode_w = ::gpu::AddressMode::Repeat;
    sd.mag_filter = sd.min_filter = sd.mipmap_filter = ::gpu::FilterMode::Linear;
    auto sampler = device.create_sampler(sd);
    QUON_CHECK(view.ok() && sampler.ok(), "reactive shader program {} carries an invalid texture: {}", program.id,
               "the GPU refused its view or sampler");
    // The handles are kept with the cached resources because the bind group refers to them for as
    // long as it is used.
    out.textures.push_back(*texture);
    out.views.push_back(*view);
    out.samplers.push_back(*sampler);

    ::gpu::BindGroupLayoutEntry te;
    te.binding = t.texture_binding;
    te.type = ::gpu::BindingType::SampledTexture;
    ::gpu::BindGroupLayoutEntry se;
    se.binding = t.sampler_binding;
    se.type = ::gpu::BindingType::FilteringSampler;
    // Layout and group receive the same binding numbers side by side; an entry added to just one
    // of them would make the group fail to match.
    layout.entries.push_back(te);
    layout.entries.push_back(se);
    group.entries.push_back({t.texture_binding, {}, {}, *view});
    group.entries.push_back({t.sampler_binding, {}, *sampler, {}});
  }
  // Entries in ascending binding order (bindings are unique by now).
  std::sort(layout.entries.begin(), layout.entries.end(),
            [](const auto& a, const auto& b) { return a.binding < b.binding; });
  std::sort(group.entries.begin(), group.entries.end(),
            [](const auto& a, const auto& b) { return a.binding < b.binding; });
  auto l = device.create_bind_group_layout(layout);
  QUON_CHECK(l.ok(), "reactive shader program {} has unusable resources: {}", program.id,
             l.ok() ? std::string() : l.error().message);
  out.layout = *l;
  // The group description could not name its layout earlier, since the layout is created from the
  // entries collected in the loop.
  group.layout = out.layout;
  auto g = device.create_bind_group(group);
  QUON_CHECK(g.ok(), "reactive shader program {} has unusable resources: {}", program.id,
             g.ok() ? std::string() : g.error().message);
  out.group = *g;
  // The position in this list is the set number: globals are set 0, the surface set 1 and the
  // program's own textures set 2. Program code has to declare its textures in set 2.
  auto p = device.create_pipeline_layout(
      {"reactive-render-surface-effect-pipeline-layout", {layouts.globals, layouts.surface, out.layout}});
  QUON_CHECK(p.ok(), "reactive shader program {} has unusable resources: {}", program.id,
             p.ok() ? std::string() : p.error().message);
  out.pipeline_layout = *p;
  return out;
}

}  // namespace

// Mixes all three parts of the key. Pass 0 leaves the value as it is and pass 1 flips its lowest
// bit, so the passes of one program hash apart.
size_t SurfaceEffectPipelineKeyHash::operator()(const SurfaceEffectPipelineKey& key) const noexcept {
  return SurfacePipelineKeyHash{}(key.surface) ^ (std::hash<uint64_t>{}(key.program) * 31) ^ key.pass;
}

namespace {

// `text` with `defines` inserted after its version line.
std::string with_defines(std::string_view text, std::initializer_list<std::string_view> defines) {
  // GLSL wants the version line first, so the defines go right after it: for "#version 450" the
  // newline is at 12 and the insertion point at 13. In a text without a newline, npos + 1 wraps to
  // 0 and the defines go in front.
  const size_t at = text.find('\n') + 1;
  std::string out(text.substr(0, at));
  for (std::string_view define : defines) out += fmt::format("#define {}\n", define);
  out += text.substr(at);
  return out;
}

// Declared after the surface shader's vertex stage of an extra pass: the
// override constant the pass pipelines set in both stages.
constexpr std::string_view VERTEX_APPENDIX = R"glsl(
layout(constant_id = 0) const bool reactive_shader_inherit_clip = true;
)glsl";

// Compiles GLSL to SPIR-V and wraps it in a module. The program's id is part of the source name
// given to the compiler. The caller owns the returned module.
base::Result<::gpu::ShaderModuleHandle, std::string> compile_module(::gpu::Device& device, const std::string& source,
                                                                   ::gpu::ShaderStage stage,
                                                                   const plan::ReactiveShaderProgram& program) {
  const std::string name = fmt::format("reactive shader program {}", program.id);
  auto spirv = ::gpu::compile_glsl(source, stage, name);
  if (!spirv) return base::Err{spirv.error().message};
  auto created = device.create_shader_module({"reactive-render-surface-effect", std::move(*spirv)});
  if (!created) return base::Err{"reactive-render-surface-effect: " + created.error().message};
  return *created;
}

// The states shared by every pipeline of a program: those of the
// decorated-surface pipeline of `key`.
::gpu::RenderPipelineDesc effect_pipeline_desc(const SurfaceEffectResources& resources, const SurfacePipelineKey& key) {
  ::gpu::RenderPipelineDesc d;
  d.label = "reactive-render-surface-effect-pass";
  d.layout = resources.pipeline_layout;
  ::gpu::DepthStencilState depth;
  depth.format = ::gpu::TextureFormat::Depth32Float;
  // Larger depth counts as nearer, and equal depth passes, so an extra pass can draw over the same
  // surface again.
  depth.depth_compare = ::gpu::CompareFunction::GreaterEqual;
  // Bias and sample count come from the surface key, which is why each distinct key needs its own
  // pipelines.
  depth.bias = {key.depth_bias, 0.0f, 0.0f};
  d.depth_stencil = depth;
  d.multisample.count = key.sample_count;
  return d;
}

}  // namespace

// Joins the surface shader, the appendix and the program's code, in that order, because GLSL
// functions must be declared before they are called. An empty `fragment_entry` selects the
// program's surface entry, which the main pipeline uses.
std::string surface_effect_source(const plan::ReactiveShaderProgram& program, std::string_view fragment_entry) {
  std::string out = with_defines(shaders::decorated_surface_glsl_text, {"REACTIVE_SHADER_FRAGMENT"});
  out += "\n";
  out += EFFECT_APPENDIX;
  out += "\n";
  // GLSL has one entry point: the chosen fragment entry becomes `main`.
  out += fmt::format("#define {} main\n", fragment_entry.empty() ? program.surface_fragment_entry : fragment_entry);
  // The rename define stands just before this text and so leaves the surface shader alone. With
  // the entry `glow`, `void glow()` compiles as `void main()`.
  out += program.surface_code;
  out += "\n";
  return out;
}

// Same joining for the vertex stage of an extra pass, with no default entry. The whole program
// text is included in both stages, so stage-specific code must be guarded by the
// REACTIVE_SHADER_VERTEX and REACTIVE_SHADER_FRAGMENT defines.
std::string surface_effect_vertex_source(const plan::ReactiveShaderProgram& program, std::string_view vertex_entry) {
  std::string out =
      with_defines(shaders::decorated_surface_glsl_text, {"VERTEX_SURFACE", "REACTIVE_SHADER_VERTEX"});
  out += "\n";
  out += VERTEX_APPENDIX;
  out += "\n";
  out += fmt::format("#define {} main\n", vertex_entry);
  out += program.surface_code;
  out += "\n";
  return out;
}

::gpu::RenderPipelineHandle surface_effect_pipeline(const SurfaceEffectCache& cache, plan::ReactiveShaderProgramId program,
                                                    const SurfacePipelineKey& key, uint32_t pass) {
  // A null handle means the combination has not been prepared, or that its preparation failed.
  auto it = cache.pipelines.find({key, program, pass});
  return it == cache.pipelines.end() ? ::gpu::RenderPipelineHandle{} : it->second;
}

// Returns the main pipeline for the program and key, building what is missing. Resources and
// modules are cached as soon as they succeed, so a second surface key reuses them and a retry
// after a pipeline failure does not compile again. They are found by id alone: changed code or
// textures need a new program id.
base::Result<::gpu::RenderPipelineHandle, std::string> prepare_surface_effect(
    SurfaceEffectCache& cache, ::gpu::Device& device, const DecoratedSurfaceLayouts& layouts,
    const ShaderModuleSet& surface_shader, const plan::ReactiveShaderProgram& program, const SurfacePipelineKey& key) {
  if (auto main = surface_effect_pipeline(cache, program.id, key, 0)) {
    // Extra pass pipelines are made together with the main one.
    return main;
  }

  auto resources = cache.resources.find(program.id);
  if (resources == cache.resources.end()) {
    resources = cache.resources.emplace(program.id, create_resources(device, layouts, program)).first;
  }
  auto module = cache.modules.find(program.id);
  if (module == cache.modules.end()) {
    auto made = compile_module(device, surface_effect_source(program), ::gpu::ShaderStage::Fragment, program);
    // A failed compile is not remembered, so the next call for this program compiles again.
    if (!made) return base::Err{made.error()};
    module = cache.modules.emplace(program.id, *made).first;
  }
  auto passes = cache.pass_modules.find(program.id);
  if (passes == cache.pass_modules.end()) {
    std::vector<SurfaceEffectPassModules> made;
    for (const auto& pass : program.passes) {
      auto vertex = compile_module(device, surface_effect_vertex_source(program, pass.vertex_entry),
                                   ::gpu::ShaderStage::Vertex, program);
      // If the vertex stage failed, the fragment stage is not compiled and gets an empty error
      // instead. That text is not reported, as the vertex error takes precedence below.
      auto fragment = vertex ? compile_module(device, surface_effect_source(program, pass.fragment_entry),
                                              ::gpu::ShaderStage::Fragment, program)
                             : base::Result<::gpu::ShaderModuleHandle, std::string>(base::Err{std::string()});
      if (!vertex || !fragment) {
        // The modules of the failed pass and of the passes before it are not in the cache yet, so
        // this is the last place that can destroy them.
        if (vertex) device.destroy_shader_module(*vertex);
        for (const SurfaceEffectPassModules& m : made) {
          device.destroy_shader_module(m.vertex);
          device.destroy_shader_module(m.fragment);
        }
        return base::Err{!vertex ? vertex.error() : fragment.error()};
      }
      made.push_back({*vertex, *fragment});
    }
    // A program without extra passes stores an empty list, which marks this step as done.
    passes = cache.pass_modules.emplace(program.id, std::move(made)).first;
  }

  ::gpu::RenderPipelineDesc d = effect_pipeline_desc(resources->second, key);
  // The main pipeline keeps the surface shader's own vertex stage and swaps just the fragment
  // stage.
  d.vertex = surface_shader.stage(VERTEX_SURFACE);
  // The value 1.0 sets the boolean constant to true, so the main pass respects the clip the
  // instance inherits.
  d.fragment = ::gpu::FragmentState{{module->second, "main", {{"reactive_shader_inherit_clip", 1.0}}},
                                    {{key.format, ::gpu::BlendState::alpha_blending(), ::gpu::color_write::ALL}}};
  auto pipeline = device.create_render_pipeline(d);
  if (!pipeline) return base::Err{d.label + ": " + pipeline.error().message};

  std::vector<::gpu::RenderPipelineHandle> extra;
  for (size_t i = 0; i < program.passes.size(); ++i) {
    const auto& pass = program.passes[i];
    // An extra pass may opt out of the inherited clip. Both of its stages receive the same value,
    // so they cannot disagree about clipping.
    const double inherit = pass.clip_opt_out != 0 ? 0.0 : 1.0;
    ::gpu::BlendState blend = ::gpu::BlendState::alpha_blending();
    // With a destination factor of One the colour already there is kept in full and the pass adds
    // to it, which suits glows. Just the colour factor changes; alpha blends as before.
    if (pass.additive_blend != 0) blend.color.dst_factor = ::gpu::BlendFactor::One;
    ::gpu::RenderPipelineDesc p = effect_pipeline_desc(resources->second, key);
    p.vertex = {passes->second[i].vertex, "main", {{"reactive_shader_inherit_clip", inherit}}};
    p.fragment = ::gpu::FragmentState{{passes->second[i].fragment, "main", {{"reactive_shader_inherit_clip", inherit}}},
                                      {{key.format, blend, ::gpu::color_write::ALL}}};
    auto made = device.create_render_pipeline(p);
    if (!made) {
      // Nothing has entered the pipeline cache yet, so the main pipeline and the extra ones made
      // so far are destroyed here.
      device.destroy_render_pipeline(*pipeline);
      for (::gpu::RenderPipelineHandle h : extra) device.destroy_render_pipeline(h);
      return base::Err{p.label + ": " + made.error().message};
    }
    extra.push_back(*made);
  }
  // The cache is filled after every pipeline has succeeded. The early return at the top relies on
  // this: finding pass 0 means that the extra passes are there too.
  cache.pipelines.emplace(SurfaceEffectPipelineKey{key, program.id, 0}, *pipeline);
  for (size_t i = 0; i < extra.size(); ++i) {
    // Pass numbers are shifted by one because 0 is the main pipeline: program.passes[0] is stored
    // under pass 1.
    cache.pipelines.emplace(SurfaceEffectPipelineKey{key, program.id, static_cast<uint32_t>(i + 1)}, extra[i]);
  }
  return *pipeline;
}

}  // namespace reactive_render::gpu

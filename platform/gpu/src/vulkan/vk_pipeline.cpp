// Render pipelines. Depth bias is dynamic state, so pipelines that differ
// only in their bias share one driver pipeline: the renderer keys a pipeline
// per UI render order, and lavapipe compiles each driver pipeline with LLVM
// (tens of milliseconds).

#include "vulkan/vk_device.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>

namespace gpu::vulkan {
namespace {

// Turns a RenderPipelineDesc into a pipeline handle and counts how many handles use each driver
// pipeline. create_render_pipeline validates the descriptor, resolves shader constants, then looks
// up the text from cache_key in pipeline_cache_map_; a hit adds a user, and a miss fills a
// PipelineState through the describe functions and calls the driver. Each handle keeps its own
// descriptor and bias even when the VkPipeline is shared. destroy_render_pipeline takes one user
// off and gives up the VkPipeline with the last. link_create_info must run after the describe
// functions, because it takes the address and size of what they filled.
base::Err<Error> invalid(std::string message) { return base::Err{Error{ErrorKind::Validation, std::move(message)}}; }

// The return after the switch serves only a value that is none of the enumerators.
VkPrimitiveTopology topology(PrimitiveTopology t) {
  switch (t) {
    case PrimitiveTopology::PointList: return VK_PRIMITIVE_TOPOLOGY_POINT_LIST;
    case PrimitiveTopology::LineList: return VK_PRIMITIVE_TOPOLOGY_LINE_LIST;
    case PrimitiveTopology::LineStrip: return VK_PRIMITIVE_TOPOLOGY_LINE_STRIP;
    case PrimitiveTopology::TriangleList: return VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST;
    case PrimitiveTopology::TriangleStrip: return VK_PRIMITIVE_TOPOLOGY_TRIANGLE_STRIP;
  }
  return VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST;
}

bool is_strip(PrimitiveTopology t) {
  return t == PrimitiveTopology::LineStrip || t == PrimitiveTopology::TriangleStrip;
}

// Specialisation data for one stage: every constant of the module that the
// descriptor overrides, packed as 4-byte values.
struct StageSpecialisation {
  // `info` points into the two vectors and is set at the end of specialise. A copy of this struct
  // would still point at the original's data.
  std::vector<VkSpecializationMapEntry> entries;
  std::vector<std::uint32_t> data;
  VkSpecializationInfo info{};
};

base::Result<void, Error> specialise(const ShaderModule& module, const std::vector<ConstantEntry>& constants,
                                     StageSpecialisation& out) {
  // Stops at the first bad constant, leaving `info` unset, so `out` is usable only after success.
  // An empty list succeeds and gives an info with no entries.
  for (const ConstantEntry& c : constants) {
    const SpecConstant* found = nullptr;
    std::uint32_t id = 0;
    // A key counts as an id only if all of it parses as an unsigned 32-bit number. "12" looks for
    // id 12, while "12a", "-1" and "4294967296" (out of range) are looked up as names.
    auto [end, ec] = std::from_chars(c.key.data(), c.key.data() + c.key.size(), id);
    bool numeric = ec == std::errc{} && end == c.key.data() + c.key.size();
    for (const SpecConstant& sc : module.reflection.constants)
      if ((numeric && sc.id == id) || (!numeric && sc.name == c.key)) found = &sc;
    if (!found) return invalid(fmt::format("pipeline constant '{}' is not declared by the shader", c.key));
    std::uint32_t word = 0;
    switch (found->kind) {
      // Vulkan takes a boolean constant as a 4-byte VkBool32, so the same word size fits. Any
      // value other than zero counts as true, 0.5 included.
      case SpecConstant::Kind::Bool: word = c.value != 0.0 ? 1 : 0; break;
      case SpecConstant::Kind::Int: {
        // The range is tested before the cast because converting an out-of-range double to an
        // integer is undefined. 2.5 fails the trunc test; infinities and NaN fail isfinite.
        if (!std::isfinite(c.value) || c.value != std::trunc(c.value) || c.value < -2147483648.0 || c.value > 2147483647.0)
          return invalid(fmt::format("pipeline constant '{}' is not an i32", c.key));
        // Goes through int32 first: -1.0 becomes -1 and then 0xFFFFFFFF, whereas casting a
        // negative double straight to unsigned is undefined.
        word = static_cast<std::uint32_t>(static_cast<std::int32_t>(c.value));
        break;
      }
      case SpecConstant::Kind::Uint:
        if (!std::isfinite(c.value) || c.value != std::trunc(c.value) || c.value < 0 || c.value > 4294967295.0)
          return invalid(fmt::format("pipeline constant '{}' is not a u32", c.key));
        word = static_cast<std::uint32_t>(c.value);
        break;
      case SpecConstant::Kind::Float: {
        float f = static_cast<float>(c.value);
        // Tested after narrowing, so a finite double too large for a float, such as 1e39, is
        // refused too. A value like 0.1 is silently rounded to the nearest float.
        if (!std::isfinite(f)) return invalid(fmt::format("pipeline constant '{}' is not a finite f32", c.key));
        // Copies the bits, not the number: 1.0 is stored as 0x3F800000.
        std::memcpy(&word, &f, 4);
        break;
      }
    }
    // Taken before the push, so the first constant sits at offset 0, the second at 4.
    auto offset = static_cast<std::uint32_t>(out.data.size() * 4);
    out.entries.push_back({found->id, offset, 4});
    out.data.push_back(word);
  }
  // The pointers are taken only after the loop, since a push may move a vector's storage.
  out.info.mapEntryCount = static_cast<std::uint32_t>(out.entries.size());
  out.info.pMapEntries = out.entries.data();
  out.info.dataSize = out.data.size() * 4;
  out.info.pData = out.data.data();
  return base::ok;
}

bool has_entry(const ShaderModule& m, const std::string& name, std::uint32_t stage) {
  return std::any_of(m.reflection.entry_points.begin(), m.reflection.entry_points.end(),
                     [&](const auto& e) { return e.name == name && e.stage == stage; });
}

// Everything that selects a driver pipeline: the descriptor minus its label
// and depth bias values.
std::string cache_key(const RenderPipelineDesc& d) {
  // Layout and shader modules enter by handle, not content, so equal shaders in two modules get
  // separate pipelines. With handle bits 5 and 7, entry point "vs" and constant "1" set to 2.5,
  // the key begins "L5|V7:vs,1=2.5". A new descriptor field that affects the driver pipeline must
  // be added here, or pipelines that differ in it would be shared.
  std::string k = fmt::format("L{}|V{}:{}", d.layout.bits(), d.vertex.module.bits(), d.vertex.entry_point);
  for (const auto& c : d.vertex.constants) k += fmt::format(",{}={}", c.key, c.value);
  for (const auto& vb : d.vertex_buffers) {
    k += fmt::format("|B{}:{}", vb.array_stride, static_cast<int>(vb.step_mode));
    for (const auto& a : vb.attributes) k += fmt::format(",{}@{}#{}", static_cast<int>(a.format), a.offset, a.shader_location);
  }
  const PrimitiveState& p = d.primitive;
  k += fmt::format("|P{}{}{}{}{}", static_cast<int>(p.topology), p.strip_index_format ? static_cast<int>(*p.strip_index_format) : -1,
                   static_cast<int>(p.front_face), static_cast<int>(p.cull_mode), p.unclipped_depth);
  if (d.depth_stencil)
    k += fmt::format("|D{}{}{}", static_cast<int>(d.depth_stencil->format), d.depth_stencil->depth_write_enabled,
                     static_cast<int>(d.depth_stencil->depth_compare));
  k += fmt::format("|M{}{}", d.multisample.count, d.multisample.alpha_to_coverage_enabled);
  // A pipeline without a fragment stage has no F part, which keeps it apart from one with a stage
  // but no targets.
  if (d.fragment) {
    k += fmt::format("|F{}:{}", d.fragment->stage.module.bits(), d.fragment->stage.entry_point);
    for (const auto& c : d.fragment->stage.constants) k += fmt::format(",{}={}", c.key, c.value);
    for (const auto& t : d.fragment->targets) {
      k += fmt::format("|T{}:{}", static_cast<int>(t.format), t.write_mask);
      if (t.blend)
        k += fmt::format("b{}{}{}{}{}{}", static_cast<int>(t.blend->color.operation), static_cast<int>(t.blend->color.src_factor),
                         static_cast<int>(t.blend->color.dst_factor), static_cast<int>(t.blend->alpha.operation),
                         static_cast<int>(t.blend->alpha.src_factor), static_cast<int>(t.blend->alpha.dst_factor));
    }
  }
  return k;
}

// Checks the descriptor against the fragment shader's entry points, the
// device's limits and features and the formats' sample counts.
base::Result<void, Error> validate(const VulkanDevice& device, const RenderPipelineDesc& d, const ShaderModule* fs) {
  const Limits& limits = device.limits();
  // `fs` is null exactly when the descriptor has no fragment stage; the caller has already checked
  // the vertex entry point. Contradictory descriptors give Validation errors, while missing device
  // abilities, such as a sample count, mostly give Unsupported.
  if (fs) {
    if (!has_entry(*fs, d.fragment->stage.entry_point, shader_stage::FRAGMENT))
      return invalid(fmt::format("pipeline '{}': no fragment entry point '{}'", d.label, d.fragment->stage.entry_point));
    if (d.fragment->targets.size() > limits.max_color_attachments) return invalid("too many colour targets");
  }
  if (d.primitive.unclipped_depth && !device.features().depth_clip_control)
    return base::Err{Error{ErrorKind::Unsupported, "unclipped depth needs the depth-clip-control feature"}};
  if (d.primitive.strip_index_format && !is_strip(d.primitive.topology))
    return invalid("strip index format set on a list topology");
  if (d.vertex_buffers.size() > limits.max_vertex_buffers) return invalid("too many vertex buffers");
  const std::uint32_t samples = d.multisample.count;
  if (d.multisample.alpha_to_coverage_enabled && samples < 2) return invalid("alpha to coverage needs multisampling");
  if (d.depth_stencil && !format_info(d.depth_stencil->format).depth) return invalid("depth state without a depth format");
  auto samples_ok = [&](TextureFormat f) { return sample_count_allowed(device.sample_counts(f), samples); };
  if (d.depth_stencil && !samples_ok(d.depth_stencil->format))
    return base::Err{Error{ErrorKind::Unsupported, fmt::format("{}x multisampling is not supported", samples)}};
  if (d.fragment)
    for (const ColorTargetState& t : d.fragment->targets) {
      // Compressed formats cannot be rendered to, and depth formats belong in depth_stencil.
      if (format_info(t.format).depth || format_info(t.format).compressed) return invalid("colour target of a non-colour format");
      if (!samples_ok(t.format))
        return base::Err{Error{ErrorKind::Unsupported, fmt::format("{}x multisampling is not supported", samples)}};
    }
  return base::ok;
}

// A constant may live in either stage: keeps the overrides of `all` that
// `m` declares, and fails on one that neither `m` nor `other` declares.
base::Result<void, Error> specialise_stage(const std::vector<ConstantEntry>& all, const ShaderModule& m,
                                           const ShaderModule* other, StageSpecialisation& out) {
  std::vector<ConstantEntry> mine;
  for (const ConstantEntry& c : all) {
    // Runs specialise on one constant as a test and throws the output away. If the vertex list
    // holds A and B, and only the fragment shader declares B, the vertex stage keeps A and skips
    // B. With no other module, a constant that `m` lacks is an error, reported in terms of `m`.
    StageSpecialisation probe;
    if (specialise(m, {c}, probe)) mine.push_back(c);
    else if (!other || !specialise(*other, {c}, probe)) return base::Err{specialise(m, {c}, probe).error()};
  }
  // Each constant in `mine` has already passed alone, so this run only packs them together.
  return specialise(m, mine, out);
}

// Everything the driver's create call points at, filled in place: the
// create infos hold pointers into it, so it is never moved.
struct PipelineState {
  StageSpecialisation vertex_special;
  StageSpecialisation fragment_special;
  std::vector<VkPipelineShaderStageCreateInfo> stages;
  std::vector<VkVertexInputBindingDescription> bindings;
  std::vector<VkVertexInputAttributeDescription> attributes;
  // Naming just the structure type leaves the other fields zero or null, and the describe
  // functions rely on that for whatever they do not set.
  VkPipelineVertexInputStateCreateInfo vi{VK_STRUCTURE_TYPE_PIPELINE_VERTEX_INPUT_STATE_CREATE_INFO};
  VkPipelineInputAssemblyStateCreateInfo ia{VK_STRUCTURE_TYPE_PIPELINE_INPUT_ASSEMBLY_STATE_CREATE_INFO};
  VkPipelineViewportStateCreateInfo vp{VK_STRUCTURE_TYPE_PIPELINE_VIEWPORT_STATE_CREATE_INFO};
  VkPipelineRasterizationStateCreateInfo rs{VK_STRUCTURE_TYPE_PIPELINE_RASTERIZATION_STATE_CREATE_INFO};
  VkPipelineMultisampleStateCreateInfo ms{VK_STRUCTURE_TYPE_PIPELINE_MULTISAMPLE_STATE_CREATE_INFO};
  VkPipelineDepthStencilStateCreateInfo ds{VK_STRUCTURE_TYPE_PIPELINE_DEPTH_STENCIL_STATE_CREATE_INFO};
  std::vector<VkPipelineColorBlendAttachmentState> blends;
  std::vector<VkFormat> color_formats;
  VkPipelineColorBlendStateCreateInfo cb{VK_STRUCTURE_TYPE_PIPELINE_COLOR_BLEND_STATE_CREATE_INFO};
  std::vector<VkDynamicState> dynamic;
  VkPipelineDynamicStateCreateInfo dyn{VK_STRUCTURE_TYPE_PIPELINE_DYNAMIC_STATE_CREATE_INFO};
  VkPipelineRenderingCreateInfo rendering{VK_STRUCTURE_TYPE_PIPELINE_RENDERING_CREATE_INFO};
  VkGraphicsPipelineCreateInfo ci{VK_STRUCTURE_TYPE_GRAPHICS_PIPELINE_CREATE_INFO};
};

// The entry point names are pointers into `d`, and the specialisation infos pointers into `s`, so
// both must outlive the driver call. Without a fragment shader only the vertex stage is listed.
void describe_stages(const RenderPipelineDesc& d, const ShaderModule& vs, const ShaderModule* fs, PipelineState& s) {
  VkPipelineShaderStageCreateInfo vsi{VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO};
  vsi.stage = VK_SHADER_STAGE_VERTEX_BIT;
  vsi.module = vs.module;
  vsi.pName = d.vertex.entry_point.c_str();
  vsi.pSpecializationInfo = &s.vertex_special.info;
  s.stages.push_back(vsi);
  if (fs) {
    VkPipelineShaderStageCreateInfo fsi{VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO};
    fsi.stage = VK_SHADER_STAGE_FRAGMENT_BIT;
    fsi.module = fs->module;
    fsi.pName = d.fragment->stage.entry_point.c_str();
    fsi.pSpecializationInfo = &s.fragment_special.info;
    s.stages.push_back(fsi);
  }
}

void describe_vertex_input(const RenderPipelineDesc& d, PipelineState& s) {
  for (std::uint32_t slot = 0; slot < d.vertex_buffers.size(); ++slot) {
    const VertexBufferLayout& vb = d.vertex_buffers[slot];
    // The slot number stays the binding number: with slots 0 and 2 filled and 1 empty, the
    // bindings are 0 and 2. A stride of 0 with attributes is kept, as every vertex then reads the
    // same data.
    if (vb.array_stride == 0 && vb.attributes.empty()) continue;  // an empty slot
    s.bindings.push_back({slot, static_cast<std::uint32_t>(vb.array_stride),
                          vb.step_mode == VertexStepMode::Instance ? VK_VERTEX_INPUT_RATE_INSTANCE
                                                                   : VK_VERTEX_INPUT_RATE_VERTEX});
    for (const VertexAttribute& a : vb.attributes)
      s.attributes.push_back({a.shader_location, slot, to_vk(a.format), static_cast<std::uint32_t>(a.offset)});
  }
  s.vi.vertexBindingDescriptionCount = static_cast<std::uint32_t>(s.bindings.size());
  s.vi.pVertexBindingDescriptions = s.bindings.data();
  s.vi.vertexAttributeDescriptionCount = static_cast<std::uint32_t>(s.attributes.size());
  s.vi.pVertexAttributeDescriptions = s.attributes.data();
}

// Input assembly, viewport, rasterisation, multisampling and depth.
void describe_fixed_functions(const RenderPipelineDesc& d, PipelineState& s) {
  s.ia.topology = topology(d.primitive.topology);
  // Restart is on only when a strip index format is given, which validate allows on strip
  // topologies alone.
  s.ia.primitiveRestartEnable = d.primitive.strip_index_format ? VK_TRUE : VK_FALSE;

  // Only the counts are given; the rectangles are dynamic state, listed in describe_targets, so
  // the pointers may stay null.
  s.vp.viewportCount = 1;
  s.vp.scissorCount = 1;

  // Needs the device's depthClamp feature, which request_device enables only on request; validate
  // has checked for it.
  s.rs.depthClampEnable = d.primitive.unclipped_depth ? VK_TRUE : VK_FALSE;
  s.rs.polygonMode = VK_POLYGON_MODE_FILL;
  s.rs.cullMode = d.primitive.cull_mode == CullMode::None    ? VK_CULL_MODE_NONE
                  : d.primitive.cull_mode == CullMode::Front ? VK_CULL_MODE_FRONT_BIT
                                                             : VK_CULL_MODE_BACK_BIT;
  // The viewport is flipped (negative height) to keep y-up clip space, which
  // also keeps the usual meaning of counter-clockwise.
  s.rs.frontFace = d.primitive.front_face == FrontFace::Ccw ? VK_FRONT_FACE_COUNTER_CLOCKWISE : VK_FRONT_FACE_CLOCKWISE;
  // On for every pipeline with depth, even if its bias is zero, because the key ignores bias and a
  // sharer may need it. A bias of zero changes nothing.
  s.rs.depthBiasEnable = d.depth_stencil ? VK_TRUE : VK_FALSE;
  // Any other width would need the wideLines feature, which request_device does not enable.
  s.rs.lineWidth = 1.0f;

  // Vulkan's sample bits equal the counts, so 4 casts to VK_SAMPLE_COUNT_4_BIT; validate has
  // already refused unsupported counts for the formats in use.
  s.ms.rasterizationSamples = static_cast<VkSampleCountFlagBits>(d.multisample.count);
  s.ms.alphaToCoverageEnable = d.multisample.alpha_to_coverage_enabled ? VK_TRUE : VK_FALSE;

  if (d.depth_stencil) {
    // Stays on even when nothing should be rejected, since Vulkan writes no depth while the test
    // is off. Without a depth state `ds` stays zero, so test and writes are off.
    s.ds.depthTestEnable = VK_TRUE;
    s.ds.depthWriteEnable = d.depth_stencil->depth_write_enabled ? VK_TRUE : VK_FALSE;
    s.ds.depthCompareOp = to_vk(d.depth_stencil->depth_compare);
  }
}

// Colour blending, the dynamic state (depth bias when there is depth) and
// the attachment formats of dynamic rendering.
void describe_targets(const RenderPipelineDesc& d, PipelineState& s) {
  if (d.fragment)
    for (const ColorTargetState& t : d.fragment->targets) {
      VkPipelineColorBlendAttachmentState b{};
      // Vulkan uses the low four bits for red, green, blue and alpha; higher ones are dropped, so
      // 31 becomes 15.
      b.colorWriteMask = t.write_mask & 15u;
      if (t.blend) {
        b.blendEnable = VK_TRUE;
        b.srcColorBlendFactor = to_vk(t.blend->color.src_factor);
        b.dstColorBlendFactor = to_vk(t.blend->color.dst_factor);
        b.colorBlendOp = to_vk(t.blend->color.operation);
        b.srcAlphaBlendFactor = to_vk(t.blend->alpha.src_factor);
        b.dstAlphaBlendFactor = to_vk(t.blend->alpha.dst_factor);
        b.alphaBlendOp = to_vk(t.blend->alpha.operation);
      }
      // Blend state and format are pushed together, so index i means the same attachment in both
      // arrays and their counts agree.
      s.blends.push_back(b);
      s.color_formats.push_back(to_vk(t.format));
    }
  s.cb.attachmentCount = static_cast<std::uint32_t>(s.blends.size());
  s.cb.pAttachments = s.blends.data();

  s.dynamic = {VK_DYNAMIC_STATE_VIEWPORT, VK_DYNAMIC_STATE_SCISSOR, VK_DYNAMIC_STATE_BLEND_CONSTANTS};
  // Matches depthBiasEnable. Dynamic state has to be set while recording, before a draw that uses
  // the pipeline.
  if (d.depth_stencil) s.dynamic.push_back(VK_DYNAMIC_STATE_DEPTH_BIAS);
  s.dyn.dynamicStateCount = static_cast<std::uint32_t>(s.dynamic.size());
  s.dyn.pDynamicStates = s.dynamic.data();

  s.rendering.colorAttachmentCount = static_cast<std::uint32_t>(s.color_formats.size());
  s.rendering.pColorAttachmentFormats = s.color_formats.data();
  s.rendering.depthAttachmentFormat = d.depth_stencil ? to_vk(d.depth_stencil->format) : VK_FORMAT_UNDEFINED;
  // A combined format serves both aspects, and Vulkan wants the same format named for each.
  if (d.depth_stencil && format_info(d.depth_stencil->format).stencil)
    s.rendering.stencilAttachmentFormat = s.rendering.depthAttachmentFormat;
}

// The create info over every part of `s`.
void link_create_info(VkPipelineLayout layout, PipelineState& s) {
  // renderPass stays null; the rendering structure in pNext supplies the attachment formats
  // instead.
  VkGraphicsPipelineCreateInfo& ci = s.ci;
  ci.pNext = &s.rendering;
  ci.stageCount = static_cast<std::uint32_t>(s.stages.size());
  ci.pStages = s.stages.data();
  ci.pVertexInputState = &s.vi;
  ci.pInputAssemblyState = &s.ia;
  ci.pViewportState = &s.vp;
  ci.pRasterizationState = &s.rs;
  ci.pMultisampleState = &s.ms;
  ci.pDepthStencilState = &s.ds;
  ci.pColorBlendState = &s.cb;
  ci.pDynamicState = &s.dyn;
  ci.layout = layout;
}

}  // namespace

base::Result<RenderPipelineHandle, Error> VulkanDevice::create_render_pipeline(const RenderPipelineDesc& d) {
  const PipelineLayout& layout = pipeline_layouts_.get(d.layout);
  const ShaderModule& vs = shader_modules_.get(d.vertex.module);
  if (!has_entry(vs, d.vertex.entry_point, shader_stage::VERTEX))
    return invalid(fmt::format("pipeline '{}': no vertex entry point '{}'", d.label, d.vertex.entry_point));
  // Null for a pipeline without a fragment stage, and the helpers below test this pointer for
  // that.
  const ShaderModule* fs = d.fragment ? &shader_modules_.get(d.fragment->stage.module) : nullptr;
  if (auto r = validate(*this, d, fs); !r) return base::Err{r.error()};

  PipelineState state;
  // Each stage gets the other's module as the fallback lookup. This runs before the cache lookup,
  // so bad constants are reported before anything is shared or created.
  if (auto r = specialise_stage(d.vertex.constants, vs, fs, state.vertex_special); !r) return base::Err{r.error()};
  if (fs)
    if (auto r = specialise_stage(d.fragment->stage.constants, *fs, &vs, state.fragment_special); !r)
      return base::Err{r.error()};

  RenderPipeline p;
  p.desc = d;
  p.layout = d.layout;
  p.vk_layout = layout.layout;
  p.has_depth = d.depth_stencil.has_value();
  if (p.has_depth) p.bias = d.depth_stencil->bias;
  // Kept with the pipeline because destroy_render_pipeline finds the shared entry by it.
  p.cache_key = cache_key(d);

  auto cached = pipeline_cache_map_.find(p.cache_key);
  if (cached != pipeline_cache_map_.end()) {
    // The new handle has its own descriptor and bias but the same VkPipeline; `state` is dropped
    // unused.
    ++cached->second.users;
    p.pipeline = cached->second.pipeline;
    return pipelines_.insert(std::move(p));
  }

  describe_stages(d, vs, fs, state);
  describe_vertex_input(d, state);
  describe_fixed_functions(d, state);
  describe_targets(d, state);
  link_create_info(layout.layout, state);
  // pipeline_cache_ is the driver's cache object, separate from the map above, which shares whole
  // pipelines. On failure nothing has been added to the map or to pipelines_.
  if (VkResult r = vkCreateGraphicsPipelines(device_, pipeline_cache_, 1, &state.ci, nullptr, &p.pipeline);
      r != VK_SUCCESS)
    return base::Err{vk_error("vkCreateGraphicsPipelines", r)};
  // Must come before the move below, which would take the key out of `p`. The count starts at 1
  // for this handle.
  pipeline_cache_map_.emplace(p.cache_key, SharedPipeline{p.pipeline, 1});
  return pipelines_.insert(std::move(p));
}

void VulkanDevice::destroy_render_pipeline(RenderPipelineHandle handle) {
  RenderPipeline p = pipelines_.take(handle);
  auto it = pipeline_cache_map_.find(p.cache_key);
  // With two users the count drops to 1 and the VkPipeline stays; the next destroy brings it to 0
  // and goes on.
  if (it == pipeline_cache_map_.end() || --it->second.users > 0) return;
  VkPipeline pipeline = it->second.pipeline;
  // The entry goes at once, so a later create with the same key builds a new pipeline instead of
  // picking up one about to be destroyed. The handle is copied first because erase invalidates
  // `it`.
  pipeline_cache_map_.erase(it);
  // Handed to defer, not called here, as Vulkan forbids destroying a pipeline that submitted
  // commands still use.
  defer([this, pipeline] { vkDestroyPipeline(device_, pipeline, nullptr); });
}

}  // namespace gpu::vulkan

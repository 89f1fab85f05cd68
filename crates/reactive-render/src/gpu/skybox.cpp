/*
 * Builds the GPU objects for drawing skyboxes and records the pass that draws them over an already
 * drawn target. The layouts, shader set and view-uniform bind group are made once in
 * SkyboxObjects; pipelines and per-image cube bind groups join the same struct on first use.
 * Encoding first fills in missing bind groups, then draws one triangle for each view of the
 * target. Since bind groups name concrete buffers and textures, they must be rebound when the view
 * uniform buffer is replaced, and dropped when an image goes away.
 */
#include "reactive_render/gpu/skybox.hpp"

#include <array>

#include "base/check.hpp"
#include "reactive_render/gpu/retained_draws.hpp"

#include "detail.hpp"

namespace reactive_render::gpu {

using detail::named;

namespace {

// The group covers one view's worth of bytes from offset 0. Its layout entry takes a dynamic
// offset, so this single group serves every view: the offset passed at draw time moves the window
// to that view's slot.
base::Result<::gpu::BindGroupHandle, std::string> uniform_bind_group(::gpu::Device& device,
                                                                     const SkyboxObjects& objects,
                                                                     ::gpu::BufferHandle view_uniforms) {
  return named(device.create_bind_group({"reactive-render-skybox-uniform-bind-group",
                                         objects.uniform_layout,
                                         {{0, {view_uniforms, 0, SKYBOX_VIEW_UNIFORM_BYTES}, {}, {}}}}),
               "reactive-render-skybox-uniform-bind-group");
}

}  // namespace

// Steps run in dependency order: both layouts come before the pipeline layout that lists them, and
// the uniform layout must already be stored in `out` when uniform_bind_group reads it. The first
// failure returns its message and no objects.
base::Result<SkyboxObjects, std::string> create_skybox_objects(::gpu::Device& device,
                                                               ::gpu::BufferHandle view_uniforms) {
  using ::gpu::BindingType;
  // Both stages of the skybox shader may read the view uniforms, while the cube texture and its
  // sampler below are visible to the fragment stage alone.
  constexpr uint32_t both = ::gpu::shader_stage::VERTEX | ::gpu::shader_stage::FRAGMENT;
  constexpr uint32_t fragment = ::gpu::shader_stage::FRAGMENT;
  SkyboxObjects out;
  auto uniform = named(device.create_bind_group_layout(
                           {"reactive-render-skybox-uniform-layout",
                            {{0, both, BindingType::UniformBuffer, true, SKYBOX_VIEW_UNIFORM_BYTES}}}),
                       "reactive-render-skybox-uniform-layout");
  if (!uniform) return base::Err{uniform.error()};
  out.uniform_layout = *uniform;
  ::gpu::BindGroupLayoutEntry cube{0, fragment, BindingType::SampledTexture};
  // A cube binding accepts just cube views, which is why encode_skybox_pass refuses images whose
  // `cube` flag is unset.
  cube.view_dimension = ::gpu::TextureViewDimension::Cube;
  auto texture = named(device.create_bind_group_layout({"reactive-render-skybox-texture-layout",
                                                        {cube, {1, fragment, BindingType::FilteringSampler}}}),
                       "reactive-render-skybox-texture-layout");
  if (!texture) return base::Err{texture.error()};
  out.texture_layout = *texture;
  auto layout = named(device.create_pipeline_layout(
                          {"reactive-render-skybox-pipeline-layout", {out.uniform_layout, out.texture_layout}}),
                      "reactive-render-skybox-pipeline-layout");
  if (!layout) return base::Err{layout.error()};
  out.pipeline_layout = *layout;
  auto shader = create_shader_module_set(device, SKYBOX_SHADER);
  if (!shader) return base::Err{shader.error()};
  out.shader = std::move(*shader);
  auto group = uniform_bind_group(device, out, view_uniforms);
  if (!group) return base::Err{group.error()};
  out.uniform_bind_group = *group;
  return out;
}

// The replacement is made before the old group is destroyed, so on failure `objects` still holds
// its former group unchanged.
base::Result<void, std::string> rebind_skybox_uniforms(::gpu::Device& device, SkyboxObjects& objects,
                                                       ::gpu::BufferHandle view_uniforms) {
  auto group = uniform_bind_group(device, objects, view_uniforms);
  if (!group) return base::Err{group.error()};
  device.destroy_bind_group(objects.uniform_bind_group);
  objects.uniform_bind_group = *group;
  return {};
}

// Dropping the entry makes the next encode_skybox_pass build a new group from the image's current
// view and sampler. An image with no entry is left alone.
void forget_skybox_image(::gpu::Device& device, SkyboxObjects& objects, plan::AssetKey image) {
  if (auto it = objects.bind_groups.find(image); it != objects.bind_groups.end()) {
    device.destroy_bind_group(it->second);
    objects.bind_groups.erase(it);
  }
}

// Pipelines are cached by target format and sample count, so a target with 4 samples and one with
// 1 get separate entries. A failed creation is not stored, and a later call tries again.
base::Result<::gpu::RenderPipelineHandle, std::string> get_skybox_pipeline(::gpu::Device& device,
                                                                           SkyboxObjects& objects,
                                                                           ::gpu::TextureFormat format,
                                                                           uint32_t samples) {
  const auto key = std::make_pair(format, samples);
  if (auto it = objects.pipelines.find(key); it != objects.pipelines.end()) return it->second;
  ::gpu::RenderPipelineDesc desc;
  desc.label = "reactive-render-skybox-pipeline";
  desc.layout = objects.pipeline_layout;
  desc.vertex = objects.shader.stage("vertex_skybox");
  desc.primitive.topology = ::gpu::PrimitiveTopology::TriangleList;
  desc.primitive.cull_mode = ::gpu::CullMode::None;
  ::gpu::DepthStencilState depth;
  // The skybox tests depth but does not write it. Under GreaterEqual a larger value counts as
  // nearer, so geometry with a larger stored depth hides the sky, and equal depth lets it through.
  depth.depth_write_enabled = false;
  depth.depth_compare = ::gpu::CompareFunction::GreaterEqual;
  desc.depth_stencil = depth;
  desc.multisample = {samples, false};
  desc.fragment = ::gpu::FragmentState{objects.shader.stage("fragment_skybox"),
                                       {{format, std::nullopt, ::gpu::color_write::ALL}}};
  auto made = named(device.create_render_pipeline(desc), "reactive-render-skybox-pipeline");
  if (made) objects.pipelines.emplace(key, *made);
  return made;
}

void encode_skybox_pass(::gpu::Device& device, SkyboxObjects& objects, const ImageTable& images,
                        ::gpu::CommandEncoder& encoder, const plan::RetainedFramePlan& plan,
                        const plan::GpuWritePlan& writes, const SkyboxPassTarget& t) {
  // Without skyboxes no pass is opened, which spares the target a load and store.
  if (plan.skyboxes.empty()) return;
  auto pipeline = get_skybox_pipeline(device, objects, t.format, t.samples);
  // This function has no error result, so a pipeline or bind group failure is raised as a failed
  // check.
  QUON_CHECK(pipeline.ok(), "{}", pipeline.ok() ? "" : pipeline.error());
  for (const plan::SkyboxView& s : plan.skyboxes) {
    const plan::AssetKey image = s.skybox_image.untyped();
    // Views that share an image share one group: the second view finds the entry made for the
    // first.
    if (objects.bind_groups.contains(image)) continue;
    auto resident = images.image_textures.find(image);
    // A flat image named as a skybox is drawn as if it were not resident.
    if (resident == images.image_textures.end() || !resident->second.cube) continue;
    auto group = device.create_bind_group({"reactive-render-skybox-bind-group",
                                           objects.texture_layout,
                                           {{0, {}, {}, resident->second.view}, {1, {}, resident->second.sampler, {}}}});
    QUON_CHECK(group.ok(), "reactive-render-skybox-bind-group: {}", group.ok() ? "" : group.error().message);
    objects.bind_groups[image] = *group;
  }

  ::gpu::RenderPassDesc desc;
  desc.label = "reactive-render-skybox-pass";
  ::gpu::ColorAttachment color;
  color.view = t.attachments.color;
  color.resolve_target = t.attachments.resolve;
  // Loading keeps the colours of earlier passes; a clear here would erase the scene. Depth is
  // loaded for the same reason, so its 0.0 clear value goes unused.
  color.load = ::gpu::LoadOp::Load;
  desc.color_attachments.push_back(color);
  desc.depth_stencil_attachment =
      ::gpu::DepthAttachment{t.attachments.depth, ::gpu::LoadOp::Load, ::gpu::StoreOp::Store, 0.0f, false};
  ::gpu::RenderPassEncoder pass = encoder.begin_render_pass(std::move(desc));
  pass.set_pipeline(*pipeline);
  for (const plan::SkyboxView& s : plan.skyboxes) {
    // The plan lists the skyboxes of all targets, while this pass writes to one.
    if (!belongs_to_target(t.tables, s.view, t.target)) continue;
    auto slot = writes.view_slots.find(s.view);
    auto group = objects.bind_groups.find(s.skybox_image.untyped());
    // A view without a uniform slot, or whose image got no group in the loop above, is skipped and
    // keeps the colours it had.
    if (slot == writes.view_slots.end() || group == objects.bind_groups.end()) continue;
    // Dynamic offsets are in bytes and view slots lie 256 bytes apart, so slot 3 starts at byte
    // 768.
    const std::array<uint32_t, 1> offset = {slot->second.slot * 256u};
    pass.set_bind_group(0, objects.uniform_bind_group, offset);
    pass.set_bind_group(1, group->second);
    // No vertex buffer is set: the vertex stage has to derive its three corners from the vertex
    // index.
    pass.draw(3, 1, 0, 0);
  }
  pass.end();
}

}  // namespace reactive_render::gpu

/*
 * Spawns pictures as textured planes in the UI layout and keeps their measured size in step with
 * their image. NativePicture collects the options, and its spawn turns them into a material, a
 * flow and a zero measure. The measure_pictures system later fills in that measure and, where
 * needed, the aspect ratio, so layout has to run after it. PicturePlugin registers the shared
 * plane mesh under the id that spawned pictures refer to, and schedules the system.
 */
#include "vorla_framework/world/image/picture.hpp"

#include <array>
#include <cmath>
#include <vector>

#include "base/check.hpp"
#include "ecs/app/app.hpp"
#include "ecs/schedule.hpp"
#include "ecs/std_plugins/asset_server.hpp"
#include "ecs/std_plugins/name.hpp"
#include "ecs/std_plugins/picking.hpp"
#include "vorla_framework/core/plugin_names.hpp"
#include "vorla_framework/plugin/core/core_plugin.hpp"
#include "vorla_framework/world/ui_layout/layout.hpp"

namespace vorla_framework::world::image {

namespace sp = ecs::std_plugins;
using ui_layout::flow::FlowLength;

NativePicture NativePicture::set_flow(ui_layout::flow::UiFlow f) && {
  flow = std::move(f);
  return std::move(*this);
}
NativePicture NativePicture::set_tint(sp::Color c) && {
  tint = c;
  return std::move(*this);
}
NativePicture NativePicture::set_depth(float d) && {
  depth = d;
  return std::move(*this);
}
NativePicture NativePicture::set_fit(ui_layout::flow::FlowFitMode mode) && {
  fit = mode;
  return std::move(*this);
}
NativePicture NativePicture::set_source_aspect(float aspect) && {
  source_aspect = aspect;
  return std::move(*this);
}
// The frame size alone is not enough: spawn also requires set_source_aspect, in either order, and
// only the ratio of width to height is used.
NativePicture NativePicture::cover_with_aspect(float width, float height) && {
  cover_frame = std::pair{width, height};
  return std::move(*this);
}

// Crops the texture centrally so it covers the frame without distortion; s is the source's width
// over height and f the frame's. With s = 2 and f = 1, k is 0.5 and the offset 0.25, so u runs
// from 0.25 to 0.75 while v stays whole. With s = 1 and f = 2 the same crop applies to v. Equal
// ratios return the default transform.
reactive_render::plan::ReactiveUvTransform cover_transform(float s, float f) {
  reactive_render::plan::ReactiveUvTransform t;
  if (s > f) {
    const float k = f / s;
    t.matrix = {k, 0, 0, 1};
    t.translation = {(1.0F - k) / 2.0F, 0};
  } else if (s < f) {
    const float k = s / f;
    t.matrix = {1, 0, 0, k};
    t.translation = {0, (1.0F - k) / 2.0F};
  }
  return t;
}

sp::Handle<sp::Mesh> picture_plane() { return sp::Handle<sp::Mesh>::uuid(PICTURE_PLANE); }

sp::Mesh unit_plane_mesh() {
  sp::Mesh m(sp::PrimitiveTopology::TriangleList);
  // Corners run top left, top right, bottom right, bottom left. The UVs below follow that order
  // with v = 0 at the top edge, so reordering one list means reordering the other and the indices.
  m.insert_attribute(sp::mesh_attribute::POSITION,
                     std::vector<std::array<float, 3>>{{-0.5F, 0.5F, 0}, {0.5F, 0.5F, 0}, {0.5F, -0.5F, 0}, {-0.5F, -0.5F, 0}});
  m.insert_attribute(sp::mesh_attribute::NORMAL, std::vector<std::array<float, 3>>(4, std::array<float, 3>{0, 0, 1}));
  m.insert_attribute(sp::mesh_attribute::UV_0, std::vector<std::array<float, 2>>{{0, 0}, {1, 0}, {1, 1}, {0, 1}});
  // Both triangles wind counter-clockwise seen from +Z, which agrees with the normals; reversing
  // them would turn the front face away.
  m.indices = sp::Indices(std::vector<uint16_t>{0, 3, 2, 0, 2, 1});
  return m;
}

ecs::Entity NativePicture::spawn(ecs::Commands& commands) && {
  QUON_CHECK(std::isfinite(depth), "native picture depth must be finite");
  reactive_render::plan::ReactiveUvTransform uv;
  // A source aspect without a cover frame has no effect, and uv then keeps its default.
  if (cover_frame) {
    QUON_CHECK(source_aspect.has_value(),
               "command-native covered pictures require cover_with_aspect and an explicit source aspect");
    uv = cover_transform(*source_aspect, cover_frame->first / cover_frame->second);
  }
  // A fitted picture overrides the position, offsets, size and minimums given through set_flow;
  // the other flow fields survive.
  if (fit) {
    flow.position = ui_layout::flow::FlowPosition::Absolute;
    flow.left = FlowLength::px(0.0F);
    flow.top = FlowLength::px(0.0F);
    flow.width = FlowLength::percent(1.0F);
    flow.height = FlowLength::percent(1.0F);
    flow.min_width = FlowLength::px(0.0F);
    flow.min_height = FlowLength::px(0.0F);
  }
  reactive_render::plan::ReactiveMaterial material;
  material.base_color = {tint.r, tint.g, tint.b, tint.a};
  material.base_color_texture = image;
  material.uv_transform = uv;
  material.alpha_mode = reactive_render::plan::ReactiveAlphaMode::Blend;
  // The measure starts at zero because the image may not be loaded yet. The new PictureImage
  // counts as changed, which brings the entity to measure_pictures.
  ecs::EntityCommands entity = commands.spawn(
      sp::Name{"vorla_world_picture"}, ui_layout::UiDepth::additive(depth), PictureNode{}, ui_layout::UiUnitPlane3d{},
      PictureImage{image}, std::move(material), sp::Pickable{false, false}, std::move(flow),
      ui_layout::flow::UiFlowMeasure{0.0F, 0.0F}, sp::Mesh3d{picture_plane()});
  if (fit) entity.insert(ui_layout::flow::UiFlowFit{*fit});
  return entity.id();
}

// Has two paths: when the image assets changed, all pictures are measured again, otherwise only
// those whose own components changed or that lost their fit.
void measure_pictures(
    ecs::Res<sp::Assets<sp::Image>> images,
    ecs::Query<ecs::Entity, ecs::With<PictureImage>,
               ecs::Or<ecs::Changed<PictureImage>, ecs::Changed<PictureIntrinsicSize>, ecs::Changed<ui_layout::flow::UiFlowFit>>>
        changed,
    ecs::RemovedComponents<ui_layout::flow::UiFlowFit> lost_fit,
    ecs::Query<ecs::Entity, const PictureImage&, ecs::Opt<const PictureIntrinsicSize&>,
               ecs::Opt<const ui_layout::flow::UiFlowFit&>, ecs::Mut<ui_layout::flow::UiFlow>,
               ecs::Mut<ui_layout::flow::UiFlowMeasure>>
        pictures) {
  auto measure = [&](const PictureImage& picture, const auto& intrinsic, const auto& fit,
                     ecs::Mut<ui_layout::flow::UiFlow>& flow, ecs::Mut<ui_layout::flow::UiFlowMeasure>& measured) {
    ui_layout::flow::UiFlowMeasure size{0.0F, 0.0F};
    // An explicit intrinsic size wins over the image's pixels. With neither available the size
    // stays 0 by 0.
    if (intrinsic) {
      size = {intrinsic->width, intrinsic->height};
    } else if (const sp::Image* img = images->get(picture.image.id()); img != nullptr) {
      size = {static_cast<float>(img->width()), static_cast<float>(img->height())};
    }
    const auto& now = measured.get();
    // Writes only on a real difference, so an unchanged picture is not marked as modified.
    if (!(now.width == size.width && now.height == size.height)) measured.get_mut() = size;
    // A 1920 by 1080 image gives about 1.78. The height test prevents a division by zero, and a
    // ratio already present in the flow is kept.
    if (!fit && size.height > 0.0F && !flow.get().aspect_ratio)
      flow.get_mut().aspect_ratio = size.width / size.height;
  };
  if (images.is_changed()) {
    // The full pass covers these entities too, so their removals are read and dropped here.
    if (!lost_fit.is_empty()) (void)lost_fit.read();
    pictures.for_each([&](ecs::Entity, const PictureImage& p, auto i, auto f, ecs::Mut<ui_layout::flow::UiFlow> flow,
                          ecs::Mut<ui_layout::flow::UiFlowMeasure> m) { measure(p, i, f, flow, m); });
    return;
  }
  std::vector<ecs::Entity> pending;
  changed.for_each([&](ecs::Entity e) { pending.push_back(e); });
  // Removing a component does not match a Changed filter, so these entities are added separately.
  // One listed twice is harmless, as the second measurement finds nothing left to write.
  if (!lost_fit.is_empty())
    for (const ecs::Entity e : lost_fit.read()) pending.push_back(e);
  for (const ecs::Entity e : pending) {
    auto row = pictures.get(e);
    // An entity that lost its fit may have been despawned or may no longer be a picture.
    if (!row) continue;
    auto& [entity, p, i, f, flow, m] = *row;
    (void)entity;
    measure(p, i, f, flow, m);
  }
}

void PicturePlugin::build(ecs::App& app) {
  // The mesh is inserted only if the mesh assets already exist, so whatever registers them has to
  // come before this plugin.
  if (auto* meshes = app.world().get_resource<sp::Assets<sp::Mesh>>()) meshes->insert(PICTURE_PLANE, unit_plane_mesh());
  // After the structural UI changes: a picture a widget builds there (a tile's
  // new video view) is measured before this update's layout, not in the
  // next update, which nothing may wake.
  app.add_systems(ecs::PostUpdate, ecs::system<&measure_pictures>()
                                       .after(plugin::core::VorlaUiStructure::Systems)
                                       .before(ui_layout::UiLayoutSystems::Invalidate));
}

void PicturePlugin::finish(ecs::App& app) {
  // CorePlugin is looked up by name, the two engine plugins by type; if one is absent, startup
  // ends with a message naming it.
  if (!app.is_plugin_added(core::CORE_PLUGIN)) base::fatal("PicturePlugin requires CorePlugin");
  if (!app.is_plugin_added<sp::AssetPlugin>())
    base::fatal("PicturePlugin requires the engine's AssetPlugin: add the default plugins or AssetPlugin");
  if (!app.is_plugin_added<sp::ImagePlugin>())
    base::fatal("PicturePlugin requires the engine's ImagePlugin: add the default plugins or ImagePlugin");
}

}  // namespace vorla_framework::world::image

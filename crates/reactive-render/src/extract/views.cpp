/*
 * Turns the cameras of the main world into ExtractedView components on their render-side twin
 * entities. A camera first has its target resolved, then is skipped unless one of its inputs
 * changed, and only then has a new view derived from its components and the image store. The new
 * view is compared with the stored one, so an unchanged result causes no write. A camera whose
 * target or size is unusable keeps its stored view, merely marked inactive.
 */
#include "reactive_render/extract/views.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

#include "removal_lists.hpp"

namespace reactive_render::extract {

using namespace ecs::std_plugins;
using plan::ExtractedView;

// One more stop of ev100 halves the factor: 0 gives about 0.833, and the default 9.7 gives about
// 0.001.
float exposure_factor(float ev100) { return std::exp2(-ev100) / 1.2f; }

namespace {

constexpr float DEFAULT_EV100 = 9.7f;
constexpr uint8_t DEFAULT_SHADOW_FILTERING = 1;  // gaussian

Vec4 to_vec4(Color c) { return {c.r, c.g, c.b, c.a}; }
// Equals the inverse rotation only for a unit quaternion, since nothing is divided by the length.
Quat conjugate(Quat q) { return {-q.x, -q.y, -q.z, q.w}; }
bool is_set(const Handle<Image>& h) { return h.is_strong() || h.id().is_uuid(); }

// Writes only when the twin has an active view, so a camera that stays unresolved for many frames
// is written once. The other fields keep their last values.
void deactivate_view(ecs::Commands& commands, const ecs::Query<const ExtractedView&>& stored, ecs::Entity twin) {
  auto view = stored.get(twin);
  if (!view || !view->is_active) return;
  ExtractedView copy = *view;
  copy.is_active = false;
  commands.entity(twin).insert(std::move(copy));
}

template <class T>
bool changed(const ecs::Maybe<ecs::Ref<T>>& r) {
  return r && r->is_changed();
}

}  // namespace

void extract_views(ecs::Commands commands, ecs::Query<const ExtractedView&> stored, ecs::Extract<ViewCameras> cameras,
                   ecs::Extract<PrimaryWindowQuery> primary, ecs::Extract<WindowQuery> windows,
                   ecs::Extract<ecs::Option<ecs::Res<Assets<Image>>>> images,
                   ecs::Extract<ecs::Option<ecs::Res<ClearColor>>> clear_color, RemovedViewInputs removed) {
  // A removed component has no Ref left to report a change, so removals are gathered apart. The
  // binary search below needs this list sorted.
  const std::vector<ecs::Entity> lost =
      detail::drain_removals(removed.msaa, removed.camera_3d, removed.ambient, removed.exposure, removed.filtering,
                             removed.transmission, removed.fog, removed.environment, removed.skybox);

  const std::optional<ecs::Entity> primary_entity = primary_window(*primary);
  const Assets<Image>* store = *images ? &(*images)->get() : nullptr;
  const bool images_changed = *images && (*images)->is_changed();
  const bool clear_changed = *clear_color && (*clear_color)->is_changed();
  const Color default_clear = *clear_color ? (*clear_color)->get().color : ClearColor{}.color;

  for (const auto& item : *cameras) {
    const auto& [twin, main, camera, transform, projection, msaa, camera_3d, ambient, exposure, filtering,
                 transmission, fog, environment, skybox] = item;
    const auto resolved = resolve_camera_target(camera->target, primary_entity, *windows, store, images_changed);
    if (!resolved) {
      deactivate_view(commands, stored, twin.id);
      continue;
    }
    const NormalizedRenderTarget target = normalize_camera_target(camera->target, primary_entity);
    const auto old = stored.get(twin.id);
    // A twin without a stored view counts as changed, which forces the first derivation.
    const bool target_changed = resolved->changed || !old || !same_target(old->target, target);
    // A changed image store matters here just to cameras with an environment map or skybox; a
    // changed default clear colour makes all resolved cameras derive again.
    const bool derive = camera.is_changed() || transform.is_changed() || projection.is_changed() || changed(msaa) ||
                        changed(camera_3d) || changed(ambient) || changed(exposure) || changed(filtering) ||
                        changed(transmission) || changed(fog) || changed(environment) || changed(skybox) ||
                        std::binary_search(lost.begin(), lost.end(), main) ||
                        (images_changed && (environment || skybox)) || clear_changed || target_changed;
    if (!derive) continue;

    UVec2 physical = resolved->physical_size;
    if (camera->viewport) {
      // The viewport size is capped by the target: 800 wide on a 640 wide target becomes 640.
      physical.x = std::min(physical.x, camera->viewport->physical_size.x);
      physical.y = std::min(physical.y, camera->viewport->physical_size.y);
    }
    const float logical_w = float(physical.x) / resolved->scale_factor;
    const float logical_h = float(physical.y) / resolved->scale_factor;
    // Written as a negated test so that NaN is refused too, as 0 / 0 gives when both size and
    // scale are zero.
    if (!(logical_w > 0) || !(logical_h > 0)) {
      deactivate_view(commands, stored, twin.id);
      continue;
    }
    // Works on a copy, so fitting the aspect to this target leaves the camera's own projection
    // component alone.
    Projection proj = projection.get();
    proj.update(logical_w, logical_h);

    ExtractedView view;
    view.target = target;
    view.viewport_origin = camera->viewport ? camera->viewport->physical_position : UVec2{};
    view.viewport_size = physical;
    view.order = camera->order;
    view.is_active = camera->is_active;
    view.is_3d = camera_3d.has_value();
    view.invert_culling = camera->invert_culling;
    view.msaa_samples = msaa ? (*msaa)->samples : 4;
    switch (camera->clear_color.kind) {
      case ClearColorConfig::Kind::Default:
        view.clear_color = to_vec4(default_clear);
        break;
      case ClearColorConfig::Kind::Custom:
        view.clear_color = to_vec4(camera->clear_color.color);
        break;
      // None leaves the view's clear colour at its initial value.
      case ClearColorConfig::Kind::None:
        break;
    }
    if (ambient) {
      const AmbientLight& a = ambient->get();
      const Vec4 c = to_vec4(a.color);
      view.ambient_color = Vec4{c.x * a.brightness, c.y * a.brightness, c.z * a.brightness, c.w * a.brightness};
      view.ambient_affects_lightmapped = a.affects_lightmapped_meshes;
    }
    const float ev100 = exposure ? (*exposure)->ev100 : DEFAULT_EV100;
    view.exposure = exposure_factor(ev100);
    view.shadow_filtering = filtering ? static_cast<uint8_t>(filtering->get()) : DEFAULT_SHADOW_FILTERING;
    if (transmission) {
      view.transmission_steps = (*transmission)->steps;
      view.transmission_quality = (*transmission)->quality;
    }
    if (fog) view.fog = fog->get();
    if (environment) {
      const EnvironmentMapLight& env = environment->get();
      const Image* diffuse = store ? store->get(env.diffuse_map.id()) : nullptr;
      const Image* specular = store ? store->get(env.specular_map.id()) : nullptr;
      // Both maps must be in the store. Until then the view has no environment map, and a later
      // change of the store brings the camera back here.
      if (diffuse && specular) {
        ExtractedView::EnvironmentMap m;
        m.rotation = conjugate(env.rotation);
        m.intensity = env.intensity;
        const uint32_t mips = specular->texture.mip_level_count;
        // Holds the index of the last mip: 9 mips give 8. The zero case is split off because the
        // unsigned subtraction would wrap.
        m.roughness_mip_multiplier = mips == 0 ? 0 : mips - 1;
        m.diffuse = env.diffuse_map.id();
        m.specular = env.specular_map.id();
        m.affects_lightmapped = env.affects_lightmapped_mesh_diffuse;
        view.environment_map = m;
      }
    }
    if (skybox) {
      const Skybox& sky = skybox->get();
      if (is_set(sky.image) && store && store->contains(sky.image.id())) {
        view.skybox_rotation = conjugate(sky.rotation);
        // Reads view.exposure, so the exposure must be set before the skybox.
        view.skybox_brightness = sky.brightness * view.exposure;
        view.skybox_image = sky.image.id();
      }
    }
    const Affine3& affine = transform->affine;
    view.world_from_view = affine.to_mat4();
    // The inverse of the camera's transform takes world to view space, and the projection then
    // takes view to clip space.
    view.clip_from_world = clip_from_view(proj, camera->sub_camera_view).mul(affine.inverse().to_mat4());

    if (old && *old == view) continue;
    commands.entity(twin.id).insert(std::move(view));
  }
}

}  // namespace reactive_render::extract

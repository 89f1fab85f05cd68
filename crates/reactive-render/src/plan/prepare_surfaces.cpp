// Surface preparation: each changed extracted surface is packed again and
// its three prepared records are rewritten only where their own inputs
// changed.

#include <fmt/format.h>

#include "base/check.hpp"
#include "base/log.hpp"
#include "reactive_render/plan/draw_order.hpp"
#include "reactive_render/plan/systems.hpp"

namespace reactive_render::plan {

namespace {

QUON_LOG_TARGET("reactive_render::plan::surfaces")

using Effect = ReactiveShaderEffect::Effect;

const Effect* effect_of(const ExtractedReactiveSurface& s) {
  return s.shader_effect && s.shader_effect->effect ? &*s.shader_effect->effect : nullptr;
}

// A NaN alpha is not clear: it counts as painting.
bool clear(const surface::ReactiveColor& color) { return color.a <= 0; }

bool transparent(const surface::ReactivePaint& paint) {
  const auto* solid = std::get_if<surface::paint::Solid>(&paint);
  return solid != nullptr && clear(solid->color);
}

// A surface whose every paint is a fully transparent colour (or which has
// none), whose border has no width or no colour, whose shadows are all
// transparent and which no effect shades: drawing it would cover its whole
// box and change no pixel, as an idle speaking ring does.
bool paints_nothing(const ExtractedReactiveSurface& s) {
  if (effect_of(s) != nullptr) return false;
  if (s.opacity <= 0) return true;
  const surface::ReactiveSurface& d = s.surface;
  for (const surface::ReactivePaint& fill : d.fills) {
    if (!transparent(fill)) return false;
  }
  const surface::ReactiveBorder& b = d.border;
  const bool no_width = b.top <= 0 && b.right <= 0 && b.bottom <= 0 && b.left <= 0;
  if (!no_width && !transparent(b.paint)) return false;
  for (const surface::ReactiveShadow& shadow : d.shadows) {
    if (!clear(shadow.color)) return false;
  }
  return true;
}

PreparedInstance instance_record(const ExtractedReactiveSurface& s, const std::optional<ImageId>& image, bool drawn,
                                 uint64_t revision) {
  const Effect* fx = effect_of(s);
  PreparedInstance out;
  out.lightmap_uv_rect = {0, 0, 0, 0};
  out.effect = fx != nullptr ? fx->program : nullptr;
  out.revision = revision;
  out.depth_bias = s.render_order;
  out.textures[0] = image;
  out.alpha_mode = static_cast<uint8_t>(ReactiveAlphaMode::Blend);
  out.cull_mode = ReactiveMaterial::CULL_NONE;
  out.depth_test = 1;
  out.surface = 1;
  out.effect_flag = fx != nullptr ? fx->flag : 0;
  out.effect_variant = fx != nullptr ? static_cast<uint8_t>(fx->variant & 1u) : 0;
  out.visible = drawn ? 1 : 0;
  return out;
}

bool instance_unchanged(const PreparedInstance& old, const PreparedInstance& now) {
  return old.revision != 0 && old.surface == 1 && old.textures[0] == now.textures[0] &&
         old.depth_bias == now.depth_bias && same_program(old.effect, now.effect) &&
         old.effect_flag == now.effect_flag && old.effect_variant == now.effect_variant &&
         old.visible == now.visible;
}

PreparedInstanceProperties properties_record(const ExtractedReactiveSurface& s, uint64_t revision) {
  PreparedInstanceProperties out;
  if (s.shader_effect) out.shader_parameters = s.shader_effect->parameters;
  if (const Effect* fx = effect_of(s)) {
    out.effect = fx->program;
    out.effect_progress = fx->progress;
    out.effect_seed = fx->seed;
    out.effect_flag = fx->flag;
    out.effect_variant = fx->variant;
  }
  out.clip_regions = s.clips;
  out.world_from_local = s.world_from_local;
  out.color = {1, 1, 1, s.opacity};
  out.revision = revision;
  out.kind = 1;
  return out;
}

}  // namespace

void prepare_surfaces(SurfacePreparationQuery surfaces, ecs::ResMut<InstancePropertyChanges> changes,
                      ecs::ResMut<TransparentSortData> sort_data, ecs::Res<ReactiveKeyedWorkCounters> keyed) {
  std::vector<ecs::Entity> changed;
  bool sort_changed = false;
  uint64_t visited = 0;
  auto& sort = sort_data.bypass_change_detection();
  surfaces.for_each([&](ecs::Entity e, const ExtractedReactiveSurface& s, auto mesh,
                        ecs::Mut<PreparedInstance> instance, ecs::Mut<PreparedInstanceProperties> properties,
                        ecs::Mut<PreparedReactiveSurface> prepared) {
    if (mesh) {
      base::fatal(fmt::format("entity {}v{} combines ReactiveSurface with a mesh; a retained surface is procedural "
                              "geometry and must not carry a mesh",
                              e.index, e.generation));
    }
    // A NaN counts as non-zero and is left to validation.
    std::optional<PackedReactiveSurface> packed;
    if (s.surface.size.x != 0 && s.surface.size.y != 0) {
      auto result = pack_reactive_surface(s.surface, s.presented_shape ? &*s.presented_shape : nullptr);
      if (result.ok()) {
        packed = std::move(result).value();
      } else {
        // Scene data, not code: the surface is left undrawn until a valid
        // decoration replaces it.
        log().error("invalid ReactiveSurface on {}v{}: {}", e.index, e.generation, result.error().message());
      }
    }
    const bool drawn = packed.has_value() && s.visible && !paints_nothing(s);
    const std::optional<ImageId> image = packed ? packed->image() : std::nullopt;

    PreparedInstance next_instance = instance_record(s, image, drawn, instance.get().revision + 1);
    if (!instance_unchanged(instance.get(), next_instance)) *instance = std::move(next_instance);

    const PreparedReactiveSurface& old = prepared.get();
    if (old.revision == 0 || old.world_from_local != s.world_from_local || old.drawn != drawn || old.packed != packed) {
      PreparedReactiveSurface& out = prepared.get_mut();
      out.world_from_local = s.world_from_local;
      out.packed = std::move(packed);
      out.drawn = drawn;
      ++out.revision;
    }

    PreparedInstanceProperties next_properties = properties_record(s, properties.get().revision + 1);
    if (!same_instance_properties(properties.get(), next_properties)) {
      *properties = std::move(next_properties);
      changed.push_back(e);
    }

    if (drawn) {
      // A move that keeps the surface's depth in every view keeps the draw
      // order: the new place is stored without asking for a new order.
      const auto [at, inserted] = sort.instances.try_emplace(e, s.world_from_local);
      if (inserted) {
        sort_changed = true;
      } else if (!(at->second == s.world_from_local)) {
        sort_changed |= !same_surface_sort_depths(sort, at->second, s.world_from_local);
        at->second = s.world_from_local;
      }
    } else {
      sort_changed |= sort.instances.erase(e) > 0;
    }
    ++visited;
  });
  keyed->add(ReactiveKeyedWorkCounters::instances_visited, visited);
  if (!changed.empty()) changes->append(std::move(changed));
  if (sort_changed) sort_data.set_changed();
}

}  // namespace reactive_render::plan

#include "reactive_render/surface.hpp"

#include "ecs/type_id.hpp"

namespace reactive_render::surface {

void ReactiveSurface::on_add(ecs::DeferredWorld w, ecs::HookContext ctx) {
  auto classes = w.get_mut<ecs::std_plugins::VisibilityClass>(ctx.entity);
  if (!classes) return;
  // Appended even when already listed: each addition of a surface adds one
  // entry, and the entry outlives the surface (there is no remove hook).
  classes->classes.push_back(ecs::TypeId::of<ReactiveSurface>());
}

}  // namespace reactive_render::surface

/*
 * Turns overlay insets, given as physical edges or as start and end, into absolute positions in an
 * entity's UiFlow. The OverlayLayer setters collect insets, and spawn stores them as a component
 * and queues a first resolution. Afterwards two Update systems resolve again, one for changed
 * insets and one for all layers when the Directionality resource changes. Separately, overlays
 * that wait for a surface are bound to the nearest one at or above their anchor once it can be
 * found.
 */
#include "vorla_framework/world/overlay/overlay_layer.hpp"

#include <cmath>

#include "base/check.hpp"
#include "ecs/app/app.hpp"
#include "ecs/conditions.hpp"
#include "vorla_framework/core/plugin_names.hpp"
#include "vorla_framework/world/ui_layout/layout.hpp"

namespace vorla_framework::world::overlay {

using direction::LayoutDirection;
using ui_layout::flow::FlowLength;
using ui_layout::flow::FlowLengthKind;
using ui_layout::flow::FlowPosition;
using ui_layout::flow::UiFlow;

namespace {

struct Resolved {
  FlowLength left, right, top, bottom;
};

// Maps start and end to left and right. In right-to-left the two indices swap, so a start inset of
// 8 becomes right = 8 and left stays auto.
Resolved resolve(const OverlayInsets& insets, LayoutDirection direction) {
  const size_t d = direction == LayoutDirection::RightToLeft ? 1 : 0;
  OverlayInset l = insets.start_end[d];
  OverlayInset r = insets.start_end[1 - d];
  // Conflicts are tested after the swap: left collides with start in left-to-right, but with end
  // in right-to-left.
  if (insets.left.is_some()) {
    QUON_CHECK(!l.is_some(), "native overlay layer cannot set both left/start");
    l = insets.left;
  }
  if (insets.right.is_some()) {
    QUON_CHECK(!r.is_some(), "native overlay layer cannot set both right/end");
    r = insets.right;
  }
  // With no horizontal inset the layer is pinned to the left edge at 0, and likewise to the top
  // below. If both opposite edges are set, both are kept.
  if (!l.is_some() && !r.is_some()) l = OverlayInset::some(0.0F);
  OverlayInset t = insets.top;
  const OverlayInset b = insets.bottom;
  if (!t.is_some() && !b.is_some()) t = OverlayInset::some(0.0F);
  const auto len = [](OverlayInset i) { return i.is_some() ? FlowLength::px(i.value) : FlowLength::auto_length(); };
  return {len(l), len(r), len(t), len(b)};
}

// Same tag and, unless `Auto`, the same value by ordered comparison (a NaN
// never matches).
bool same(const FlowLength& a, const FlowLength& b) {
  if (a.kind != b.kind) return false;
  return a.kind == FlowLengthKind::Auto || a.value == b.value;
}

bool matches(const UiFlow& flow, const Resolved& r) {
  return flow.position == FlowPosition::Absolute && same(flow.left, r.left) && same(flow.right, r.right) &&
         same(flow.top, r.top) && same(flow.bottom, r.bottom);
}

void write(UiFlow& flow, const Resolved& r) {
  flow.position = FlowPosition::Absolute;
  flow.left = r.left;
  flow.right = r.right;
  flow.top = r.top;
  flow.bottom = r.bottom;
}

// Negative insets pass. NaN must not, because it never compares equal in same and the flow would
// be rewritten on each resolution.
float finite_inset(float v, const char* name) {
  QUON_CHECK(std::isfinite(v), "native overlay {} must be finite", name);
  return v;
}

// Without a Directionality resource the layout counts as left-to-right.
LayoutDirection current(const ecs::Option<ecs::Res<direction::Directionality>>& d) {
  return d ? (*d)->value : LayoutDirection::LeftToRight;
}

}  // namespace

// Works on a plain UiFlow and returns whether anything was written; a second call with the same
// arguments returns false.
bool resolve_insets(const OverlayInsets& insets, LayoutDirection direction, UiFlow& flow) {
  const Resolved r = resolve(insets, direction);
  if (matches(flow, r)) return false;
  write(flow, r);
  return true;
}

// Compares through get first and calls get_mut only on a difference, so an unchanged flow is not
// marked as changed.
void resolve_insets(const OverlayInsets& insets, LayoutDirection direction, ecs::Mut<UiFlow>& flow) {
  const Resolved r = resolve(insets, direction);
  if (!matches(flow.get(), r)) write(flow.get_mut(), r);
}

OverlayLayer& OverlayLayer::left(float v) {
  insets.left = OverlayInset::some(finite_inset(v, "left inset"));
  return *this;
}
OverlayLayer& OverlayLayer::right(float v) {
  insets.right = OverlayInset::some(finite_inset(v, "right inset"));
  return *this;
}
OverlayLayer& OverlayLayer::top(float v) {
  insets.top = OverlayInset::some(finite_inset(v, "top inset"));
  return *this;
}
OverlayLayer& OverlayLayer::bottom(float v) {
  insets.bottom = OverlayInset::some(finite_inset(v, "bottom inset"));
  return *this;
}
OverlayLayer& OverlayLayer::start(float v) {
  insets.start_end[0] = OverlayInset::some(v);
  return *this;
}
OverlayLayer& OverlayLayer::end(float v) {
  insets.start_end[1] = OverlayInset::some(v);
  return *this;
}
OverlayLayer& OverlayLayer::with_depth(float v) {
  depth = v;
  return *this;
}

// The layer's entity must already be known, as nothing is created here. The queued closure holds
// its own copies because it runs after this call, when the OverlayLayer may be gone. If the entity
// has no UiFlow by then, it does nothing.
void OverlayLayer::spawn(ecs::Commands& commands, LayoutDirection direction) const {
  const ecs::Entity e = entity;
  const OverlayInsets copy = insets;
  commands.queue(
      [e, copy, direction](ecs::World& world) {
        if (ecs::Mut<UiFlow> flow = world.get_mut<UiFlow>(e)) resolve_insets(copy, direction, flow);
      },
      "OverlayLayer::resolve");
  // Keeping the insets on the entity is what lets the two systems below resolve them again later.
  commands.entity(e).insert(copy);
  if (depth) commands.entity(e).insert(ui_layout::UiDepth::relative(*depth));
}

void resolve_changed_insets(
    ecs::Query<ecs::Entity, ecs::Or<ecs::Added<OverlayInsets>, ecs::Changed<OverlayInsets>>> changed,
    ecs::Query<const OverlayInsets&, ecs::Mut<UiFlow>> layers,
    ecs::Option<ecs::Res<direction::Directionality>> directionality) {
  const LayoutDirection d = current(directionality);
  changed.for_each([&](ecs::Entity e) {
    auto item = layers.get(e);
    // An entity with insets but no UiFlow is not in layers and is passed over.
    if (!item) return;
    auto& [insets, flow] = *item;
    resolve_insets(insets, d, flow);
  });
}

void resolve_direction_change(ecs::Query<const OverlayInsets&, ecs::Mut<UiFlow>> layers,
                              ecs::Option<ecs::Res<direction::Directionality>> directionality) {
  const LayoutDirection d = current(directionality);
  layers.for_each([&](const OverlayInsets& insets, ecs::Mut<UiFlow> flow) { resolve_insets(insets, d, flow); });
}

// The search starts with from itself, so a surface entity yields itself. Nullopt means the chain
// ended, or the hop limit was reached, without a surface.
std::optional<ecs::Entity> surface_at_or_above(ecs::Entity from, const ecs::Query<const ecs::ChildOf&>& parents,
                                               const ecs::Query<ecs::Entity, ecs::With<surface::Surface>>& surfaces) {
  ecs::Entity c = from;
  // A parent chain is a tree; the bound only guards a corrupted one.
  for (int hops = 0; hops < 4096; ++hops) {
    if (surfaces.contains(c)) return c;
    const auto link = parents.get(c);
    if (!link) return std::nullopt;
    c = link->parent;
  }
  return std::nullopt;
}

void resolve_pending_overlays(ecs::Query<ecs::Entity, const PendingSurfaceOverlay&> pending,
                              ecs::Query<const ecs::ChildOf&> parents,
                              ecs::Query<ecs::Entity, ecs::With<surface::Surface>> surfaces, ecs::Commands commands) {
  pending.for_each([&](ecs::Entity e, const PendingSurfaceOverlay& p) {
    const std::optional<ecs::Entity> s = surface_at_or_above(p.anchor, parents, surfaces);
    // The marker stays on the entity, so the lookup is repeated in later updates until the anchor
    // hangs below a surface.
    if (!s) return;
    commands.entity(e).remove<PendingSurfaceOverlay>().insert(SurfaceOverlay{p.anchor, *s});
  });
}

void OverlayLayoutPlugin::build(ecs::App& app) {
  app.add_systems(ecs::Update, ecs::system<&resolve_changed_insets>());
  // The condition matters because this system visits every layer; inset edits alone are covered by
  // the system above.
  app.add_systems(ecs::Update, ecs::system<&resolve_direction_change>()
                                   .run_if<&ecs::resource_changed<direction::Directionality>>());
  app.add_systems(ecs::PostUpdate, ecs::system<&resolve_pending_overlays>()
                                       .run_if<&ecs::any_with_component<PendingSurfaceOverlay>>());
}

void OverlayLayoutPlugin::finish(ecs::App& app) {
  if (!app.is_plugin_added(core::CORE_PLUGIN)) base::fatal("OverlayLayoutPlugin requires CorePlugin");
}

}  // namespace vorla_framework::world::overlay

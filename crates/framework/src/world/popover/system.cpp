/*
 * Opens, closes and positions popovers that hang off an anchor entity. Events change `open` or
 * `target` on the owner's AnchoredPanel and leave its root and panel hidden; place_panels later
 * moves the root into the anchor's surface, computes the panel's translation and makes both
 * visible. Work that needs one more update is requested as a PendingAnchoredPanelReveal wake on
 * the Pacer, which reveal_pending reads back. Open modal popovers are also entered in ModalStack,
 * whose order sets their depth, so the paths that close a popover take its owner out again.
 */
#include "vorla_framework/world/popover/system.hpp"

#include <algorithm>
#include <cmath>
#include <vector>


namespace vorla_framework::world::popover::system {

namespace sp = ecs::std_plugins;
using plugin::modal::ModalStack;
using reactive_render::surface::ReactiveSurface;

namespace {

// Floor for the world units per logical pixel. place_panels divides by that scale, so it must not
// reach zero.
constexpr float MIN_SCALE = 1.1920929e-7F;
constexpr uint64_t REVEAL_WAKE_NS = 1;

// With `always_mark` the component is written even when it is already Hidden, so that change
// detection reports it; without it an unchanged value stays unmarked. An entity without Visibility
// is skipped.
void hide(ecs::Query<ecs::Mut<sp::Visibility>>& visibility, ecs::Entity e, bool always_mark) {
  auto v = visibility.get(e);
  if (!v) return;
  if (always_mark || (*v).get().kind != sp::VisibilityKind::Hidden) (*v).get_mut().kind = sp::VisibilityKind::Hidden;
}

void show(ecs::Query<ecs::Mut<sp::Visibility>>& visibility, ecs::Entity e) {
  auto v = visibility.get(e);
  if (v && (*v).get().kind != sp::VisibilityKind::Inherited) (*v).get_mut().kind = sp::VisibilityKind::Inherited;
}

// Used by place_panels for a popover it cannot place. It writes the components directly instead of
// triggering SetAnchoredPanelOpen, and sends no AnchoredPanelDismissed. The early return makes
// repeated calls on a closed popover write nothing.
void close(ecs::Entity owner, ecs::Mut<AnchoredPanel>& p, ecs::ResMut<ModalStack>& stack,
           ecs::Query<ecs::Mut<sp::Visibility>>& visibility) {
  if (!p.get().open) return;
  p.get_mut().open = false;
  stack->remove(owner);
  hide(visibility, p.get().root, false);
  hide(visibility, p.get().panel, false);
}

// Does nothing without a Pacer; reveal_pending makes up for that by answering true in the same
// case.
void request_wake(ecs::Option<ecs::ResMut<Pacer>>& pacer) {
  if (pacer) {
    (*pacer)->set<PendingAnchoredPanelReveal>(event_loop_bridge::config::WaitDuration::from_nanos(REVEAL_WAKE_NS));
  }
}

}  // namespace

void set_open(ecs::On<SetAnchoredPanelOpen> event, ecs::Query<ecs::Mut<AnchoredPanel>> panels,
              ecs::Query<ecs::Mut<sp::Visibility>> visibility, ecs::Query<ecs::Mut<ui_layout::UiDepth>> depths,
              ecs::ResMut<ModalStack> stack, ecs::Option<ecs::ResMut<Pacer>> pacer) {
  const ecs::Entity owner = event.entity();
  auto item = panels.get(owner);
  if (!item) return;
  ecs::Mut<AnchoredPanel>& p = *item;
  const bool open = event->open;
  // A request for the state already held stops here, so it neither hides a popover that is showing
  // nor pushes its owner a second time.
  if (p.get().open == open) return;
  p.get_mut().open = open;
  // Hidden either way: an opening popover shows once it has been placed.
  hide(visibility, p.get().root, true);
  hide(visibility, p.get().panel, true);
  if (open && p.get().config.modal) {
    stack->push(owner);
    const auto& entries = stack.get().entries;
    // The owner is pushed before this search, so its index is its level in the stack. Each level
    // adds 4 to the configured depth: with depth 10 and index 2 the root gets absolute depth 18,
    // above the modals at lower indices with the same configured depth.
    const size_t i = static_cast<size_t>(std::find(entries.begin(), entries.end(), owner) - entries.begin());
    if (auto d = depths.get(p.get().root)) {
      (*d).get_mut() = ui_layout::UiDepth::absolute(p.get().config.depth + 4.0F * static_cast<float>(i));
    }
  } else {
    // Reached by a close and also by the opening of a non-modal popover.
    stack->remove(owner);
  }
  // Only an opening needs another update, since the panel has yet to be placed. A close is
  // finished once both entities are hidden.
  if (open) request_wake(pacer);
}

// A new target hides the popover but leaves it open, so it is not seen at the old anchor before
// place_panels has computed the position at the new one.
void set_target(ecs::On<SetAnchoredPanelTarget> event, ecs::Query<ecs::Mut<AnchoredPanel>> panels,
                ecs::Query<ecs::Mut<sp::Visibility>> visibility) {
  auto item = panels.get(event.entity());
  if (!item) return;
  ecs::Mut<AnchoredPanel>& p = *item;
  if (p.get().target == event->new_target) return;
  p.get_mut().target = event->new_target;
  hide(visibility, p.get().root, false);
  hide(visibility, p.get().panel, false);
}

void dismiss_barrier(ecs::On<sp::Click> event, ecs::Query<const AnchoredBarrier&> barriers,
                     ecs::Query<const AnchoredPanel&> panels, ecs::Commands commands) {
  // A click that bubbled up from a child carries that child as its original entity. Only a click
  // that lands on the barrier itself may dismiss.
  if (event.entity() != event.original_entity()) return;
  const auto barrier = barriers.get(event.entity());
  if (!barrier) return;
  const auto p = panels.get(barrier->owner);
  if (!p || !p->config.dismissible) return;
  // Commands run in the order they are queued, so the close request is handled before the
  // dismissal is announced.
  commands.trigger(SetAnchoredPanelOpen{{barrier->owner}, false});
  commands.trigger(AnchoredPanelDismissed{{barrier->owner}});
}

void dismiss_modal(ecs::On<plugin::modal::DismissModal> event, ecs::Query<const AnchoredPanel&> panels,
                   ecs::Commands commands) {
  const ecs::Entity owner = event.entity();
  const auto p = panels.get(owner);
  // Stricter than dismiss_barrier: the popover must also be modal and open, so a request that
  // comes after the close announces nothing.
  if (!p || !p->config.modal || !p->config.dismissible || !p->open) return;
  commands.trigger(SetAnchoredPanelOpen{{owner}, false});
  commands.trigger(AnchoredPanelDismissed{{owner}});
}

// Without a Pacer nothing records whether a reveal is outstanding, so the answer has to be yes.
bool reveal_pending(ecs::Option<ecs::Res<Pacer>> pacer) {
  return !pacer || (*pacer)->contains<PendingAnchoredPanelReveal>();
}

// Handles each owner on its own. A plain return means "wait": the popover stays as it is and is
// tried again on a later run. close() means it has lost something it cannot be placed without.
// Only a moved root or a first placement sets `wake`.
void place_panels(ecs::Query<ecs::Entity, ecs::Mut<AnchoredPanel>> owners, ecs::Query<const ui_layout::Dimension&> sizes,
                  ecs::Query<const ecs::ChildOf&> parents, ecs::Query<const surface::Surface&> surfaces,
                  ecs::Query<ecs::Mut<ReactiveSurface>> decorated, ecs::Query<ecs::Mut<sp::Transform>> transforms,
                  ecs::Query<ecs::Mut<sp::Visibility>> visibility, ecs::Query<ecs::Entity> alive,
                  ecs::ResMut<ModalStack> stack, ecs::Option<ecs::ResMut<Pacer>> pacer, ecs::Commands commands) {
  bool wake = false;
  std::vector<ecs::Entity> chain;
  owners.for_each([&](ecs::Entity owner, ecs::Mut<AnchoredPanel> p) {
    // A popover whose root or panel is gone can never be placed: moving
    // the root would be queued, and a wake asked for, on every update.
    if (!alive.contains(p.get().root) || !alive.contains(p.get().panel)) {
      close(owner, p, stack, visibility);
      return;
    }
    const ecs::Entity anchor = p.get().target;
    // 1-2: the surface above the anchor (the anchor itself not counted).
    std::optional<ecs::Entity> s;
    {
      auto link = parents.get(anchor);
      // The hop limit ends the walk even if the parent links form a loop; the popover is then
      // closed as if no surface had been found.
      for (int hops = 0; link && hops < 4096; ++hops) {
        if (surfaces.contains(link->parent)) {
          s = link->parent;
          break;
        }
        link = parents.get(link->parent);
      }
    }
    if (!s) {
      close(owner, p, stack, visibility);
      return;
    }
    // 3: the root moves into the surface first.
    const auto root_link = parents.get(p.get().root);
    if (!root_link || root_link->parent != *s) {
      // The layout lays a flow root out again when it takes a new parent.
      commands.entity(p.get().root).insert(ecs::ChildOf(*s));
      // The new parent is only a queued command, so this run still sees the old hierarchy and
      // sizes. Placement continues on the requested wake.
      wake = true;
      return;
    }
    // Tested only after the root was moved, so a closed popover already has its root in the right
    // surface when it opens.
    if (!p.get().open) return;
    const auto anchor_size = sizes.get(anchor);
    if (!anchor_size) {
      close(owner, p, stack, visibility);
      return;
    }
    const auto panel_size = sizes.get(p.get().panel);
    if (!panel_size) return;
    // Written as a negated "all positive" test so that a NaN size fails it too and waits like an
    // empty one.
    if (!(anchor_size->width > 0.0F && anchor_size->height > 0.0F && panel_size->width > 0.0F &&
          panel_size->height > 0.0F)) {
      return;
    }
    // 7: the anchor's box in the surface's logical pixels.
    chain.clear();
    bool cut = false;
    // Collects the anchor and its ancestors below the surface, anchor first. A link without a
    // Transform or a parent leaves no usable path to the surface.
    for (ecs::Entity e = anchor; e != *s;) {
      if (!transforms.contains(e)) {
        cut = true;
        break;
      }
      chain.push_back(e);
      const auto link = parents.get(e);
      if (!link || chain.size() > 4096) {
        cut = true;
        break;
      }
      e = link->parent;
    }
    if (cut) {
      close(owner, p, stack, visibility);
      return;
    }
    sp::GlobalTransform to_surface;
    // Multiplying from the surface's child down to the anchor gives the map from the anchor's
    // space to the surface's. The surface's own transform stays out of it, so its place in the
    // world has no effect.
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
      to_surface = to_surface.mul_transform((*transforms.get(*it)).get());
    }
    const surface::Surface& surf = *surfaces.get(*s);
    const float sw = static_cast<float>(surf.logical_width);
    const float sh = static_cast<float>(surf.logical_height);
    // World units per logical pixel, from the width alone: this relies on surfaces keeping their
    // logical aspect ratio.
    const float scale = std::max(surf.world_width / sw, MIN_SCALE);
    // Starts inside out, so the first corner replaces all four edges. All corners are mapped
    // because any of them can be the outermost once the anchor is rotated.
    AnchorRect rect{INFINITY, INFINITY, -INFINITY, -INFINITY};
    const float hw = anchor_size->width / 2.0F;
    const float hh = anchor_size->height / 2.0F;
    for (const auto& [cx, cy] : {std::pair{-hw, -hh}, {hw, -hh}, {hw, hh}, {-hw, hh}}) {
      const sp::Vec3 q = to_surface.transform_point({cx, cy, 0.0F});
      // The surface's local origin is its centre with y up, the logical origin its top left with y
      // down. On a 1000 x 600 surface at scale 0.002, q = (0.2, 0.1) becomes x = 500 + 100 = 600
      // and y = 300 - 50 = 250.
      const float x = sw / 2.0F + q.x / scale;
      const float y = sh / 2.0F - q.y / scale;
      rect = {std::min(rect.x0, x), std::min(rect.y0, y), std::max(rect.x1, x), std::max(rect.y1, y)};
    }
    const float w = panel_size->width / scale;
    const float h = panel_size->height / scale;
    // The placement takes finite numbers only; a degenerate transform waits.
    if (!(std::isfinite(rect.x0) && std::isfinite(rect.y0) && std::isfinite(rect.x1) && std::isfinite(rect.y1) &&
          std::isfinite(w) && std::isfinite(h) && std::isfinite(sw) && std::isfinite(sh))) {
      return;
    }
    const PopoverPlacement placed = place_popover(rect, w, h, sw, sh, p.get().config);
    // 9: the panel's translation, centred on the surface.
    if (auto t = transforms.get(p.get().panel)) {
      const sp::Vec3 now = (*t).get().translation;
      // The inverse of the mapping above, applied to the panel's centre. With placed.x = 600, w =
      // 200, sw = 1000 and scale 0.002, x is (600 + 100 - 500) * 0.002 = 0.4. z is kept, and an
      // equal result is not written, so the transform is not marked changed.
      const sp::Vec3 next{(placed.x + w / 2.0F - sw / 2.0F) * scale, -(placed.y + h / 2.0F - sh / 2.0F) * scale, now.z};
      if (!(now == next)) (*t).get_mut().translation = next;
    }
    if (p.get().config.pointer) {
      if (auto d = decorated.get(p.get().panel); d && !((*d).get().pointer == placed.pointer)) {
        (*d).get_mut().pointer = placed.pointer;
      }
    }
    if (placed.side != p.get().side) p.get_mut().side = placed.side;
    // The first successful placement only sets `revealed` and asks for another run; the popover is
    // shown by a placement that finds the flag set. By then the translation written earlier has
    // had an update to take effect.
    if (p.get().revealed) {
      show(visibility, p.get().panel);
      show(visibility, p.get().root);
    } else {
      p.get_mut().revealed = true;
      wake = true;
    }
  });
  if (!pacer) return;
  // One owner that needs a follow-up keeps the wake alive for all. Otherwise it is removed, or
  // reveal_pending would go on answering true.
  if (wake) {
    request_wake(pacer);
  } else if ((*pacer).get().contains<PendingAnchoredPanelReveal>()) {
    (*pacer)->remove<PendingAnchoredPanelReveal>();
  }
}

}  // namespace vorla_framework::world::popover::system

/*
 * Lays out trees of UI nodes with the flow solver and publishes each node's computed size and
 * global position. ui_layout_system gathers node data into slots indexed by entity index, collects
 * trees from them when the structure changed, refreshes flow settings, solves each tree and copies
 * differing results to the components. Slots are never cleared: a run number stamped on them tells
 * current data from stale. Trees and their settings last between runs, while the component
 * pointers in the slots are valid for one run only.
 */
#include "vorla_framework/world/ui_layout/ui_node/layout.hpp"

#include <algorithm>
#include <cmath>
#include <span>

#include "ecs/app/app.hpp"
#include "vorla_framework/world/ui_layout/flow/solver.hpp"
#include "vorla_framework/world/ui_layout/flow/tree.hpp"

namespace vorla_framework::world::ui_layout::ui_node {

namespace {

using flow::FlowLength;

// Viewport units become pixels here, so a length built from them is valid for one viewport only:
// 25 Vw in a viewport 800 wide gives 200 px. Percentages stay relative and are passed on as
// fractions, 50 becoming 0.5. Any other kind counts as auto.
FlowLength length(sp::Val v, sp::Vec2 viewport) {
  switch (v.kind) {
    case sp::Val::Kind::Px:
      return FlowLength::px(v.value);
    case sp::Val::Kind::Percent:
      return FlowLength::percent(v.value / 100.0F);
    case sp::Val::Kind::Vw:
      return FlowLength::px(v.value / 100.0F * viewport.x);
    case sp::Val::Kind::Vh:
      return FlowLength::px(v.value / 100.0F * viewport.y);
    case sp::Val::Kind::VMin:
      return FlowLength::px(v.value / 100.0F * std::min(viewport.x, viewport.y));
    case sp::Val::Kind::VMax:
      return FlowLength::px(v.value / 100.0F * std::max(viewport.x, viewport.y));
    case sp::Val::Kind::Auto:
    default:
      return FlowLength::auto_length();
  }
}

using detail::UiLayoutScratch;
using detail::UiLayoutSlot;
using detail::UiLayoutTree;

// Collects the tree under `root` in pre-order from the gathered slots; the
// flow settings are filled in later.
UiLayoutTree collect(ecs::Entity root, const UiLayoutScratch& s) {
  UiLayoutTree tree;
  // A node still to be visited, with its parent's index in the tree (empty for the root) and its
  // distance from the root.
  struct Pending {
    ecs::Entity e;
    std::optional<std::size_t> parent;
    std::size_t depth;
  };
  std::vector<Pending> stack{{root, std::nullopt, 0}};
  bool warned = false;
  while (!stack.empty()) {
    const Pending p = stack.back();
    stack.pop_back();
    // A child list may name entities that were not gathered this run; they are skipped along with
    // everything below them. The full entity is compared because an index can be reused by a later
    // entity.
    if (p.e.index >= s.slots.size() || s.slots[p.e.index].present != s.run || s.slots[p.e.index].entity != p.e) {
      continue;
    }
    const UiLayoutSlot& slot = s.slots[p.e.index];
    // nodes and keys grow together, so one index names the same node in both. A parent gets its
    // index before its children do, which lay_out_tree depends on.
    const std::size_t index = tree.nodes.size();
    tree.nodes.emplace_back().parent = p.parent;
    tree.keys.push_back(p.e);
    if (p.parent) tree.nodes[*p.parent].children.push_back(index);
    if (!slot.children || slot.children->empty()) continue;
    // A node at the maximum depth is kept but its children are cut off, with one warning per tree.
    // The cut nodes get no laid_out stamp, so the final scan leaves their outputs as they were.
    if (p.depth + 1 > flow::MAX_FLOW_TREE_DEPTH) {
      if (!warned) flow::detail::warn_flow_tree_too_deep();
      warned = true;
      continue;
    }
    // The stack pops last in, first out, so children go on in reverse. For A, B, C the push order
    // is C, B, A, and A is visited first with its whole subtree before B.
    for (auto it = slot.children->rbegin(); it != slot.children->rend(); ++it) {
      stack.push_back({*it, index, p.depth + 1});
    }
  }
  return tree;
}

// Solves one tree and stores each node's results in its slot.
void lay_out_tree(const UiLayoutTree& tree, UiLayoutScratch& s, sp::Vec2 viewport, float scale) {
  if (tree.nodes.empty()) return;
  flow::FlowSolver solver(tree.nodes);
  solver.layout_flow_node(0, viewport.x, viewport.y, 0.0F, 0.0F, std::nullopt);
  const std::span<const flow::FlowBox> boxes = solver.boxes();

  // Top-left corners in logical window pixels, parents before children.
  s.corners.resize(tree.nodes.size());
  // A scale of zero or less gives an inverse of 0 instead of a division by zero.
  const float inverse = scale > 0.0F ? 1.0F / scale : 0.0F;
  for (size_t i = 0; i < tree.nodes.size(); ++i) {
    const flow::FlowNode& fn = tree.nodes[i];
    const flow::FlowBox& box = boxes[i];
    UiLayoutSlot& slot = s.slots[tree.keys[i].index];
    // Boxes are relative to the parent, so corners add up down the tree. With a parent corner at
    // (100, 50) scrolled by (0, 20), a child box at (10, 30) lands at (110, 60).
    sp::Vec2 origin{box.x, box.y};
    if (fn.parent) {
      origin = origin + s.corners[*fn.parent];
      // The parent's scroll position moves its content.
      if (const sp::ScrollPosition* scroll = s.slots[tree.keys[*fn.parent].index].scroll) {
        origin = origin - scroll->offset;
      }
    }
    s.corners[i] = origin;

    sp::Vec2 content;
    // The content size reaches to the farthest right and bottom edges among the children.
    for (size_t child : fn.children) {
      const flow::FlowBox& cb = boxes[child];
      content.x = std::max(content.x, cb.x + cb.width);
      content.y = std::max(content.y, cb.y + cb.height);
    }
    if (!fn.children.empty()) {
      // Both paddings resolve against the box width, as CSS does for percentages, so a 10 percent
      // bottom padding on a 200 by 50 box adds 20.
      content.x += fn.flow.padding_right.resolve_or_zero(box.width);
      content.y += fn.flow.padding_bottom.resolve_or_zero(box.width);
    }
    // Sizes are stored in physical pixels, and the inverse scale lets a reader get back to logical
    // ones.
    slot.computed = sp::ComputedNode{{box.width * scale, box.height * scale}, {content.x * scale, content.y * scale},
                                     inverse};
    // The global transform holds the node's centre, not its corner. A percentage translation
    // refers to the node's own size: -50 percent on a node 200 wide moves the centre 100 to the
    // left.
    sp::Vec2 centre = origin + sp::Vec2{box.width * 0.5F, box.height * 0.5F};
    if (slot.transform) {
      const FlowLength tx = length(slot.transform->translation_x, viewport);
      const FlowLength ty = length(slot.transform->translation_y, viewport);
      centre = centre + sp::Vec2{tx.resolve_or_zero(box.width), ty.resolve_or_zero(box.height)};
    }
    slot.global = sp::UiGlobalTransform{centre * scale};
    slot.laid_out = s.run;
  }
}

}  // namespace

// The result depends on nothing but the style and the viewport, so stored settings stay valid
// until one of them changes. ui_layout_system relies on this when it skips nodes.
flow::UiFlow flow_settings(const sp::Node& n, sp::Vec2 viewport) {
  flow::UiFlow f;
  f.aspect_ratio = n.aspect_ratio;
  f.left = length(n.left, viewport);
  f.right = length(n.right, viewport);
  f.top = length(n.top, viewport);
  f.bottom = length(n.bottom, viewport);
  f.margin_left = length(n.margin.left, viewport);
  f.margin_right = length(n.margin.right, viewport);
  f.margin_top = length(n.margin.top, viewport);
  f.margin_bottom = length(n.margin.bottom, viewport);
  f.padding_left = length(n.padding.left, viewport);
  f.padding_right = length(n.padding.right, viewport);
  f.padding_top = length(n.padding.top, viewport);
  f.padding_bottom = length(n.padding.bottom, viewport);
  f.width = length(n.width, viewport);
  f.height = length(n.height, viewport);
  f.min_width = length(n.min_width, viewport);
  f.min_height = length(n.min_height, viewport);
  f.max_width = length(n.max_width, viewport);
  f.max_height = length(n.max_height, viewport);
  f.column_gap = length(n.column_gap, viewport);
  f.row_gap = length(n.row_gap, viewport);
  f.grow = n.flex_grow;
  f.shrink = n.flex_shrink;
  f.position = n.position_type == sp::PositionType::Absolute ? flow::FlowPosition::Absolute
                                                             : flow::FlowPosition::Relative;
  f.axis = n.flex_direction == sp::FlexDirection::Column ? flow::FlowAxis::Column : flow::FlowAxis::Row;
  f.wrap = n.flex_wrap == sp::FlexWrap::Wrap ? 1 : 0;
  // The inline direction's values are the flow direction's (inherit, 1, 2).
  f.layout_direction = static_cast<flow::FlowDirection>(static_cast<uint8_t>(n.direction));
  switch (n.display) {
    case sp::Display::Grid:
      f.display = flow::FlowDisplay::Grid;
      break;
    case sp::Display::None:
      f.display = flow::FlowDisplay::None;
      break;
    case sp::Display::Flex:
    default:
      f.display = flow::FlowDisplay::Flex;
      break;
  }
  // Both style enumerations are the flow ones shifted by a leading Default.
  f.justify_content = n.justify_content == sp::JustifyContent::Default
                          ? flow::FLOW_JUSTIFY_UNSET
                          : static_cast<flow::FlowJustify>(static_cast<uint8_t>(n.justify_content) - 1);
  // Default has no flow counterpart, so it is mapped to the unset value before the shift.
  // Otherwise style value 1 becomes flow value 0, and so on. Reordering either enumeration breaks
  // the cast without a compile error.
  f.align_items = n.align_items == sp::AlignItems::Default
                      ? flow::FLOW_ALIGN_UNSET
                      : static_cast<flow::FlowAlign>(static_cast<uint8_t>(n.align_items) - 1);
  return f;
}

// Does nothing unless a node was removed, the UI scale or primary window changed, or the trigger
// query matched. Past that check every tree is solved again, since only the trees and their
// settings are cached, not the boxes.
void ui_layout_system(ecs::Query<const sp::Window&, ecs::Changed<sp::Window>, ecs::With<sp::PrimaryWindow>> resized,
                      ecs::Query<const sp::Window&, ecs::With<sp::PrimaryWindow>> windows,
                      ecs::Option<ecs::Res<sp::UiScale>> ui_scale, UiLayoutTriggerQuery changed,
                      UiLayoutStructureQuery restructured, ecs::RemovedComponents<sp::Node> removed,
                      UiNodeQuery nodes, UiNodeOutputQuery outputs, ecs::Local<detail::UiLayoutScratch> scratch) {
  const bool nodes_removed = !removed.is_empty();
  // Reading consumes the removals, so the same ones do not trigger another layout on the next run.
  if (nodes_removed) removed.read();
  const bool scale_changed = ui_scale && ui_scale->is_changed();
  if (!nodes_removed && !scale_changed && resized.is_empty() && changed.is_empty()) return;
  UiLayoutScratch& s = *scratch;
  auto window = windows.single();
  if (!window) {
    s.built = false;  // what changed meanwhile is not tracked: collect afresh
    return;
  }
  const float factor = ui_scale ? (*ui_scale)->value : 1.0F;
  const sp::Window& w = *window;
  // Lengths are logical UI pixels: the window's logical size shrinks by the
  // UI scale, and one UI pixel is scale factor times UI scale physical ones.
  const float scale = w.scale_factor() * factor;
  // For a window 1600 logical pixels wide with scale factor 2 and a UI scale of 1.25, the viewport
  // is 1280 wide and scale is 2.5; 1280 times 2.5 gives the 3200 physical pixels of the window.
  const sp::Vec2 viewport{w.width() / factor, w.height() / factor};

  const bool new_viewport = !(s.viewport == viewport);
  const bool rebuild = !s.built || nodes_removed || !restructured.is_empty();
  // Gathered in table order (a scan costs far less than a lookup per node);
  // column pointers are good for this run only.
  const uint64_t run = ++s.run;
  nodes.for_each([&](ecs::Entity e, const ecs::Ref<sp::Node>& style, auto&& children, auto&& parent,
                     auto&& transform, auto&& scroll) {
    // The resize must come before the reference below is taken, as growing the vector can move the
    // slots.
    if (s.slots.size() <= e.index) s.slots.resize(e.index + 1);
    UiLayoutSlot& slot = s.slots[e.index];
    // Has to be worked out before the entity is overwritten: a slot taken over by another entity
    // counts as restyled even if the style itself is not marked as changed.
    slot.restyled = style.is_changed() || slot.entity != e;
    slot.entity = e;
    slot.style = &*style;
    slot.present = run;
    slot.children = children ? &children->collection() : nullptr;
    slot.transform = transform ? &*transform : nullptr;
    slot.scroll = scroll ? &*scroll : nullptr;
    slot.parent = parent ? std::optional(parent->parent) : std::nullopt;
  });
  if (rebuild) {
    s.trees.clear();
    // A root is a gathered node whose parent is missing or was not gathered itself, so a UI node
    // placed under a plain entity starts a tree of its own.
    for (const UiLayoutSlot& slot : s.slots) {
      if (slot.present != run) continue;
      const bool under_node = slot.parent && slot.parent->index < s.slots.size() &&
                              s.slots[slot.parent->index].present == run &&
                              s.slots[slot.parent->index].entity == *slot.parent;
      if (!under_node) s.trees.push_back(collect(slot.entity, s));
    }
  }
  // Flow settings: all of them for new trees or a new viewport, else only
  // those of restyled nodes.
  for (UiLayoutTree& tree : s.trees) {
    for (size_t i = 0; i < tree.nodes.size(); ++i) {
      const ecs::Entity e = tree.keys[i];
      if (!rebuild && !new_viewport && !s.slots[e.index].restyled) continue;
      tree.nodes[i].flow = flow_settings(*s.slots[e.index].style, viewport);
    }
  }
  s.built = true;
  // Kept for the next run, where a differing viewport forces all flow settings to be computed
  // again.
  s.viewport = viewport;
  for (const UiLayoutTree& tree : s.trees) lay_out_tree(tree, s, viewport, scale);

  // Compare-then-set: only real changes are marked.
  outputs.for_each([&](ecs::Entity e, ecs::Mut<sp::ComputedNode> computed, ecs::Mut<sp::UiGlobalTransform> global) {
    // Only slots solved in this run and still owned by this entity are copied; other nodes keep
    // their earlier values.
    if (e.index >= s.slots.size() || s.slots[e.index].laid_out != run || s.slots[e.index].entity != e) return;
    const UiLayoutSlot& slot = s.slots[e.index];
    if (!(computed.get() == slot.computed)) *computed = slot.computed;
    if (!(global.get() == slot.global)) *global = slot.global;
  });
}

void UiNodeLayoutPlugin::build(ecs::App& app) {
  // Putting the system in a named set lets other systems order themselves around the layout
  // without naming the function.
  app.add_systems(ecs::PostUpdate, ecs::system<&ui_layout_system>().in_set(UiNodeLayoutSystems::Layout));
}

}  // namespace vorla_framework::world::ui_layout::ui_node

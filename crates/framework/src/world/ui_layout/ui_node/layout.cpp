#include "vorla_framework/world/ui_layout/ui_node/layout.hpp"

#include <algorithm>
#include <cmath>
#include <span>

#include "vorla_framework/world/ui_layout/flow/solver.hpp"
#include "vorla_framework/world/ui_layout/flow/tree.hpp"

namespace vorla_framework::world::ui_layout::ui_node {

namespace {

using flow::FlowLength;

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

// A node list collected from the world: `read` builds each record from the
// node's style.
struct UiFlowSource {
  using Key = ecs::Entity;
  const UiNodeQuery* nodes;
  sp::Vec2 viewport;

  std::optional<flow::FlowNode> read(ecs::Entity e) const {
    auto item = nodes->get(e);
    if (!item) return std::nullopt;
    flow::FlowNode node;
    node.flow = flow_settings(std::get<1>(*item), viewport);
    return node;
  }
  std::span<const ecs::Entity> children(ecs::Entity e) const {
    auto item = nodes->get(e);
    if (!item) return {};
    const auto& list = std::get<5>(*item);
    if (!list) return {};
    return list->collection();
  }
};

// Physical values compare exactly; only a difference is written.
void write_if_changed(ecs::Mut<sp::ComputedNode>& out, const sp::ComputedNode& value) {
  if (out.get() == value) return;
  *out = value;
}

void lay_out_tree(ecs::Entity root, const UiNodeQuery& nodes, sp::Vec2 viewport, float scale) {
  const UiFlowSource source{&nodes, viewport};
  const flow::CollectedFlowTree<ecs::Entity> tree = flow::collect_flow_tree(source, root);
  if (tree.nodes.empty()) return;
  flow::FlowSolver solver(tree.nodes);
  solver.layout_flow_node(0, viewport.x, viewport.y, 0.0F, 0.0F, std::nullopt);
  const std::span<const flow::FlowBox> boxes = solver.boxes();

  // Top-left corners in logical window pixels, parents before children.
  std::vector<sp::Vec2> corner(tree.nodes.size());
  const float inverse = scale > 0.0F ? 1.0F / scale : 0.0F;
  for (size_t i = 0; i < tree.nodes.size(); ++i) {
    const flow::FlowNode& fn = tree.nodes[i];
    const flow::FlowBox& box = boxes[i];
    auto item = nodes.get(tree.keys[i]);
    if (!item) continue;
    auto& [e, style, computed, global, parent, children, transform, scroll] = *item;
    sp::Vec2 origin{box.x, box.y};
    if (fn.parent) {
      origin = origin + corner[*fn.parent];
      // The parent's scroll position moves its content.
      if (auto p = nodes.get(tree.keys[*fn.parent]); p && std::get<7>(*p)) origin = origin - std::get<7>(*p)->offset;
    }
    corner[i] = origin;

    sp::Vec2 content;
    for (size_t child : fn.children) {
      const flow::FlowBox& cb = boxes[child];
      content.x = std::max(content.x, cb.x + cb.width);
      content.y = std::max(content.y, cb.y + cb.height);
    }
    if (!fn.children.empty()) {
      content.x += fn.flow.padding_right.resolve_or_zero(box.width);
      content.y += fn.flow.padding_bottom.resolve_or_zero(box.width);
    }
    write_if_changed(computed, sp::ComputedNode{{box.width * scale, box.height * scale},
                                                {content.x * scale, content.y * scale},
                                                inverse});

    sp::Vec2 centre = origin + sp::Vec2{box.width * 0.5F, box.height * 0.5F};
    if (transform) {
      const sp::Vec2 own{box.width, box.height};
      const FlowLength tx = length(transform->translation_x, viewport);
      const FlowLength ty = length(transform->translation_y, viewport);
      centre = centre + sp::Vec2{tx.resolve_or_zero(own.x), ty.resolve_or_zero(own.y)};
    }
    const sp::UiGlobalTransform placed{centre * scale};
    if (!(global.get() == placed)) *global = placed;
  }
}

}  // namespace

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
  f.align_items = n.align_items == sp::AlignItems::Default
                      ? flow::FLOW_ALIGN_UNSET
                      : static_cast<flow::FlowAlign>(static_cast<uint8_t>(n.align_items) - 1);
  return f;
}

void ui_layout_system(ecs::Query<const sp::Window&, ecs::Changed<sp::Window>, ecs::With<sp::PrimaryWindow>> resized,
                      ecs::Query<const sp::Window&, ecs::With<sp::PrimaryWindow>> windows,
                      ecs::Option<ecs::Res<sp::UiScale>> ui_scale, UiLayoutTriggerQuery changed,
                      ecs::RemovedComponents<sp::Node> removed, UiNodeQuery nodes) {
  const bool nodes_removed = !removed.is_empty();
  if (nodes_removed) removed.read();
  const bool scale_changed = ui_scale && ui_scale->is_changed();
  if (!nodes_removed && !scale_changed && resized.is_empty() && changed.is_empty()) return;
  auto window = windows.single();
  if (!window) return;
  const float factor = ui_scale ? (*ui_scale)->value : 1.0F;
  const sp::Window& w = *window;
  // Lengths are logical UI pixels: the window's logical size shrinks by the
  // UI scale, and one UI pixel is scale factor times UI scale physical ones.
  const float scale = w.scale_factor() * factor;
  const sp::Vec2 viewport{w.width() / factor, w.height() / factor};
  std::vector<ecs::Entity> roots;
  for (auto item : nodes) {
    const ecs::Maybe<const ecs::ChildOf&>& parent = std::get<4>(item);
    if (parent && nodes.contains(parent->parent)) continue;  // not a root
    roots.push_back(std::get<0>(item));
  }
  for (ecs::Entity root : roots) lay_out_tree(root, nodes, viewport, scale);
}

void UiLayoutPlugin::build(ecs::App& app) {
  app.add_systems(ecs::PostUpdate, ecs::system<&ui_layout_system>().in_set(UiLayoutSystems::Layout));
}

}  // namespace vorla_framework::world::ui_layout::ui_node

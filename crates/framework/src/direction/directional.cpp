// Logical start/end placement mirrored to physical left/right.

#include "vorla_framework/direction/direction.hpp"

namespace vorla_framework::direction {

namespace {

bool rtl(const ResolvedDirection& d) { return d.value == LayoutDirection::RightToLeft; }

// Physical left and right of a logical rectangle, top and bottom as given.
sp::UiRect physical(const LogicalRect& r, bool right_to_left) {
  // Under right-to-left the start value lands on the right: start 8 and end 2 give left 2 and
  // right 8.
  return right_to_left ? sp::UiRect{r.end, r.start, r.top, r.bottom} : sp::UiRect{r.start, r.end, r.top, r.bottom};
}

}  // namespace

void resolve_inline_offsets(
    ecs::Query<const InlineOffset&, const ResolvedDirection&, ecs::Mut<sp::Node>,
               ecs::Or<ecs::Changed<InlineOffset>, ecs::Changed<ResolvedDirection>>>
        nodes) {
  nodes.for_each([](const InlineOffset& offset, const ResolvedDirection& dir, ecs::Mut<sp::Node> node) {
    const sp::Val left = rtl(dir) ? offset.end : offset.start;
    const sp::Val right = rtl(dir) ? offset.start : offset.end;
    const sp::Node& n = node.get();
    // The flag picks the pair of fields: margins, or the node's own left and right offsets. The
    // other pair is left alone.
    if (offset.margin) {
      // Compared through the read-only view first; writing equal values would mark the node
      // changed for nothing.
      if (n.margin.left == left && n.margin.right == right) return;
      node->margin.left = left;
      node->margin.right = right;
    } else {
      if (n.left == left && n.right == right) return;
      node->left = left;
      node->right = right;
    }
  });
}

// Handles nodes and texts in two separate passes. Each optional component governs its own fields
// of the node, so a node without one keeps whatever those fields held.
void resolve_directional_layout(
    ecs::Query<const ResolvedDirection&, ecs::Mut<sp::Node>, ecs::Opt<const DirectionalFlex&>,
               ecs::Opt<const DirectionalInsets&>, ecs::Opt<const DirectionalPosition&>,
               ecs::Or<ecs::Changed<ResolvedDirection>, ecs::Changed<DirectionalFlex>,
                       ecs::Changed<DirectionalInsets>, ecs::Changed<DirectionalPosition>>>
        nodes,
    ecs::Query<const ResolvedDirection&, const DirectionalJustify&, ecs::Mut<sp::TextLayout>,
               ecs::Or<ecs::Changed<ResolvedDirection>, ecs::Changed<DirectionalJustify>>>
        texts) {
  for (auto [dir, node, flex, insets, position] : nodes) {
    const bool r = rtl(dir);
    // Edited without marking; marked once below when anything differed.
    sp::Node& n = node.bypass_change_detection();
    bool wrote = false;
    if (flex) {
      // Nothing is mirrored here: the component names the wanted alignment for both directions,
      // and one of the two sets is copied.
      const sp::JustifyContent jc = r ? flex->rtl_justify_content : flex->ltr_justify_content;
      const sp::AlignItems ai = r ? flex->rtl_align_items : flex->ltr_align_items;
      if (n.justify_content != jc) {
        n.justify_content = jc;
        wrote = true;
      }
      if (n.align_items != ai) {
        n.align_items = ai;
        wrote = true;
      }
    }
    // Padding and margin are optional separately; an unset one leaves the node's own rectangle
    // untouched.
    if (insets && insets->padding) {
      const sp::UiRect p = physical(*insets->padding, r);
      if (!(n.padding == p)) {
        n.padding = p;
        wrote = true;
      }
    }
    if (insets && insets->margin) {
      const sp::UiRect m = physical(*insets->margin, r);
      if (!(n.margin == m)) {
        n.margin = m;
        wrote = true;
      }
    }
    if (position) {
      const std::optional<float> logical_left = r ? position->end : position->start;
      const std::optional<float> logical_right = r ? position->start : position->end;
      // A logical value wins over the physical one for the same side, and a side with neither
      // becomes auto, replacing any earlier offset. With start 10 and left 4 under right-to-left,
      // end is unset, so left falls back to 4 and right becomes 10.
      auto pick = [](std::optional<float> logical, std::optional<float> fallback) {
        if (logical) return sp::Val::px(*logical);
        if (fallback) return sp::Val::px(*fallback);
        return sp::Val::auto_val();
      };
      const sp::Val left = pick(logical_left, position->left);
      const sp::Val right = pick(logical_right, position->right);
      if (!(n.left == left) || !(n.right == right)) {
        n.left = left;
        n.right = right;
        wrote = true;
      }
    }
    // The edits above bypassed change detection, so without this call systems filtering on changed
    // nodes would miss them.
    if (wrote) node.set_changed();
  }
  for (auto [dir, justify, layout] : texts) {
    const sp::JustifyText j = rtl(dir) ? justify.rtl : justify.ltr;
    // Only a differing value goes through the marking access, so text whose justification stays
    // the same is not flagged.
    if (layout.get().justify != j) layout->justify = j;
  }
}

}  // namespace vorla_framework::direction

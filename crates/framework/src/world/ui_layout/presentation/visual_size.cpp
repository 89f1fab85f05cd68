/*
 * Works out the size each changed node is shown at, in two passes. The first copies a presented or
 * plain size; the second also fits nodes with a UiFlowFit into their parent's visual size. Both
 * collect entities from change queries and removals into a reused scratch list, then store results
 * through one helper that compares before it writes.
 */
#include "vorla_framework/world/ui_layout/presentation/visual_size.hpp"

#include <algorithm>
#include <cmath>

namespace vorla_framework::world::ui_layout::presentation {

// Scales the measured size by one ratio, which keeps its proportions. For 200 by 100 in a 300 by
// 300 parent the ratios are 1.5 and 3: Cover takes 3 and gives 600 by 300, any other mode takes
// 1.5 and gives 300 by 150.
UiVisualSize fitted_visual_size(flow::FlowFitMode mode, float mw, float mh, float pw, float ph) {
  const auto bad = [](float v) { return !std::isfinite(v); };
  // NaN compares false with everything, so it needs its own test ahead of the sign checks, which
  // in turn keep zero out of the divisions.
  if (bad(mw) || bad(mh) || bad(pw) || bad(ph)) return {};
  if (std::min(mw, mh) <= 0.0F || std::min(pw, ph) <= 0.0F) return {};
  const double sx = double(pw) / double(mw);
  const double sy = double(ph) / double(mh);
  const double r = mode == flow::FlowFitMode::Cover ? std::max(sx, sy) : std::min(sx, sy);
  const auto w = static_cast<float>(double(mw) * r);
  const auto h = static_cast<float>(double(mh) * r);
  // Narrowing to float can still turn a tiny side into zero or a huge one into infinity, hence the
  // second check.
  if (!std::isfinite(w) || !std::isfinite(h) || w <= 0.0F || h <= 0.0F) return {};
  return {w, h};
}

// Takes mutable access only when a side differs, so an equal value does not mark the component as
// changed. Returns whether it wrote.
bool write_visual_size(ecs::Mut<UiVisualSize>& stored, UiVisualSize value) {
  const UiVisualSize& now = stored.get();
  if (now.width == value.width && now.height == value.height) return false;
  stored.get_mut() = value;
  return true;
}

void resolve_visual_sizes(VisualSizeInputs inputs, ecs::RemovedComponents<UiPresentedSize> removed_presented,
                          ecs::Local<VisualScratch> scratch) {
  auto& pending = scratch->pending;
  pending.clear();
  // Entities are copied out first, so this query is finished before p<1> is borrowed from the same
  // set.
  inputs.p<0>().for_each([&](ecs::Entity e) { pending.push_back(e); });
  if (!removed_presented.is_empty()) {
    for (const ecs::Entity e : removed_presented.read()) pending.push_back(e);
  }
  if (pending.empty()) return;
  auto nodes = inputs.p<1>();
  for (const ecs::Entity e : pending) {
    auto node = nodes.get(e);
    // A removal also reports entities that have since been despawned; those are not found and drop
    // out here.
    if (!node) continue;
    auto& [size, visual, presented, fitted] = *node;
    // A presented size wins. A fitted node without one is left alone, because
    // resolve_fitted_visual_sizes derives its size from the parent.
    if (presented) {
      write_visual_size(visual, UiVisualSize{presented->width, presented->height});
    } else if (!fitted) {
      write_visual_size(visual, UiVisualSize{size.width, size.height});
    }
  }
  pending.clear();
}

void resolve_fitted_visual_sizes(FittedInputs inputs, FittedRemovals removed,
                                 ecs::Query<ecs::Entity, ecs::With<flow::UiFlowFit>> fitted,
                                 ecs::Local<FittedScratch> scratch) {
  auto& pending = scratch->pending;
  auto& results = scratch->results;
  pending.clear();
  results.clear();
  inputs.p<0>().for_each([&](ecs::Entity e) { pending.push_back(e); });
  const auto drain = [&pending](auto& reader) {
    if (reader.is_empty()) return;
    for (const ecs::Entity e : reader.read()) pending.push_back(e);
  };
  drain(removed.sizes);
  drain(removed.parents);
  drain(removed.visuals);
  drain(removed.presented);
  drain(removed.measures);
  drain(removed.flows);
  drain(removed.fits);
  inputs.p<1>().for_each([&](const ecs::Children& children) {
    for (const ecs::Entity child : children) {
      // Only children with a UiFlowFit are added, as theirs is the one size here that depends on
      // the parent.
      if (fitted.contains(child)) pending.push_back(child);
    }
  });
  if (pending.empty()) return;
  // One entity can arrive through several lists; sorting brings duplicates together so that each
  // is computed once.
  std::sort(pending.begin(), pending.end());
  pending.erase(std::unique(pending.begin(), pending.end()), pending.end());

  {
    // Values are computed in full before p<3> writes any, so every fit reads parent sizes as they
    // stood when this pass began.
    auto data = inputs.p<2>();
    for (const ecs::Entity e : pending) {
      const auto node = data.get(e);
      if (!node) continue;
      const auto& [size, visual, presented, fit, measure, flow, parent] = *node;
      UiVisualSize value{size.width, size.height};
      if (presented) {
        value = UiVisualSize{presented->width, presented->height};
      } else if (fit && flow && flow->display != flow::FlowDisplay::None && parent) {
        // If the parent has no entry in the query, the node keeps its plain size from above.
        if (const auto above = data.get(parent->parent)) {
          const auto& [psize, pvisual, pp, pf, pm, pfl, pl] = *above;
          const float pw = pvisual ? pvisual->width : psize.width;
          const float ph = pvisual ? pvisual->height : psize.height;
          // A missing measure counts as 0 by 0, which fitted_visual_size answers with a default
          // size, not the node's own.
          const float mw = measure ? measure->width : 0.0F;
          const float mh = measure ? measure->height : 0.0F;
          value = fitted_visual_size(fit->mode, mw, mh, pw, ph);
        }
      }
      results.emplace_back(e, value);
    }
  }
  auto writes = inputs.p<3>();
  for (const auto& [e, value] : results) {
    if (auto stored = writes.get(e)) write_visual_size(*stored, value);
  }
  pending.clear();
  results.clear();
}

}  // namespace vorla_framework::world::ui_layout::presentation

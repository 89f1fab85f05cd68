#pragma once
// The order in which the frame visits render targets: windows, then images,
// then texture views, then sized targets, then targets that did not resolve;
// within a kind by its fields. Equal targets are visited once.

#include <vector>

#include "reactive_render/plan/records.hpp"

namespace reactive_render::gpu {

// Negative, zero or positive as `a` sorts before, with or after `b`. Image
// targets compare the image's identity (index identities, by generation
// then index, before UUIDs in byte order), then the scale factor (a NaN
// before every number; two NaNs equal).
int compare_render_targets(const plan::ViewTarget& a, const plan::ViewTarget& b);
bool render_targets_equal(const plan::ViewTarget& a, const plan::ViewTarget& b);

// Sorts the frame's target list and keeps the first of each run of equal
// targets.
void sort_and_dedup_render_targets(std::vector<plan::ViewTarget>& targets);

}  // namespace reactive_render::gpu

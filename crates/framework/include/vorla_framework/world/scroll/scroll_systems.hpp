/*
 * Turns layout size changes, wheel input and scroll or reveal requests into a clamped `ScrollArea`
 * offset, and that offset into the content's translation. Measuring, observers and the animation
 * write the area; change filters then wake projection, which reaches the content through
 * `ScrollAreaParts`. Rebasing has to run before projection, or a fresh layout translation would be
 * overwritten from a stale base.
 */
#pragma once
// The systems and observers of the world scroll areas (see scroll.hpp).
// `ScrollPlugin` registers them; they are declared here for tests and for
// the popover and masonry modules that order against them.

#include "ecs/observer.hpp"
#include "ecs/std_plugins/picking.hpp"
#include "ecs/std_plugins/focus.hpp"
#include "ecs/std_plugins/time.hpp"
#include "ecs/std_plugins/transform.hpp"
#include "event_loop_bridge/config.hpp"
#include "vorla_framework/world/scroll/scroll.hpp"
#include "vorla_framework/world/surface/surface.hpp"
#include "vorla_framework/world/ui_layout/layout.hpp"

namespace vorla_framework::world::scroll {

using Pacer = event_loop_bridge::config::ReactiveUpdatePacer;
using ParentQuery = ecs::Query<const ecs::ChildOf&>;
using SurfaceQuery = ecs::Query<const surface::Surface&>;
using FlowQuery = ecs::Query<const ui_layout::flow::UiFlow&>;
using AreaState = ecs::Query<ecs::Mut<ScrollArea>, ecs::Opt<ecs::Mut<FollowScrollEnd>>, ecs::Opt<ecs::Mut<ScrollAnimation>>>;

// World units per layout unit of the nearest surface strictly above
// `area`; 1.0 without one.
float pixel_scale_above(ecs::Entity area, const ParentQuery& parents, const SurfaceQuery& surfaces);

// Measurement (viewport and content in world units, `scale` world units per
// layout unit). Returns the offset to announce when it changed.
std::optional<Vec2f> apply_scroll_metrics(ecs::Mut<ScrollArea>& area, FollowScrollEnd* follow,
                                          ScrollAnimation* animation, Vec2f viewport, Vec2f content, float scale);

void measure_changed_content(
    ecs::Query<ecs::Entity, ecs::And<ecs::With<ScrollContent>, ecs::Changed<ui_layout::Dimension>>> changed,
    ecs::Query<ecs::Mut<ScrollContent>> contents, AreaState areas, ecs::Query<const ui_layout::Dimension&> sizes,
    ParentQuery parents, SurfaceQuery surfaces, FlowQuery flows, ecs::Commands commands);
// A resized area need not change its content's `Dimension`, so the range is measured from this
// side too.
void measure_changed_viewports(
    ecs::Query<ecs::Entity, ecs::And<ecs::With<ScrollArea>, ecs::Changed<ui_layout::Dimension>>> changed,
    ecs::Query<const ScrollAreaParts&> parts, ecs::Query<ecs::Mut<ScrollContent>> contents, AreaState areas,
    ecs::Query<const ui_layout::Dimension&> sizes, ParentQuery parents, SurfaceQuery surfaces, FlowQuery flows,
    ecs::Commands commands);
// Projection also writes `Transform` and so matches this filter; `ScrollContent::projected` is
// what tells such a write from a move by the layout.
void rebase_changed_content(
    ecs::Query<ecs::Mut<ScrollContent>, const ecs::std_plugins::Transform&,
               ecs::Changed<ecs::std_plugins::Transform>> changed);
// Covers a new base or pixel scale while the offset stays put. At scale 0.01, an offset of 200
// shifts the base by 2 world units.
void project_changed_content(
    ecs::Query<ecs::Mut<ScrollContent>, ecs::Mut<ecs::std_plugins::Transform>, ecs::Changed<ScrollContent>> changed,
    ecs::Query<const ScrollArea&> areas);
void project_changed_areas(ecs::Query<const ScrollArea&, const ScrollAreaParts&, ecs::Changed<ScrollArea>> changed,
                           ecs::Query<ecs::Mut<ScrollContent>, ecs::Mut<ecs::std_plugins::Transform>> contents);
// A target without a `Dimension` does not match and keeps waiting; gaining or changing one brings
// it back. Areas are read-only here, so the scroll itself has to go out through `commands`.
void apply_scroll_reveals(
    ecs::Query<ecs::Entity, const ScrollRevealPending&, const ui_layout::Dimension&,
               ecs::Or<ecs::Added<ScrollRevealPending>, ecs::Changed<ui_layout::Dimension>>> pending,
    ParentQuery parents, ecs::Query<const ecs::std_plugins::Transform&> transforms,
    ecs::Query<const ui_layout::Dimension&, const ScrollArea&> areas, SurfaceQuery surfaces, ecs::Commands commands);
// Progress comes from the clock, not from summed steps, so late updates don't stretch the run:
// start 10.0, duration 0.5 and now 10.25 give t = 0.5, halfway for `Linear`.
void animate_scroll(ecs::Res<ecs::std_plugins::Time<>> time,
                    ecs::Query<ecs::Entity, ecs::Mut<ScrollArea>, const ScrollAnimation&> running,
                    ecs::Option<ecs::ResMut<Pacer>> pacer, ecs::Commands commands);

// With a `max_offset` of 300 on an enabled axis, asking for 450 stores 300 and asking for -20
// stores 0.
void set_scroll_offset(ecs::On<SetScrollOffset> event, ecs::Query<ecs::Mut<ScrollArea>> areas, ecs::Commands commands);
// `ScrollAnimation::start` must come from the same clock that `animate_scroll` reads.
void animate_scroll_to(ecs::On<AnimateScrollTo> event, ecs::Res<ecs::std_plugins::Time<>> time,
                       ecs::Query<ecs::Mut<ScrollArea>> areas, ecs::Commands commands);
// At the default 100 per line, three wheel lines ask for 300 layout units before the clamp.
void scroll_pointer(ecs::On<ecs::std_plugins::Scroll> event, ecs::Option<ecs::Res<PixelsPerWheelLine>> per_line,
                    ecs::Query<ecs::Mut<ScrollArea>> areas, ecs::Commands commands);
// Moves nothing itself: the queued `ScrollRevealPending` is picked up by `apply_scroll_reveals`,
// once sizes are known.
void queue_scroll_reveal(ecs::On<RevealScrollTarget> event, ecs::Commands commands);
void queue_standard_scroll_reveal(ecs::On<ecs::std_plugins::ScrollIntoView> event, ParentQuery parents,
                                  ecs::Query<ecs::Entity, ecs::With<ScrollArea>> areas, ecs::Commands commands);

}  // namespace vorla_framework::world::scroll

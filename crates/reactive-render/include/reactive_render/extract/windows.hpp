#pragma once
// Window extraction: one `ReactiveWindow` on the render twin of every main
// world window that has a native handle.
//
// Only windows whose `Window` or `RawHandleWrapper` was added or changed
// since the previous run are looked at. A twin without a record gets one
// with surface generation 1; a new native handle inserts a record with the
// generation raised by 1; otherwise a record is inserted (same generation)
// only when the target, size (0 raised to 1), frame latency, present mode or
// alpha mode differ, so a title change queues nothing. Records are never
// changed in place: the GPU side sees every change as a new record.

#include "ecs/commands.hpp"
#include "ecs/param_set.hpp"
#include "ecs/fwd.hpp"
#include "ecs/app/sub_app.hpp"
#include "ecs/std_plugins/window.hpp"
#include "reactive_render/plan/records.hpp"

namespace reactive_render::extract {

using ChangedWindows =
    ecs::Query<const ecs::RenderEntity&, ecs::Entity, const ecs::std_plugins::Window&,
               ecs::Ref<ecs::std_plugins::RawHandleWrapper>,
               ecs::Or<ecs::Changed<ecs::std_plugins::Window>, ecs::Changed<ecs::std_plugins::RawHandleWrapper>>>;

void extract_windows(ecs::Query<const plan::ReactiveWindow&> records, ecs::Extract<ChangedWindows> windows,
                     ecs::Commands commands);

}  // namespace reactive_render::extract

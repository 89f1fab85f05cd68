#pragma once
// ReactiveRenderPlugin's registration, spread over three files so that the
// system instantiations of each part compile side by side: plugin.cpp builds
// the plugin and calls these.

namespace ecs {
class App;
class SubApp;
}  // namespace ecs

namespace reactive_render::detail {

// The main world's observers that mirror drawables, cameras and windows
// into the render world (plugin_extract.cpp).
void add_mirroring_observers(ecs::App& app);
// The extraction chain of the render sub-application (plugin_extract.cpp).
void add_extraction_chain(ecs::SubApp& sub);
// The plan and submit systems, each in its stage (plugin_plan.cpp).
void add_plan_systems(ecs::SubApp& sub);

}  // namespace reactive_render::detail

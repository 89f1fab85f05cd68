/*
 * Checks what CorePlugin sets up in an app, depending on whether the event-loop bridge and the
 * render sub-app are already there. Each CorePlugin test builds its own app, adds the optional
 * parts first and CorePlugin last, then inspects the main world and, where there is one, the
 * render world. Three small systems append numbers to a shared resource, so one manual update
 * reveals the order of the system sets. The last test covers the render-order projection, first as
 * a plain function on floats and then as a system whose writes are followed through change ticks.
 */
#include "vorla_framework/plugin/core/core_plugin.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "base/testing/expect_panic.hpp"
#include "ecs/multi_threaded_executor.hpp"
#include "ecs/one_shot.hpp"
#include "event_loop_bridge/config.hpp"
#include "event_loop_bridge/external.hpp"
#include "event_loop_bridge/plugin.hpp"
#include "event_loop_bridge/types.hpp"
#include "reactive_render/plugin.hpp"
#include "vorla_framework/core/plugin_names.hpp"
#include "windowing/fake.hpp"
#include "vorla_framework/render/presentation.hpp"
#include "vorla_framework/world/text/text3d.hpp"
#include "ecs/app/app.hpp"

namespace vorla_framework::plugin::core {
namespace {

namespace bridge = ::event_loop_bridge;

// The bridge over a scripted event loop.
void add_bridge(ecs::App& app) {
  app.add_plugins(event_loop_bridge::BridgePlugin(
      [] { return std::unique_ptr<windowing::WindowingBackend>(new windowing::FakeBackend()); }));
}
ecs::SubApp& add_render_app(ecs::App& app) {
  return app.insert_sub_app(reactive_render::ReactiveRenderApp, reactive_render::ReactiveRender);
}

// Searches the labels of the main schedule order, so true means RenderOnly is part of the main
// schedule's run, not merely that such a schedule exists.
bool has_render_only(ecs::App& app) {
  const auto& labels = app.world().resource<ecs::MainScheduleOrder>().labels;
  return std::find(labels.begin(), labels.end(), ecs::RenderOnly) != labels.end();
}

struct Order {
  std::vector<int> ran;
};
void projection(ecs::ResMut<Order> o) { o->ran.push_back(1); }
void structure(ecs::ResMut<Order> o) { o->ran.push_back(2); }
void text_layout(ecs::ResMut<Order> o) { o->ran.push_back(3); }

TEST(CorePlugin, WithoutBridgeOrRendererSetsUpTheMainWorldOnly) {
  ecs::App app;
  app.add_plugins(CorePlugin{});
  EXPECT_FALSE(has_render_only(app));
  EXPECT_FALSE(app.world().contains_resource<ecs::RenderOnlyUpdate>());
  EXPECT_TRUE(app.world().resource<bridge::config::ReactiveUpdatePacer>().empty());

  // The text facility comes with it, with its two raster settings.
  EXPECT_TRUE(app.is_plugin_added<world::text::Text3dPlugin>());
  const auto& raster = app.world().resource<world::text::TextRasterSettings>();
  EXPECT_EQ(raster.min_raster_px, 24.0F);
  EXPECT_TRUE(raster.snap_origins);
  EXPECT_TRUE(app.world().contains_resource<world::text::TextFonts>());

  app.init_resource<Order>();
  // The systems are added in the reverse of the expected order, so 1, 2, 3 can't come from the
  // order of registration: it shows projection before structure before text layout.
  app.add_systems(ecs::PostUpdate, ecs::system<&text_layout>().in_set(world::text::Text3dSystems::Layout));
  app.add_systems(ecs::PostUpdate, ecs::system<&structure>().in_set(VorlaUiStructure::Systems));
  app.add_systems(ecs::PostUpdate, ecs::system<&projection>().in_set(VorlaUiProjection::Systems));
  ecs::ManualRunner runner(app);
  runner.update();
  EXPECT_EQ(app.world().resource<Order>().ran, (std::vector<int>{1, 2, 3}));
  for (ecs::ScheduleLabel l : {ecs::First, ecs::PreUpdate, ecs::Update, ecs::PostUpdate, ecs::Last, ecs::FixedUpdate}) {
    // The pointer form of dynamic_cast gives null for any other executor type, so a schedule left
    // on a different executor fails here under its label's name.
    EXPECT_NE(dynamic_cast<ecs::MultiThreadedExecutor*>(&app.schedule(l).executor()), nullptr) << l.name;
  }
}

// Answers true, the opposite of what the test expects after CorePlugin, so a false answer later
// proves that this filter is no longer the one in use.
bool wakes(ecs::In<ecs::std_plugins::WindowMoved>) { return true; }

TEST(CorePlugin, MakesTheBridgeLoopPurelyOnDemand) {
  ecs::App app;
  add_bridge(app);
  // Must come before CorePlugin is added, otherwise there would be no earlier filter to replace.
  app.insert_resource(bridge::WindowMoveWakeFilter{ecs::register_system<&wakes>(app.world())});
  app.add_plugins(CorePlugin{});
  ecs::World& w = app.world();
  const bridge::config::UpdateCadence on_demand =
      bridge::config::Reactive{bridge::config::WaitDuration::max(), false, true, true};
  EXPECT_EQ(w.resource<bridge::config::BridgeSettings>().focused_cadence, on_demand);
  EXPECT_EQ(w.resource<bridge::config::BridgeSettings>().unfocused_cadence, on_demand);
  // The earlier filter is replaced by one that never wakes.
  auto r = ecs::run_system_with(w, w.resource<bridge::WindowMoveWakeFilter>().system,
                                ecs::std_plugins::WindowMoved{ecs::Entity::PLACEHOLDER, {3, 4}});
  // Stops the test if the system could not be run, since the next line needs a value to read.
  ASSERT_TRUE(r);
  EXPECT_FALSE(r.value());
  EXPECT_TRUE(w.contains_resource<ecs::ReactiveExecutorDiagnostics>());
}

TEST(CorePlugin, WithBridgeAndRendererJoinsTheRenderWorld) {
  ecs::App app;
  add_bridge(app);
  ecs::SubApp& render = add_render_app(app);
  app.add_plugins(CorePlugin{});
  EXPECT_TRUE(has_render_only(app));
  // The PresentationPending writer needs both the bridge and the renderer; ForwardedRedraws needs
  // the renderer alone, as the next test shows.
  EXPECT_TRUE(render.world().contains_resource<ecs::ExternalMessageWriter<render::presentation::PresentationPending>>());
  EXPECT_TRUE(render.world().contains_resource<render::presentation::ForwardedRedraws>());
  EXPECT_TRUE(bridge::external::render_only_available(app.world()));
}

TEST(CorePlugin, RendererWithoutBridgeHasNoRenderOnly) {
  ecs::App app;
  ecs::SubApp& render = add_render_app(app);
  app.add_plugins(CorePlugin{});
  EXPECT_FALSE(has_render_only(app));
  EXPECT_FALSE(render.world().contains_resource<ecs::ExternalMessageWriter<render::presentation::PresentationPending>>());
  EXPECT_TRUE(render.world().contains_resource<render::presentation::ForwardedRedraws>());
}

TEST(CorePlugin, AddedTwiceStops) {
  ecs::App app;
  app.add_plugins(CorePlugin{});
  EXPECT_ANY_THROW(app.add_plugins(CorePlugin{}));
}

struct Depth {
  float value = 0;
};
struct RenderOrder {
  float value = 0;
};

TEST(ProjectUiRenderOrder, WritesOnlyDifferences) {
  // Carried through all five calls: it stays 0, becomes 2, stays 2, then becomes NaN. NaN compares
  // unequal even to itself, so the last call reports a write again.
  float order = 0.0f;
  EXPECT_FALSE(project_render_order(-0.0f, order));  // +0 equals -0
  EXPECT_TRUE(project_render_order(2.0f, order));
  EXPECT_FALSE(project_render_order(2.0f, order));
  EXPECT_TRUE(project_render_order(std::nanf(""), order));
  EXPECT_TRUE(project_render_order(std::nanf(""), order));  // NaN every time

  ecs::App app;
  app.add_systems(ecs::PostUpdate, ecs::system<&project_ui_render_order<Depth, RenderOrder>>());
  ecs::ManualRunner runner(app);
  ecs::World& w = app.world();
  const ecs::Entity e = w.spawn(Depth{3}, RenderOrder{0});
  runner.update();
  EXPECT_EQ(w.get<RenderOrder>(e)->value, 3);  // new order component: projected at once
  // Taken after the first projection, so it holds the tick of the write that turned 0 into 3; a
  // later write of any value would move it.
  const ecs::Tick before = w.get_mut<RenderOrder>(e).last_changed();
  // Depth is touched but still equals RenderOrder, so the system must compare values and not rely
  // on change detection alone. A needless write would mark RenderOrder as changed for whatever
  // watches it.
  w.get_mut<Depth>(e)->value = 3;  // changed to the value already held
  runner.update();
  EXPECT_EQ(w.get_mut<RenderOrder>(e).last_changed(), before);
  w.get_mut<Depth>(e)->value = 5;
  runner.update();
  EXPECT_EQ(w.get<RenderOrder>(e)->value, 5);
}

}  // namespace
}  // namespace vorla_framework::plugin::core

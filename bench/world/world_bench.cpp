// The scene world's change-driven costs, each a ratio to a reference
// measured in the same run (medians of interleaved rounds):
//  1. 50 flow trees of 40 nodes: the update after one padding change, against
//     the update after a relayout-all. Goal <= 5%.
//  2. A settled 2,000-node scene (the same trees as panels, painted and
//     clipped, with the renderer): an idle update against the relayout-all
//     update; goal <= 2%, and the idle update writes 0 components.
//  3. 10,000 nodes under clip sources: moving one source with a 100-node
//     subtree, against moving the top source (every list recomputed).
//     Goal <= 5%.
//  4. The picking backend's ray cast over 2,000 nodes, against a bare loop
//     of the node test over the same nodes. Goal <= 2x.
//  5. Over the same nodes, the retained pointer index between updates: a
//     hit test against the bare loop (goal <= 2x); a cursor-motion wake
//     decision against the hit test alone (goal <= 1.2x); rebuilding the
//     index against a loop that only reads the nodes' components (goal
//     <= 3x; the rebuild refills the index in place, and is also timed from
//     an empty index). The app's updates rebuild the index only when something it
//     indexes changed: of the idle updates that follow an update in which
//     one node moved, those that rebuilt it are counted (goal 0).
// Each update is a whole main update of the app (all schedules), so the
// ratios include the fixed per-update cost on both sides; they are printed
// as measured and less the cost of the same app's update without nodes,
// once with the app's multi-threaded executors and once with single-threaded
// main schedules, where the worker pool's wake-ups do not drown the scene's
// own work. The "profile" argument runs only padding changes, for perf
// ("profile-mt" on the multi-threaded executors),
// "profile-clip" only the clip-subtree rounds and "profile-rebuild" only
// rebuilds of the pointer index from an empty index.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ecs/app/app.hpp"
#include "ecs/ecs.hpp"
#include "ecs/one_shot.hpp"
#include "ecs/schedule.hpp"
#include "ecs/std_plugins/camera.hpp"
#include "ecs/std_plugins/image.hpp"
#include "ecs/std_plugins/mesh.hpp"
#include "ecs/std_plugins/picking.hpp"
#include "ecs/std_plugins/time.hpp"
#include "ecs/std_plugins/transform.hpp"
#include "ecs/std_plugins/visibility.hpp"
#include "ecs/std_plugins/window.hpp"
#include "reactive_render/plan/components.hpp"
#include "reactive_render/plugin.hpp"
#include "vorla_framework/plugin/core/core_plugin.hpp"
#include "vorla_framework/world/clip/clip_rect.hpp"
#include "vorla_framework/world/display/display.hpp"
#include "vorla_framework/world/paint/paint.hpp"
#include "vorla_framework/world/panel/panel.hpp"
#include "vorla_framework/world/surface/surface.hpp"
#include "event_loop_bridge/retained_input.hpp"
#include "vorla_framework/world/ui_layout/picking/backend.hpp"
#include "vorla_framework/world/ui_layout/picking/retained.hpp"
#include "vorla_framework/world/ui_layout/plugin.hpp"

#include "../common/manual_app.hpp"
#include "../common/measure.hpp"

namespace {

namespace sp = ecs::std_plugins;
namespace world = vorla_framework::world;
namespace layout = vorla_framework::world::ui_layout;
using layout::flow::FlowLength;
using layout::flow::UiFlow;

constexpr int ROUNDS = 31;

using quon_bench::median;
using quon_bench::micros;

using App = quon_bench::ManualApp;

void add_scene_plugins(ecs::App& app) {
  app.add_plugins(sp::TimePlugin{})
      .add_plugins(sp::TransformPlugin{})
      .add_plugins(sp::HierarchyPlugin{})
      .add_plugins(sp::VisibilityPlugin{})
      .add_plugins(sp::ImagePlugin{})
      .add_plugins(sp::MeshPlugin{})
      .add_plugins(sp::CameraPlugin{})
      .add_plugins(sp::PickingPlugin{})
      .add_plugins(reactive_render::ReactiveRenderPlugin{})
      .add_plugins(vorla_framework::plugin::core::CorePlugin{})
      .add_plugins(world::paint::PaintPlugin{})
      .add_plugins(world::clip::ClipPlugin{})
      .add_plugins(world::display::DisplayPlugin{});
}

// 50 cards (clipping panels, absolute, 240 x 200) each holding 3 rows of 13
// panels: 50 x 40 = 2,000 flow nodes on a 1280 x 720 surface.
struct Trees : App {
  std::vector<ecs::Entity> nodes;
  ecs::Entity padded = ecs::Entity::PLACEHOLDER;
  // Every main schedule on the single-threaded executor: the scene's own
  // work without the worker pool's dispatch and wake-up costs.
  void single_threaded() {
    update();
    quon_bench::single_threaded(app);
    update();
  }
  // `painted`: cards and leaves are panels, with the renderer and the paint
  // and clip plugins; otherwise plain flow nodes under the core plugin.
  explicit Trees(int trees = 50, bool painted = true) {
    if (painted) {
      add_scene_plugins(app);
    } else {
      // The core plugin's text systems read the image and mesh assets.
      app.add_plugins(sp::TransformPlugin{}).add_plugins(sp::HierarchyPlugin{}).add_plugins(sp::VisibilityPlugin{});
      app.add_plugins(sp::ImagePlugin{}).add_plugins(sp::MeshPlugin{});
      app.add_plugins(vorla_framework::plugin::core::CorePlugin{});
    }
    commands([this, trees, painted](ecs::Commands& c) {
      const ecs::Entity surface = world::surface::spawn_world_surface(c, sp::Transform{}, {1280, 720, 1.28F, 0.72F});
      for (int t = 0; t < trees; ++t) {
        UiFlow column = UiFlow::column();
        column.row_gap = FlowLength::px(4.0F);
        auto card = world::panel::new_panel()
                        .set_width(240.0F)
                        .set_height(200.0F)
                        .set_padding(8.0F)
                        .set_corner_radius(8.0F)
                        .set_clip(true)
                        .set_absolute(float(t % 5) * 250.0F, float(t / 5) * 70.0F);
        card.flow.axis = layout::flow::FlowAxis::Column;
        const ecs::Entity root = painted ? std::move(card).spawn(c) : c.spawn(std::move(card.flow)).id();
        c.entity(root).insert(ecs::ChildOf(surface));
        nodes.push_back(root);
        for (int r = 0; r < 3; ++r) {
          UiFlow row = UiFlow::row();
          row.column_gap = FlowLength::px(2.0F);
          row.padding_left = FlowLength::px(2.0F);
          const ecs::Entity row_entity = c.spawn(row, ecs::ChildOf(root)).id();
          nodes.push_back(row_entity);
          if (t == 0 && r == 1) padded = row_entity;
          for (int i = 0; i < 13; ++i) {
            auto leaf_panel = world::panel::new_panel().set_width(14.0F).set_height(14.0F);
            const ecs::Entity leaf = painted ? std::move(leaf_panel).spawn(c) : c.spawn(std::move(leaf_panel.flow)).id();
            c.entity(leaf).insert(ecs::ChildOf(row_entity));
            nodes.push_back(leaf);
          }
        }
      }
      return 0;
    });
    for (int i = 0; i < 4; ++i) update();
  }
  double relayout_all() {
    w().trigger(layout::UiRelayoutAll{});
    return micros([this] { update(); });
  }
  double padding_change(float v) {
    if (padded == ecs::Entity::PLACEHOLDER) return idle();
    w().get_mut<UiFlow>(padded)->padding_left = FlowLength::px(v);
    return micros([this] { update(); });
  }
  double idle() {
    return micros([this] { update(); });
  }
  template <class T>
  void ticks_of(std::vector<ecs::Tick>& out) {
    for (const ecs::Entity e : nodes) {
      if (w().get<T>(e)) out.push_back(w().get_ref<T>(e).last_changed());
    }
  }
  std::vector<ecs::Tick> ticks() {
    std::vector<ecs::Tick> v;
    ticks_of<sp::Transform>(v);
    ticks_of<sp::GlobalTransform>(v);
    ticks_of<layout::Dimension>(v);
    ticks_of<layout::ComputedUiDepth>(v);
    ticks_of<layout::presentation::UiVisualSize>(v);
    ticks_of<layout::clip::ComputedUiClips>(v);
    ticks_of<reactive_render::surface::ReactiveSurface>(v);
    ticks_of<reactive_render::clip::ComputedReactiveClips>(v);
    ticks_of<reactive_render::plan::ReactiveRenderOrder>(v);
    ticks_of<sp::InheritedVisibility>(v);
    return v;
  }
};

// A top clip source over 100 group sources of 99 leaves each: 10,000 nodes.
struct Clips : App {
  ecs::Entity top, group;
  Clips() {
    app.add_plugins(sp::HierarchyPlugin{}).add_plugins(sp::TransformPlugin{}).add_plugins(sp::VisibilityPlugin{});
    app.add_plugins(layout::UiLayoutPlugin{});
    ecs::World& world = w();
    top = world.spawn(layout::clip::UiClipRect{}, layout::Dimension{100.0F, 100.0F}, sp::Transform{});
    for (int g = 0; g < 100; ++g) {
      const ecs::Entity source = world.spawn(layout::clip::UiClipRect{}, layout::Dimension{10.0F, 10.0F},
                                             sp::Transform::from_xyz(float(g), 0.0F, 0.0F), ecs::ChildOf(top));
      if (g == 50) group = source;
      for (int i = 0; i < 99; ++i) {
        world.spawn(layout::Dimension{1.0F, 1.0F}, sp::Transform::from_xyz(0.0F, float(i) * 0.01F, 0.0F),
                    ecs::ChildOf(source));
      }
    }
    for (int i = 0; i < 3; ++i) update();
  }
  double move(ecs::Entity e, float x) {
    w().get_mut<sp::Transform>(e)->translation.z = x;
    return micros([this] { update(); });
  }
};

// 2,000 nodes in a 50 x 40 grid seen by a camera; one pointer.
struct Picking : App {
  using Id = decltype(ecs::register_system<&layout::picking::ui_layout_picking_backend>(std::declval<ecs::World&>()));
  Id backend;
  struct Prepared {
    sp::Affine3 transform, inverse;
    sp::Vec2 half;
    layout::clip::ComputedUiClips clips;
  };
  std::vector<Prepared> prepared;
  sp::Ray3d ray;
  ecs::Entity window = ecs::Entity::PLACEHOLDER;
  Picking() {
    add_scene_plugins(app);
    ecs::World& world = w();
    window = world.spawn(sp::Window{}, sp::PrimaryWindow{});
    world.spawn(sp::Camera3d{}, sp::Transform::from_xyz(0.0F, 0.0F, 0.72F * 0.5F / 0.41421357F));
    for (int i = 0; i < 2000; ++i) {
      const float x = -0.62F + float(i % 50) * 0.025F;
      const float y = -0.34F + float(i / 50) * 0.017F;
      world.spawn(layout::Dimension{0.02F, 0.012F}, sp::Transform::from_xyz(x, y, 0.0F));
    }
    for (int i = 0; i < 3; ++i) update();
    world.resource_mut<sp::PointerLocations>().get_mut().pointers[sp::PointerId::mouse()] = {ecs::Entity::PLACEHOLDER,
                                                                                             {641.0F, 359.0F}};
    backend = ecs::register_system<&layout::picking::ui_layout_picking_backend>(world);
    world.query<const sp::GlobalTransform&, const layout::presentation::UiVisualSize&,
                const layout::clip::ComputedUiClips&>()
        .for_each([this](const sp::GlobalTransform& t, const layout::presentation::UiVisualSize& s,
                         const layout::clip::ComputedUiClips& c) {
          prepared.push_back({t.affine, t.affine.inverse(), {s.width * 0.5F, s.height * 0.5F}, c});
        });
    world.query<const sp::Camera&, const sp::GlobalTransform&>().for_each(
        [this](const sp::Camera& cam, const sp::GlobalTransform& at) {
          if (auto r = cam.viewport_to_world(at, {641.0F, 359.0F})) ray = *r;
        });
  }
  double cast() {
    // A fresh tick, so the write counts as new to the backend's last run.
    w().increment_change_tick();
    w().resource_mut<sp::PointerLocations>().set_changed();
    return micros([this] { (void)ecs::run_system(w(), backend); });
  }
  // The retained index, as the bridge asks it between updates.
  double retained_hit() {
    namespace ri = event_loop_bridge::retained_input;
    const auto systems = w().resource<ri::RetainedPointerWakeSystems>();
    return micros([&] {
      auto r = ecs::run_system_with(w(), systems.hit_test, ri::RetainedPointerLocation{window, {641.0F, 359.0F}});
      sink = r && r->kind == ri::RetainedPointerHitTest::Kind::Hit;
    });
  }
  double motion_decision() {
    return micros([&] {
      sink = event_loop_bridge::retained_input::ask_retained_cursor_motion_wake(
                 w(), sp::CursorMoved{window, {641.0F, 359.0F}, {}})
                 .value_or(true);
    });
  }
  double rebuild(bool cold) {
    using Id = decltype(ecs::register_system<&layout::picking::rebuild_retained_pointer_index>(
        std::declval<ecs::World&>()));
    static std::optional<Id> id;
    if (!id) id = ecs::register_system<&layout::picking::rebuild_retained_pointer_index>(w());
    // `cold`: from an empty index, every entry made again.
    if (cold) w().resource<layout::picking::UiLayoutPointerIndex>().nodes.clear();
    return micros([&] { (void)ecs::run_system(w(), *id); });
  }
  // An update; true when it rebuilt the index.
  bool update_rebuilt() {
    const ecs::Tick before = w().resource_mut<layout::picking::UiLayoutPointerIndex>().last_changed();
    update();
    return w().resource_mut<layout::picking::UiLayoutPointerIndex>().last_changed() != before;
  }
  void move_one_node(int round) {
    w().query<ecs::Mut<sp::Transform>, ecs::With<layout::Dimension>>().for_each([&](ecs::Mut<sp::Transform> t) {
      if (round >= 0) t.get_mut().translation.z = float(round % 2) * 0.0001F;
      round = -1;
    });
  }
  double read_components() {
    return micros([&] {
      int n = 0;
      w().query<const sp::GlobalTransform&, const layout::presentation::UiVisualSize&,
                const layout::clip::ComputedUiClips&, ecs::Opt<const sp::InheritedVisibility&>,
                ecs::Opt<const layout::ComputedUiDepth&>, ecs::Opt<const sp::Pickable&>>()
          .for_each([&](const sp::GlobalTransform& t, const layout::presentation::UiVisualSize& s,
                        const layout::clip::ComputedUiClips& c, const auto& v, const auto& d, const auto& p) {
            n += int(t.affine.translation.x > 0.0F) + int(s.width > 0.0F) + int(c.empty()) + int(bool(v)) +
                 int(bool(d)) + int(bool(p));
          });
      sink = n;
    });
  }
  volatile int sink = 0;
  volatile int hits = 0;
  double bare() {
    return micros([this] {
      int n = 0;
      for (const Prepared& p : prepared) {
        n += layout::picking::ray_node_hit(ray, p.transform, p.inverse, p.half, p.clips.regions()).has_value();
      }
      hits = n;
    });
  }
};

void report(const char* what, double num, double den, const char* goal) {
  std::printf("%-62s %9.1f us / %9.1f us = %7.4f  (goal %s)\n", what, num, den, num / den, goal);
}

}  // namespace

int main(int argc, char** argv) {
  // "profile": only padding changes, for a profiler ("profile flow": on
  // the flow nodes alone, as in the first ratio); "profile-mt" the same on
  // the app's multi-threaded executors.
  if (argc > 1 && (std::string(argv[1]) == "profile" || std::string(argv[1]) == "profile-mt")) {
    Trees t(50, !(argc > 2 && std::string(argv[2]) == "flow"));
    if (std::string(argv[1]) == "profile") t.single_threaded();
    for (int i = 0; i < 2000; ++i) t.padding_change(i % 2 == 0 ? 6.0F : 2.0F);
    return 0;
  }
  // "profile-clip": moves of the 100-node clip subtree, each after a move
  // of the top source as in the measured rounds.
  if (argc > 1 && std::string(argv[1]) == "profile-clip") {
    Clips c;
    std::vector<double> one;
    for (int i = 0; i < 500; ++i) {
      one.push_back(c.move(c.group, float(i % 2)));
      c.move(c.top, float(i % 2));
    }
    std::printf("move a 100-node clip subtree: median %.1f us\n", median(one));
    return 0;
  }
  // "profile-rebuild": rebuilds of the pointer index from an empty index.
  if (argc > 1 && std::string(argv[1]) == "profile-rebuild") {
    Picking p;
    std::vector<double> cold;
    for (int i = 0; i < 2000; ++i) cold.push_back(p.rebuild(true));
    std::printf("rebuild the 2,000-node index from empty: median %.1f us\n", median(cold));
    return 0;
  }
  for (const bool single : {false, true}) {
    std::printf("%s\n", single ? "-- single-threaded main schedules" : "-- multi-threaded executor (as the app runs)");
    Trees flow(50, false);    // flow nodes only: the layout's own work
    Trees flow_empty(0, false);
    Trees scene;              // painted and clipped, with the renderer
    Trees scene_empty(0);     // the same apps without nodes: the fixed cost of an update
    if (single) {
      for (Trees* t : {&flow, &flow_empty, &scene, &scene_empty}) t->single_threaded();
    }
    std::vector<double> all, one, bare, scene_all, idle, scene_bare;
    for (int i = 0; i < ROUNDS; ++i) {
      all.push_back(flow.relayout_all());
      flow.update();  // settle again
      one.push_back(flow.padding_change(i % 2 == 0 ? 6.0F : 2.0F));
      flow.update();
      bare.push_back(flow_empty.idle());
      scene_all.push_back(scene.relayout_all());
      scene.update();
      idle.push_back(scene.idle());
      scene_bare.push_back(scene_empty.idle());
    }
    std::printf("fixed cost of an update without nodes: %.1f us (flow app), %.1f us (scene app)\n", median(bare),
                median(scene_bare));
    report("50 trees x 40 nodes: one padding change / relayout-all", median(one), median(all), "<= 0.05");
    report("  the same, less the fixed cost", median(one) - median(bare), median(all) - median(bare), "<= 0.05");
    report("2,000-node scene: idle update / relayout-all update", median(idle), median(scene_all), "<= 0.02");
    report("  the same, less the fixed cost", median(idle) - median(scene_bare),
           median(scene_all) - median(scene_bare), "<= 0.02");
    Trees& t = scene;
    t.update();
    const auto before = t.ticks();
    t.update();
    const auto after = t.ticks();
    size_t writes = 0;
    for (size_t i = 0; i < before.size(); ++i) writes += before[i] != after[i];
    std::printf("%-62s %zu  (goal 0)\n", "2,000-node scene: components written by an idle update", writes);
  }
  {
    Clips c;
    std::vector<double> one, all;
    for (int i = 0; i < ROUNDS; ++i) {
      one.push_back(c.move(c.group, float(i % 2)));
      all.push_back(c.move(c.top, float(i % 2)));
    }
    report("10,000 nodes: move a 100-node clip subtree / move all", median(one), median(all), "<= 0.05");
  }
  {
    Picking p;
    std::vector<double> cast, bare;
    for (int i = 0; i < 201; ++i) {
      cast.push_back(p.cast());
      bare.push_back(p.bare());
    }
    report("ray cast over 2,000 nodes / bare node-test loop", median(cast), median(bare), "<= 2");
    std::vector<double> hit, motion, rebuilt, cold, read;
    for (int i = 0; i < 201; ++i) {
      hit.push_back(p.retained_hit());
      motion.push_back(p.motion_decision());
      rebuilt.push_back(p.rebuild(false));
      cold.push_back(p.rebuild(true));
      read.push_back(p.read_components());
    }
    report("retained hit test over 2,000 nodes / bare node-test loop", median(hit), median(bare), "<= 2");
    report("cursor-motion wake decision / retained hit test", median(motion), median(hit), "<= 1.2");
    report("rebuild of the 2,000-node index / reading their components", median(rebuilt), median(read), "<= 3");
    report("  the same from an empty index", median(cold), median(read), "<= 3");
    int rebuilt_moved = 0;
    int rebuilt_idle = 0;
    for (int i = 0; i < 201; ++i) {
      p.move_one_node(i);
      rebuilt_moved += int(p.update_rebuilt());
      rebuilt_idle += int(p.update_rebuilt());
    }
    std::printf("%-62s %d of 201  (goal 201)\n", "updates after one node moved that rebuilt the pointer index",
                rebuilt_moved);
    std::printf("%-62s %d of 201  (goal 0)\n", "idle updates that rebuilt the pointer index", rebuilt_idle);
    std::printf("(reports written by the backend: %llu of 201; hits of the bare loop per pass: %d)\n",
                static_cast<unsigned long long>(p.w().resource<ecs::Messages<sp::PointerHits>>().count()), int(p.hits));
  }
  return 0;
}

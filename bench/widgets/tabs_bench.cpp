// Switching a tab view between two pages of 300 nodes each (every node a
// Tab stop), as a ratio to a reference measured in the same run (medians of
// interleaved rounds; whole updates on single-threaded schedules):
//   the update after a new `SelectedIndex` (the view takes the old page out
//   of layout, hides it and out of the tab order, and brings the new one
//   back) against the same two pages switched by hand, without a view:
//   `set_subtree_focusable` over both pages, the two display writes, and the
//   update that lays the shown page out. Goal <= 1.5x.
// Also printed: the components an idle update writes after the switch
// (goal 0).

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <vector>

#include "ecs/app/app.hpp"
#include "ecs/ecs.hpp"
#include "ecs/std_plugins/camera.hpp"
#include "ecs/std_plugins/focus.hpp"
#include "ecs/std_plugins/image.hpp"
#include "ecs/std_plugins/input.hpp"
#include "ecs/std_plugins/mesh.hpp"
#include "ecs/std_plugins/picking.hpp"
#include "ecs/std_plugins/time.hpp"
#include "ecs/std_plugins/transform.hpp"
#include "ecs/std_plugins/visibility.hpp"
#include "ecs/std_plugins/widgets.hpp"
#include "reactive_render/plugin.hpp"
#include "vorla_framework/focus/focus.hpp"
#include "vorla_framework/plugin/core/core_plugin.hpp"
#include "vorla_framework/widgets/gesture/gesture.hpp"
#include "vorla_framework/widgets/tabs/view.hpp"
#include "vorla_framework/widgets/theme/plugin.hpp"
#include "vorla_framework/world/button/button.hpp"
#include "vorla_framework/world/interaction/interaction.hpp"
#include "vorla_framework/world/overlay/overlay_layer.hpp"
#include "vorla_framework/world/paint/paint.hpp"
#include "vorla_framework/world/ui_layout/layout.hpp"

#include "../common/manual_app.hpp"
#include "../common/measure.hpp"

namespace {

namespace sp = ecs::std_plugins;
namespace vf = vorla_framework;
namespace tabs = vorla_framework::widgets::tabs;
namespace flow = vorla_framework::world::ui_layout::flow;

constexpr int ROUNDS = 201;
constexpr int NODES = 300;

using quon_bench::median;
using quon_bench::micros;

struct PagesApp {
  ecs::App app;
  std::unique_ptr<ecs::ManualRunner> runner;
  std::shared_ptr<sp::Duration> now = std::make_shared<sp::Duration>(std::chrono::seconds(1));
  ecs::Entity screen, selection, view;
  ecs::Entity pages[2];
  int shown = 0;

  explicit PagesApp(bool with_view) {
    app.add_plugins(sp::TimePlugin{}).add_plugins(sp::TransformPlugin{}).add_plugins(sp::HierarchyPlugin{});
    app.add_plugins(sp::VisibilityPlugin{}).add_plugins(sp::ImagePlugin{}).add_plugins(sp::MeshPlugin{});
    app.add_plugins(sp::CameraPlugin{}).add_plugins(sp::PickingPlugin{}).add_plugins(sp::InputPlugin{});
    app.add_plugins(sp::InputFocusPlugin{});
    app.add_plugins(reactive_render::ReactiveRenderPlugin{}).add_plugins(vf::plugin::core::CorePlugin{});
    app.add_plugins(vf::widgets::theme::ThemePlugin{}).add_plugins(vf::world::paint::PaintPlugin{});
    app.add_plugins(sp::HeadlessWidgetsPlugin{}).add_plugins(vf::world::interaction::InteractionPlugin{});
    app.add_plugins(vf::world::button::WorldButtonPlugin{}).add_plugins(vf::world::overlay::OverlayLayoutPlugin{});
    app.add_plugins(vf::widgets::gesture::GesturePlugin{}).add_plugins(tabs::TabsPlugin{});
    auto n = now;
    app.insert_resource(sp::TimeSource{[n] { return *n; }});
    ecs::World& w = app.world();
    const ecs::Entity root = w.spawn(vf::world::ui_layout::UiLayoutRoot{1.0F},
                                     vf::world::ui_layout::Dimension{1200.0F, 900.0F}, sp::Transform{});
    screen = w.spawn(flow::UiFlow::column(), ecs::ChildOf(root));
    for (ecs::Entity& page : pages) {
      flow::UiFlow grid = flow::UiFlow::row();
      grid.wrap = 1;
      page = w.spawn(grid);
      for (int i = 0; i < NODES; ++i) {
        flow::UiFlow cell;
        cell.width = flow::FlowLength::px(40.0F);
        cell.height = flow::FlowLength::px(20.0F);
        w.spawn(cell, sp::TabIndex{0}, ecs::ChildOf(page));
      }
    }
    selection = w.spawn(tabs::SelectedIndex{0});
    if (with_view) {
      ecs::CommandQueue queue;
      ecs::Commands c(queue, w);
      view = tabs::TabView{{pages[0], pages[1]}, selection, false}.spawn(c, vf::direction::LayoutDirection::LeftToRight);
      c.entity(screen).add_child(view);
      queue.apply(w);
    } else {
      for (ecs::Entity page : pages) w.insert(page, ecs::ChildOf(screen));
      w.get_mut<flow::UiFlow>(pages[1]).get_mut().display = flow::FlowDisplay::None;
      vf::focus::set_subtree_focusable(w, pages[1], false);
    }
    w.flush();
    runner = std::make_unique<ecs::ManualRunner>(app);
    quon_bench::single_threaded(app);
    update();
    update();
  }
  void update() {
    *now += std::chrono::milliseconds(16);
    runner->update();
  }
  // Through the view: a new selection and the update that follows it.
  void switch_by_view() {
    shown = 1 - shown;
    app.world().get_mut<tabs::SelectedIndex>(selection).get_mut().index = static_cast<uint64_t>(shown);
    update();
  }
  // By hand: the tab order of both pages, the two displays, the layout.
  void switch_by_hand() {
    ecs::World& w = app.world();
    const ecs::Entity old_page = pages[shown];
    shown = 1 - shown;
    const ecs::Entity new_page = pages[shown];
    vf::focus::set_subtree_focusable(w, old_page, false);
    vf::focus::set_subtree_focusable(w, new_page, true);
    w.get_mut<flow::UiFlow>(old_page).get_mut().display = flow::FlowDisplay::None;
    w.get_mut<flow::UiFlow>(new_page).get_mut().display = flow::FlowDisplay::Flex;
    update();
  }
  size_t tab_stops() {
    size_t n = 0;
    for (ecs::Entity page : pages) {
      for (ecs::Entity e : app.world().get<ecs::Children>(page)->collection()) n += app.world().get<sp::TabIndex>(e) != nullptr;
    }
    return n;
  }
  std::vector<ecs::Tick> ticks() {
    std::vector<ecs::Tick> v;
    ecs::World& w = app.world();
    for (ecs::Entity page : pages) {
      v.push_back(w.get_ref<flow::UiFlow>(page).last_changed());
      v.push_back(w.get_ref<sp::Visibility>(page).last_changed());
      for (ecs::Entity e : w.get<ecs::Children>(page)->collection()) {
        v.push_back(w.get_ref<vf::world::ui_layout::Dimension>(e).last_changed());
      }
    }
    return v;
  }
};

}  // namespace

int main() {
  PagesApp viewed(true), by_hand(false);
  std::vector<double> through_view, reference;
  for (int r = 0; r < ROUNDS; ++r) {
    through_view.push_back(micros([&] { viewed.switch_by_view(); }));
    reference.push_back(micros([&] { by_hand.switch_by_hand(); }));
  }
  std::printf("tab stops after the switches: %zu through the view, %zu by hand (expected %d each)\n",
              viewed.tab_stops(), by_hand.tab_stops(), NODES);
  const auto before = viewed.ticks();
  viewed.update();
  const auto after = viewed.ticks();
  size_t writes = 0;
  for (size_t i = 0; i < before.size(); ++i) writes += before[i] != after[i];
  std::printf("%-62s %zu  (goal 0)\n", "tab view of 2 x 300 nodes: components written by an idle update", writes);
  const double v = median(through_view), ref = median(reference);
  std::printf("%-62s %10.1f us / %10.1f us  ratio %.4f (goal <= 1.5)\n",
              "tab view switch / set_subtree_focusable on both + layout", v, ref, v / ref);
  return 0;
}

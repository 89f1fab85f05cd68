// Anchored menu costs, as ratios to references measured in the same run
// (medians of interleaved rounds; whole updates on single-threaded
// schedules):
//  1. Opening a 50-row dropdown: building it, the update that applies and
//     lays it out, opening it and the updates until it is placed and shown,
//     against building the same 50 rows (the menu's own row views) as a
//     plain column and the update that lays them out. Goal <= 2x.
//  2. An update with that menu open and nothing happening, against the
//     update that opened it. Goal <= 2%, and the resting update writes no
//     component of the menu (no change tick moves).

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "ecs/app/app.hpp"
#include "ecs/ecs.hpp"
#include "ecs/std_plugins/camera.hpp"
#include "ecs/std_plugins/image.hpp"
#include "ecs/std_plugins/input.hpp"
#include "ecs/std_plugins/mesh.hpp"
#include "ecs/std_plugins/picking.hpp"
#include "ecs/std_plugins/time.hpp"
#include "ecs/std_plugins/transform.hpp"
#include "ecs/std_plugins/visibility.hpp"
#include "ecs/std_plugins/widgets.hpp"
#include "reactive_render/plugin.hpp"
#include "reactive_render/surface.hpp"
#include "vorla_framework/plugin/core/core_plugin.hpp"
#include "vorla_framework/plugin/modal/modal.hpp"
#include "vorla_framework/widgets/menu/anchored/input.hpp"
#include "vorla_framework/widgets/menu/anchored/plugin.hpp"
#include "vorla_framework/widgets/menu/anchored/view.hpp"
#include "vorla_framework/widgets/overlay/dropdown.hpp"
#include "vorla_framework/widgets/theme/plugin.hpp"
#include "vorla_framework/world/button/button.hpp"
#include "vorla_framework/world/flow/flow_builder.hpp"
#include "vorla_framework/world/interaction/interaction.hpp"
#include "vorla_framework/world/node/layout_components.hpp"
#include "vorla_framework/world/overlay/overlay_layer.hpp"
#include "vorla_framework/world/paint/paint.hpp"
#include "vorla_framework/world/panel/panel.hpp"
#include "vorla_framework/world/surface/surface.hpp"
#include "vorla_framework/world/text/label.hpp"
#include "vorla_framework/world/text/text3d.hpp"

#include "../common/manual_app.hpp"
#include "../common/measure.hpp"

namespace {

namespace sp = ecs::std_plugins;
namespace vf = vorla_framework;
namespace flow = vorla_framework::world::ui_layout::flow;
namespace menu = vorla_framework::widgets::menu::anchored;
namespace overlay = vorla_framework::widgets::overlay;

// Gives 15 samples for each build and opening figure, and 15 x 4 = 60 for the resting and bare
// updates, which are taken four times a round.
constexpr int ROUNDS = 15;
// Shared by plain_rows and build_dropdown. Both sides of the opening ratio must build the same
// number of rows, or the ratio compares different work.
constexpr int ROWS = 50;

using quon_bench::median;
using quon_bench::micros;

// One app with an empty flow column on a world surface, driven by hand through update(). The
// plain, dropdown and empty cases all use this type, so they carry the same plugins and the same
// fixed cost per update, and differ only in what is added under the column.
struct MenuApp {
  ecs::App app;
  std::unique_ptr<ecs::ManualRunner> runner;
  // Shared with the TimeSource closure, which holds its own copy of the pointer. Writing through
  // it in update() is what moves the app's clock, so simulated time does not depend on how fast
  // the machine runs.
  std::shared_ptr<sp::Duration> now = std::make_shared<sp::Duration>(std::chrono::seconds(1));
  ecs::Entity column;

  MenuApp() {
    app.add_plugins(sp::TimePlugin{}).add_plugins(sp::TransformPlugin{}).add_plugins(sp::HierarchyPlugin{});
    app.add_plugins(sp::VisibilityPlugin{}).add_plugins(sp::ImagePlugin{}).add_plugins(sp::MeshPlugin{});
    app.add_plugins(sp::CameraPlugin{}).add_plugins(sp::PickingPlugin{}).add_plugins(sp::InputPlugin{});
    app.add_plugins(reactive_render::ReactiveRenderPlugin{}).add_plugins(vf::plugin::core::CorePlugin{});
    app.add_plugins(vf::widgets::theme::ThemePlugin{}).add_plugins(vf::world::paint::PaintPlugin{});
    app.add_plugins(sp::HeadlessWidgetsPlugin{}).add_plugins(vf::world::interaction::InteractionPlugin{});
    app.add_plugins(vf::world::button::WorldButtonPlugin{}).add_plugins(vf::plugin::modal::ModalPlugin{});
    app.add_plugins(vf::world::overlay::OverlayLayoutPlugin{}).add_plugins(menu::AnchoredMenuPlugin{});
    auto n = now;
    app.insert_resource(sp::TimeSource{[n] { return *n; }});
    ecs::World& w = app.world();
    ecs::CommandQueue queue;
    ecs::Commands c(queue, w);
    const ecs::Entity surface = vf::world::surface::spawn_world_surface(
        c, sp::Transform{}, vf::world::surface::Surface{1600, 1200, 16.0F, 12.0F});
    flow::UiFlow f = flow::UiFlow::column();
    f.width = flow::FlowLength::percent(1.0F);
    f.height = flow::FlowLength::percent(1.0F);
    f.align_items = flow::FlowAlign::Start;
    column = c.spawn(vf::world::node::LayoutNode{}, f, ecs::ChildOf(surface)).id();
    // The surface and the column are only recorded in the queue until this point. They have to be
    // applied before the first update, and before other methods use the column as a parent.
    queue.apply(w);
    w.flush();
    runner = std::make_unique<ecs::ManualRunner>(app);
    quon_bench::single_threaded(app);
    // Runs the first update inside the constructor, so first-run work and the layout of the empty
    // surface stay out of the timings taken in main.
    update();
  }
  // Steps the clock by a fixed 16 ms and then runs one whole update. Timed and untimed updates
  // both go through here, so anything that depends on elapsed time advances equally in each app.
  void update() {
    *now += std::chrono::milliseconds(16);
    runner->update();
  }
  const vf::widgets::theme::Theme& theme() { return app.world().resource<vf::widgets::theme::Theme>(); }

  // The reference: the same 50 rows (the dropdown's own row views, with
  // their check slots and labels) built as a plain column, and the update
  // that lays them out; no trigger, overlay, state or placement.
  void plain_rows() {
    ecs::World& w = app.world();
    ecs::CommandQueue queue;
    ecs::Commands c(queue, w);
    vf::widgets::menu::MenuDefinition d;
    d.check_column = true;
    d.dropdown_look = true;
    d.initial_row = 0;
    for (int i = 0; i < ROWS; ++i) {
      vf::widgets::menu::MenuEntry e;
      e.label = "Option " + std::to_string(i);
      e.action = vf::widgets::menu::MenuActionSelect{};
      d.items.push_back({std::move(e)});
    }
    std::vector<ecs::Entity> layers, rows;
    const menu::MenuBuildContext context{theme()};
    menu::MenuLayerBuild build{c, context, column, false, column, d, layers, rows};
    const ecs::Entity layer = menu::build_menu_layer(build, std::nullopt, d.items);
    // Gives the layer the same visibility kind that shown() looks for on the dropdown's root, so
    // the reference column is also measured in its shown state.
    c.entity(layer).insert(sp::Visibility::inherited());
    queue.apply(w);
    // Part of the measured reference: the caller times the whole method, so the cost covers
    // recording the rows, applying the queue and this update.
    update();
  }

  // Builds a 50-row dropdown and runs the update that applies it.
  ecs::Entity build_dropdown() {
    ecs::World& w = app.world();
    ecs::CommandQueue queue;
    ecs::Commands c(queue, w);
    std::vector<overlay::DropdownOption<int>> options;
    for (int i = 0; i < ROWS; ++i) options.push_back({i, "Option " + std::to_string(i), {}, true});
    overlay::DropdownBuilder<int> b;
    b.options = std::make_shared<const std::vector<overlay::DropdownOption<int>>>(std::move(options));
    b.value_entity = w.spawn();
    const ecs::Entity owner = overlay::spawn_dropdown(std::move(b), c, 0, menu::MenuBuildContext{theme()}, false);
    // Queued after the commands that spawn the dropdown, so the owner exists by the time it is
    // attached. The parent link places it in the same column that holds the plain rows in the
    // reference app.
    c.entity(column).add_child(owner);
    queue.apply(w);
    update();
    return owner;
  }
  // Needs an owner returned by build_dropdown, since the parts component is dereferenced without a
  // null check. Only the Inherited kind counts as shown.
  bool shown(ecs::Entity owner) {
    const auto& parts = *app.world().get<menu::AnchoredMenuParts>(owner);
    return app.world().get<sp::Visibility>(parts.root)->kind == sp::VisibilityKind::Inherited;
  }
  // Opens the menu; returns the time of the opening update alone in `first`.
  void open(ecs::Entity owner, double& first) {
    // The trigger and the flush run before the inner timer starts, so `first` holds one update
    // only. They still count towards the full opening time, because main times the whole call.
    app.world().trigger(menu::OpenAnchoredMenu::on(owner, owner));
    app.world().flush();
    first = micros([&] { update(); });
    // Runs up to ten further updates and stops as soon as the menu shows. Running out of tries is
    // not reported here; main checks shown() afterwards.
    for (int i = 0; i < 10 && !shown(owner); ++i) update();
  }

  template <class T>
  void ticks_of(std::vector<ecs::Tick>& out, ecs::Entity e) {
    // An entity without T adds nothing, so the length of the list depends on which components
    // exist. The check also keeps get_ref from being asked for a missing component.
    if (app.world().get<T>(e) != nullptr) out.push_back(app.world().get_ref<T>(e).last_changed());
  }
  // Takes a flat snapshot of change ticks: three menu components on the owner, then eight
  // component types on each entity reached by walking the children. Entries carry no entity or
  // type, so two snapshots can be compared by index only while the tree and its component sets
  // stay the same.
  std::vector<ecs::Tick> ticks(ecs::Entity owner) {
    std::vector<ecs::Tick> v;
    ecs::World& w = app.world();
    ticks_of<menu::AnchoredMenuState>(v, owner);
    ticks_of<menu::AppliedMenuProjection>(v, owner);
    ticks_of<menu::PopupSelection>(v, owner);
    // The menu's root is seeded next to the owner, so the popup's subtree is covered even when it
    // does not hang below the owner.
    std::vector<ecs::Entity> stack{owner, w.get<menu::AnchoredMenuParts>(owner)->root};
    while (!stack.empty()) {
      const ecs::Entity e = stack.back();
      stack.pop_back();
      ticks_of<reactive_render::surface::ReactiveSurface>(v, e);
      ticks_of<flow::UiFlow>(v, e);
      ticks_of<sp::Transform>(v, e);
      ticks_of<vf::world::button::WorldButton>(v, e);
      ticks_of<vf::world::interaction::InteractionState>(v, e);
      ticks_of<sp::Visibility>(v, e);
      ticks_of<vf::world::ui_layout::UiDepth>(v, e);
      ticks_of<vf::world::ui_layout::Dimension>(v, e);
      if (const ecs::Children* c = w.get<ecs::Children>(e)) {
        for (ecs::Entity child : *c) stack.push_back(child);
      }
    }
    return v;
  }
};

// The goal is only printed as text. Nothing here compares the ratio with it, so a missed goal does
// not change the exit code.
void report(const char* what, double value, double reference, const char* goal) {
  std::printf("%-58s %10.1f us / %10.1f us  ratio %.4f (goal %s)\n", what, value, reference, value / reference, goal);
}

}  // namespace

int main() {
  std::vector<double> opening, column, first, resting, bare, built;
  for (int r = 0; r < ROUNDS; ++r) {
    // New apps each round make every opening a first opening, with nothing left from an earlier
    // menu. They are constructed outside the timed lambdas.
    MenuApp plain, dropdown, empty;
    column.push_back(micros([&] { plain.plain_rows(); }));
    ecs::Entity owner;
    double open_update = 0;
    double build_only = 0;
    // The timers are nested: the outer one spans building, opening and the updates until the menu
    // shows, while build_only and open_update pick out parts of that same span.
    opening.push_back(micros([&] {
      build_only = micros([&] { owner = dropdown.build_dropdown(); });
      dropdown.open(owner, open_update);
    }));
    built.push_back(build_only);
    if (!dropdown.shown(owner)) std::printf("the dropdown never showed\n");
    first.push_back(open_update);
    // Lets writes left over from the opening finish before the first snapshot, so they are not
    // counted against the resting updates.
    for (int i = 0; i < 3; ++i) dropdown.update();  // settle
    const auto before = dropdown.ticks(owner);
    for (int i = 0; i < 4; ++i) {
      resting.push_back(micros([&] { dropdown.update(); }));
      // Alternates with the resting update, so slow drift in machine speed affects both medians
      // alike.
      bare.push_back(micros([&] { empty.update(); }));
    }
    const auto after = dropdown.ticks(owner);
    if (r == 0) {
      size_t writes = 0;
      // Counts components whose tick differs after the four resting updates. One written in
      // several of them still counts once.
      for (size_t i = 0; i < before.size(); ++i) writes += before[i] != after[i];
      std::printf("%-58s %zu of %zu  (goal 0)\n", "open 50-row menu: change ticks moved by resting updates", writes,
                  before.size());
    }
  }
  report("50-row dropdown: build, place, reveal / plain column", median(opening), median(column), "<= 2");
  std::printf("  of which building the dropdown and its first update: %.1f us\n", median(built));
  report("open menu: resting update / opening update", median(resting), median(first), "<= 0.02");
  std::printf("fixed cost of an update of the same app without a menu: %.1f us\n", median(bare));
  // Removes the cost that an app without a menu also pays. With medians of 30 us resting, 1030 us
  // opening and 20 us bare, the plain ratio is 30 / 1030 = 0.029, while this one is 10 / 1010 =
  // 0.0099. Timing noise can bring the difference to zero or below when resting and bare are
  // close.
  report("  the same, less the fixed cost", median(resting) - median(bare), median(first) - median(bare), "<= 0.02");
  return 0;
}

// The floating and scrolling scene's costs, each a ratio to a reference
// measured in the same run (medians of interleaved rounds, whole main
// updates on single-threaded schedules):
//  1. A wheel step over a 1,000-node scroll content, against the update that
//     lays the same content out again. Goal <= 0.25.
//  2. A masonry of 10,000 items: a scroll step, against the update that
//     lays the grid out again (new items). Goal <= 0.25; the mounted cells
//     stay within the visible window plus overscan.
//  3. Spawning and opening a dialog with a 500-node pane over a 2,000-node
//     scene, against spawning and laying out the same dialog tree in an
//     otherwise empty surface. Goal <= 1.5.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <vector>

#include "ecs/app/app.hpp"
#include "ecs/ecs.hpp"
#include "ecs/schedule.hpp"
#include "ecs/std_plugins/camera.hpp"
#include "ecs/std_plugins/image.hpp"
#include "ecs/std_plugins/input.hpp"
#include "ecs/std_plugins/mesh.hpp"
#include "ecs/std_plugins/picking.hpp"
#include "ecs/std_plugins/time.hpp"
#include "ecs/std_plugins/transform.hpp"
#include "ecs/std_plugins/visibility.hpp"
#include "reactive_render/plugin.hpp"
#include "vorla_framework/plugin/core/core_plugin.hpp"
#include "vorla_framework/plugin/modal/modal.hpp"
#include "vorla_framework/widgets/theme/plugin.hpp"
#include "vorla_framework/world/clip/clip_rect.hpp"
#include "vorla_framework/world/dialog/dialog.hpp"
#include "vorla_framework/world/display/display.hpp"
#include "vorla_framework/world/flow/flow_builder.hpp"
#include "vorla_framework/world/masonry/masonry.hpp"
#include "vorla_framework/world/node/layout_components.hpp"
#include "vorla_framework/world/overlay/overlay_layer.hpp"
#include "vorla_framework/world/paint/paint.hpp"
#include "vorla_framework/world/scroll/scroll.hpp"
#include "vorla_framework/world/surface/surface.hpp"

#include "../common/manual_app.hpp"
#include "../common/measure.hpp"

namespace {

namespace sp = ecs::std_plugins;
namespace world = vorla_framework::world;
namespace layout = vorla_framework::world::ui_layout;
using layout::flow::FlowLength;
using layout::flow::UiFlow;
using C = world::node::SceneComponents;

// Shared by all three benches. The masonry bench also uses the round number as an item index, so
// it has to stay below its 10,000 items.
constexpr int ROUNDS = 31;

using quon_bench::median;

// One world with a single surface that the benches hang their content under. Each bench builds its
// own, so that no scene adds to the cost of another.
struct App : quon_bench::ManualApp {
  ecs::Entity surface = ecs::Entity::PLACEHOLDER;

  App() {
    app.add_plugins(sp::TimePlugin{})
        .add_plugins(sp::TransformPlugin{})
        .add_plugins(sp::HierarchyPlugin{})
        .add_plugins(sp::VisibilityPlugin{})
        .add_plugins(sp::ImagePlugin{})
        .add_plugins(sp::MeshPlugin{})
        .add_plugins(sp::CameraPlugin{})
        .add_plugins(sp::InputPlugin{})
        .add_plugins(sp::PickingPlugin{})
        .add_plugins(reactive_render::ReactiveRenderPlugin{})
        .add_plugins(vorla_framework::plugin::core::CorePlugin{})
        .add_plugins(world::paint::PaintPlugin{})
        .add_plugins(world::clip::ClipPlugin{})
        .add_plugins(world::display::DisplayPlugin{})
        .add_plugins(vorla_framework::plugin::modal::ModalPlugin{})
        .add_plugins(vorla_framework::widgets::theme::ThemePlugin{})
        .add_plugins(world::overlay::OverlayLayoutPlugin{})
        .add_plugins(world::scroll::ScrollPlugin{})
        .add_plugins(world::masonry::MasonryPlugin{})
        .add_plugins(world::dialog::DialogPanelPlugin{});
    surface = commands([](ecs::Commands& c) {
      return world::surface::spawn_world_surface(c, sp::Transform{}, {1280, 720, 1.28F, 0.72F});
    });
    // The first update runs before the schedules are switched to one thread and the second after,
    // so that neither first run is timed.
    update();
    quon_bench::single_threaded(app);
    update();
  }
  // Microseconds of `before()` then one update.
  template <class F>
  double timed(F&& before) {
    // The clock also covers before(), so the cost of triggering an event or spawning a tree is
    // part of the result, not just the update that follows.
    const auto t0 = std::chrono::steady_clock::now();
    before();
    update();
    return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count();
  }
  // Takes content that already exists and has no parent yet. The area is hung under the surface
  // only after the commands have produced it.
  ecs::Entity scroll_area(ecs::Entity content) {
    const ecs::Entity area = commands([&](ecs::Commands& c) {
      auto b = world::scroll::CommandScroll::new_area(world::scroll::ScrollAxis::Vertical);
      b.content = content;
      b.flow.width = FlowLength::percent(1.0F);
      b.flow.height = FlowLength::percent(1.0F);
      return std::move(b).spawn(c);
    });
    w().insert(area, ecs::ChildOf(surface));
    return area;
  }
};

// `count` flow nodes: a column of rows of 9 leaves (1 + count / 10 rows).
ecs::Entity column_of(App& a, int count, float row_height) {
  // The column is returned without a parent; the caller attaches it or hands it to a scroll area
  // or dialog.
  const ecs::Entity column = a.w().spawn(world::node::LayoutNode{}, UiFlow::column(), C::picking_ignore());
  int made = 1;
  // The column counts as the first node and a full row adds ten. For 1,000, 99 rows bring the
  // count to 991, and the 100th row stops at eight leaves: 991 + 1 + 8 = 1,000.
  while (made < count) {
    UiFlow row_flow = UiFlow::row();
    row_flow.height = FlowLength::px(row_height);
    const ecs::Entity row = a.w().spawn(world::node::LayoutNode{}, row_flow, ecs::ChildOf(column));
    ++made;
    for (int i = 0; i < 9 && made < count; ++i, ++made) {
      UiFlow leaf = UiFlow::row();
      leaf.width = FlowLength::px(40.0F);
      a.w().spawn(world::node::LayoutNode{}, leaf, ecs::ChildOf(row));
    }
  }
  return column;
}

// The goal is only printed beside the ratio; nothing compares the two, so a missed goal does not
// change the exit code.
void report(const char* what, double measured, double reference, const char* goal) {
  std::printf("%-62s %8.1f us / %8.1f us = %.3f  (goal %s)\n", what, measured, reference, measured / reference, goal);
}

void wheel_bench() {
  App a;
  const ecs::Entity content = column_of(a, 1000, 24.0F);
  const ecs::Entity area = a.scroll_area(content);
  for (int i = 0; i < 3; ++i) a.update();
  // The wheel event is aimed at the first row, a node inside the content, and not at the scroll
  // area itself. front() needs at least one row, which 1,000 nodes guarantee.
  const ecs::Entity target = a.w().get<ecs::Children>(content)->collection().front();
  std::vector<double> step, relayout;
  for (int i = 0; i < ROUNDS; ++i) {
    step.push_back(a.timed([&] {
      sp::Scroll s;
      s.target = target;
      s.unit = sp::MouseScrollUnit::Pixel;
      // Steps of -40 and +40 cancel in pairs, so the rounds repeat the same short move instead of
      // travelling 31 * 40 = 1,240 through the content.
      s.scroll = {0, i % 2 == 0 ? -40.0F : 40.0F};
      a.w().trigger(s);
    }));
    // Asks for a full layout although no node has changed, which gives the reference the same tree
    // as the wheel step just before it.
    relayout.push_back(a.timed([&] { a.w().trigger(layout::UiRelayoutAll{}); }));
  }
  (void)area;
  report("wheel step over 1,000 nodes / relayout of the same content", median(step), median(relayout), "<= 0.25");
}

// Keys of the cells the masonry has asked for since the last mount_requested(), which empties the
// list.
struct Requests {
  std::vector<uint64_t> keys;
};
// Only notes the key. Mounting waits for mount_requested(), so that building cells stays out of
// the timed update that raised the request.
void note_request(ecs::On<world::masonry::MasonryCellRequested> e, ecs::ResMut<Requests> out) {
  out->keys.push_back(e->key);
}

void masonry_bench() {
  App a;
  // The resource has to be there before the observer that writes to it can run.
  a.app.init_resource<Requests>();
  a.app.add_observer<&note_request>();
  const ecs::Entity content = a.w().spawn(world::node::LayoutNode{}, UiFlow::column());
  const ecs::Entity area = a.scroll_area(content);
  std::vector<world::masonry::MasonryItem> items;
  // The second value runs from 0.5 to 2.0 in steps of 0.25 and starts again every seven items (key
  // 6 gets 2.0, key 7 gets 0.5), so that neighbours differ.
  for (uint64_t k = 0; k < 10'000; ++k) items.push_back(world::masonry::MasonryItem::new_item(k, 0.5F + float(k % 7) * 0.25F));
  a.commands([&](ecs::Commands& c) {
    world::masonry::attach_masonry(
        c, area, content, world::masonry::set_masonry_gaps(world::masonry::MasonryLayout::new_layout(items, 280), 12, 12));
    return 0;
  });
  // Answers the pending requests with an empty column for each key. The call itself is not timed,
  // but what the next update does with the new cells is. Clearing the list keeps a key from being
  // mounted again for the same request.
  const auto mount_requested = [&] {
    auto& keys = a.w().resource<Requests>().keys;
    a.commands([&](ecs::Commands& c) {
      for (const uint64_t k : keys) {
        world::masonry::mount_masonry_cell(c, area, k, c.spawn(world::node::LayoutNode{}, UiFlow::column()).id());
      }
      // commands() hands back what its lambda returns; there is nothing to hand back here, so the
      // value is ignored.
      return 0;
    });
    keys.clear();
  };
  // Requests come out of an update and their cells are taken up by a later one, so the two
  // alternate until the first window has filled.
  for (int i = 0; i < 4; ++i) {
    a.update();
    mount_requested();
  }
  std::vector<double> step, relayout;
  size_t worst_mounted = 0, worst_window = 0;
  float y = 0;
  for (int i = 0; i < ROUNDS; ++i) {
    // The offset sent is absolute, so y adds up: 120, 240, and 3,720 in the last round. Moving
    // only forward keeps bringing in new items.
    y += 120.0F;
    step.push_back(a.timed([&] { a.w().trigger(world::scroll::SetScrollOffset{{area}, 0, y}); }));
    mount_requested();
    const auto& state = *a.w().get<world::masonry::MasonryState>(area);
    // Taken after mount_requested(), so that cells mounted for this step are counted. The two
    // maxima are kept apart and may come from different rounds.
    worst_mounted = std::max(worst_mounted, state.mounted.size());
    worst_window = std::max(worst_window, state.visible.size());
    relayout.push_back(a.timed([&] {
      auto& list = a.w().get_mut<world::masonry::MasonryItems>(area).get_mut().items;
      // Raising one item's revision through mutable access changes the list without altering its
      // length; each round picks another item.
      list[static_cast<size_t>(i)].revision += 1;
    }));
    mount_requested();
  }
  report("masonry 10,000 items: scroll step / re-layout", median(step), median(relayout), "<= 0.25");
  std::printf("%-62s %zu of a widened window of %zu  (goal <= window)\n", "masonry: most cells mounted", worst_mounted,
              worst_window);
}

void dialog_bench() {
  App big;
  App alone;
  // Four trees of 500 nodes make up the 2,000-node scene. The other app keeps a bare surface, so
  // this scene is what sets the two apart.
  for (int t = 0; t < 4; ++t) {
    const ecs::Entity tree = column_of(big, 500, 10.0F);
    big.w().insert(tree, ecs::ChildOf(big.surface));
  }
  big.update();
  big.update();
  // The pane is built inside the timed part, so spawning its 500 nodes, opening the dialog and the
  // update that follows all count, in both apps alike.
  const auto open = [](App& a) {
    return a.timed([&] {
      const ecs::Entity pane = column_of(a, 500, 10.0F);
      a.commands([&](ecs::Commands& c) {
        world::dialog::DialogPanelConfig cfg;
        cfg.card_size = {560, 400};
        cfg.open = true;
        const ecs::Entity root = world::dialog::spawn_dialog_panel(
            c, a.w().resource<vorla_framework::widgets::theme::Theme>(), vorla_framework::direction::LayoutDirection::LeftToRight, cfg, pane);
        c.entity(root).insert(ecs::ChildOf(a.surface));
        return root;
      });
    });
  };
  // Call it after open(), when the surface is sure to have children. It removes the dialogs alone,
  // so the big scene keeps its four trees, and its closing update keeps the cost of the removal
  // out of the next sample.
  const auto clear = [](App& a) {
    // Collected first and despawned afterwards, because despawning a child changes the list being
    // walked.
    std::vector<ecs::Entity> dialogs;
    for (const ecs::Entity e : a.w().get<ecs::Children>(a.surface)->collection()) {
      if (a.w().get<world::dialog::DialogPanel>(e)) dialogs.push_back(e);
    }
    for (const ecs::Entity e : dialogs) a.w().despawn(e);
    a.update();
  };
  std::vector<double> with_scene, without;
  for (int i = 0; i < ROUNDS; ++i) {
    with_scene.push_back(open(big));
    clear(big);
    without.push_back(open(alone));
    clear(alone);
  }
  report("open a 500-node dialog over 2,000 nodes / lay out it alone", median(with_scene), median(without), "<= 1.5");
}

}  // namespace

int main() {
  wheel_bench();
  masonry_bench();
  dialog_bench();
  return 0;
}

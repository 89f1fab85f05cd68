// Lazy column scroll steps, as a ratio measured in the same run: a column
// of 100,000 rows against one of 100 rows with the same 300 px viewport
// and 40 px rows. A step moves the scroll offset to the next of four
// positions (120 px apart) and runs updates until the column settles: the
// layout pass, the UI layout, the probe, releasing rows that left the
// window and building the ones that entered it. Medians of interleaved
// rounds, single-threaded schedules, after one warm-up cycle (which
// measures every row the steps visit). Goal: <= 2x; realised rows never
// exceed the visible rows plus the overscan on each side. Printed beside
// it: steps that keep going down to rows never measured before (their
// first heights equal the estimate) and steps to rows of 44 px, whose
// measurements move the offsets of every later row.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <vector>

#include "ecs/app/app.hpp"
#include "ecs/ecs.hpp"
#include "ecs/std_plugins/window.hpp"
#include "event_loop_bridge/config.hpp"
#include "vorla_framework/widgets/lazy/lazy.hpp"
#include "vorla_framework/widgets/scroll/scroll.hpp"
#include "vorla_framework/world/ui_layout/ui_node/layout.hpp"

#include "../common/measure.hpp"

namespace {

namespace sp = ecs::std_plugins;
namespace lazy = vorla_framework::widgets::lazy;
namespace ui_node = vorla_framework::world::ui_layout::ui_node;
using Pacer = event_loop_bridge::config::ReactiveUpdatePacer;

constexpr int ROUNDS = 41;
constexpr uint32_t OVERSCAN = 2;
constexpr float VIEWPORT = 300;
constexpr float ROW = 40;
constexpr float POSITIONS[] = {1000, 1120, 1240, 1360};
float ROW_HEIGHT = ROW;  // what the application builds

using quon_bench::median;

void build_row(ecs::On<lazy::LazyColumnRowRequested> ev, ecs::Query<const lazy::LazyColumnViewport&> columns,
               ecs::Commands commands) {
  const auto column = columns.get(ev.entity());
  if (!column) return;
  sp::Node style;
  style.position_type = sp::PositionType::Absolute;
  style.width = sp::Val::px(200);
  style.height = sp::Val::px(ROW_HEIGHT);
  const ecs::Entity row =
      commands.spawn(style, lazy::LazyColumnRowOwner{ev.entity(), ev->key}, ecs::ChildOf(column->spacer)).id();
  commands.queue(lazy::RealiseLazyRow{ev.entity(), ev->key, row, ev->revision});
}

struct ColumnApp {
  ecs::App app;
  std::unique_ptr<ecs::ManualRunner> runner;
  ecs::Entity column;
  size_t most_rows = 0;
  size_t step_index = 0;
  float fresh_at = 20000;

  explicit ColumnApp(size_t items) {
    app.add_plugins(ui_node::UiNodeLayoutPlugin{});
    app.init_resource<Pacer>();
    app.add_systems(ecs::PostUpdate, ecs::system<&lazy::sync_lazy_columns>().before(ui_node::UiNodeLayoutSystems::Layout));
    app.add_systems(ecs::PostUpdate,
                    ecs::system<&lazy::sync_lazy_columns_probe>().after(ui_node::UiNodeLayoutSystems::Layout));
    app.add_observer<&build_row>();
    ecs::World& w = app.world();
    sp::Window win;
    win.resolution.physical_width = 800;
    win.resolution.physical_height = 600;
    win.resolution.scale_factor = 1;
    w.spawn(std::move(win), sp::PrimaryWindow{});
    sp::Node style;
    style.width = sp::Val::px(200);
    style.height = sp::Val::px(VIEWPORT);
    style.flex_direction = sp::FlexDirection::Column;
    style.overflow.y = sp::OverflowAxis::Scroll;
    column = w.spawn(style);
    sp::Node spacer_style;
    spacer_style.width = sp::Val::px(200);
    spacer_style.flex_shrink = 0;
    const ecs::Entity spacer = w.spawn(spacer_style, ecs::ChildOf(column));
    lazy::LazyColumnViewport v;
    v.estimated_extent = ROW;
    v.overscan = OVERSCAN;
    v.spacer = spacer;
    lazy::LazyColumnItems list;
    for (size_t i = 0; i < items; ++i) list.items.push_back({i, 1});
    w.insert(column, sp::ScrollPosition{}, std::move(v), std::move(list));
    w.flush();
    runner = std::make_unique<ecs::ManualRunner>(app);
    for (const ecs::ScheduleLabel& l : {ecs::First, ecs::PreUpdate, ecs::Update, ecs::PostUpdate, ecs::Last}) {
      app.schedule(l).set_executor(std::make_unique<ecs::SingleThreadedExecutor>());
    }
    settle();
  }
  void settle() {
    for (int i = 0; i < 16; ++i) {
      runner->update();
      most_rows = std::max(most_rows, app.world().get<lazy::LazyColumnViewport>(column)->rows.size());
      if (!app.world().resource<Pacer>().contains<lazy::LazyColumnLayoutPacing>()) return;
    }
    std::fprintf(stderr, "lazy column did not settle\n");
  }
  void step() {
    app.world().get_mut<sp::ScrollPosition>(column)->offset.y = POSITIONS[step_index++ % std::size(POSITIONS)];
    settle();
  }
  // Further down, into rows never measured.
  void fresh_step() {
    fresh_at += 400;
    app.world().get_mut<sp::ScrollPosition>(column)->offset.y = fresh_at;
    settle();
  }
};

using quon_bench::micros;

}  // namespace

int main() {
  ColumnApp large(100'000);
  ColumnApp small(100);
  for (size_t i = 0; i < std::size(POSITIONS); ++i) {
    large.step();
    small.step();
  }
  std::vector<double> large_us, small_us;
  for (int r = 0; r < ROUNDS; ++r) {
    large_us.push_back(micros([&] { large.step(); }));
    small_us.push_back(micros([&] { small.step(); }));
  }
  const double l = median(large_us);
  const double s = median(small_us);
  const size_t bound = static_cast<size_t>(VIEWPORT / ROW) + 2 + 2 * OVERSCAN;
  std::printf("lazy column scroll step: 100,000 rows %.1f us, 100 rows %.1f us, ratio %.2f (goal <= 2.00) %s\n", l, s,
              l / s, l / s <= 2.0 ? "met" : "NOT MET");
  std::printf("realised rows at most: %zu (100,000 rows), %zu (100 rows); bound %zu %s\n", large.most_rows,
              small.most_rows, bound, std::max(large.most_rows, small.most_rows) <= bound ? "met" : "NOT MET");

  // Into rows never measured: the small column's steps stay at the same
  // positions (it has nothing further down), so this compares a first
  // visit against a revisit.
  std::vector<double> fresh_us, again_us;
  for (int r = 0; r < ROUNDS; ++r) {
    fresh_us.push_back(micros([&] { large.fresh_step(); }));
    again_us.push_back(micros([&] { small.step(); }));
  }
  std::printf("first visit (heights equal to the estimate): %.1f us against %.1f us, ratio %.2f\n",
              median(fresh_us), median(again_us), median(fresh_us) / median(again_us));
  ROW_HEIGHT = 44;
  std::vector<double> moved_us;
  for (int r = 0; r < ROUNDS; ++r) moved_us.push_back(micros([&] { large.fresh_step(); }));
  std::printf("first visit (heights off the estimate, later offsets move): %.1f us, ratio %.2f to a revisit\n",
              median(moved_us), median(moved_us) / median(again_us));
  return 0;
}

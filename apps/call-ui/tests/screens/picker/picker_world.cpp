// The headless share picker's world: its set-up, the tab selection it owns
// and the frame border a cell shows.

#include "picker_world.hpp"

#include "picker_scene.hpp"
#include "vorla_framework/media/query/media_query.hpp"
#include "vorla_framework/widgets/selection/selection.hpp"
#include "vorla_framework/world/owner/owner.hpp"
#include "vorla_framework/world/panel/panel.hpp"
#include "vorla_framework/world/surface/surface.hpp"

namespace quon_call_ui::picker::testing {

PickerWorld::PickerWorld(bool with_sources) {
  app.add_plugins(sp::TimePlugin{});
  // The time source captures its own copy of the shared pointer, not `this`, so it reads the same
  // duration that update() moves on by 16 ms before each run.
  auto n = now;
  app.insert_resource(sp::TimeSource{[n] { return *n; }});
  testing::add_picker_scene_plugins(app);
  app.insert_resource(vf::media::query::MediaQuery{{}, 1000, 800});
  app.init_resource<Log>();
  app.add_observer<&on_share>();
  app.add_observer<&on_resize>();
  ecs::World& w = world();
  shell = w.spawn(quon_engine::features::common::shell::AppShell{});
  if (with_sources) {
    // The second argument decides the grid: 0 puts ids 1 and 2 under screens, 1 puts id 7 under
    // windows. Tests rely on these ids, and on id 2 having an empty name.
    w.insert(shell, listing({scr::ScreenSourceRecord::new_(1, 0, 1920, 1080, 0, "Left"),
                             scr::ScreenSourceRecord::new_(7, 1, 800, 600, 0, "Editor"),
                             scr::ScreenSourceRecord::new_(2, 0, 1280, 1024, 0, "")}));
  }
  {
    ecs::CommandQueue queue;
    ecs::Commands c(queue, w);
    surface = vf::world::surface::spawn_world_surface(c, sp::Transform{},
                                                       vf::world::surface::Surface{800, 600, 8.0F, 6.0F});
    share = c.spawn().id();
    cancel = c.spawn().id();
    root = spawn_picker_root(c, share, cancel);
    c.entity(root).insert(ecs::ChildOf(surface));
    // The entity ids are already stored in the members, but the spawns and the parent link wait in
    // the queue until it is applied here.
    queue.apply(w);
    w.flush();
  }
  runner = std::make_unique<ecs::ManualRunner>(app);
  // update() dereferences `runner`, so it can only run once that is set. After these two passes
  // the cells are mounted, and tests look them up straight after construction.
  update();
  update();
}

// Scans the entities that have both a selected index and an owner, and returns the first one owned
// by `root`, or PLACEHOLDER if there is none.
ecs::Entity PickerWorld::selection() {
  for (auto [e, index, owner] :
       world().query<ecs::Entity, const vf::widgets::selection::SelectedIndex&, const vf::world::owner::OwnedBy&>()) {
    if (owner.owner == root) return e;
  }
  return ecs::Entity::PLACEHOLDER;
}

rs::ReactiveBorder frame(const vf::widgets::theme::Theme& theme, bool selected) {
  const auto c = vf::world::panel::linear_color(selected ? theme.accent : theme.outline.value_or(theme.screens.outline));
  return rs::ReactiveBorder{rs::paint::Solid{{c.r, c.g, c.b, c.a}}, 2, 2, 2, 2};
}

}  // namespace quon_call_ui::picker::testing

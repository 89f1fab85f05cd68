#pragma once
// A headless share picker to drive: an 800 × 600 world surface, an app
// shell listing two screens and a window, the picker's root on the surface,
// a log of the share commands, activations and resizes it sends, and the
// helpers that read its grids, cells and frames.

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "ecs/app/app.hpp"
#include "ecs/std_plugins/time.hpp"
#include "reactive_render/surface.hpp"
#include "screens/picker/view.hpp"

namespace quon_call_ui::picker::testing {

namespace sp = ecs::std_plugins;
namespace vf = vorla_framework;
namespace rs = reactive_render::surface;
namespace scr = ::fenk_protocol::entity::state::app::call::screen;
namespace th_engine = ::quon_engine::features::call::settings::screen::sources::thumbs;
using quon_call_engine::state::share::ShareCommand;
using vf::widgets::button::ButtonActivated;
using vf::world::masonry::MasonryItem;
using vf::world::masonry::MasonryItems;

// Every share command as a short text, in trigger order.
struct Log {
  std::vector<std::string> lines;
};
inline void on_share(ecs::On<ShareCommand> c, ecs::ResMut<Log> log) {
  if (const auto* pick = std::get_if<ShareCommand::Pick>(&c->value)) {
    log->lines.push_back("pick " + std::to_string(pick->entry.id));
  } else {
    log->lines.push_back(std::string("picker ") +
                         (std::get<ShareCommand::SetPickerVisible>(c->value).visible ? "on" : "off"));
  }
}
inline void on_activated(ecs::On<ButtonActivated> e, ecs::ResMut<Log> log) {
  log->lines.push_back("activated " + std::to_string(e->target.bits()));
}
inline void on_resize(ecs::On<vf::world::dialog::SetDialogPanelSize> e, ecs::ResMut<Log> log) {
  log->lines.push_back("size " + std::to_string(int(e->width)) + "x" + std::to_string(int(e->height)));
}

inline scr::ScreenSourcesState listing(const std::vector<scr::ScreenSourceRecord>& slots) {
  auto state = scr::ScreenSourcesState::default_();
  state.set_entries(slots);
  return state;
}

inline th_engine::ScreenThumbnail thumbnail(std::uint64_t id, std::uint8_t kind, std::uint32_t w, std::uint32_t h,
                                            std::size_t bytes) {
  return th_engine::ScreenThumbnail{std::vector<std::uint8_t>(bytes, 0x40), id, w, h, kind};
}

// A headless world with an 800 × 600 surface, an app shell listing two
// screens and a window, and the picker plugin.
struct PickerWorld {
  ecs::App app;
  std::unique_ptr<ecs::ManualRunner> runner;
  std::shared_ptr<sp::Duration> now = std::make_shared<sp::Duration>(std::chrono::seconds(1));
  ecs::Entity surface, shell, share, cancel, root;

  explicit PickerWorld(bool with_sources = true);
  ecs::World& world() { return app.world(); }
  void update() {
    world().flush();
    *now += std::chrono::milliseconds(16);
    runner->update();
  }
  std::vector<std::string> take_log() {
    auto lines = std::move(world().resource_mut<Log>()->lines);
    world().resource_mut<Log>()->lines.clear();
    return lines;
  }
  const PickerState& state() { return *world().get<PickerState>(root); }
  const std::vector<MasonryItem>& items(ecs::Entity grid) { return world().get<MasonryItems>(grid)->items; }
  std::vector<std::uint64_t> keys(ecs::Entity grid) {
    std::vector<std::uint64_t> out;
    for (const MasonryItem& i : items(grid)) out.push_back(i.key);
    return out;
  }
  // The mounted cells of this picker, by source id.
  std::vector<std::pair<std::uint64_t, ecs::Entity>> cells() {
    std::vector<std::pair<std::uint64_t, ecs::Entity>> out;
    for (auto [e, cell] : world().query<ecs::Entity, const SelectSource&>()) {
      if (cell.root == root) out.emplace_back(cell.source.id, e);
    }
    std::sort(out.begin(), out.end());
    return out;
  }
  ecs::Entity cell(std::uint64_t id) {
    for (auto [key, e] : cells()) {
      if (key == id) return e;
    }
    return ecs::Entity::PLACEHOLDER;
  }
  // The tab selection entity the picker owns.
  ecs::Entity selection();
  rs::ReactiveBorder frame_border(ecs::Entity cell_root) {
    return world().get<rs::ReactiveSurface>(world().get<SourceChoiceFrame>(cell_root)->frame)->border;
  }
  void activate(ecs::Entity e) {
    world().trigger(ButtonActivated::on(e, e));
    world().flush();
  }
};

// The border of a cell's frame under `theme`, chosen or not.
rs::ReactiveBorder frame(const vf::widgets::theme::Theme& theme, bool selected);

}  // namespace quon_call_ui::picker::testing

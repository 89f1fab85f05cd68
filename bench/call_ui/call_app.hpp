#pragma once
// A headless call app for the in-call benchmarks: the call screens' plugins
// with the call UI plugins, a 1280 x 720 world surface holding a full-size
// column, an app shell whose call session lists four live camera tiles of
// four named participants, each camera a track with a reserved video image.
// With `incall` the in-call screen is mounted in the column. Updates run
// 16 ms apart on a test clock with single-threaded schedules.

#include <chrono>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "screens_app.hpp"
#include "screens/incall/view.hpp"
#include "quon_call_ui/lib.hpp"
#include "quon_call_ui/tile/mod.hpp"
#include "vorla_framework/video/bridge/bridge.hpp"
#include "vorla_framework/world/flow/flow_builder.hpp"
#include "vorla_framework/world/node/layout_components.hpp"
#include "vorla_framework/world/surface/surface.hpp"

#include "../common/manual_app.hpp"
#include "../common/measure.hpp"

namespace quon_bench::call_ui {

namespace sp = ecs::std_plugins;
namespace cs = ::fenk_protocol::entity::state::app::call::session;
namespace fw = ::vorla_framework;
namespace bridge = fw::video::bridge;
using CallSessionTrack = ::fenk_protocol::entity::call::session::track::CallSessionTrack;
using CallSessionParticipant = ::fenk_protocol::entity::call::session::participant::CallSessionParticipant;
using FlowLength = fw::world::ui_layout::flow::FlowLength;

inline constexpr int TILES = 4;

struct CallApp {
  call::testing::ScreensApp screens;
  std::shared_ptr<sp::Duration> clock = std::make_shared<sp::Duration>(sp::Duration(1'000'000'000));
  ecs::Entity surface = ecs::Entity::PLACEHOLDER;  // the world surface holding the column
  ecs::Entity column = ecs::Entity::PLACEHOLDER;
  ecs::Entity root = ecs::Entity::PLACEHOLDER;  // the in-call root, when mounted
  std::unique_ptr<ecs::ManualRunner> runner;

  explicit CallApp(bool incall) {
    ecs::App& app = screens.app;
    app.add_plugins(quon_call_ui::CallUiPlugin{});
    app.insert_resource(sp::TimeSource{[c = clock] { return *c; }});
    app.finish();
    ecs::World& world = app.world();

    std::vector<cs::CallSessionTile> tiles;
    for (int i = 0; i < TILES; ++i) {
      const auto person = static_cast<std::uint64_t>(2 + i), track = static_cast<std::uint64_t>(20 + i);
      tiles.push_back(cs::CallSessionTile::new_(person, track, 1, i == 0 ? 1 : 0, 1, track, 0));
      auto participant = CallSessionParticipant::default_();
      participant.set_participant_id(person);
      participant.set_display_name(fenk_protocol::entity::primitives::string::DisplayName::from_str_truncated(
          "Participant " + std::to_string(i + 1)));
      world.spawn(std::move(participant));
      auto record = CallSessionTrack::default_();
      record.set_track_id(track);
      const ecs::Entity camera = world.spawn(std::move(record), bridge::VideoSlot{});
      auto images = world.resource_mut<sp::Assets<sp::Image>>();
      const bridge::ImageHandle image =
          world.resource_mut<bridge::VideoImageRegistry>()->reserve_track_image(*images, camera, nullptr, std::nullopt);
      world.insert(camera, bridge::VideoImage{image});
    }
    auto session = cs::CallSessionState::default_();
    session.set_status(fenk_protocol::entity::state::app::call::CallStatus::InCall);
    session.set_call_id(7);
    session.set_entries(tiles);
    world.insert(screens.shell, session);

    ecs::CommandQueue queue;
    ecs::Commands commands(queue, world);
    namespace surf = fw::world::surface;
    surface = surf::spawn_world_surface(commands, sp::Transform{}, surf::Surface{1280, 720, 1280, 720});
    fw::world::flow::FlowBuilder flow = fw::world::flow::new_column();
    flow.flow.width = FlowLength::percent(1.0F);
    flow.flow.height = FlowLength::percent(1.0F);
    column = fw::world::flow::spawn_flow_node<fw::world::node::SceneComponents>(std::move(flow), commands);
    commands.entity(surface).add_child(column);
    if (incall) {
      root = quon_call_ui::active::spawn_incall_root(commands);
      commands.entity(column).add_child(root);
    }
    queue.apply(world);
    world.flush();
    runner = std::make_unique<ecs::ManualRunner>(app);
    quon_bench::single_threaded(app);
    settle();
  }

  void update() {
    *clock += std::chrono::milliseconds(16);
    screens.world().flush();
    runner->update();
  }
  void settle() {
    for (int i = 0; i < 400; ++i) {
      update();
      const auto* tiling = screens.world().get_resource<quon_call_ui::tile::Tiling>();
      if (!tiling || (tiling->settled && !tiling->active)) break;
    }
    for (int i = 0; i < 20; ++i) update();
  }
  // Gives the window surface a new logical size at one world unit per
  // pixel, as the app's window resize does.
  void resize(std::uint32_t w, std::uint32_t h) {
    ecs::World& world = screens.world();
    auto s = world.get_mut<fw::world::surface::Surface>(surface);
    auto size = world.get_mut<fw::world::ui_layout::Dimension>(surface);
    auto layout_root = world.get_mut<fw::world::ui_layout::UiLayoutRoot>(surface);
    fw::world::surface::resize_world_surface(
        s, size, layout_root, fw::world::surface::Surface{w, h, static_cast<float>(w), static_cast<float>(h)});
  }
  // Mean microseconds of one update over `n`.
  double batch(int n) {
    return quon_bench::micros([&] {
             for (int i = 0; i < n; ++i) update();
           }) /
           n;
  }
};

}  // namespace quon_bench::call_ui

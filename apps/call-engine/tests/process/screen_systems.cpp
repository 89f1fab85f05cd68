/*
 * Feeds a test driver's requests into a windowed call client and reports back what the client does
 * and draws. Driver messages enter the main world, where they become connection, camera and join
 * commands or an app exit. As video tracks gain images, the first of each side is put into its
 * box, and its image id is stored in the shared `Seen`. The render world later uses that id to
 * decide whether a decoded tile counts as a look at the track. `Seen` is the one object both
 * worlds and the driver share: atomics carry flags and counters, its mutex guards the samples,
 * image ids and last frame.
 */
#include <arpa/inet.h>

#include <mutex>
#include <optional>
#include <string>

#include "ecs/app/app.hpp"
#include "fenk_protocol/entity/state.hpp"
#include "quon_call_engine/state/session.hpp"
#include "quon_call_engine/testing/pattern_camera.hpp"
#include "quon_engine/features/call/session/participant.hpp"
#include "quon_engine/features/call/session/participant/track/components.hpp"
#include "quon_engine/features/call/settings/apply.hpp"
#include "quon_engine/features/common/shell.hpp"
#include "reactive_render/gpu/gpu_plugin.hpp"
#include "reactive_render/gpu/image_textures.hpp"
#include "reactive_render/gpu/render_targets.hpp"
#include "reactive_render/gpu/startup.hpp"
#include "reactive_render/plugin.hpp"
#include "screen_client.hpp"
#include "vorla_framework/transport/transport_service.hpp"
#include "vorla_framework/video/bridge/bridge.hpp"
#include "vorla_framework/widgets/video/video.hpp"
#include "vorla_framework/world/node/scene_components.hpp"

namespace quon_call_engine::testing::screen {
namespace {

namespace sp = ecs::std_plugins;
namespace rr = reactive_render;
namespace st = ::fenk_protocol::entity::state;
namespace cs = ::quon_call_engine::state::session;
namespace te = ::quon_engine::features::call::session::participant::track::entity;
namespace bridge = ::vorla_framework::video::bridge;
namespace pattern = ::quon_call_engine::testing::pattern;
using CallSessionTrack = ::fenk_protocol::entity::call::session::track::CallSessionTrack;
using ::quon_engine::features::common::shell::AppShell;
using ::vorla_framework::widgets::video::VideoFit;
using ::vorla_framework::widgets::video::VideoView;
using ::vorla_framework::world::ui_layout::flow::FlowLength;
using ::vorla_framework::world::ui_layout::flow::UiFlow;

// Each world holds its own copy of this resource, but both copies point to the same `Seen`.
struct SeenRes {
  std::shared_ptr<Seen> seen;
};

vorla_framework::transport::ConnectConfig connect_config(const st::view::connect::ConnectView& view) {
  vorla_framework::transport::ConnectConfig config;
  config.host = std::string(view.host());
  config.port = view.port();
  // Scratch output for both parses, with room for an IPv4 or an IPv6 address; only the return
  // codes are used.
  in6_addr any{};
  const bool literal = ::inet_pton(AF_INET, config.host.c_str(), &any) == 1 ||
                       ::inet_pton(AF_INET6, config.host.c_str(), &any) == 1;
  config.server_name = literal ? "localhost" : config.host;
  config.cert_hash_hex = std::string(view.cert_hash());
  config.alpn = {{'m', 'o', 'q', '-', '0', '0'}};
  return config;
}

// Handles the queued steps in order. A join code that does not parse is dropped without a report,
// so the driver notices only when its wait for the call status runs out.
void drive(ecs::MessageReader<Drive> steps, ecs::Commands commands,
           ecs::Query<const st::view::connect::ConnectView&, ecs::With<AppShell>> views,
           ecs::ResMut<vorla_framework::transport::TransportService> transport) {
  for (const Drive* d : steps.read()) {
    if (d->step == Drive::Step::Connect) {
      namespace set = ::quon_engine::features::call::settings;
      set::apply::CallSettingApplyIntent edits;  // what the pattern camera delivers
      edits.edits.push_back({set::CallSettingEdit::Resolution{false, 2}});
      edits.edits.push_back({set::CallSettingEdit::FrameRate{false, 30}});
      commands.trigger(std::move(edits));
      commands.trigger(cs::PrecallCommand{cs::PrecallCommand::CameraEnabled{true}});
      // Connects once per matching view; with no `AppShell` entity in the world this step makes no
      // connection.
      for (const auto& view : views) transport->connect(connect_config(view));
    } else if (const auto code = cs::parse_join_code(d->code)) {
      commands.trigger(cs::PrecallCommand{cs::PrecallCommand::Join{*code}});
    }
  }
}

void quit(ecs::MessageReader<Quit> in, ecs::MessageWriter<ecs::AppExit> exit) {
  if (!in.is_empty()) exit.write(ecs::AppExit::success());
  // Marks the messages as read, so one request does not write another exit on a later run; several
  // requests in one run give a single exit.
  in.clear();
}

// Binds a view to the first remote and the local video track once each has
// its image.
void bind_views(ecs::Res<SeenRes> res, ecs::Res<Boxes> boxes, ecs::Commands commands,
                ecs::Query<const CallSessionTrack&, const bridge::VideoImage&, ecs::Has<te::Remote>> tracks) {
  Seen& s = *res->seen;
  for (auto [track, image, remote] : tracks) {
    if (track.kind() != 1) continue;
    std::atomic<bool>& bound = remote ? s.remote_bound : s.local_bound;
    // The flag is never reset, so later video tracks of the same side are ignored, even if the
    // first one goes away.
    if (bound.load()) continue;
    UiFlow tile;
    tile.width = FlowLength::px(float(TILE_W));
    tile.height = FlowLength::px(float(TILE_H));
    const ecs::Entity view = VideoView(image.handle).set_flow(tile).set_fit(VideoFit::Contain).spawn(commands);
    commands.entity(remote ? boxes->remote : boxes->local).add_child(view);
    {
      // `capture_views` reads these ids from the render world, hence the mutex. The flag is set
      // only afterwards, so whoever sees it true finds the id in place.
      std::lock_guard lock(s.mutex);
      (remote ? s.remote_image : s.local_image) = image.handle.id().untyped();
    }
    bound.store(true);
  }
}

// Counts the full updates and follows the connection and the call.
void count_updates(ecs::Res<SeenRes> res,
                   ecs::Query<ecs::Opt<const st::app::connection::ConnectionState&>,
                              ecs::Opt<const st::app::call::session::CallSessionState&>, ecs::With<AppShell>>
                       shell) {
  Seen& s = *res->seen;
  s.full_updates.fetch_add(1);
  for (auto [connection, call] : shell) {
    s.connection.store(static_cast<std::uint8_t>(cs::connection_status(connection ? &*connection : nullptr)));
    // Without a call component the status reads 0, so a call that ends does not leave its last
    // status behind. If no shell matches, both values stay as they were.
    s.call_status.store(call ? call->status_code() : 0);
  }
}

// Copies the bridge's counters in every pass, render-only ones included: a
// steady stream runs no full update at all.
void copy_bridge_counters(ecs::Res<SeenRes> res, ecs::Res<bridge::VideoBridgeCounters> counters) {
  Seen& s = *res->seen;
  // These are running totals that overwrite the previous copy; the test takes differences between
  // two readings.
  s.ready_passes.store(counters->ready_passes);
  s.ready_messages.store(counters->ready_messages);
  s.full_update_requests.store(counters->full_update_requests);
  s.presentation_changes.store(counters->presentation_changes);
}

// Render world, after the frame: counts it and, when the driver asks, reads
// the frame back and decodes both views. A view's look counts only once its
// track's picture is registered for drawing: until the track's first frame
// is uploaded the view shows the placeholder image, drawn with the
// renderer's white default texture, whose cells all read as set bits.
void capture_views(ecs::Res<SeenRes> res, ecs::Res<rr::gpu::ReactiveGpuState> state,
                   ecs::Res<rr::external::ReactiveExternalImages> externals) {
  Seen& s = *res->seen;
  s.renders.fetch_add(1);
  // The exchange uses up the request even when the capture then fails, so one request gives at
  // most one frame and the driver has to ask again.
  if (!s.want_capture.exchange(false) || !state->has_device()) return;
  // Held to the end of the function, across the read-back and the decoding; `s.mutex` is taken
  // inside it, so code needing both must keep this order.
  std::lock_guard guard(*state->lock);
  rr::gpu::GpuRuntime* rt = rr::gpu::gpu_runtime(*state);
  if (rt == nullptr) return;
  auto frame = rr::gpu::capture_offscreen_frame(*rt);
  // Taken after the read-back but before decoding, so decoding does not add to a picture's age:
  // captured at 1000 and read back at 1120 gives 120 ms.
  const std::uint32_t at = pattern::steady_ms();
  // The tile offsets below hold only for a 1280 x 360 frame; another size is dropped and not
  // counted as a capture.
  if (!frame || frame->width != W || frame->height != H) return;
  s.captures.fetch_add(1);
  // Four bytes per pixel, so a row is 5120 bytes. Both tiles use this full-frame stride; the right
  // one starts at x = 640.
  const std::size_t stride = std::size_t{W} * 4;
  const auto remote = pattern::read_numbers(frame->pixels, stride, 0, 0, TILE_W, TILE_H);
  const auto local = pattern::read_numbers(frame->pixels, stride, TILE_W, 0, TILE_W, TILE_H);
  std::lock_guard lock(s.mutex);
  // Kept even when neither view decodes, so the last picture is there to inspect.
  s.last_frame = frame->pixels;
  // False while the view is unbound, since the id is still empty then.
  const auto shown = [&](const std::optional<bridge::AssetKey>& image) {
    return image && externals->images.contains(*image);
  };
  if (remote && shown(s.remote_image)) s.remote.push_back({remote->first, remote->second, at});
  if (local && shown(s.local_image)) s.local.push_back({local->first, local->second, at});
}

}  // namespace

void add_screen_systems(ecs::App& app, const std::shared_ptr<Seen>& seen) {
  app.insert_resource(SeenRes{seen});
  // Running after the import lets a step written by the driver thread be handled in the same
  // update that brings it in.
  app.add_systems(ecs::Update, ecs::system<&drive>().after(ecs::ExternalMessageSystems::Import));
  app.add_systems(ecs::Update, ecs::system<&quit>().after(ecs::ExternalMessageSystems::Import));
  app.add_systems(ecs::Update, ecs::system<&bind_views>());
  // `Never` keeps the count complete: a run skipped because its inputs had not changed would leave
  // that update uncounted.
  app.add_systems(ecs::Last, ecs::system<&count_updates>().unchanged_skip(ecs::UnchangedSkip::Never));
  app.add_systems(ecs::RenderOnly,
                  ecs::system<&copy_bridge_counters>().unchanged_skip(ecs::UnchangedSkip::Never));
  // The pointer is used unchecked, so the render sub-app must exist before this function is
  // called.
  ecs::SubApp* render = app.sub_app(rr::ReactiveRenderApp);
  render->world().insert_resource(SeenRes{seen});
  // Capturing in the cleanup set puts it after the drawing of the same pass, and `Never` makes
  // passes with unchanged resources count as renders and answer capture requests too.
  render->schedule(rr::ReactiveRender)
      .add_systems(ecs::system<&capture_views>()
                       .in_set(rr::ReactiveRenderSystems::Cleanup)
                       .unchanged_skip(ecs::UnchangedSkip::Never));
}

}  // namespace quon_call_engine::testing::screen

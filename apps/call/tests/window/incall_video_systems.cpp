/*
 * Feeds tracks into a running in-call screen and records what comes of it. `Arrive` messages
 * become queued world edits that add a tile entry with a track entity, or hand a slot to a track
 * already there. `mount` hangs the screen under the window host; from then on the passes are
 * counted and the drawn frames searched for each track's flat colour. The results go into one
 * `Seen` shared by the main world, the render world and the test, so the code here touches its
 * plain fields under the mutex and the others as atomics.
 */
#include "incall_video_window.hpp"

#include <cstdlib>
#include <utility>

#include "call/views/host.hpp"
#include "ecs/std_plugins/camera.hpp"
#include "reactive_render/gpu/gpu_plugin.hpp"
#include "reactive_render/gpu/render_targets.hpp"
#include "screens/incall/view.hpp"
#include "vorla_framework/plugin/window/window.hpp"
#include "vorla_framework/world/flow/flow_builder.hpp"
#include "vorla_framework/world/node/layout_components.hpp"
#include "world/gpu_scene_app.hpp"

namespace call::incall_video {

// In the order of `TrackInfo`: the camera is participant 2, kind 1, local; the share is
// participant 3, kind 2, not local.
const std::map<std::uint64_t, TrackInfo> TRACKS{{CAMERA, {2, 1, 1}}, {SHARE, {3, 2, 0}}};

namespace {

namespace sp = ::ecs::std_plugins;
namespace cs = ::fenk_protocol::entity::state::app::call::session;
using ::fenk_protocol::entity::call::session::track::CallSessionTrack;

// Holds a pointer so that the main world and the render world, each with its own copy of this
// resource, write to the same `Seen`.
struct SeenRes {
  std::shared_ptr<Seen> seen;
};
struct Mounted {
  bool done = false;
};

// Gives the track of `key` its slot, as its pipeline does when it starts.
void attach_slot(ecs::World& w, std::uint64_t key, std::shared_ptr<output::VideoFrameSlot> slot) {
  // A key that no track entity carries changes nothing, so the track has to be added before its
  // slot arrives.
  for (auto [e, track] : w.query<ecs::Entity, const CallSessionTrack&>()) {
    if (track.track_id() == key) w.insert(e, bridge::VideoSlot{slot});
  }
}

void arrive(ecs::MessageReader<Arrive> in, ecs::Commands commands) {
  for (const Arrive* a : in.read()) {
    // Both branches need the whole world, so the work is queued as a command. It runs after this
    // loop, hence the captures copy the fields instead of keeping the pointer `a`.
    commands.queue([key = a->key, slot = a->slot, slot_only = a->slot_only](ecs::World& w) {
      if (slot_only) {
        attach_slot(w, key, slot);
      } else {
        add_track(w, key, slot);
      }
    });
  }
}

// Once the stage's flow root exists, the in-call screen goes under it; the
// cameras draw into the offscreen target, which is read back.
void mount(ecs::ResMut<Mounted> mounted,
           ecs::Query<ecs::Entity, ecs::With<vorla_framework::plugin::window::DesktopWindowHost>> hosts,
           ecs::Query<ecs::Mut<sp::Camera>> cameras, ecs::Commands commands) {
  // Comes before the `done` check so that cameras spawned after the screen was mounted are
  // redirected too.
  testing::draw_offscreen(cameras, W, H);
  if (mounted->done) return;
  for (ecs::Entity host : hosts) {
    namespace flow = vorla_framework::world::flow;
    flow::FlowBuilder column = flow::new_column();
    column.flow.width = vorla_framework::world::ui_layout::flow::FlowLength::percent(1.0F);
    column.flow.height = vorla_framework::world::ui_layout::flow::FlowLength::percent(1.0F);
    const ecs::Entity node =
        flow::spawn_flow_node<vorla_framework::world::node::SceneComponents>(std::move(column), commands);
    commands.entity(node).add_child(quon_call_ui::active::spawn_incall_root(commands));
    commands.entity(host).add_child(node);
    // Set only when a host was found; until then each run tries again.
    mounted->done = true;
    return;
  }
}

// Main world, after every full update: the tiles laid out, the window, the
// pacer.
void observe(ecs::Res<SeenRes> res, ecs::Res<event_loop_bridge::config::ReactiveUpdatePacer> pacer,
             ecs::Query<const quon_call_ui::active::TileBinding&, const vorla_framework::world::ui_layout::Dimension&> tiles,
             ecs::Query<const sp::RawHandleWrapper&, ecs::With<sp::PrimaryWindow>> handles) {
  Seen& s = *res->seen;
  {
    // One lock covers the reset and the count, so a reader holding the mutex sees no half-finished
    // number of tiles.
    std::lock_guard lock(s.mutex);
    s.tiles = 0;
    for (auto [binding, size] : tiles) {
      (void)binding;
      // Adds 1 for a tile with a width above zero; a tile that exists but has no layout yet adds
      // 0.
      s.tiles += size.width > 0;
    }
  }
  s.pacer_keys.store(pacer->size());
  for (const sp::RawHandleWrapper& h : handles) s.x_window.store(h.window_handle);
  // `updates` counts full updates alone, `passes` the render-only ones as well: three full updates
  // and two render-only passes give 3 and 5.
  s.updates.fetch_add(1);
  s.passes.fetch_add(1);
}

void count_render_only(ecs::Res<SeenRes> res) { res->seen->passes.fetch_add(1); }

// Render world, after every frame: reads the frame back and notes the
// first frame in which a tile shows its picture.
void read_back(ecs::Res<SeenRes> res, ecs::Res<rr::gpu::ReactiveGpuState> state) {
  Seen& s = *res->seen;
  const std::optional<rr::gpu::CapturedFrame> frame = vorla_framework::world::testing::try_capture_offscreen(*state);
  // The loop below reads W * H pixels of 4 bytes, so a frame of another size must not reach it.
  if (!frame || frame->width != W || frame->height != H) return;
  std::lock_guard lock(s.mutex);
  for (const auto& [key, colour] : {std::pair{CAMERA, CAMERA_RGB}, std::pair{SHARE, SHARE_RGB}}) {
    // Keeps the first pass at which the picture showed; later frames do not overwrite it.
    if (s.shown_at.contains(key)) continue;
    std::size_t count = 0;
    for (std::size_t i = 0; i < std::size_t{W} * H; ++i) {
      const std::uint8_t* p = &frame->pixels[i * 4];
      bool same = true;
      // Each channel may be off by up to 3: for the camera's 60, 180, 40 a pixel of 63, 177, 40
      // counts and one of 64, 180, 40 does not.
      for (size_t c = 0; c < 3; ++c) same &= std::abs(int(p[c]) - int(colour[c])) <= 3;
      count += same;
    }
    if (count >= PICTURE_PIXELS) s.shown_at[key] = s.passes.load();
  }
}

}  // namespace

// `key` must be in `TRACKS`, as `at` throws for any other. The tile entry goes only to a session
// on an `AppShell` entity, so the shell has to exist first.
void add_track(ecs::World& w, std::uint64_t key, std::shared_ptr<output::VideoFrameSlot> slot) {
  const TrackInfo& t = TRACKS.at(key);
  for (auto session : w.query<ecs::Mut<cs::CallSessionState>, ecs::With<views::AppShell>>()) {
    std::vector<cs::CallSessionTile> entries = session.get().entries();
    entries.push_back(cs::CallSessionTile::new_(t.participant, key, t.kind, t.local, 1, 0, 0));
    session.get_mut().set_entries(entries);
  }
  const ecs::Entity e = w.spawn(CallSessionTrack::new_(key, 7, t.kind, 0, t.participant, 1));
  // Without a slot the track still has its tile; an `Arrive` with `slot_only` can attach one
  // later.
  if (slot) w.insert(e, bridge::VideoSlot{std::move(slot)});
}

void add_incall_video_systems(ecs::App& app, const std::shared_ptr<Seen>& seen) {
  // Running after the import lets a message be handled in the same update that brings it in.
  app.add_systems(ecs::Update, ecs::system<&arrive>().after(ecs::ExternalMessageSystems::Import));
  app.insert_resource(SeenRes{seen});
  app.init_resource<Mounted>();
  app.add_systems(ecs::Update, ecs::system<&mount>());
  // Never skipped, because the counts must advance even in a pass where nothing this system reads
  // has changed.
  app.add_systems(ecs::Last, ecs::system<&observe>().unchanged_skip(ecs::UnchangedSkip::Never));
  app.add_systems(ecs::RenderOnly, ecs::system<&count_render_only>().unchanged_skip(ecs::UnchangedSkip::Never));
  testing::add_render_read_back<&read_back>(app, SeenRes{seen});
}

}  // namespace call::incall_video

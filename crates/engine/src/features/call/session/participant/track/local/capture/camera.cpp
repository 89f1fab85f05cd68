// The camera's capture attachment and the start of a local video pipeline.

#include "quon_engine/features/call/session/participant/track/local/capture/camera.hpp"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "base/log.hpp"
#include "quon_engine/features/call/session/participant.hpp"
#include "quon_engine/features/call/session/participant/track/components.hpp"
#include "quon_engine/features/call/session/participant/track/local/capture/warm.hpp"
#include "quon_engine/features/call/session/participant/track/local/enable.hpp"
#include "quon_engine/features/call/settings/apply.hpp"
#include "quon_engine/features/call/settings/devices.hpp"
#include "quon_engine/features/call/settings/processors.hpp"
#include "quon_engine/features/call/settings/screen.hpp"
#include "quon_engine/features/call/settings/thumbs.hpp"
#include "quon_engine/features/call/view.hpp"
#include "quon_engine/features/common/shell.hpp"
#include "vorla_framework/media/runtime/input/video/source.hpp"
#include "vorla_framework/transport/transport_service.hpp"

namespace quon_engine::features::call::session::participant::track::local::capture::camera {

QUON_LOG_TARGET("quon_engine::features::call::session::participant::track::local::capture::camera::attach")

namespace te = track::entity;
namespace tm = track::metrics;
namespace vp = pipeline::video;
using ::quon_engine::features::common::shell::AppShell;
using CallSessionTrack = ::fenk_protocol::entity::call::session::track::CallSessionTrack;

namespace {
constexpr std::uint8_t KIND_VIDEO = 1;
constexpr std::uint8_t KIND_SCREEN = 2;

// A video group's stored capture size.
vp::Size group_size(const CallSettingState& s, bool screen) {
  // Sizes come from the stored resolution choice of the group, so capture and encoder start from
  // the same dimensions.
  const settings::CaptureSize size = settings::capture_size(settings::capture_resolution(s, screen));
  return {size.width, size.height};
}
vp::Size camera_size(const CallSettingState& s) { return group_size(s, false); }

// Builds the encoder's start values for either group from its own stored settings, so camera and
// share differ only through the flag.
vp::EncodeSetup group_encode_setup(const CallSettingState& settings, std::uint64_t track_id, bool screen) {
  const settings::VideoGroup group = settings::video_group(settings, screen);
  const vp::Size size = group_size(settings, screen);
  vp::EncodeSetup e;
  e.track_id = track_id;
  // A stored frame rate of 0 becomes 1, so the encoder never starts with a zero rate.
  e.start = {size.width, size.height, std::max<std::uint32_t>(group.frame_rate, 1)};
  // Stored in kilobits, passed on in bits: 2500 becomes 2,500,000, and 0 is raised to 1 first and
  // becomes 1000.
  e.bitrate = std::max<std::uint32_t>(group.bitrate_kbps, 1) * 1000;
  e.pass_through = screen ? 1 : 255;
  e.hevc = group.codec != 0 ? 1 : 0;
  e.constant_bitrate = group.rate_control;
  e.longer_side_cap = group.send_cap;
  return e;
}

// The local, enabled tracks of `kind` without a pipeline, in query order.
std::vector<ecs::Entity> unattached(ecs::World& world, std::uint8_t kind) {
  // The entities are collected first because starting a pipeline inserts components, and doing
  // that inside the query would change what it is walking over.
  std::vector<ecs::Entity> out;
  for (auto [e, track] : world.query<ecs::Entity, const CallSessionTrack&,
                                     ecs::And<ecs::With<te::Local>, ecs::With<te::Enabled>,
                                              ecs::Without<track::pipeline::PipelineHandle>>>()) {
    if (track.kind() == kind) out.push_back(e);
  }
  return out;
}

const CallSettingState* shell_settings(ecs::World& world) {
  // Stays null when no shell entity carries settings; callers must handle that before
  // dereferencing.
  const CallSettingState* stored = nullptr;
  for (const CallSettingState& s : world.query<const CallSettingState&, ecs::With<AppShell>>()) stored = &s;
  return stored;
}

// The camera to open: the stored choice, or the default camera when the
// listed cameras no longer include it.
std::string resolved_camera(ecs::World& world, const CallSettingState& stored) {
  // May stay null if the shell has no device list yet; the resolver is then called with that null.
  const settings::devices::CallDevicesState* devices = nullptr;
  for (const auto& d : world.query<const settings::devices::CallDevicesState&, ecs::With<AppShell>>()) devices = &d;
  return settings::devices::resolve_device_id(devices, 0, settings::device_choice(stored, 0));
}

vp::VideoFrameSend transport_send(ecs::World& world) {
  const auto* transport = world.get_resource<vorla_framework::transport::TransportService>();
  // Without a transport the sender is an empty function, and the pipeline is still started.
  if (transport == nullptr) return {};
  // The lambda owns its own copy of the service, so the pipeline can send without reaching into
  // the world.
  return [t = *transport](std::uint64_t key, std::uint8_t layer, fenk_protocol::entity::primitives::SharedBytes record,
                          bool keyframe) mutable {
    // The protocol and the transport each have their own SharedBytes type, so the record's bytes
    // are copied across.
    t.send_video_frame(key, layer, vorla_framework::transport::SharedBytes::copy_of(record.bytes()), keyframe);
  };
}

// The predecessor thread a re-attached track hands to its successor.
track::pipeline::JoinHandle take_predecessor(ecs::World& world, ecs::Entity e) {
  track::pipeline::JoinHandle predecessor;
  // The handle is moved out before the component is removed, since removal destroys what is left
  // in it. A track attached for the first time has no Retiring and yields an empty handle.
  if (auto retiring = world.get_mut<track::pipeline::Retiring>(e)) predecessor = std::move(retiring->join);
  if (world.has<track::pipeline::Retiring>(e)) world.remove<track::pipeline::Retiring>(e);
  return predecessor;
}
}  // namespace

vp::EncodeSetup camera_encode_setup(const CallSettingState& settings, std::uint64_t track_id) {
  return group_encode_setup(settings, track_id, false);
}

vp::EncodeSetup screen_encode_setup(const CallSettingState& settings, std::uint64_t track_id) {
  return group_encode_setup(settings, track_id, true);
}

// Common last step for camera and share. It wires the shared cells between the pipeline and the
// track's components, starts the thread and then inserts the components, so the rest of the engine
// can steer and watch the pipeline through them.
void start_video_pipeline(ecs::World& world, ecs::Entity track, vp::VideoPipelineSetup setup,
                          track::pipeline::JoinHandle previous) {
  tm::SendMetrics send;
  // The component and the encoder share these counters, so what the pipeline counts can be read
  // from the track.
  setup.encode.counters = send.counters;
  if (const auto* models = world.get_resource<::vorla_framework::media::processing::ModelAssetService>()) {
    setup.models = models->store;
  }
  track::pipeline::CaptureFailed failed;
  // One shared record for both reports (held by pointer: GCC 12 cannot
  // follow an optional writer copied into two lambdas).
  struct Report {
    std::shared_ptr<std::atomic<bool>> failed;
    std::uint64_t track = 0;
    track::pipeline::FailureWriter wake;
  };
  auto shared = std::make_shared<Report>();
  shared->failed = failed.failed;
  shared->track = setup.track_id;
  // Without the wake resource the writer stays empty, and failures are still passed to log_once.
  if (const auto* w = world.get_resource<track::pipeline::PipelineFailureWake>()) shared->wake = w->writer;
  auto report = [shared](std::string_view reason) {
    track::pipeline::log_once(shared->failed, "video", shared->track, reason, shared->wake);
  };
  // The same report also goes to build_video_pipeline below, so both ways of failing share one
  // flag and one log_once record.
  setup.fail = report;
  // A callback the caller already set is kept; only an empty one is filled in.
  if (!setup.presented) setup.presented = te::post_video_ready(world.get_resource<te::VideoReadyWriter>());
  // The components made from here on take their cells out of setup, so they must be built before
  // setup is moved into the pipeline.
  te::CaptureWanted wanted{setup.wanted};
  te::EncodeAudience audience{setup.audience};
  const bool camera = setup.kind == KIND_VIDEO;
  if (camera) {
    // Set before the thread starts, so the pipeline's first look at the audience already reflects
    // the current subscribers and remote participants.
    audience.present->store(has_audience(*world.get<CallSessionTrack>(track), world.get<te::Subscribers>(track),
                                         world.query<const CallSessionParticipant&, ecs::With<te::Remote>>()));
  }
  te::VideoSlot slot{setup.slot};
  settings::processors::LiveEffects effects{setup.effects};
  track::pipeline::PipelineHandle handle = vp::build_video_pipeline(std::move(setup), std::move(previous), report);
  // Inserting the handle is what takes the track out of unattached, so the next run does not start
  // a second pipeline for it.
  world.insert(track, std::move(handle), std::move(send), std::move(effects), std::move(slot), std::move(failed),
               std::move(wanted), te::LiveDevice{});
  // A share keeps encoding alone: it is announced live once it sent a frame.
  if (camera) world.insert(track, std::move(audience));
}

void attach_camera_capture(ecs::World& world) {
  const std::vector<ecs::Entity> ready = unattached(world, KIND_VIDEO);
  // With nothing to attach, the function ends before the settings check, so its warning appears
  // only when a camera is waiting.
  if (ready.empty()) return;
  const CallSettingState* stored = shell_settings(world);
  if (stored == nullptr) {
    log().warn("camera attach: no AppShell with CallSettingState — cannot open a device");
    return;
  }
  namespace src = ::vorla_framework::media::runtime::input::video::source;
  const auto* cameras = world.get_resource<src::VideoInputSourceService>();
  const auto* ceiling = world.get_resource<capability::VideoCodecCeiling>();
  const std::string device = resolved_camera(world, *stored);
  // May be null, in which case each track relies on the open function alone.
  auto* warmed = world.get_non_send<warm::CameraWarmed>();
  // The effects in force now; the settings refresh the cell every update.
  settings::processors::EffectParameters effects;
  for (const auto& processors :
       world.query<const settings::processors::CameraProcessorsState&, ecs::With<AppShell>>()) {
    // With no processor state on the shell, the default parameters are used.
    effects = settings::processors::effect_parameters(processors, *stored);
  }
  const vp::Size size = camera_size(*stored);
  // As stored: the camera source reads 0 as its default rate.
  const std::uint32_t rate = stored->camera_frame_rate();
  for (ecs::Entity e : ready) {
    const CallSessionTrack& track = *world.get<CallSessionTrack>(e);
    log().info("camera attach: opening device id={}", device);
    vp::VideoPipelineSetup setup;
    setup.call_id = track.call_id();
    setup.track_id = track.track_id();
    setup.kind = KIND_VIDEO;
    setup.encode = camera_encode_setup(*stored, setup.track_id);
    // A session warmed beforehand for the chosen device is asked for first, under the owner name
    // camera.
    if (warmed != nullptr) setup.session = warmed->take(device, "camera");
    // Filled before the pipeline starts, so the first frames already get the effects in force.
    setup.effects.set(effects);
    if (cameras != nullptr) {
      // Everything the opener needs is captured by value, so it can be called later without the
      // world or the settings. A changed device or size therefore does not reach an opener already
      // made.
      setup.reopen = [source = cameras->source, device, size,
                      rate]() -> base::Result<std::unique_ptr<vp::VideoCaptureSession>, std::string> {
        auto opened = source->open(device, size.width, size.height, rate);
        if (!opened) return base::Err{warm::camera_open_error_text(opened.error())};
        return std::move(*opened);
      };
      // For the camera the first open and a later reopen are the same operation; the share sets
      // only open.
      setup.open = setup.reopen;
    }
    setup.send = transport_send(world);
    // This shares the ceiling's own cell, so a later roster change is seen by the running
    // pipeline.
    if (ceiling != nullptr) setup.hevc_allowed = ceiling->hevc_allowed;
    start_video_pipeline(world, e, std::move(setup), take_predecessor(world, e));
  }
}

void attach_screen_capture(ecs::World& world) {
  const CallSettingState* stored = shell_settings(world);
  if (stored == nullptr) {
    log().warn("screen attach: no AppShell with CallSettingState — cannot open a share");
    return;
  }
  const std::vector<ecs::Entity> ready = unattached(world, KIND_SCREEN);
  if (ready.empty()) return;
  // The share's capture waits for the picker's preview captures to end.
  if (const auto* preview = world.get_resource<settings::screen::sources::thumbs::lifecycle::PreviewLifecycle>();
      preview != nullptr && preview->in_flight->load() > 0) {
    // The tracks keep their place in unattached, so a later run starts them once the count is back
    // to zero.
    return;
  }
  // The pick of the call in progress, else the one made before it.
  using settings::screen::sources::state::ChosenScreenSource;
  std::optional<ChosenScreenSource> chosen;
  for (auto [pick, on_call] :
       world.query<const ChosenScreenSource&, ecs::Has<::fenk_protocol::entity::call::session::metadata::CallSession>>()) {
    // The first pick found is kept as a fallback, and one on a call entity replaces it and ends
    // the search. With a shell pick first and a call pick second, the second wins; in the other
    // order the loop stops at the first.
    if (!chosen || on_call) chosen = pick;
    if (on_call) break;
  }
  // No source has been chosen, so the tracks stay unattached and are looked at again on the next
  // run.
  if (!chosen) return;
  namespace src = ::vorla_framework::media::runtime::input::video::source;
  const auto* screens = world.get_resource<src::ScreenInputSourceService>();
  const auto* ceiling = world.get_resource<capability::VideoCodecCeiling>();
  const vp::Size size = group_size(*stored, true);
  // Unlike the camera's rate, a stored 0 is raised to 1 here before it reaches the source.
  const std::uint32_t rate = std::max<std::uint32_t>(stored->screen_frame_rate(), 1);
  for (ecs::Entity e : ready) {
    const CallSessionTrack& track = *world.get<CallSessionTrack>(e);
    // Taken before the log line, which reports whether there is an earlier thread to hand over
    // from.
    track::pipeline::JoinHandle predecessor = take_predecessor(world, e);
    log().info("screen attach: opening capture for track SnowflakeId({}) (handing off predecessor: {})",
               track.track_id(), predecessor.joinable());
    vp::VideoPipelineSetup setup;
    setup.call_id = track.call_id();
    setup.track_id = track.track_id();
    setup.kind = KIND_SCREEN;
    setup.encode = screen_encode_setup(*stored, setup.track_id);
    if (screens != nullptr) {
      // The pick is copied into the opener, so choosing another source later does not alter this
      // one.
      setup.open = [source = screens->source, pick = *chosen, size,
                    rate]() -> base::Result<std::unique_ptr<vp::VideoCaptureSession>, std::string> {
        // The source takes a flag rather than the stored kind, so kind 1 passes true and other
        // kinds pass false.
        auto opened = source->open_screen_source(pick.id, pick.kind == 1, size.width, size.height, rate);
        if (!opened) return base::Err{to_string(opened.error())};
        return std::move(*opened);
      };
    }
    setup.send = transport_send(world);
    if (ceiling != nullptr) setup.hevc_allowed = ceiling->hevc_allowed;
    start_video_pipeline(world, e, std::move(setup), std::move(predecessor));
  }
}

}  // namespace quon_engine::features::call::session::participant::track::local::capture::camera

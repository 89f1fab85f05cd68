#pragma once
// The capture attachment of the camera and of the screen share: a local,
// enabled camera or screen-share track without a pipeline gets its local
// video pipeline, with the capture size, rate, bitrate and codec request of
// the call settings (the camera group or the screen group). The device or
// the screen itself is opened on the pipeline thread, never here.
//
// Thread: main thread.

#include <cstdint>

#include "ecs/ecs.hpp"
#include "fenk_protocol/entity/state.hpp"
#include "quon_engine/features/call/session/participant/track/local/video_pipeline.hpp"

namespace quon_engine::features::call::session::participant::track::local::capture::camera {

using CallSettingState = ::fenk_protocol::entity::state::app::call::setting::CallSettingState;

// The encode set-up of a camera track from the stored settings: the size of
// the capture resolution, the rate and bitrate (0 read as 1, bitrate in
// kbit/s), HEVC asked for unless setting byte A is 0, setting byte B and the
// longer-side cap passed on.
pipeline::video::EncodeSetup camera_encode_setup(const CallSettingState& settings, std::uint64_t track_id);
// The same from the screen group, whose first setting byte is 1.
pipeline::video::EncodeSetup screen_encode_setup(const CallSettingState& settings, std::uint64_t track_id);

// Starts the pipeline of `track` from `setup` (its predecessor thread, if
// any, waits first) and puts the handle and the shared cells on the track:
// PipelineHandle, SendMetrics, VideoSlot, CaptureFailed, CaptureWanted and
// LiveDevice. Failures and panics of the pipeline are reported once through
// the track's CaptureFailed flag.
void start_video_pipeline(ecs::World& world, ecs::Entity track, pipeline::video::VideoPipelineSetup setup,
                          track::pipeline::JoinHandle previous);

// Every update in the Attach set: attaches each local, enabled camera track
// without a pipeline.
void attach_camera_capture(ecs::World& world);

// Every update in the Attach set: attaches each local, enabled screen-share
// track without a pipeline to the chosen screen or window (the call's pick,
// else the app shell's), once the picker's preview captures have ended.
void attach_screen_capture(ecs::World& world);

}  // namespace quon_engine::features::call::session::participant::track::local::capture::camera

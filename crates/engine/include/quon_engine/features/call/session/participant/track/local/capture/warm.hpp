#pragma once
// Capture sessions opened on the pre-call screen and kept warm for the call
// that follows: `MicWarmed` and `CameraWarmed`, two non-send resources.
//
// A session is held under the key it was opened for (microphone: the DSP
// backend's display name, NUL, the resolved device id; camera: the resolved
// device id). The attach of a track adopts it when the keys match and closes
// it otherwise, so a call never captures from a device the user did not
// choose. A warm session stays open only while its pre-call switch is on and
// until the call's media end.
//
// Request status shown in `CallView` (byte 19 microphone, 18 camera):
// 0 nothing asked, 1 opened, 2 the session reports it is ready, 3 failed.
//
// Thread: main thread; a session leaves it only inside a pipeline setup.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "ecs/ecs.hpp"
#include "fenk_protocol/entity/state.hpp"
#include "quon_engine/features/call/session/lifecycle.hpp"
#include "quon_engine/features/common/event.hpp"
#include "quon_engine/features/common/shell.hpp"
#include "quon_engine/resources/queue.hpp"
#include "vorla_framework/media/runtime/input/audio/source.hpp"
#include "vorla_framework/media/runtime/input/session.hpp"
#include "vorla_framework/media/runtime/input/video/source.hpp"

namespace quon_engine::features::call::session::participant::track::local::capture::warm {

using CallView = ::fenk_protocol::entity::state::view::call::CallView;
using CallSettingState = ::fenk_protocol::entity::state::app::call::setting::CallSettingState;
using CallDevicesState = ::fenk_protocol::entity::state::app::call::devices::CallDevicesState;
using common::shell::AppShell;

inline constexpr std::uint8_t REQUEST_OPENED = 1;
inline constexpr std::uint8_t REQUEST_READY = 2;
inline constexpr std::uint8_t REQUEST_FAILED = 3;

// The session contracts `Warmed` needs of a capture session.
template <class Session>
struct WarmTraits;
template <>
struct WarmTraits<vorla_framework::media::runtime::input::AudioCaptureSession> {
  static bool failed(const vorla_framework::media::runtime::input::AudioCaptureSession& s) { return s.has_failed(); }
  static bool ready(const vorla_framework::media::runtime::input::AudioCaptureSession& s) {
    return s.is_delivering();
  }
};
template <>
struct WarmTraits<vorla_framework::media::runtime::input::VideoCaptureSession> {
  static bool failed(const vorla_framework::media::runtime::input::VideoCaptureSession& s) {
    return s.has_failed() || s.has_ended();
  }
  static bool ready(const vorla_framework::media::runtime::input::VideoCaptureSession& s) { return s.is_live(); }
};

template <class Session>
class Warmed {
 public:
  // Holds `session` under `key`, closing any session held before.
  void store(std::unique_ptr<Session> session, std::string key) {
    session_ = std::move(session);
    key_ = std::move(key);
    failed_ = false;
  }
  // The held session when it was opened for `wanted`; otherwise the held
  // session (if any) is closed and nothing is handed over. Either way the
  // resource is empty afterwards; `failed` keeps its value.
  std::unique_ptr<Session> take(std::string_view wanted, std::string_view kind);
  // Closes the held session, if any.
  void release() {
    session_.reset();
    key_.clear();
  }
  // The status to show: REQUEST_FAILED after a failed request or when the
  // held session failed (it is then closed), REQUEST_READY when the held
  // session is ready, otherwise no report.
  std::optional<std::uint8_t> poll_status() {
    if (session_ && WarmTraits<Session>::failed(*session_)) {
      release();
      failed_ = true;
    }
    if (failed_) return REQUEST_FAILED;
    if (session_ && WarmTraits<Session>::ready(*session_)) return REQUEST_READY;
    return std::nullopt;
  }

  bool holds() const { return session_ != nullptr; }
  const std::string& key() const { return key_; }
  bool failed() const { return failed_; }
  void set_failed(bool failed) { failed_ = failed; }

 private:
  std::unique_ptr<Session> session_;
  std::string key_;
  bool failed_ = false;
};

struct MicWarmed : Warmed<vorla_framework::media::runtime::input::AudioCaptureSession> {};
struct CameraWarmed : Warmed<vorla_framework::media::runtime::input::VideoCaptureSession> {};

// "Native" or "Custom", the display name of the DSP backend byte.
std::string_view dsp_backend_name(std::uint8_t backend);
// The key a microphone session is warmed and adopted under.
std::string mic_key(std::uint8_t backend, std::string_view device_id);
// What a microphone that cannot open is reported with: the input source's
// own text ("mic 'usb' not found", "mic start: …"), which it hands over as a
// capture error; the capture error's display form would call it a screen
// capture error. Any other error reads as its display form.
std::string mic_open_error_text(const vorla_framework::media::runtime::MediaError& error);
// The same for a camera: the camera source's own text ("camera 'usb' not
// found", "no camera device", "camera start: …") rather than a screen
// capture error; any other error reads as its display form.
std::string camera_open_error_text(const vorla_framework::media::runtime::MediaError& error);

// The pre-call microphone request: opens the chosen microphone (once per
// key) and keeps it warm; a failure turns the switch off unless another
// microphone is still warm.
void request_mic_on_precall(
    ecs::On<common::event::PrecallMicRequestIntent> intent,
    ecs::Res<vorla_framework::media::runtime::input::audio::source::AudioInputSourceService> sources,
    ecs::NonSendMut<MicWarmed> warmed, ecs::ResMut<resources::queue::EventQueue> queue,
    ecs::Query<const CallSettingState&, ecs::Opt<const CallDevicesState&>, ecs::Mut<CallView>, ecs::With<AppShell>>
        shell);
// The pre-call camera request: opens the chosen camera at the source's
// default size and the stored rate, keyed by its resolved id alone; otherwise
// as the microphone's.
void request_camera_on_precall(
    ecs::On<common::event::PrecallCameraRequestIntent> intent,
    ecs::Res<vorla_framework::media::runtime::input::video::source::VideoInputSourceService> sources,
    ecs::NonSendMut<CameraWarmed> warmed, ecs::ResMut<resources::queue::EventQueue> queue,
    ecs::Query<const CallSettingState&, ecs::Opt<const CallDevicesState&>, ecs::Mut<CallView>, ecs::With<AppShell>>
        shell);
// The condition of the three systems below: a warm session is held (its
// readiness and failure come from its capture thread, without a tick, so
// they are asked in every update) or a request failed. Otherwise none of
// them has anything to do.
bool warm_capture_pending(ecs::NonSend<MicWarmed> mic, ecs::NonSend<CameraWarmed> camera);
// While `warm_capture_pending`: shows the warm microphone's readiness or failure.
void sync_mic_request_status(ecs::NonSendMut<MicWarmed> warmed, ecs::ResMut<resources::queue::EventQueue> queue,
                             ecs::Query<ecs::Mut<CallView>, ecs::With<AppShell>> shell);
// The same for the warm camera (status byte 18, switch byte 15).
void sync_camera_request_status(ecs::NonSendMut<CameraWarmed> warmed, ecs::ResMut<resources::queue::EventQueue> queue,
                                ecs::Query<ecs::Mut<CallView>, ecs::With<AppShell>> shell);
// While `warm_capture_pending`: a warm device whose switch is off is closed.
void release_unwanted_precall_devices(ecs::NonSendMut<MicWarmed> mic, ecs::NonSendMut<CameraWarmed> camera,
                                      ecs::Query<const CallView&, ecs::With<AppShell>> shell);
// The call's media end: both warm sessions are closed.
void end_precall_capture(ecs::On<lifecycle::EndCallMedia> ended, ecs::NonSendMut<MicWarmed> mic,
                         ecs::NonSendMut<CameraWarmed> camera);

}  // namespace quon_engine::features::call::session::participant::track::local::capture::warm

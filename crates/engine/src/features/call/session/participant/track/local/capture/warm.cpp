// Pre-call warm capture sessions.

#include "quon_engine/features/call/session/participant/track/local/capture/warm.hpp"

#include "base/log.hpp"
#include "quon_engine/features/call/settings/apply.hpp"
#include "quon_engine/features/call/settings/devices.hpp"

namespace quon_engine::features::call::session::participant::track::local::capture::warm {

QUON_LOG_TARGET("quon_engine::features::call::session::participant::track::local::capture::warm")

namespace {
namespace call_settings = ::quon_engine::features::call::settings;

// A key for the log: its NUL separator shown as "\0".
std::string printable(std::string_view key) {
  std::string out;
  for (char c : key) {
    if (c == '\0') {
      out += "\\0";
    } else {
      out.push_back(c);
    }
  }
  return out;
}
}  // namespace

// Hands the warmed session to the caller when the keys match exactly. On a mismatch the session is
// dropped here, before the caller gets the chance to open the wanted device. Either way the key is
// cleared and the slot ends up empty, so a second take for the same device returns null.
template <class Session>
std::unique_ptr<Session> Warmed<Session>::take(std::string_view wanted, std::string_view kind) {
  std::unique_ptr<Session> out;
  if (key_ == wanted) {
    out = std::move(session_);
  } else if (session_) {
    log().info("the lobby warmed a different device — reopening kind={} warmed={} wanted={}", kind, printable(key_),
               printable(wanted));
    session_.reset();
  }
  key_.clear();
  return out;
}

template class Warmed<vorla_framework::media::runtime::input::AudioCaptureSession>;
template class Warmed<vorla_framework::media::runtime::input::VideoCaptureSession>;

// Any value other than 1 reads as Native, in line with the backend == 1 flag given to
// open_with_options.
std::string_view dsp_backend_name(std::uint8_t backend) { return backend == 1 ? "Custom" : "Native"; }

// The backend is part of the key because it also decides how the device is opened: after a backend
// change the same microphone no longer matches and is opened anew. Backend 1 with device "usb"
// gives "Custom", a NUL, then "usb"; the NUL keeps the two parts from running together.
std::string mic_key(std::uint8_t backend, std::string_view device_id) {
  std::string key(dsp_backend_name(backend));
  key.push_back('\0');
  key.append(device_id);
  return key;
}

// A CaptureError already carries its message in text, so that is used as it stands; other kinds
// are rendered by to_string.
std::string mic_open_error_text(const vorla_framework::media::runtime::MediaError& error) {
  if (error.kind == vorla_framework::media::runtime::MediaErrorKind::CaptureError) return error.text;
  return to_string(error);
}

std::string camera_open_error_text(const vorla_framework::media::runtime::MediaError& error) {
  if (error.kind == vorla_framework::media::runtime::MediaErrorKind::CaptureError) return error.text;
  return to_string(error);
}

// Opens the chosen microphone ahead of the call and keeps it in MicWarmed under its key, where
// attach_audio_capture later takes it. Only the first shell row is served, as each path through
// the loop body returns.
void request_mic_on_precall(
    ecs::On<common::event::PrecallMicRequestIntent>,
    ecs::Res<vorla_framework::media::runtime::input::audio::source::AudioInputSourceService> sources,
    ecs::NonSendMut<MicWarmed> warmed, ecs::ResMut<resources::queue::EventQueue> queue,
    ecs::Query<const CallSettingState&, ecs::Opt<const CallDevicesState&>, ecs::Mut<CallView>, ecs::With<AppShell>>
        shell) {
  for (auto [settings, devices, view] : shell) {
    const std::uint8_t backend = settings.dsp_backend();
    // The 1 selects microphones in both calls; the camera handler passes 0.
    const std::string id = call_settings::devices::resolve_device_id(
        devices ? &*devices : nullptr, 1, call_settings::device_choice(settings, 1));
    std::string key = mic_key(backend, id);
    // Cleared before the early return, so a failure from an earlier request does not linger when
    // the wanted device turns out to be held already.
    warmed->set_failed(false);
    if (warmed->holds() && warmed->key() == key) return;  // already warm
    // The new device is opened while any earlier session is still held. If the open fails, that
    // session stays in place under its old key.
    auto opened = sources->source->open_with_options(id, 48000, backend == 1);
    if (opened) {
      warmed->store(std::move(*opened), std::move(key));
      view->set_microphone_request(REQUEST_OPENED);
    } else {
      log().warn("precall mic request failed: {}", mic_open_error_text(opened.error()));
      warmed->set_failed(true);
      view->set_microphone_request(REQUEST_FAILED);
      // The switch goes off only when nothing is held. If another microphone is still warm from an
      // earlier request, the switch stays on although this request failed.
      if (!warmed->holds()) view->set_microphone(0);
    }
    queue->push_state_updated(CallView::TAG);
    return;
  }
}

void request_camera_on_precall(
    ecs::On<common::event::PrecallCameraRequestIntent>,
    ecs::Res<vorla_framework::media::runtime::input::video::source::VideoInputSourceService> sources,
    ecs::NonSendMut<CameraWarmed> warmed, ecs::ResMut<resources::queue::EventQueue> queue,
    ecs::Query<const CallSettingState&, ecs::Opt<const CallDevicesState&>, ecs::Mut<CallView>, ecs::With<AppShell>>
        shell) {
  for (auto [settings, devices, view] : shell) {
    // The key is the bare device id, with no backend part. The frame rate is not in it either, so
    // a repeated request for the held device returns early whatever the rate.
    std::string key = call_settings::devices::resolve_device_id(devices ? &*devices : nullptr, 0,
                                                                call_settings::device_choice(settings, 0));
    warmed->set_failed(false);
    if (warmed->holds() && warmed->key() == key) return;  // already warm
    // Width and height 0: the source's default size; the rate as stored.
    auto opened = sources->source->open(key, 0, 0, settings.camera_frame_rate());
    if (opened) {
      warmed->store(std::move(*opened), std::move(key));
      view->set_camera_request(REQUEST_OPENED);
    } else {
      log().warn("precall camera request failed: {}", camera_open_error_text(opened.error()));
      warmed->set_failed(true);
      view->set_camera_request(REQUEST_FAILED);
      if (!warmed->holds()) view->set_camera(0);
    }
    queue->push_state_updated(CallView::TAG);
    return;
  }
}

namespace {
// Shows a warm session's polled status in the request status byte; a
// failure turns the switch (the wanted byte) off.
// The queue is taken as its change-tracking handle: only an appended notice
// marks it changed.
template <class Session>
void sync_request_status(Warmed<Session>& warmed, ecs::ResMut<resources::queue::EventQueue>& queue,
                         ecs::Query<ecs::Mut<CallView>, ecs::With<AppShell>>& shell, bool camera) {
  const auto status = warmed.poll_status();
  // No status means there is nothing to report, and the view is left alone.
  if (!status) return;
  for (auto view : shell) {
    // Read past change tracking, so a run that finds the status unchanged does not mark the view
    // as changed.
    const CallView& held = view.bypass_change_detection();
    if ((camera ? held.camera_request() : held.microphone_request()) == *status) return;
    if (*status == REQUEST_FAILED) camera ? view->set_camera(0) : view->set_microphone(0);
    camera ? view->set_camera_request(*status) : view->set_microphone_request(*status);
    queue->push_state_updated(CallView::TAG);
    return;
  }
}
}  // namespace

// Run condition for the warm systems. The failed flags count as well, since a failed request may
// leave no session behind and its status still has to be looked at.
bool warm_capture_pending(ecs::NonSend<MicWarmed> mic, ecs::NonSend<CameraWarmed> camera) {
  return mic->holds() || mic->failed() || camera->holds() || camera->failed();
}

void sync_mic_request_status(ecs::NonSendMut<MicWarmed> warmed, ecs::ResMut<resources::queue::EventQueue> queue,
                             ecs::Query<ecs::Mut<CallView>, ecs::With<AppShell>> shell) {
  // Polling goes past change tracking, otherwise each run would mark the warm slot as changed.
  sync_request_status(warmed.bypass_change_detection(), queue, shell, false);
}

void sync_camera_request_status(ecs::NonSendMut<CameraWarmed> warmed, ecs::ResMut<resources::queue::EventQueue> queue,
                                ecs::Query<ecs::Mut<CallView>, ecs::With<AppShell>> shell) {
  sync_request_status(warmed.bypass_change_detection(), queue, shell, true);
}

// Closes a warmed device once its switch is off. It runs after the two status systems, so a switch
// they turned off because of a failure is acted on in the same pass.
void release_unwanted_precall_devices(ecs::NonSendMut<MicWarmed> mic, ecs::NonSendMut<CameraWarmed> camera,
                                      ecs::Query<const CallView&, ecs::With<AppShell>> shell) {
  for (const CallView& view : shell) {
    // The check bypasses change tracking; only an actual release goes through the tracked handle.
    if (mic.bypass_change_detection().holds() && view.microphone() == 0) {
      log().info("precall: releasing the mic — its toggle is off");
      mic->release();
    }
    if (camera.bypass_change_detection().holds() && view.camera() == 0) {
      log().info("precall: releasing the camera — its toggle is off");
      camera->release();
    }
    return;
  }
}

// Drops both warmed sessions when call media ends, whatever the switches say, so that no device
// stays open for a call that is over.
void end_precall_capture(ecs::On<lifecycle::EndCallMedia>, ecs::NonSendMut<MicWarmed> mic,
                         ecs::NonSendMut<CameraWarmed> camera) {
  mic->release();
  camera->release();
}

}  // namespace quon_engine::features::call::session::participant::track::local::capture::warm

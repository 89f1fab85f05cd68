#pragma once
// CallRecordPlugin: the record button's engine side.
//
// The toggle starts a recording named after the call ("call-" and the call
// code in Base58) or asks the running one to stop. Every update mirrors the
// recorder's state into `CallRecordState` (written only when something
// differs), stops a recording as soon as the call is no longer in progress,
// and keeps updates coming every 16 ms while one runs. At application exit
// the recording is finished, waiting for the file to be complete.
//
// Thread: main thread; the recorder's worker is the recorder's own.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "ecs/app/app.hpp"
#include "ecs/ecs.hpp"
#include "fenk_protocol/entity/state.hpp"
#include "quon_engine/features/common/event.hpp"
#include "quon_engine/features/common/shell.hpp"
#include "vorla_framework/media/runtime/record/native/control.hpp"

namespace quon_engine::features::call::record {

namespace native = vorla_framework::media::runtime::record::native;

// Key of the pacer request kept while a recording runs.
struct RecordingPace {};

// The recorder operations this feature uses.
class Recorder {
 public:
  virtual ~Recorder() = default;
  // Running or still finishing.
  virtual bool is_recording() = 0;
  virtual void stop_recording() = 0;
  virtual base::Result<void, std::string> start_recording(std::string_view name, bool with_video,
                                                          std::optional<native::RecordingWindowHandle> window) = 0;
  virtual native::RecordingStatus recording_status() = 0;
  virtual std::optional<std::filesystem::path> last_recording() = 0;
  // Stops and waits until the file is complete.
  virtual void finish_recording() = 0;
};

// The process-wide recording control.
class NativeRecorder final : public Recorder {
 public:
  bool is_recording() override { return native::recording_busy(); }
  void stop_recording() override { native::request_stop_recording(); }
  base::Result<void, std::string> start_recording(std::string_view name, bool with_video,
                                                  std::optional<native::RecordingWindowHandle> window) override;
  native::RecordingStatus recording_status() override { return native::recording_status(); }
  std::optional<std::filesystem::path> last_recording() override { return native::last_saved_recording(); }
  void finish_recording() override;
};

struct RecorderService {
  std::shared_ptr<Recorder> recorder = std::make_shared<NativeRecorder>();
};

// The native handle of the primary window, set by the host that has one.
struct PrimaryWindowHandle {
  std::optional<native::RecordingWindowHandle> handle;
};

// "call-" and the Base58 text of the code's eight bytes, most significant
// first (a leading zero byte gives one "1").
std::string recording_name(std::uint64_t call_code);

void handle_record_toggle(ecs::On<common::event::CallRecordToggleIntent>, ecs::Res<RecorderService> recorder,
                          ecs::Single<ecs::Entity, const ::fenk_protocol::entity::state::app::call::session::CallSessionState&,
                                      ecs::With<common::shell::AppShell>>
                              session,
                          ecs::Option<ecs::Res<PrimaryWindowHandle>> window);
void sync_record_state(ecs::World& world);
void finish_recording_on_exit(ecs::MessageReader<ecs::AppExit> exits, ecs::Res<RecorderService> recorder);

struct CallRecordPlugin final : ecs::Plugin {
  void build(ecs::App& app) override;
};

}  // namespace quon_engine::features::call::record

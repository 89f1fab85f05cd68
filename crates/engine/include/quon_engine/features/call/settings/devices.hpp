#pragma once
// Device lists and watching, stored device choices, rotated device ids and
// the devices the open captures use.
//
// `CallDevicesUpdateIntent` takes the cameras, microphones and audio outputs
// off the main thread (enumerate.hpp); `poll_call_devices` writes each
// finished list into `CallDevicesState`; `watch_call_devices` asks again
// when the camera or microphone source reports a new device revision.
// The sources' watches (`follow_device_sources`) post `DeviceSetChanged`
// after each change, which wakes the loop; the revisions themselves are
// counters, so watching does no I/O on the main thread.
// The chosen ids and the remembered labels are stored under six keys and
// adopted at start-up unless a choice was made first; a chosen device whose
// id the platform changed is followed by its label.
//
// Thread: main thread; the listing job on a compute-pool thread.

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ecs/app/external.hpp"
#include "ecs/ecs.hpp"
#include "event_loop_bridge/config.hpp"
#include "quon_engine/features/components.hpp"
#include "quon_engine/features/auth/pump.hpp"
#include "quon_engine/features/call/settings/apply.hpp"
#include "quon_engine/features/call/settings/enumerate.hpp"
#include "fenk_protocol/entity/events.hpp"
#include "quon_engine/features/call/session/tree.hpp"
#include "quon_engine/resources/storage/storage.hpp"
#include "vorla_framework/media/runtime/input/audio/source.hpp"
#include "vorla_framework/media/runtime/input/video/source.hpp"
#include "vorla_framework/media/runtime/output/audio.hpp"

namespace quon_engine::features::call::session::participant::track::entity {
struct AudioPacketSink;
}  // namespace quon_engine::features::call::session::participant::track::entity

namespace quon_engine::features::call::settings::devices {

using CallDevicesState = st::app::call::devices::CallDevicesState;
using common::shell::AppShell;

struct DeviceEntry {
  std::uint8_t kind = 0;  // 0 camera, 1 microphone, 2 audio output
  std::string id;
  std::string label;
  friend bool operator==(const DeviceEntry&, const DeviceEntry&) = default;
};

// The remembered label of each chosen device, indexed by device kind.
struct DeviceLabels {
  std::array<std::string, 3> by_kind;
};

// The device to open for a stored choice: the choice itself while no list
// of that kind has arrived or the listed devices include it; the default
// device (the empty id) when the choice is empty or has gone from the list.
std::string resolve_device_id(const CallDevicesState* devices, std::uint8_t kind, std::string_view id);

namespace list {
using VideoSources = vorla_framework::media::runtime::input::video::source::VideoInputSourceService;
using AudioSources = vorla_framework::media::runtime::input::audio::source::AudioInputSourceService;
using Outputs = vorla_framework::media::runtime::output::audio::AudioOutputService;

// One listing: the revisions seen when it was asked for, then all cameras,
// all microphones and all outputs, each in the source's order.
struct Devices {
  std::uint64_t camera_revision = 0;
  std::uint64_t mic_revision = 0;
  std::vector<DeviceEntry> entries;
};
using Pending = enumerate::Pending<Devices>;
using Completed = enumerate::Completed<Devices>;

// The revisions of the last list applied.
struct SeenRevisions {
  std::uint64_t camera = 0, mic = 0;
};

// Posted from a source's watch thread after each change it counted; its
// only work is to wake the loop (only the newest is kept).
struct DeviceSetChanged {};

// The watches of the camera and microphone sources now in the resources,
// with the sources they watch. Dropping it (with the app) ends them and
// joins their threads.
struct DeviceWatches {
  std::shared_ptr<vorla_framework::media::runtime::input::video::source::VideoInputSource> camera_source;
  std::shared_ptr<vorla_framework::media::runtime::input::audio::source::AudioInputSource> mic_source;
  std::unique_ptr<vorla_framework::media::runtime::input::DeviceWatch> camera, mic;
};

// Lists the three sources (a failing source contributes nothing).
Devices list_devices(const VideoSources& cameras, const AudioSources& mics, const Outputs& outputs,
                     std::uint64_t camera_revision, std::uint64_t mic_revision);

void list_call_devices(ecs::On<common::event::CallDevicesUpdateIntent>, ecs::Commands commands,
                       ecs::Res<ecs::ExternalMessageReader<Completed>> completions, ecs::Res<VideoSources> cameras,
                       ecs::Res<AudioSources> mics, ecs::Res<Outputs> outputs,
                       ecs::Single<ecs::Entity, ecs::With<AppShell>> shell);
void poll_call_devices(ecs::Commands commands, ecs::MessageReader<Completed> done, ecs::ResMut<SeenRevisions> seen,
                       ecs::Query<ecs::Entity, ecs::Mut<CallDevicesState>, const Pending&> targets);
// The condition of `poll_call_devices`: a listing is under way or one has
// answered since the condition last ran (consumed for the condition alone).
// Without either a poll changes nothing.
bool listing_in_flight(ecs::Query<ecs::Entity, ecs::With<Pending>> pending, ecs::MessageReader<Completed> done);
// Runs after `poll_call_devices`, so a change noticed while a listing ran
// is looked at in the update that applies that listing.
void watch_call_devices(ecs::Commands commands, ecs::Res<VideoSources> cameras, ecs::Res<AudioSources> mics,
                        ecs::Res<SeenRevisions> seen, ecs::Query<ecs::Entity, ecs::With<Pending>> pending);
// The condition of `watch_call_devices`, its whole test: no listing is under
// way and a source's revision moved past the one listed. The revisions move
// without a tick (a watch installed after a change never reports it), so
// they are compared in every update.
bool devices_moved(ecs::Res<VideoSources> cameras, ecs::Res<AudioSources> mics, ecs::Res<SeenRevisions> seen,
                   ecs::Query<ecs::Entity, ecs::With<Pending>> pending);
// Starts watching the sources in the resources (again when one is
// replaced); each change posts `DeviceSetChanged`.
void follow_device_sources(ecs::Res<VideoSources> cameras, ecs::Res<AudioSources> mics,
                           ecs::Res<ecs::ExternalMessageReader<DeviceSetChanged>> changes,
                           ecs::ResMut<DeviceWatches> watches);
}  // namespace list

namespace rebind {
// The listed devices of one kind, as (id, label) texts (not UTF-8: empty).
std::vector<DeviceEntry> devices_of_kind_texts(const CallDevicesState& devices, std::uint8_t kind);

struct Nothing {};
struct Present {
  std::string label;
};
struct Rebind {
  std::string id;
};
using Found = std::variant<Nothing, Present, Rebind>;
// Present when the chosen id is listed; otherwise Rebind to the one device
// carrying the remembered label; otherwise nothing (also for two or more).
Found find_device_entry(const std::vector<DeviceEntry>& of_kind, std::string_view chosen, std::string_view label);

void rebind_rotated_device_ids(
    ecs::Query<ecs::Ref<CallDevicesState>, ecs::Mut<CallSettingState>, ecs::With<AppShell>> shell,
    ecs::ResMut<DeviceLabels> labels);
}  // namespace rebind

namespace live {
// Marker of the pacer request kept while a warm session's device settles.
struct LiveDeviceSettlement {};

// What a warm capture session opened on the pre-call screen says of its
// device: its identity once known, else whether it is still settling.
struct WarmProbe {
  std::optional<LiveDevice> device;
  bool settling = false;
};
// The warm sessions' answers, installed by the capture attachment; an
// empty function is an empty warm slot.
struct WarmSessions {
  std::function<WarmProbe()> camera;
  std::function<WarmProbe()> mic;
};

void sync_live_devices(
    ecs::Query<const ::fenk_protocol::entity::call::session::track::CallSessionTrack&, const LiveDevice&,
               ecs::With<session::participant::track::entity::Local>,
               ecs::With<session::participant::track::entity::Enabled>>
        tracks,
    ecs::Option<ecs::ResMut<WarmSessions>> warm,
    ecs::Query<ecs::Mut<CallLiveDevices>, ecs::With<AppShell>> shell,
    ecs::Option<ecs::ResMut<event_loop_bridge::config::ReactiveUpdatePacer>> pacer);

// The output the remote audio plays on, as the sound server reports it (it
// may route or move the stream away from the chosen one); none while no
// remote audio plays. Asked in every update while some does: the server
// moves a stream without a tick. While none plays, what it shows follows
// from the shell's record alone, so it runs only when its inputs changed.
using PlayingRemoteAudio =
    ecs::Query<ecs::Entity, ecs::With<session::participant::track::entity::AudioPacketSink>>;
void sync_live_speaker(
    PlayingRemoteAudio playing, ecs::Option<ecs::Res<list::Outputs>> outputs,
    ecs::Single<ecs::Mut<CallLiveDevices>, const CallSettingState&, ecs::Opt<const CallDevicesState&>,
                ecs::With<AppShell>>
        shell);
}  // namespace live

namespace persist {
// Rows in the order microphone, camera, output.
struct KeyRow {
  std::uint8_t kind;
  std::string_view id_key;
  std::uint64_t id_request;
  std::string_view label_key;
  std::uint64_t label_request;
};
inline constexpr std::array<KeyRow, 3> KEYS = {{
    {1, "qv.call.mic_id", 0xca11de01, "qv.call.mic_label", 0xca11de04},
    {0, "qv.call.camera_id", 0xca11de02, "qv.call.camera_label", 0xca11de05},
    {2, "qv.call.output_id", 0xca11de03, "qv.call.output_label", 0xca11de06},
}};

// What storage is known to hold, by device kind.
struct WrittenChoices {
  std::array<std::string, 3> ids;
  std::array<std::string, 3> labels;
};

// Writes `value` under `key` unless it is empty or equals `entry`, which
// then takes the value.
void write_if_changed(resources::storage::StorageService& storage, std::string_view key, std::uint64_t request,
                      std::string_view value, std::string& entry);

void load_call_device_choices(ecs::Res<resources::storage::StorageService> storage);
void adopt_call_device_choices(ecs::On<auth::pump::StorageCompleted> done,
                               ecs::Single<ecs::Mut<CallSettingState>, ecs::With<AppShell>> settings,
                               ecs::ResMut<WrittenChoices> written);
void adopt_call_device_labels(ecs::On<auth::pump::StorageCompleted> done, ecs::ResMut<DeviceLabels> labels,
                              ecs::ResMut<WrittenChoices> written);
void persist_call_device_choices(ecs::Res<resources::storage::StorageService> storage,
                                 ecs::ResMut<WrittenChoices> written,
                                 ecs::Query<ecs::Ref<CallSettingState>, ecs::With<AppShell>> settings);
void persist_call_device_labels(ecs::Res<resources::storage::StorageService> storage, ecs::Res<DeviceLabels> labels,
                                ecs::ResMut<WrittenChoices> written);
}  // namespace persist

// The device list's update systems, all inside the engine's Enumerate set
// (so they can be ordered, or switched off, as one).
ECS_LABEL_ENUM(CallDevicesSet, Systems)

struct CallDevicesPlugin final : ecs::Plugin {
  void build(ecs::App& app) override;
};

}  // namespace quon_engine::features::call::settings::devices

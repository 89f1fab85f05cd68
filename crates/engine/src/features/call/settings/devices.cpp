/*
 * Lists the cameras, microphones and outputs into the shell's CallDevicesState, keeps a chosen
 * device usable when its id changes, and publishes which devices are open. An update intent starts
 * a listing job; its completion comes back as a message, fills the list and stores the source
 * revisions that decide whether another listing is due. A change of the list, the choices or the
 * remembered labels then drives the rebinding by label. Stored ids and labels enter through
 * storage completions, and changed ones are written back. The order of the listing systems is set
 * in CallDevicesPlugin::build, while CallSettingsPlugin registers the storage steps.
 */
#include "quon_engine/features/call/settings/devices.hpp"

#include <algorithm>

#include "base/log.hpp"
#include "base/utf8.hpp"
#include "ecs/app/app.hpp"
#include "ecs/conditions.hpp"
#include "ecs/inputs_changed.hpp"
#include "event_loop_bridge/external.hpp"
#include "quon_engine/features/call/session/participant/track/components.hpp"
#include "quon_engine/features/sets.hpp"

namespace quon_engine::features::call::settings {

namespace enumerate::detail {
void warn_queue_full() {
  base::log::get(std::string(LOG_TARGET)).warn("external enumeration completion queue is full");
}
void warn_job_failed(std::string_view what) {
  base::log::get(std::string(LOG_TARGET)).warn("enumeration job failed — the list is left as it was: {}", what);
}
}  // namespace enumerate::detail

namespace devices {

namespace {
// Text that is not valid UTF-8 becomes empty, and the lookups below treat an empty id or label as
// no match, so a damaged entry can never be picked.
std::string text_or_empty(std::string_view t) { return base::utf8::valid(t) ? std::string(t) : std::string(); }
}  // namespace

namespace list {

// A source that fails to list adds no entries and does not stop the other two, so the result can
// be partial. Kind 0 is a camera, 1 a microphone and 2 an output; the rebinding uses the same
// numbers to index the choices and the labels.
Devices list_devices(const VideoSources& cameras, const AudioSources& mics, const Outputs& outputs,
                     std::uint64_t camera_revision, std::uint64_t mic_revision) {
  Devices out{camera_revision, mic_revision, {}};
  if (auto listed = cameras.source->list_sources()) {
    for (auto& d : listed.value()) out.entries.push_back({0, std::move(d.id), std::move(d.label)});
  }
  if (auto listed = mics.source->list_sources()) {
    for (auto& d : listed.value()) out.entries.push_back({1, std::move(d.id), std::move(d.label)});
  }
  if (auto listed = outputs.output->list()) {
    for (auto& d : listed.value()) out.entries.push_back({2, std::move(d.id), std::move(d.name)});
  }
  return out;
}

void list_call_devices(ecs::On<common::event::CallDevicesUpdateIntent>, ecs::Commands commands,
                       ecs::Res<ecs::ExternalMessageReader<Completed>> completions, ecs::Res<VideoSources> cameras,
                       ecs::Res<AudioSources> mics, ecs::Res<Outputs> outputs,
                       ecs::Single<ecs::Entity, ecs::With<AppShell>> shell) {
  // The revisions are read before the job starts. If a source's revision moves while the job is
  // listing, the stored number is then the older one, devices_moved sees a difference and another
  // listing follows. Read after the listing, such a change could go unnoticed.
  const std::uint64_t camera_revision = cameras->source->revision();
  const std::uint64_t mic_revision = mics->source->revision();
  // The job holds its own copies of the three resources and the two revisions, so it does not
  // depend on this system's parameters after the function has returned.
  enumerate::start_enumeration<Devices>(
      commands, *shell, completions->writer(),
      [cameras = *cameras, mics = *mics, outputs = *outputs, camera_revision, mic_revision] {
        return list_devices(cameras, mics, outputs, camera_revision, mic_revision);
      });
}

// A completion is matched to its shell by entity, and one whose target no longer has a Pending
// matches no row and is dropped. The marker is finished whether or not the listing gave a value;
// otherwise a failed job would hold back later listings.
void poll_call_devices(ecs::Commands commands, ecs::MessageReader<Completed> done, ecs::ResMut<SeenRevisions> seen,
                       ecs::Query<ecs::Entity, ecs::Mut<CallDevicesState>, const Pending&> targets) {
  namespace dev = st::app::call::devices;
  for (const Completed* message : done.read()) {
    const Completed& c = *message;
    for (auto [e, state, pending] : targets) {
      if (e != c.target) continue;
      // A failed job carries no value, and then both the entries and the seen revisions stay as
      // they were. If a moved revision had asked for the listing, the difference remains and the
      // watcher can ask again.
      if (c.value) {
        std::vector<dev::DeviceRecord> slots;
        for (const DeviceEntry& d : c.value->entries) {
          // The list is cut at 32 entries in the order cameras, microphones, outputs, so outputs
          // go first: 20 cameras, 10 microphones and 5 outputs leave room for 2 of the outputs.
          if (slots.size() == 32) break;
          slots.push_back(dev::DeviceRecord::new_(d.kind, d.id, d.label));
        }
        state->set_entries(slots);
        seen->camera = c.value->camera_revision;
        seen->mic = c.value->mic_revision;
      }
      enumerate::finish<Devices, common::event::CallDevicesUpdateIntent>(commands, e, pending);
    }
  }
  // A listing whose completion was refused never answers: clear its marker.
  for (auto [e, state, pending] : targets) {
    // exchange gives back the old flag and clears it in one step, so one refused completion is
    // finished once.
    if (pending.abandoned->exchange(false)) {
      enumerate::finish<Devices, common::event::CallDevicesUpdateIntent>(commands, e, pending);
    }
  }
}

// Run condition of poll_call_devices. The answer is taken before clear, so a completion already
// counted does not hold the condition true by itself. A Pending alone is also enough, because an
// abandoned listing sends no message and its flag is found just by polling.
bool listing_in_flight(ecs::Query<ecs::Entity, ecs::With<Pending>> pending, ecs::MessageReader<Completed> done) {
  const bool answered = !done.is_empty();
  done.clear();
  return answered || !pending.is_empty();
}

// False while a listing is pending, so a moved revision waits for the running one to end. The test
// is for difference, not for growth: with 7 seen, a replaced source that starts again at 1 also
// counts as moved. Outputs have no revision here and are listed along with the other two.
bool devices_moved(ecs::Res<VideoSources> cameras, ecs::Res<AudioSources> mics, ecs::Res<SeenRevisions> seen,
                   ecs::Query<ecs::Entity, ecs::With<Pending>> pending) {
  return pending.is_empty() && (cameras->source->revision() != seen->camera || mics->source->revision() != seen->mic);
}

// The plugin gates this system with the same condition; the test here makes a direct call behave
// alike.
void watch_call_devices(ecs::Commands commands, ecs::Res<VideoSources> cameras, ecs::Res<AudioSources> mics,
                        ecs::Res<SeenRevisions> seen, ecs::Query<ecs::Entity, ecs::With<Pending>> pending) {
  if (devices_moved(cameras, mics, seen, pending)) commands.trigger(common::event::CallDevicesUpdateIntent{});
}

// Keeps one watch on each capture source and starts it again when the source resource is replaced.
// The callback only writes an empty message; what has changed is learned from the revisions, not
// from the message.
void follow_device_sources(ecs::Res<VideoSources> cameras, ecs::Res<AudioSources> mics,
                           ecs::Res<ecs::ExternalMessageReader<DeviceSetChanged>> changes,
                           ecs::ResMut<DeviceWatches> watches) {
  const DeviceWatches& now = watches.bypass_change_detection();
  if (now.camera_source == cameras->source && now.mic_source == mics->source) return;
  auto wake = [writer = changes->writer()]() mutable { (void)writer.write(DeviceSetChanged{}); };
  // Reads and writes both bypass change detection, so starting a watch does not mark this system's
  // own input as changed and make it run again.
  DeviceWatches& w = watches.bypass_change_detection();
  // The two sources are handled apart: a new microphone source leaves the camera's watch running.
  if (w.camera_source != cameras->source) {
    w.camera.reset();  // the old watch ends before the new one starts
    w.camera_source = cameras->source;
    w.camera = w.camera_source->watch(wake);
  }
  if (w.mic_source != mics->source) {
    w.mic.reset();
    w.mic_source = mics->source;
    w.mic = w.mic_source->watch(wake);
  }
}

}  // namespace list

// Turns a stored choice into the id to open. An empty id, or a missing list, returns the id as it
// came. Otherwise an id that is not listed becomes empty, but only if some entry of the kind has
// an id, since a list without ids proves nothing. With "a" and "c" listed, "b" gives an empty id;
// with nothing listed, "b" stays "b".
std::string resolve_device_id(const CallDevicesState* devices, std::uint8_t kind, std::string_view id) {
  if (id.empty() || devices == nullptr) return std::string(id);
  bool listed = false;
  for (const DeviceEntry& d : rebind::devices_of_kind_texts(*devices, kind)) {
    if (d.id.empty()) continue;
    if (d.id == id) return std::string(id);
    listed = true;
  }
  return listed ? std::string() : std::string(id);
}

namespace rebind {

QUON_LOG_TARGET("quon_engine::features::call::settings::devices::rebind")

std::vector<DeviceEntry> devices_of_kind_texts(const CallDevicesState& devices, std::uint8_t kind) {
  std::vector<DeviceEntry> out;
  for (const auto& d : devices.entries()) {
    if (d.kind() != kind) continue;
    out.push_back({kind, text_or_empty(d.device_id()), text_or_empty(d.label())});
  }
  return out;
}

// An id match wins over a label match, and the label is tried only when the id is gone. The label
// must fit exactly one entry. With "a1" chosen and "USB Mic" remembered, a list holding just "b7"
// under that label gives a Rebind to "b7"; two entries labelled "USB Mic" give Nothing, because
// either could be the right one.
Found find_device_entry(const std::vector<DeviceEntry>& of_kind, std::string_view chosen, std::string_view label) {
  if (chosen.empty()) return Nothing{};
  for (const DeviceEntry& d : of_kind) {
    if (!d.id.empty() && d.id == chosen) return Present{d.label};
  }
  if (label.empty()) return Nothing{};
  const DeviceEntry* match = nullptr;
  std::size_t matches = 0;
  for (const DeviceEntry& d : of_kind) {
    if (d.id.empty() || d.label != label) continue;
    match = &d;
    ++matches;
  }
  if (matches != 1) return Nothing{};
  return Rebind{match->id};
}

void rebind_rotated_device_ids(
    ecs::Query<ecs::Ref<CallDevicesState>, ecs::Mut<CallSettingState>, ecs::With<AppShell>> shell,
    ecs::ResMut<DeviceLabels> labels) {
  // The rows are counted first, because the step needs exactly one shell; with none or several it
  // does nothing.
  std::size_t n = 0;
  for (auto&& row : shell) {
    (void)row;
    ++n;
  }
  if (n != 1) return;
  auto [devices, settings] = *shell.begin();
  if (!devices.is_changed() && !settings.is_changed() && !labels.is_changed()) return;
  for (std::uint8_t kind = 0; kind < 3; ++kind) {
    const std::string chosen(device_choice(settings.get(), kind));
    // Read past change detection. Only the branch that stores a new label goes through labels->,
    // and that mark is what makes persist_call_device_labels look at the labels.
    const std::string remembered = labels.bypass_change_detection().by_kind[kind];
    const Found found = find_device_entry(devices_of_kind_texts(devices.get(), kind), chosen, remembered);
    if (const auto* present = std::get_if<Present>(&found)) {
      // The choice is still listed, so its current label is kept for a later search. An equal
      // label is not written, which avoids a change signal without a change.
      if (present->label != remembered) labels->by_kind[kind] = present->label;
    } else if (const auto* moved = std::get_if<Rebind>(&found)) {
      log().info("the platform rotated this device's id — following the choice by label label={} was={} now={}",
                 remembered, chosen, moved->id);
      // Written through get_mut, so the record counts as changed and persist_call_device_choices,
      // which runs after this set, stores the new id.
      set_device_choice(settings.get_mut(), kind, DeviceText::from_str_truncated(moved->id));
    }
  }
}

}  // namespace rebind

namespace live {

QUON_LOG_TARGET("quon_engine::features::call::settings::devices::live")

void sync_live_devices(
    ecs::Query<const ::fenk_protocol::entity::call::session::track::CallSessionTrack&, const LiveDevice&,
               ecs::With<session::participant::track::entity::Local>,
               ecs::With<session::participant::track::entity::Enabled>>
        tracks,
    ecs::Option<ecs::ResMut<WarmSessions>> warm,
    ecs::Query<ecs::Mut<CallLiveDevices>, ecs::With<AppShell>> shell,
    ecs::Option<ecs::ResMut<event_loop_bridge::config::ReactiveUpdatePacer>> pacer) {
  std::optional<ecs::Mut<CallLiveDevices>> only;
  std::size_t n = 0;
  for (ecs::Mut<CallLiveDevices> d : shell) {
    // The first row is kept but the count goes on, so a second shell is noticed and ends the run
    // below.
    if (n++ == 0) only.emplace(std::move(d));
  }
  if (n != 1) return;

  // Without the WarmSessions resource, or with a probe that is not set, the answer is a default
  // WarmProbe, so the code below needs no separate case for it.
  auto ask = [](const std::function<WarmProbe()>& probe) { return probe ? probe() : WarmProbe{}; };
  const WarmProbe camera_probe = warm ? ask((*warm)->camera) : WarmProbe{};
  const WarmProbe mic_probe = warm ? ask((*warm)->mic) : WarmProbe{};
  if (pacer) {
    auto& p = *pacer;
    // A side counts as settling only while it has no device yet. A camera that has its device and
    // a microphone that is still settling give true.
    const bool settling = (!camera_probe.device && camera_probe.settling) || (!mic_probe.device && mic_probe.settling);
    // Set once when settling begins and removed once when it ends. The contains checks bypass
    // change detection, so updates in between do not mark the pacer as changed. This stands ahead
    // of the early return for unchanged devices, because settling can end without a device moving.
    if (settling && !p.bypass_change_detection().contains<LiveDeviceSettlement>()) {
      p->set<LiveDeviceSettlement>(event_loop_bridge::config::WaitDuration::from_millis(16));
    } else if (!settling && p.bypass_change_detection().contains<LiveDeviceSettlement>()) {
      p->remove<LiveDeviceSettlement>();
    }
  }

  std::optional<LiveDevice> camera, mic;
  for (auto [track, device] : tracks) {
    const std::uint8_t kind = track.kind();
    // Track kinds are numbered differently from the device list: here 1 is the camera and 0 the
    // microphone. The first enabled local track of each kind wins.
    if (kind == 1 && !camera) camera = device;
    if (kind == 0 && !mic) mic = device;
  }
  // A warm session's device fills in only where no enabled local track has named one.
  if (!camera) camera = camera_probe.device;
  if (!mic) mic = mic_probe.device;

  const CallLiveDevices& now = only->get();
  // Compared through the shared view first; get_mut would mark the record as changed even when
  // both devices are the same.
  if (now.camera == camera && now.mic == mic) return;
  only->get_mut().camera = camera;
  only->get_mut().mic = mic;
  log().info("the open capture devices moved camera={} mic={}", camera ? camera->id : std::string(),
             mic ? mic->id : std::string());
}

// The speaker is the device that the output reports as playing, which can differ from the chosen
// one: if "out1" was opened and playing_on answers "out2", the record names "out2". Without remote
// audio, without an output or without an answer, the speaker is cleared.
void sync_live_speaker(
    PlayingRemoteAudio playing, ecs::Option<ecs::Res<list::Outputs>> outputs,
    ecs::Single<ecs::Mut<CallLiveDevices>, const CallSettingState&, ecs::Opt<const CallDevicesState&>,
                ecs::With<AppShell>>
        shell) {
  auto& [live, settings, listed] = *shell;
  const CallDevicesState* devices = listed ? &*listed : nullptr;
  std::optional<LiveDevice> speaker;
  if (!playing.is_empty() && outputs && (*outputs)->output) {
    // The id the remote audio pipelines opened (see the subscribe step).
    const std::string opened = resolve_device_id(devices, 2, device_choice(settings, 2));
    if (auto id = (*outputs)->output->playing_on(opened)) {
      // The id serves as the label until a listed entry with the same id and a label of its own is
      // found.
      std::string label = *id;
      if (devices != nullptr) {
        for (const DeviceEntry& d : rebind::devices_of_kind_texts(*devices, 2)) {
          if (d.id == *id && !d.label.empty()) label = d.label;
        }
      }
      // The id is moved out only here, after the loop has compared against it.
      speaker = LiveDevice{std::move(*id), std::move(label)};
    }
  }
  if (live.get().speaker == speaker) return;
  log().info("the call's playback moved speaker={}", speaker ? speaker->id : std::string());
  live.get_mut().speaker = std::move(speaker);
}

}  // namespace live

namespace persist {

// The remembered entry is updated along with the request, so the same value is not sent twice. An
// empty value is never written and so does not replace a stored one.
void write_if_changed(const resources::storage::StorageService& storage, std::string_view key, std::uint64_t request,
                      std::string_view value, std::string& entry) {
  if (value.empty() || value == entry) return;
  entry = std::string(value);
  storage.write(request, std::string(key), value);
}

// Only sends the requests. The answers arrive later as StorageCompleted events, told apart by
// request id.
void load_call_device_choices(ecs::Res<resources::storage::StorageService> storage) {
  const auto& s = *storage;
  for (const KeyRow& row : KEYS) {
    s.read(row.id_request, std::string(row.id_key));
    s.read(row.label_request, std::string(row.label_key));
  }
}

namespace {
// Null for an id that belongs to no key, since the observers also receive completions of other
// requests. Writes reuse the id of the read, so a write's completion finds its row too; read_text
// then lets through only an outcome that holds bytes.
const KeyRow* row_of(std::uint64_t id, bool label) {
  for (const KeyRow& row : KEYS) {
    if ((label ? row.label_request : row.id_request) == id) return &row;
  }
  return nullptr;
}
// The view points into the completion's own bytes, so a caller must copy the text before the event
// ends.
std::optional<std::string_view> read_text(const auth::pump::StorageCompleted& done) {
  const auto* value = std::get_if<resources::storage::StorageOutcome::Value>(&done.outcome.value);
  if (!value || !value->bytes) return std::nullopt;
  std::string_view text(reinterpret_cast<const char*>(value->bytes->data()), value->bytes->size());
  if (!base::utf8::valid(text)) return std::nullopt;
  return text;
}
}  // namespace

void adopt_call_device_choices(ecs::On<auth::pump::StorageCompleted> done,
                               ecs::Single<ecs::Mut<CallSettingState>, ecs::With<AppShell>> settings,
                               ecs::ResMut<WrittenChoices> written) {
  const KeyRow* row = row_of(done->id, false);
  if (!row) return;
  auto text = read_text(done.event());
  // An id of more than 128 bytes is refused whole, because a shortened id would not match the
  // device it came from.
  if (!text || text->size() > 128) return;
  auto& s = settings.get();
  // A choice that is already set wins over the stored one, which may arrive after the user has
  // picked.
  if (!device_choice(s.get(), row->kind).empty()) return;
  set_device_choice(s.get_mut(), row->kind, DeviceText::from_str_truncated(*text));
  // Noted as already written, so the persist step does not send back what was just read.
  written->ids[row->kind] = std::string(*text);
}

void adopt_call_device_labels(ecs::On<auth::pump::StorageCompleted> done, ecs::ResMut<DeviceLabels> labels,
                              ecs::ResMut<WrittenChoices> written) {
  const KeyRow* row = row_of(done->id, true);
  if (!row) return;
  auto text = read_text(done.event());
  if (!text) return;
  // Marked before the early return on purpose: even when a label in memory is kept, the rebinding
  // and the label store get to look again, and the kept label is written if it differs from the
  // stored one.
  labels.set_changed();
  if (!labels.bypass_change_detection().by_kind[row->kind].empty()) return;
  labels->by_kind[row->kind] = std::string(*text);
  written->labels[row->kind] = std::string(*text);
}

void persist_call_device_choices(ecs::Res<resources::storage::StorageService> storage,
                                 ecs::ResMut<WrittenChoices> written,
                                 ecs::Query<ecs::Ref<CallSettingState>, ecs::With<AppShell>> settings) {
  std::size_t n = 0;
  for (auto&& s : settings) {
    (void)s;
    ++n;
  }
  if (n != 1) return;
  ecs::Ref<CallSettingState> s = *settings.begin();
  if (!s.is_changed()) return;
  const auto& store = *storage;
  for (const KeyRow& row : KEYS) {
    const std::string_view value = device_choice(s.get(), row.kind);
    // The comparison bypasses change detection, so WrittenChoices is marked as changed only for a
    // row that is really written.
    if (value.empty() || value == written.bypass_change_detection().ids[row.kind]) continue;
    write_if_changed(store, row.id_key, row.id_request, value, written->ids[row.kind]);
  }
}

// Works like the choices, but the labels live in a resource, so no shell is needed.
void persist_call_device_labels(ecs::Res<resources::storage::StorageService> storage, ecs::Res<DeviceLabels> labels,
                                ecs::ResMut<WrittenChoices> written) {
  if (!labels.is_changed()) return;
  const auto& store = *storage;
  for (const KeyRow& row : KEYS) {
    const std::string& value = labels->by_kind[row.kind];
    if (value.empty() || value == written.bypass_change_detection().labels[row.kind]) continue;
    write_if_changed(store, row.label_key, row.label_request, value, written->labels[row.kind]);
  }
}

}  // namespace persist

void CallDevicesPlugin::build(ecs::App& app) {
  enumerate::add_completion_source<list::Completed>(app, 4);
  // The change signal has no content, so one waiting message says as much as many. Listings carry
  // results, so they get more room.
  enumerate::add_completion_source<list::DeviceSetChanged>(app, 1, ecs::FullQueuePolicy::Replace);
  app.init_resource<list::SeenRevisions>();
  app.init_resource<DeviceLabels>();
  app.init_resource<list::DeviceWatches>();
  app.add_observer<&list::list_call_devices>();
  const ecs::SetLabel set = CallDevicesSet::Systems;
  app.configure_sets(ecs::Update, ecs::Configs(set).in_set(EngineSet::Enumerate));
  // Skipped while their inputs are unchanged: the watches change only when a
  // source resource is replaced, and the rebinding is a function of the
  // list, the choices and the labels.
  constexpr auto skip = ecs::UnchangedSkip::Allow;
  app.add_systems(ecs::Update, ecs::system<&list::follow_device_sources>().unchanged_skip(skip).in_set(set));
  // Placed after the poll, so a listing that ends in this update has stored its revisions before
  // they are compared.
  app.add_systems(ecs::Update, ecs::system<&list::watch_call_devices>()
                                   .run_if<&list::devices_moved>()
                                   .after<&list::poll_call_devices>()
                                   .in_set(set));
  app.add_systems(ecs::Update, ecs::system<&list::poll_call_devices>().run_if<&list::listing_in_flight>().in_set(set));
  app.add_systems(ecs::Update,
                  ecs::system<&rebind::rebind_rotated_device_ids>().unchanged_skip(skip).in_set(set));
  // The live devices are a function of the local tracks and the shell's
  // record, except while warm sessions are installed: their answers change
  // without a tick, so they are asked in every update.
  app.add_systems(ecs::Update, ecs::system_if_inputs_changed_or<&live::sync_live_devices,
                                                                &ecs::resource_exists<live::WarmSessions>>()
                                   .in_set(set));
  // Asked in every update while remote audio plays: the server moves a
  // stream without a tick. The last remote track's end is a change of its
  // inputs, which clears the speaker.
  app.add_systems(ecs::Update,
                  ecs::system_if_inputs_changed_or<
                      &live::sync_live_speaker,
                      &ecs::any_with_component<session::participant::track::entity::AudioPacketSink>>()
                      .in_set(set));
}

}  // namespace devices

}  // namespace quon_engine::features::call::settings

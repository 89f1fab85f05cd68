/*
 * Turns the shell's processor records and call settings into parameters for the live effects,
 * applies single edits to those records, and stores the audio record as bytes. An edit replaces
 * one slot; the changed record makes sync_live_effects derive the values again and hand them to
 * the live cells. The stored audio record is asked for at startup, and nothing is written until
 * that read has been answered.
 */
#include "quon_engine/features/call/settings/processors.hpp"

#include <algorithm>
#include <optional>
#include <vector>

#include "base/log.hpp"
#include "base/utf8.hpp"

namespace quon_engine::features::call::settings::processors {

QUON_LOG_TARGET("quon_engine::features::call::settings::processors")

namespace procs = st::app::call::processors;

namespace {
// Percent to a share from 0 to 1, capped at 100: a strength of 150 gives 1.0.
float share(std::uint16_t strength) { return static_cast<float>(std::min<std::uint16_t>(strength, 100)) / 100.0f; }

// Needs exactly one shell and a slot that already exists, so an edit cannot add a processor. The
// slot list is copied, changed and set as a whole, and the record is marked as changed only after
// these checks have passed.
template <class Record>
void edit_record(ecs::Query<ecs::Mut<Record>, ecs::With<common::shell::AppShell>>& query,
                 const CallProcessorEditIntent& edit) {
  std::optional<ecs::Mut<Record>> only;
  std::size_t n = 0;
  for (ecs::Mut<Record> r : query) {
    if (n++ == 0) only.emplace(std::move(r));
  }
  if (n != 1) return;
  std::vector<procs::ProcessorSlot> slots = only->get().entries();
  auto it = std::find_if(slots.begin(), slots.end(), [&](const procs::ProcessorSlot& s) {
    return s.processor_id() == edit.processor;
  });
  if (it == slots.end()) return;
  std::uint8_t enabled = it->enabled(), mode = it->mode();
  std::uint16_t strength = it->strength();
  // The low byte selects the field. For 0, bit 8 is the enabled flag; for 1, the upper 16 bits are
  // the strength, capped at 100; for other values, bits 8 to 15 are the mode. So 0x0100 enables,
  // 0x00500001 sets strength 80, and 0x0102 sets mode 1.
  switch (edit.value & 0xff) {
    case 0: enabled = (edit.value >> 8) & 1; break;
    case 1: strength = static_cast<std::uint16_t>(std::min<std::uint32_t>(edit.value >> 16, 100)); break;
    default: mode = static_cast<std::uint8_t>((edit.value >> 8) & 0xff); break;
  }
  *it = procs::ProcessorSlot::new_(edit.processor, enabled, strength, mode);
  only->get_mut().set_entries(slots);
}
}  // namespace

// An unknown name gives 0, the same index that effect_parameters uses for a name that is not valid
// UTF-8.
std::uint8_t picture_index(std::string_view name) {
  if (name == "slate") return 2;
  if (name == "dune") return 1;
  return 0;
}

// The processor slots are applied first and the background mode last, so mode 1 or above replaces
// the background that an enabled blur slot has set. Mode 0 leaves the slot's result in place.
EffectParameters effect_parameters(const CameraProcessorsState& camera, const CallSettingState& settings) {
  EffectParameters p;
  for (const procs::ProcessorSlot& e : camera.entries()) {
    const std::uint8_t id = e.processor_id();
    const float s = share(e.strength());
    // Stands before the enabled test because the blur can also come from background mode 1, and
    // the slot's mode must count then even if the slot is off.
    if (id == BLUR) p.segmentation = e.mode() == 2;
    if (e.enabled() == 0) continue;
    switch (id) {
      case BLUR:
        p.background = 1;
        p.blur = s * 60.0f;
        break;
      // For saturation and contrast strength 50 gives 1.0, and for brightness 0.0. Strength 75
      // gives 1.5 and 0.5.
      case SATURATION: p.saturation = 2.0f * s; break;
      case BRIGHTNESS: p.brightness = (s - 0.5f) * 2.0f; break;
      case CONTRAST: p.contrast = 2.0f * s; break;
      default: break;
    }
  }
  const std::uint8_t mode = settings.background_mode();
  if (mode == 1) {
    p.background = 1;
    // Has a floor of 1, so this mode still blurs at strength 0; strength 50 gives 30.
    p.blur = std::max(1.0f, share(settings.blur_strength()) * 60.0f);
  } else if (mode >= 2) {
    p.background = 2;
    p.picture_constants = {0.1f, 0.11f, 0.13f};
    std::string_view name = settings.background_image();
    p.picture = base::utf8::valid(name) ? picture_index(name) : 0;
  }
  return p;
}

AudioEffectParameters audio_effect_parameters(const AudioProcessorsState& audio) {
  AudioEffectParameters p;
  for (const procs::ProcessorSlot& e : audio.entries()) {
    if (e.enabled() == 0) continue;
    const float s = share(e.strength());
    switch (e.processor_id()) {
      case NOISE_SUPPRESSION:
        p.noise_suppression_on = true;
        p.noise_suppression = s;
        break;
      case ECHO_CANCELLATION: p.echo_cancellation_on = true; break;
      case AUTO_GAIN:
        p.auto_gain_on = true;
        // Maps to the range 1 to 8: strength 0 gives 1.0, 50 gives 4.5 and 100 gives 8.0.
        p.auto_gain = s * 7.0f + 1.0f;
        break;
      default: break;
    }
  }
  return p;
}

// Modes are taken from disabled slots too. The positions are fixed: 0 for noise suppression, 1 for
// gain and 2 for echo, whatever order the slots have. A processor without a slot keeps 0.
AudioModes audio_modes(const AudioProcessorsState& audio) {
  AudioModes m{};
  for (const procs::ProcessorSlot& e : audio.entries()) {
    switch (e.processor_id()) {
      case NOISE_SUPPRESSION: m[0] = e.mode(); break;
      case AUTO_GAIN: m[1] = e.mode(); break;
      case ECHO_CANCELLATION: m[2] = e.mode(); break;
      default: break;
    }
  }
  return m;
}

void edit_call_processors(ecs::On<CallProcessorEditIntent> edit,
                          ecs::Query<ecs::Mut<CameraProcessorsState>, ecs::With<common::shell::AppShell>> camera,
                          ecs::Query<ecs::Mut<AudioProcessorsState>, ecs::With<common::shell::AppShell>> audio) {
  if (edit->audio) {
    edit_record(audio, edit.event());
  } else {
    edit_record(camera, edit.event());
  }
}

void sync_live_effects(ecs::Res<BackgroundImage> image, ecs::Query<const LiveEffects&> effects,
                       ecs::Query<const LiveAudioEffects&> audio_effects, ecs::Query<const LiveAudioModes&> modes,
                       ecs::Single<ecs::Entity, ecs::Ref<CameraProcessorsState>, ecs::Ref<AudioProcessorsState>,
                                   ecs::Ref<CallSettingState>, ecs::With<common::shell::AppShell>>
                           shell,
                       ecs::Local<DerivedEffects> derived) {
  auto& [entity, camera, audio, settings] = shell.get();
  // The first run finds the shell where `derived` holds the placeholder, so
  // it derives everything before `derived` is first read.
  const bool moved = entity != derived->shell;
  derived->shell = entity;
  if (moved || camera.is_changed() || settings.is_changed()) {
    derived->video = effect_parameters(*camera, *settings);
    // Mode 2 alone publishes a picture index; the other modes publish NO_PICTURE.
    derived->picture = settings->background_mode() == 2 ? derived->video.picture : NO_PICTURE;
  }
  if (moved || audio.is_changed()) {
    derived->audio = audio_effect_parameters(*audio);
    derived->modes = audio_modes(*audio);
  }
  // Done on each run, not only after a new derivation, so a cell that has just been added gets the
  // current values although no record has changed.
  image->index->store(derived->picture);
  for (const LiveEffects& c : effects) c.cell.set(derived->video);
  for (const LiveAudioEffects& c : audio_effects) c.cell.set(derived->audio);
  for (const LiveAudioModes& c : modes) c.cell.set(derived->modes);
}

namespace persist {

namespace {
constexpr std::uint8_t VERSION = 1;
constexpr std::size_t ENTRY_BYTES = 5;
// At most as many entries as a record holds.
constexpr std::size_t MAX_ENTRIES = 32;
}  // namespace

// One version byte, then five bytes for each slot: id, enabled, strength low, strength high, mode.
// An enabled slot with strength 80 and mode 2 is stored as its id followed by 1, 80, 0, 2.
std::vector<std::uint8_t> encode_audio_processors(const AudioProcessorsState& audio) {
  std::vector<std::uint8_t> out{VERSION};
  for (const procs::ProcessorSlot& e : audio.entries()) {
    const std::uint16_t strength = e.strength();
    out.insert(out.end(), {e.processor_id(), static_cast<std::uint8_t>(e.enabled() != 0 ? 1 : 0),
                           static_cast<std::uint8_t>(strength & 0xff), static_cast<std::uint8_t>(strength >> 8),
                           e.mode()});
  }
  return out;
}

// The whole form is checked before the record is touched, so false means nothing has changed.
// Accepted lengths are 1, 6, 11 and so on up to 161.
bool adopt_audio_processors(std::span<const std::uint8_t> stored, AudioProcessorsState& audio) {
  if (stored.empty() || stored[0] != VERSION || (stored.size() - 1) % ENTRY_BYTES != 0 ||
      (stored.size() - 1) / ENTRY_BYTES > MAX_ENTRIES) {
    return false;
  }
  std::vector<procs::ProcessorSlot> slots = audio.entries();
  for (std::size_t at = 1; at < stored.size(); at += ENTRY_BYTES) {
    const std::uint8_t id = stored[at], enabled = stored[at + 1], mode = stored[at + 4];
    const auto strength = static_cast<std::uint16_t>(stored[at + 2] | (stored[at + 3] << 8));
    // An entry with a value out of range is skipped by itself, and the others still apply.
    if (enabled > 1 || mode > 2 || strength > 100) continue;
    // Only slots the record already has are filled; an unknown id is ignored, and for a repeated
    // id the last entry wins.
    for (procs::ProcessorSlot& slot : slots) {
      if (slot.processor_id() == id) slot = procs::ProcessorSlot::new_(id, enabled, strength, mode);
    }
  }
  audio.set_entries(slots);
  return true;
}

void load_audio_processors(ecs::Res<resources::storage::StorageService> storage) {
  storage->read(AUDIO_READ_REQUEST, std::string(AUDIO_KEY));
}

void adopt_stored_audio_processors(ecs::On<auth::pump::StorageCompleted> done,
                                   ecs::Query<ecs::Mut<AudioProcessorsState>, ecs::With<common::shell::AppShell>> audio,
                                   ecs::ResMut<StoredAudioProcessors> stored) {
  if (done->id != AUDIO_READ_REQUEST || stored->loaded) return;
  // Set before the outcome is looked at. A read that finds nothing must also open the way for
  // persist_audio_processors, or the settings would never be stored.
  stored->loaded = true;
  const auto* value = std::get_if<resources::storage::StorageOutcome::Value>(&done->outcome.value);
  if (!value || !value->bytes) return;
  const std::span<const std::uint8_t> bytes(value->bytes->data(), value->bytes->size());
  for (ecs::Mut<AudioProcessorsState> record : audio) {
    if (adopt_audio_processors(bytes, record.get_mut())) {
      // Keeps the bytes as they were read, so a record that encodes to the same bytes is not
      // written again.
      stored->written.assign(bytes.begin(), bytes.end());
    } else {
      log().warn("stored audio processor settings are not in a known form — keeping the defaults");
    }
    return;
  }
}

void persist_audio_processors(ecs::Res<resources::storage::StorageService> storage,
                              ecs::ResMut<StoredAudioProcessors> stored,
                              ecs::Query<ecs::Ref<AudioProcessorsState>, ecs::With<common::shell::AppShell>> audio) {
  // Until the read has been answered, a write could replace the stored settings with the defaults.
  if (!stored.bypass_change_detection().loaded) return;
  for (ecs::Ref<AudioProcessorsState> record : audio) {
    if (!record.is_changed()) return;
    std::vector<std::uint8_t> value = encode_audio_processors(record.get());
    // A change that leaves the encoded bytes the same needs no write.
    if (value == stored.bypass_change_detection().written) return;
    stored->written = value;
    storage->write(AUDIO_WRITE_REQUEST, std::string(AUDIO_KEY), std::span<const std::uint8_t>(value));
    return;
  }
}

}  // namespace persist

}  // namespace quon_engine::features::call::settings::processors

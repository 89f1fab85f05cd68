#pragma once
// Audio and camera processors: the parameter sets the running pipelines read.
//
// `sync_live_effects` recomputes, every update, the camera effect
// parameters, the audio effect parameters and the audio processing modes
// from the processor records and the call settings, and stores them into
// the lock-guarded cells that each pipeline entity carries; a stage copies
// a cell out under its lock. `CallProcessorEditIntent` edits one processor
// entry.
//
// Thread: the systems on the main thread; cells from any thread (one lock
// per cell, held for one copy).

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

#include "ecs/ecs.hpp"
#include "quon_engine/features/auth/pump.hpp"
#include "quon_engine/features/call/settings/apply.hpp"
#include "quon_engine/resources/storage/storage.hpp"

namespace quon_engine::features::call::settings::processors {

using CameraProcessorsState = st::app::call::processors::CameraProcessorsState;
using AudioProcessorsState = st::app::call::processors::AudioProcessorsState;

// Camera processor ids 0 blur, 1 saturation, 2 brightness, 3 contrast; audio
// 64 noise suppression, 65 echo cancellation, 66 automatic gain, 67 voice
// activity (no entry by default, so never in the parameters).
inline constexpr std::uint8_t BLUR = 0, SATURATION = 1, BRIGHTNESS = 2, CONTRAST = 3;
inline constexpr std::uint8_t NOISE_SUPPRESSION = 0x40, ECHO_CANCELLATION = 0x41, AUTO_GAIN = 0x42,
                              VOICE_ACTIVITY = 0x43;
inline constexpr std::uint8_t NO_PICTURE = 255;

struct EffectParameters {
  float brightness = 0.0f;
  float contrast = 1.0f;
  float saturation = 1.0f;
  std::uint8_t background = 0;  // 0 none, 1 blur, 2 picture
  float blur = 0.0f;
  std::array<float, 3> picture_constants{};
  std::uint8_t picture = NO_PICTURE;  // 0 aurora, 1 dune, 2 slate
  bool segmentation = false;
  friend bool operator==(const EffectParameters&, const EffectParameters&) = default;
};

struct AudioEffectParameters {
  float noise_suppression = 1.0f;  // 0..1
  float auto_gain = 4.0f;          // 1..8
  bool noise_suppression_on = false;
  bool auto_gain_on = false;
  bool echo_cancellation_on = false;
  friend bool operator==(const AudioEffectParameters&, const AudioEffectParameters&) = default;
};

// Modes of noise suppression, automatic gain and echo cancellation.
using AudioModes = std::array<std::uint8_t, 3>;

// One lock-guarded value shared between the engine and a pipeline.
template <class T>
class Cell {
 public:
  Cell() : shared_(std::make_shared<Shared>()) {}
  explicit Cell(T value) : Cell() { set(std::move(value)); }
  void set(T value) const {
    std::lock_guard lock(shared_->mutex);
    shared_->value = std::move(value);
  }
  T get() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->value;
  }

 private:
  struct Shared {
    std::mutex mutex;
    T value{};
  };
  std::shared_ptr<Shared> shared_;
};

// Components of pipeline entities.
struct LiveEffects {
  Cell<EffectParameters> cell;
};
struct LiveAudioEffects {
  Cell<AudioEffectParameters> cell;
};
struct LiveAudioModes {
  Cell<AudioModes> cell;
};

// The chosen picture index, or 255 (resource; shared with the pipelines).
struct BackgroundImage {
  std::shared_ptr<std::atomic<std::uint8_t>> index = std::make_shared<std::atomic<std::uint8_t>>(NO_PICTURE);
};

// The low byte of `value` is the kind: 0 sets enabled from bit 8, 1 sets
// the strength from bits 16-31 (at most 100), any other the mode from bits
// 8-15.
struct CallProcessorEditIntent : ecs::Event {
  std::uint32_t value = 0;
  std::uint8_t processor = 0;
  bool audio = false;
};

// "slate" 2, "dune" 1, anything else 0 (exact bytes).
std::uint8_t picture_index(std::string_view name);
EffectParameters effect_parameters(const CameraProcessorsState& camera, const CallSettingState& settings);
AudioEffectParameters audio_effect_parameters(const AudioProcessorsState& audio);
AudioModes audio_modes(const AudioProcessorsState& audio);

void edit_call_processors(
    ecs::On<CallProcessorEditIntent> edit,
    ecs::Query<ecs::Mut<CameraProcessorsState>, ecs::With<common::shell::AppShell>> camera,
    ecs::Query<ecs::Mut<AudioProcessorsState>, ecs::With<common::shell::AppShell>> audio);

// What sync_live_effects last derived from the shell's records.
struct DerivedEffects {
  ecs::Entity shell = ecs::Entity::PLACEHOLDER;
  EffectParameters video;
  AudioEffectParameters audio;
  AudioModes modes{};
  std::uint8_t picture = NO_PICTURE;
};

// Hands the parameters derived from the shell's records to every live
// pipeline, in every run. Reading a record's processor list copies each of
// its slots, so the parameters are derived again only when a record changed
// since the previous run (or the shell is another entity) and are otherwise
// taken from `derived`.
void sync_live_effects(ecs::Res<BackgroundImage> image, ecs::Query<const LiveEffects&> effects,
                       ecs::Query<const LiveAudioEffects&> audio_effects, ecs::Query<const LiveAudioModes&> modes,
                       ecs::Single<ecs::Entity, ecs::Ref<CameraProcessorsState>, ecs::Ref<AudioProcessorsState>,
                                   ecs::Ref<CallSettingState>, ecs::With<common::shell::AppShell>>
                           shell,
                       ecs::Local<DerivedEffects> derived);

// The audio processor switches, strengths and modes kept in storage, so that
// they hold across restarts. Stored value: a version byte (1), then five
// bytes per processor: id, enabled (0 or 1), strength (u16 little-endian)
// and mode. The stored value is read at start-up and adopted into the
// record once; nothing is written before that read has answered, so a
// start never overwrites what the user chose last time.
namespace persist {
inline constexpr std::string_view AUDIO_KEY = "qv.call.audio_processors";
inline constexpr std::uint64_t AUDIO_READ_REQUEST = 0xca11de07;
inline constexpr std::uint64_t AUDIO_WRITE_REQUEST = 0xca11de08;

struct StoredAudioProcessors {
  bool loaded = false;                 // the start-up read has answered
  std::vector<std::uint8_t> written;   // what storage is known to hold
};

std::vector<std::uint8_t> encode_audio_processors(const AudioProcessorsState& audio);
// Applies a stored value to `audio`'s entries of the same ids; false (and
// `audio` untouched) when the value is not one this code wrote. Entries
// the record has no slot for, and bytes out of range, are skipped.
bool adopt_audio_processors(std::span<const std::uint8_t> stored, AudioProcessorsState& audio);

void load_audio_processors(ecs::Res<resources::storage::StorageService> storage);
void adopt_stored_audio_processors(ecs::On<auth::pump::StorageCompleted> done,
                                   ecs::Query<ecs::Mut<AudioProcessorsState>, ecs::With<common::shell::AppShell>> audio,
                                   ecs::ResMut<StoredAudioProcessors> stored);
void persist_audio_processors(ecs::Res<resources::storage::StorageService> storage,
                              ecs::ResMut<StoredAudioProcessors> stored,
                              ecs::Query<ecs::Ref<AudioProcessorsState>, ecs::With<common::shell::AppShell>> audio);
}  // namespace persist

}  // namespace quon_engine::features::call::settings::processors

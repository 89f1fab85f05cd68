#pragma once
// The transcription, recording and summary settings: one app's map from key
// to text (the resource `Settings`) that every reader consults
// synchronously, loaded from storage at start-up and written through after
// each change. Two apps in one process keep two stores: a value set in one
// is never read, written or retried by the other.
//
// Writes: a changed value is written at the next update, one write per key
// however often it changed. A write the storage reports as failed is retried
// while its value is current, up to three attempts; after the third the
// value stays in force for this run (it is never silently swapped for the
// default) and the failure is logged at error level. A write that cannot be
// sent at all (storage has stopped) is logged and sent again with the next
// change of any setting; it never waits for an answer that cannot come.
//
// "quon.summary_key" is the user's own access key for the summary
// provider: it lives only in the secure store, is never logged, and views
// get it masked (`summary_key_masked`). Values are never logged, only keys.
//
// `Settings` is a handle: copies share one store, so a thread that needs the
// values keeps its own copy of the app's resource.
//
// Thread: getters and setters from any thread (one lock per structure, held
// for one look-up or swap); the systems and the observer on the main thread.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "ecs/ecs.hpp"
#include "fenk_protocol/entity/state.hpp"
#include "quon_engine/features/auth/pump.hpp"
#include "quon_engine/features/call/transcribe/plugin.hpp"
#include "quon_engine/features/common/shell.hpp"
#include "quon_engine/resources/storage/storage.hpp"

namespace quon_engine::features::call::transcribe::kv {

inline constexpr std::string_view ASR_MODEL = "quon.asr_model", ASR_TAKE_MODEL = "quon.asr_take_model",
                                  ASR_DEVICE = "quon.asr_device", ASR_TAKE_DEVICE = "quon.asr_take_device",
                                  CAPTION_SIZE = "quon.caption_size", RECORD_VIDEO = "quon.record_video",
                                  SUMMARY_TIER = "quon.summary_tier", SUMMARY_PROVIDER = "quon.summary_provider",
                                  SUMMARY_MODEL = "quon.summary_model", SUMMARY_KEY = "quon.summary_key";
inline constexpr std::uint64_t PLAIN_READ_BASE = 0xcab70000, SECRET_READ = 0xcab71000, FIRST_WRITE = 0xcab71001;
inline constexpr std::uint8_t MAX_ATTEMPTS = 3;

// Where persisted writes go (the storage service; tests use their own).
class Sink {
 public:
  virtual ~Sink() = default;
  // False: the request could not be sent.
  virtual bool write(std::uint64_t id, std::string_view key, std::string_view value) = 0;
  virtual bool write_secret(std::uint64_t id, std::string_view key, std::string_view value) = 0;
};

class Settings {
 public:
  // A store whose changes wake nothing (tests, an app without a loop).
  Settings();
  // A store whose changes and retries wake the app's loop through `wake`.
  explicit Settings(ecs::ExternalMessageWriter<native::NativeTranscribeReady> wake);

  std::optional<std::string> read_setting(std::string_view key) const;
  void write_setting(std::string_view key, std::string_view value) const;

  void set_asr_model(std::string_view v) const;
  void set_asr_take_model(std::string_view v) const;
  void set_asr_device(std::string_view v) const;
  void set_asr_take_device(std::string_view v) const;
  void set_caption_size(std::string_view v) const;
  void set_record_video(bool on) const;
  void set_summary_tier(std::string_view v) const;
  void set_summary_provider(std::string_view v) const;
  void set_summary_model(std::string_view v) const;
  void set_summary_key(std::string_view v) const;

  std::string asr_model() const;
  std::string asr_take_model() const;
  std::string asr_device() const;
  std::string asr_take_device() const;
  std::string caption_size() const;
  bool record_video() const;
  std::string summary_tier() const;
  std::string summary_provider() const;
  std::string summary_model() const;
  // The access key itself: only for the code that calls the provider.
  std::string summary_key() const;
  // What a view may show of the access key: empty, or eight bullets.
  std::string summary_key_masked() const;

  // Whether writes wait to be sent (any thread; a write queued while this
  // reads is seen by the next call).
  bool writes_queued() const;
  // Sends every pending write to `sink` (what `persist_transcribe_settings` does).
  void persist_pending(Sink& sink) const;
  // Handles one storage completion (what `adopt_transcribe_setting` does);
  // true when a read value was adopted.
  bool handle_completion(std::uint64_t id, const resources::storage::StorageOutcome& outcome) const;
  // Empties the map, the caches and the write queues (start-up; tests).
  void reset() const;

  struct Store;

 private:
  void wake() const;

  std::shared_ptr<Store> store_;
  std::shared_ptr<const std::optional<ecs::ExternalMessageWriter<native::NativeTranscribeReady>>> wake_;
};

// "anthropic", "openai" or nothing (a blank key).
std::optional<std::string> validate_summary_provider(std::string_view provider, std::string_view key);

void load_transcribe_settings(ecs::Res<resources::storage::StorageService> storage, ecs::Res<Settings> settings);
void adopt_transcribe_setting(
    ecs::On<auth::pump::StorageCompleted> done, ecs::Res<Settings> store,
    ecs::Query<ecs::Mut<::fenk_protocol::entity::state::app::call::setting::CallSettingState>,
               ecs::With<common::shell::AppShell>>
        settings);
// The run condition of `persist_transcribe_settings`: writes are queued.
// Setters run without a tick (from any thread), so this reads the store's
// own flag, not change detection.
bool transcribe_writes_queued(ecs::Res<Settings> settings);
void persist_transcribe_settings(ecs::Res<resources::storage::StorageService> storage, ecs::Res<Settings> settings);

}  // namespace quon_engine::features::call::transcribe::kv

#pragma once
// The transcription, recording and summary settings: a process-wide map from
// key to text that every reader consults synchronously, loaded from storage
// at start-up and written through after each change.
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
// Thread: getters and setters from any thread (one lock per structure, held
// for one look-up or swap); the systems and the observer on the main thread.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "ecs/ecs.hpp"
#include "fenk_protocol/entity/state.hpp"
#include "quon_engine/features/auth/pump.hpp"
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

std::optional<std::string> read_setting(std::string_view key);
void write_setting(std::string_view key, std::string_view value);

void set_asr_model(std::string_view v);
void set_asr_take_model(std::string_view v);
void set_asr_device(std::string_view v);
void set_asr_take_device(std::string_view v);
void set_caption_size(std::string_view v);
void set_record_video(bool on);
void set_summary_tier(std::string_view v);
void set_summary_provider(std::string_view v);
void set_summary_model(std::string_view v);
void set_summary_key(std::string_view v);

std::string asr_model();
std::string asr_take_model();
std::string asr_device();
std::string asr_take_device();
std::string caption_size();
bool record_video();
std::string summary_tier();
std::string summary_provider();
std::string summary_model();
// The access key itself: only for the code that calls the provider.
std::string summary_key();
// What a view may show of the access key: empty, or eight bullets.
std::string summary_key_masked();

// "anthropic", "openai" or nothing (a blank key).
std::optional<std::string> validate_summary_provider(std::string_view provider, std::string_view key);

// Where persisted writes go (the storage service; tests use their own).
class Sink {
 public:
  virtual ~Sink() = default;
  // False: the request could not be sent.
  virtual bool write(std::uint64_t id, std::string_view key, std::string_view value) = 0;
  virtual bool write_secret(std::uint64_t id, std::string_view key, std::string_view value) = 0;
};
// Sends every pending write to `sink` (what `persist_transcribe_settings` does).
void persist_pending(Sink& sink);
// Handles one storage completion (what `adopt_transcribe_setting` does);
// true when a read value was adopted.
bool handle_completion(std::uint64_t id, const resources::storage::StorageOutcome& outcome);
// Empties the map, the caches and the write queues (start-up; tests).
void reset();

void load_transcribe_settings(ecs::Res<resources::storage::StorageService> storage);
void adopt_transcribe_setting(
    ecs::On<auth::pump::StorageCompleted> done,
    ecs::Query<ecs::Mut<::fenk_protocol::entity::state::app::call::setting::CallSettingState>,
               ecs::With<common::shell::AppShell>>
        settings);
void persist_transcribe_settings(ecs::Res<resources::storage::StorageService> storage);

}  // namespace quon_engine::features::call::transcribe::kv

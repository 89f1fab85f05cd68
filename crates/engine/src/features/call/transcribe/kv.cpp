#include "quon_engine/features/call/transcribe/kv.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <map>
#include <mutex>
#include <vector>

#include "base/log.hpp"
#include "base/utf8.hpp"
#include "quon_engine/features/call/transcribe/plugin.hpp"

namespace quon_engine::features::call::transcribe::kv {

QUON_LOG_TARGET("quon_engine::features::call::transcribe::kv")

namespace {

// The nine plain keys in the order of their read identifiers, then the secret.
constexpr std::array<std::string_view, 10> KEYS = {ASR_MODEL,    ASR_TAKE_MODEL,   ASR_DEVICE,    ASR_TAKE_DEVICE,
                                                   CAPTION_SIZE, RECORD_VIDEO,     SUMMARY_TIER,  SUMMARY_PROVIDER,
                                                   SUMMARY_MODEL, SUMMARY_KEY};

struct PendingWrite {
  std::string value;
  std::string key;
  std::uint8_t attempts = 0;
};

}  // namespace

struct Settings::Store {
  std::mutex map_mutex;
  std::map<std::string, std::string, std::less<>> map;
  std::mutex cache_mutex;
  std::optional<std::string> caption_cache;
  std::mutex queue_mutex;
  std::vector<PendingWrite> queue;
  std::vector<PendingWrite> unsent;  // could not be sent; go again with the next change
  // Whether `queue` holds writes: set by whoever fills it and cleared by the
  // drain, both under queue_mutex, and read without it by the update's run
  // condition (a write queued after that look wakes the loop again).
  std::atomic<bool> queued{false};
  std::mutex in_flight_mutex;
  std::map<std::uint64_t, PendingWrite> in_flight;
  std::atomic<std::uint64_t> counter{FIRST_WRITE};
};

namespace {

using Store = Settings::Store;

bool known(std::string_view key) { return std::find(KEYS.begin(), KEYS.end(), key) != KEYS.end(); }

void clear_caption_cache(Store& store) {
  std::lock_guard lock(store.cache_mutex);
  store.caption_cache.reset();
}

bool holds(Store& store, std::string_view key, std::string_view value) {
  std::lock_guard lock(store.map_mutex);
  auto it = store.map.find(key);
  return it != store.map.end() && it->second == value;
}

void enqueue(Store& store, PendingWrite w) {
  std::lock_guard lock(store.queue_mutex);
  auto& q = store.queue;
  std::erase_if(q, [&](const PendingWrite& p) { return p.key == w.key; });
  q.push_back(std::move(w));
  store.queued.store(true, std::memory_order_release);
}

std::string choose(const Settings& settings, std::string_view key, std::string_view fallback,
                   std::initializer_list<std::string_view> accepted) {
  auto v = settings.read_setting(key);
  if (!v || std::find(accepted.begin(), accepted.end(), *v) == accepted.end()) return std::string(fallback);
  return *v;
}

}  // namespace

Settings::Settings()
    : store_(std::make_shared<Store>()),
      wake_(std::make_shared<const std::optional<ecs::ExternalMessageWriter<native::NativeTranscribeReady>>>()) {}

Settings::Settings(ecs::ExternalMessageWriter<native::NativeTranscribeReady> wake)
    : store_(std::make_shared<Store>()),
      wake_(std::make_shared<const std::optional<ecs::ExternalMessageWriter<native::NativeTranscribeReady>>>(
          std::move(wake))) {}

void Settings::wake() const {
  if (!*wake_) return;
  ecs::ExternalMessageWriter<native::NativeTranscribeReady> writer = **wake_;
  (void)writer.write(native::NativeTranscribeReady{});
}

void Settings::reset() const {
  Store& s = *store_;
  {
    std::lock_guard lock(s.map_mutex);
    s.map.clear();
  }
  clear_caption_cache(s);
  {
    std::lock_guard lock(s.queue_mutex);
    s.queue.clear();
    s.unsent.clear();
    s.queued.store(false, std::memory_order_release);
  }
  std::lock_guard lock(s.in_flight_mutex);
  s.in_flight.clear();
}

std::optional<std::string> Settings::read_setting(std::string_view key) const {
  Store& store = *store_;
  std::lock_guard lock(store.map_mutex);
  auto it = store.map.find(key);
  if (it == store.map.end()) return std::nullopt;
  return it->second;
}

void Settings::write_setting(std::string_view key, std::string_view value) const {
  Store& store = *store_;
  if (!known(key)) {
    log().warn("captions: {} is not a persisted setting — not stored", key);
    return;
  }
  {
    std::lock_guard lock(store.map_mutex);
    auto it = store.map.find(key);
    if (it != store.map.end() && it->second == value) return;
    store.map.insert_or_assign(std::string(key), std::string(value));
  }
  {
    // Writes that could not be sent go again with this change.
    std::lock_guard lock(store.queue_mutex);
    for (auto& w : store.unsent) {
      if (w.key != key && std::none_of(store.queue.begin(), store.queue.end(),
                                       [&](const PendingWrite& p) { return p.key == w.key; })) {
        store.queue.push_back(std::move(w));
      }
    }
    store.unsent.clear();
  }
  enqueue(store, {std::string(value), std::string(key), 0});
  wake();
}

void Settings::set_asr_model(std::string_view v) const { write_setting(ASR_MODEL, v); }
void Settings::set_asr_take_model(std::string_view v) const { write_setting(ASR_TAKE_MODEL, v); }
void Settings::set_asr_device(std::string_view v) const { write_setting(ASR_DEVICE, v); }
void Settings::set_asr_take_device(std::string_view v) const { write_setting(ASR_TAKE_DEVICE, v); }
void Settings::set_caption_size(std::string_view v) const {
  write_setting(CAPTION_SIZE, v);
  clear_caption_cache(*store_);
}
void Settings::set_record_video(bool on) const { write_setting(RECORD_VIDEO, on ? "1" : "0"); }
void Settings::set_summary_tier(std::string_view v) const { write_setting(SUMMARY_TIER, v); }
void Settings::set_summary_provider(std::string_view v) const { write_setting(SUMMARY_PROVIDER, v); }
void Settings::set_summary_model(std::string_view v) const { write_setting(SUMMARY_MODEL, v); }
void Settings::set_summary_key(std::string_view v) const { write_setting(SUMMARY_KEY, v); }

std::string Settings::asr_model() const {
  return choose(*this, ASR_MODEL, "onnx-community/moonshine-base-ONNX",
                {"onnx-community/moonshine-base-ONNX", "onnx-community/moonshine-tiny-ONNX",
                 "onnx-community/whisper-tiny.en", "onnx-community/whisper-base"});
}
std::string Settings::asr_take_model() const {
  return choose(*this, ASR_TAKE_MODEL, "onnx-community/whisper-base",
                {"onnx-community/whisper-base", "onnx-community/whisper-small", "onnx-community/whisper-large-v3-turbo",
                 "onnx-community/moonshine-base-ONNX"});
}
std::string Settings::asr_device() const { return choose(*this, ASR_DEVICE, "wasm", {"wasm", "webgpu"}); }
std::string Settings::asr_take_device() const { return choose(*this, ASR_TAKE_DEVICE, "wasm", {"wasm", "webgpu"}); }
std::string Settings::caption_size() const {
  Store& store = *store_;
  {
    std::lock_guard lock(store.cache_mutex);
    if (store.caption_cache) return *store.caption_cache;
  }
  std::string v = choose(*this, CAPTION_SIZE, "m", {"s", "m", "l", "xl"});
  std::lock_guard lock(store.cache_mutex);
  store.caption_cache = v;
  return v;
}
bool Settings::record_video() const { return read_setting(RECORD_VIDEO) == std::optional<std::string>("1"); }
std::string Settings::summary_tier() const { return choose(*this, SUMMARY_TIER, "extractive", {"cloud", "builtin", "extractive"}); }
std::string Settings::summary_provider() const { return choose(*this, SUMMARY_PROVIDER, "anthropic", {"anthropic", "openai"}); }
std::string Settings::summary_model() const { return read_setting(SUMMARY_MODEL).value_or(std::string()); }
std::string Settings::summary_key() const { return read_setting(SUMMARY_KEY).value_or(std::string()); }
std::string Settings::summary_key_masked() const {
  return summary_key().empty() ? std::string() : std::string("\u2022\u2022\u2022\u2022\u2022\u2022\u2022\u2022");
}

std::optional<std::string> validate_summary_provider(std::string_view provider, std::string_view key) {
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  if (std::all_of(key.begin(), key.end(), blank)) return std::nullopt;
  if (provider == "openai") return "openai";
  if (provider == "anthropic") return "anthropic";
  // The published form of that provider's access keys.
  if (key.size() >= 7 && key.substr(0, 7) == "sk-ant-") return "anthropic";
  return "openai";
}

void Settings::persist_pending(Sink& sink) const {
  Store& store = *store_;
  std::vector<PendingWrite> taken;
  {
    std::lock_guard lock(store.queue_mutex);
    taken.swap(store.queue);
    store.queued.store(false, std::memory_order_release);
  }
  for (PendingWrite& w : taken) {
    const std::uint64_t id = store.counter.fetch_add(1);
    if (w.attempts < 255) ++w.attempts;
    const bool secret = w.key == SUMMARY_KEY;
    {
      std::lock_guard lock(store.in_flight_mutex);
      store.in_flight[id] = w;
    }
    const bool sent = secret ? sink.write_secret(id, w.key, w.value) : sink.write(id, w.key, w.value);
    if (sent) continue;
    {
      std::lock_guard lock(store.in_flight_mutex);
      store.in_flight.erase(id);
    }
    log().warn("captions: {} could not be sent to storage — it goes again with the next change", w.key);
    w.attempts = 0;
    std::lock_guard lock(store.queue_mutex);
    std::erase_if(store.unsent, [&](const PendingWrite& p) { return p.key == w.key; });
    store.unsent.push_back(std::move(w));
  }
}

bool Settings::handle_completion(std::uint64_t id, const resources::storage::StorageOutcome& outcome) const {
  Store& store = *store_;
  using Outcome = resources::storage::StorageOutcome;
  auto take_in_flight = [&]() -> std::optional<PendingWrite> {
    std::lock_guard lock(store.in_flight_mutex);
    auto it = store.in_flight.find(id);
    if (it == store.in_flight.end()) return std::nullopt;
    PendingWrite w = std::move(it->second);
    store.in_flight.erase(it);
    return w;
  };
  if (std::holds_alternative<Outcome::Written>(outcome.value)) {
    (void)take_in_flight();
    return false;
  }
  if (const auto* failed = std::get_if<Outcome::Failed>(&outcome.value)) {
    auto w = take_in_flight();
    if (!w) return false;
    log().warn("captions: {} did not persist ({})", w->key, failed->text);
    if (!holds(store, w->key, w->value)) return false;  // a newer write is pending
    if (w->attempts < MAX_ATTEMPTS) {
      {
        std::lock_guard lock(store.queue_mutex);
        auto& q = store.queue;
        if (std::any_of(q.begin(), q.end(), [&](const PendingWrite& p) { return p.key == w->key; })) return false;
        q.push_back(std::move(*w));
        store.queued.store(true, std::memory_order_release);
      }
      wake();
      return false;
    }
    log().error("captions: {} could not be stored after {} attempts — the value stays in force for this run only",
                w->key, w->attempts);
    return false;
  }
  const auto& read = std::get<Outcome::Value>(outcome.value);
  std::string_view key;
  if (id == SECRET_READ) {
    key = SUMMARY_KEY;
  } else if (id >= PLAIN_READ_BASE && id < PLAIN_READ_BASE + 9) {
    key = KEYS[id - PLAIN_READ_BASE];
  } else {
    return false;
  }
  if (!read.bytes) return false;
  std::string_view text(reinterpret_cast<const char*>(read.bytes->data()), read.bytes->size());
  if (!base::utf8::valid(text)) return false;
  bool stored = false;
  {
    std::lock_guard lock(store.map_mutex);
    if (!store.map.contains(key)) {
      store.map.emplace(std::string(key), std::string(text));
      stored = true;
    }
  }
  if (key == CAPTION_SIZE) clear_caption_cache(store);
  return stored;
}

namespace {
class StorageSink final : public Sink {
 public:
  explicit StorageSink(const resources::storage::StorageService& s) : storage_(s) {}
  bool write(std::uint64_t id, std::string_view key, std::string_view value) override {
    return storage_.write(id, std::string(key), value);
  }
  bool write_secret(std::uint64_t id, std::string_view key, std::string_view value) override {
    storage_.keystore_write(id, std::string(key), resources::storage::Bytes(value.begin(), value.end()), false);
    return true;
  }

 private:
  const resources::storage::StorageService& storage_;
};
}  // namespace

void load_transcribe_settings(ecs::Res<resources::storage::StorageService> storage, ecs::Res<Settings> settings) {
  settings->reset();
  const auto& s = *storage;
  for (std::size_t i = 0; i < 9; ++i) (void)s.read(PLAIN_READ_BASE + i, std::string(KEYS[i]));
  s.keystore_read(SECRET_READ, std::string(SUMMARY_KEY), false);
}

void adopt_transcribe_setting(
    ecs::On<auth::pump::StorageCompleted> done, ecs::Res<Settings> store,
    ecs::Query<ecs::Mut<::fenk_protocol::entity::state::app::call::setting::CallSettingState>,
               ecs::With<common::shell::AppShell>>
        settings) {
  if (!store->handle_completion(done->id, done->outcome)) return;
  std::size_t n = 0;
  for (auto&& s : settings) {
    (void)s;
    ++n;
  }
  if (n != 1) return;
  (*settings.begin()).set_changed();
}

bool Settings::writes_queued() const { return store_->queued.load(std::memory_order_acquire); }

bool transcribe_writes_queued(ecs::Res<Settings> settings) { return settings->writes_queued(); }

void persist_transcribe_settings(ecs::Res<resources::storage::StorageService> storage, ecs::Res<Settings> settings) {
  StorageSink sink(*storage);
  settings->persist_pending(sink);
}

}  // namespace quon_engine::features::call::transcribe::kv

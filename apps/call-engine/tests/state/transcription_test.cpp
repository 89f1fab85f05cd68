// The transcription settings command and the read of all settings at once,
// over the engine's settings store.

#include "quon_call_engine/state/transcription.hpp"

#include <gtest/gtest.h>

#include "ecs/app/app.hpp"
#include "quon_call_engine/state/setting.hpp"

namespace quon_call_engine::state::transcription {
namespace {

namespace kv = quon_engine::features::call::transcribe::kv;

// Counts the writes the store would persist, by key.
class CountingSink : public kv::Sink {
 public:
  bool write(std::uint64_t, std::string_view key, std::string_view) override { return count(key); }
  bool write_secret(std::uint64_t, std::string_view key, std::string_view) override { return count(key); }
  std::vector<std::string> keys;

 private:
  bool count(std::string_view key) {
    keys.emplace_back(key);
    return true;
  }
};

class TranscriptionUpdate : public ::testing::Test {
 protected:
  void SetUp() override {
    app.insert_resource(store);
    app.add_observer<&apply_update>();
  }
  void field(TranscriptionField f, std::string text) {
    app.world().trigger(TranscriptionSettingsUpdate{
        TranscriptionSettingsUpdate::Field{f, std::make_shared<const std::string>(std::move(text))}});
  }
  void video(bool on) { app.world().trigger(TranscriptionSettingsUpdate{TranscriptionSettingsUpdate::RecordVideo{on}}); }
  // The keys written since the last call.
  std::vector<std::string> written() {
    CountingSink sink;
    store.persist_pending(sink);
    return sink.keys;
  }
  kv::Settings store;  // shares its map with the app's copy
  ecs::App app;
};

TEST_F(TranscriptionUpdate, WritesOnlyValuesThatDifferFromTheOneInEffect) {
  using F = TranscriptionField;
  using Keys = std::vector<std::string>;
  // The default of an unset setting is in effect already: nothing is stored.
  field(F::AsrModel, "onnx-community/moonshine-base-ONNX");
  field(F::SummaryModel, "");
  EXPECT_EQ(store.read_setting(kv::ASR_MODEL), std::nullopt);
  EXPECT_EQ(store.read_setting(kv::SUMMARY_MODEL), std::nullopt);
  EXPECT_EQ(written(), Keys{});

  field(F::AsrDevice, "webgpu");
  field(F::AsrDevice, "webgpu");
  EXPECT_EQ(store.asr_device(), "webgpu");
  EXPECT_EQ(written(), Keys{"quon.asr_device"});

  // A stored value outside the accepted list reads as the default, so the
  // default does not overwrite it and another value does.
  store.write_setting(kv::SUMMARY_TIER, "bogus");
  (void)written();
  field(F::SummaryTier, "extractive");
  EXPECT_EQ(store.read_setting(kv::SUMMARY_TIER), "bogus");
  field(F::SummaryTier, "cloud");
  EXPECT_EQ(store.summary_tier(), "cloud");
  EXPECT_EQ(written(), Keys{"quon.summary_tier"});

  // Each keystroke of the key field sends the whole text: three writes.
  field(F::SummaryKey, "s");
  field(F::SummaryKey, "sk");
  field(F::SummaryKey, "sk-");
  EXPECT_EQ(store.summary_key(), "sk-");
  EXPECT_EQ(written(), (Keys{"quon.summary_key"}));  // one pending write per key, the latest value

  video(true);
  video(true);
  EXPECT_TRUE(store.record_video());
  EXPECT_EQ(written(), Keys{"quon.record_video"});
  video(false);
  EXPECT_FALSE(store.record_video());
  EXPECT_EQ(written(), Keys{"quon.record_video"});
}

TEST(LoadSettings, DefaultsProviderAndAvailability) {
  kv::Settings store;
  const TranscriptionSettings s = load_settings(store);
  const std::array<std::string, 9> defaults = {"onnx-community/moonshine-base-ONNX", "wasm", "m",
                                               "onnx-community/whisper-base", "wasm", "extractive", "anthropic", "", ""};
  EXPECT_EQ(s.texts, defaults);
  EXPECT_FALSE(s.record_video);
  EXPECT_EQ(s.effective_provider, std::nullopt);
  EXPECT_EQ(s.builtin_availability, 4);

  // Each field reads its own setting.
  store.set_asr_take_device("webgpu");
  store.set_caption_size("xl");
  store.set_summary_model("m-1");
  const TranscriptionSettings edited = load_settings(store);
  EXPECT_EQ(edited.text(TranscriptionField::AsrTakeDevice), "webgpu");
  EXPECT_EQ(edited.text(TranscriptionField::AsrDevice), "wasm");
  EXPECT_EQ(edited.text(TranscriptionField::CaptionSize), "xl");
  EXPECT_EQ(edited.text(TranscriptionField::SummaryModel), "m-1");

  struct Row {
    const char* provider;  // nullptr: none stored
    const char* key;
    std::optional<std::string> effective;
  };
  const Row rows[] = {
      {"openai", "   \t ", std::nullopt},  // a blank key is no key, whatever the provider
      {nullptr, "sk-live", "anthropic"},    // the provider reader's default
      {"openai", "k", "openai"},
      {"anthropic", "k", "anthropic"},
  };
  for (const Row& r : rows) {
    store.reset();
    if (r.provider) store.set_summary_provider(r.provider);
    store.set_summary_key(r.key);
    EXPECT_EQ(load_settings(store).effective_provider, r.effective) << r.key;
  }
}

TEST(TextFingerprint, SipHashOfTheTextAndATerminator) {
  // PYTHONHASHSEED=0 python3 -c 'print(hex(hash(b"hello\xff") % 2**64))'
  EXPECT_EQ(setting::text_fingerprint("hello"), 0xe037876b880b8ed9u);
  EXPECT_EQ(setting::text_fingerprint(""), 0x30406ea523c53defu);
  EXPECT_NE(setting::text_fingerprint("a"), setting::text_fingerprint("a\xff"));
}

}  // namespace
}  // namespace quon_call_engine::state::transcription

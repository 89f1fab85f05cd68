// The transcription settings store (getters, write-through with its bounded
// retry, secrets kept out of logs and views) and the captions state through
// the engine.

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "../../../log_capture.hpp"
#include "../../../support.hpp"
#include "ecs/app/app.hpp"
#include "ecs/std_plugins/time.hpp"
#include "event_loop_bridge/config.hpp"
#include "quon_engine/features/call/transcribe/kv.hpp"
#include "quon_engine/features/call/transcribe/plugin.hpp"
#include "quon_engine/features/sets.hpp"

namespace quon_engine::features::call::transcribe {
namespace {

using namespace std::chrono_literals;
using Outcome = resources::storage::StorageOutcome;

struct Sent {
  std::uint64_t id;
  std::string key, value;
  bool secret;
};
class FakeSink final : public kv::Sink {
 public:
  std::vector<Sent> sent;
  bool refuse = false;
  bool write(std::uint64_t id, std::string_view key, std::string_view value) override {
    if (refuse) return false;
    sent.push_back({id, std::string(key), std::string(value), false});
    return true;
  }
  bool write_secret(std::uint64_t id, std::string_view key, std::string_view value) override {
    if (refuse) return false;
    sent.push_back({id, std::string(key), std::string(value), true});
    return true;
  }
};

class TranscriptionSettings : public ::testing::Test {
 protected:
  kv::Settings settings;
  FakeSink sink;
};

TEST_F(TranscriptionSettings, GettersApplyDefaultsAndAcceptedValues) {
  EXPECT_EQ(settings.asr_model(), "onnx-community/moonshine-base-ONNX");
  EXPECT_EQ(settings.asr_take_model(), "onnx-community/whisper-base");
  EXPECT_EQ(settings.asr_device(), "wasm");
  EXPECT_EQ(settings.summary_tier(), "extractive");
  EXPECT_EQ(settings.summary_provider(), "anthropic");
  EXPECT_EQ(settings.caption_size(), "m");
  settings.set_caption_size("xxl");
  EXPECT_EQ(settings.caption_size(), "m");
  settings.set_caption_size("xl");
  EXPECT_EQ(settings.caption_size(), "xl");  // the cache was cleared
  settings.set_asr_take_device("webgpu");
  EXPECT_EQ(settings.asr_take_device(), "webgpu");
  settings.set_summary_tier("cloudy");
  EXPECT_EQ(settings.summary_tier(), "extractive");
  EXPECT_EQ(settings.read_setting(kv::SUMMARY_TIER), "cloudy");  // kept, and written as stored
  for (auto [text, on] : {std::pair{"1", true}, {"0", false}, {"true", false}}) {
    settings.write_setting(kv::RECORD_VIDEO, text);
    EXPECT_EQ(settings.record_video(), on) << text;
  }
  settings.set_record_video(false);
  EXPECT_EQ(settings.read_setting(kv::RECORD_VIDEO), "0");

  testing::LogCapture logs({"quon_engine::features::call::transcribe::kv"});
  settings.write_setting("quon.other", "x");
  EXPECT_EQ(logs.at("warning"), std::vector<std::string>{"captions: quon.other is not a persisted setting — not stored"});
  EXPECT_FALSE(settings.read_setting("quon.other"));
}

TEST_F(TranscriptionSettings, ValidateSummaryProvider) {
  struct Case {
    std::string_view provider, key;
    std::optional<std::string> want;
  };
  const Case cases[] = {{"openai", "  \t ", std::nullopt},   {"anthropic", "", std::nullopt},
                        {"openai", "sk-ant-abc", "openai"},  {"anthropic", "sk-proj", "anthropic"},
                        {"", "sk-ant-abc", "anthropic"},     {"other", "sk-abc", "openai"},
                        {"", "sk-ant", "openai"},            {"OpenAI", " sk-ant-x", "openai"}};
  for (const Case& c : cases) EXPECT_EQ(kv::validate_summary_provider(c.provider, c.key), c.want) << c.provider << "/" << c.key;
}

TEST_F(TranscriptionSettings, OneWritePerChangedKey) {
  settings.set_asr_model("onnx-community/whisper-base");
  settings.set_asr_model("onnx-community/whisper-tiny.en");
  settings.persist_pending(sink);
  ASSERT_EQ(sink.sent.size(), 1u);
  EXPECT_EQ(sink.sent[0].value, "onnx-community/whisper-tiny.en");
  EXPECT_EQ(sink.sent[0].id, kv::FIRST_WRITE);
  settings.set_asr_model("onnx-community/whisper-tiny.en");  // restated: nothing
  settings.persist_pending(sink);
  EXPECT_EQ(sink.sent.size(), 1u);
}

TEST_F(TranscriptionSettings, FailedWritesRetryThreeTimesAndKeepTheValue) {
  testing::LogCapture logs({"quon_engine::features::call::transcribe::kv"});
  settings.set_caption_size("l");
  for (int attempt = 0; attempt < 3; ++attempt) {
    settings.persist_pending(sink);
    ASSERT_EQ(sink.sent.size(), static_cast<std::size_t>(attempt + 1));
    settings.handle_completion(sink.sent.back().id, Outcome::failed("disk full"));
  }
  settings.persist_pending(sink);
  EXPECT_EQ(sink.sent.size(), 3u);  // no fourth attempt
  EXPECT_EQ(settings.caption_size(), "l");  // not reverted to the default
  EXPECT_EQ(logs.at("warning").size(), 3u);
  EXPECT_EQ(logs.at("warning")[0], "captions: quon.caption_size did not persist (disk full)");
  ASSERT_EQ(logs.at("error").size(), 1u);

  // A failure after the user changed the value again is not retried.
  sink.sent.clear();
  settings.set_asr_device("webgpu");
  settings.persist_pending(sink);
  settings.set_asr_device("wasm");
  settings.handle_completion(sink.sent[0].id, Outcome::failed("busy"));
  settings.persist_pending(sink);
  ASSERT_EQ(sink.sent.size(), 2u);
  EXPECT_EQ(sink.sent[1].value, "wasm");
  // A write answered as written leaves nothing behind.
  settings.handle_completion(sink.sent[1].id, Outcome::written());
  settings.persist_pending(sink);
  EXPECT_EQ(sink.sent.size(), 2u);
}

TEST_F(TranscriptionSettings, AWriteThatCannotBeSentGoesAgainWithTheNextChange) {
  testing::LogCapture logs({"quon_engine::features::call::transcribe::kv"});
  sink.refuse = true;
  settings.set_summary_model("m1");
  settings.persist_pending(sink);
  EXPECT_EQ(logs.at("warning").size(), 1u);
  sink.refuse = false;
  settings.persist_pending(sink);
  EXPECT_TRUE(sink.sent.empty());  // waits for the next change, no busy retry
  settings.set_summary_tier("cloud");
  settings.persist_pending(sink);
  ASSERT_EQ(sink.sent.size(), 2u);
  EXPECT_EQ(sink.sent[0].key, "quon.summary_model");
  EXPECT_EQ(sink.sent[1].key, "quon.summary_tier");
}

TEST_F(TranscriptionSettings, StartupReadsAdoptOnlyUnsetKeys) {
  auto value = [](std::string_view t) { return Outcome::found(resources::storage::Bytes(t.begin(), t.end())); };
  settings.set_asr_device("webgpu");
  EXPECT_FALSE(settings.handle_completion(kv::PLAIN_READ_BASE + 2, value("wasm")));  // set first: kept
  EXPECT_EQ(settings.asr_device(), "webgpu");
  EXPECT_TRUE(settings.handle_completion(kv::PLAIN_READ_BASE + 4, value("s")));
  EXPECT_EQ(settings.caption_size(), "s");
  EXPECT_FALSE(settings.handle_completion(kv::PLAIN_READ_BASE + 8, value("\xff")));  // not UTF-8
  EXPECT_FALSE(settings.handle_completion(0xca11de01, value("x")));                  // another feature's read
  EXPECT_TRUE(settings.handle_completion(kv::SECRET_READ, value("sk-ant-secret")));
  EXPECT_EQ(settings.summary_key(), "sk-ant-secret");
}

TEST_F(TranscriptionSettings, TheAccessKeyStaysSecret) {
  testing::LogCapture logs({"quon_engine::features::call::transcribe::kv"});
  EXPECT_EQ(settings.summary_key_masked(), "");
  settings.set_summary_key("sk-ant-very-secret");
  EXPECT_EQ(settings.summary_key_masked().find("secret"), std::string::npos);
  EXPECT_FALSE(settings.summary_key_masked().empty());
  settings.persist_pending(sink);
  ASSERT_EQ(sink.sent.size(), 1u);
  EXPECT_TRUE(sink.sent[0].secret);  // the secure store, never the plain one
  settings.handle_completion(sink.sent[0].id, Outcome::failed("keyring locked"));
  sink.refuse = true;
  settings.persist_pending(sink);
  for (const auto& line : logs.lines()) EXPECT_EQ(line.find("very-secret"), std::string::npos) << line;
}

// The call status the test wants, held against the session's own systems
// (with no link, they end a call at once).
struct ForcedStatus {
  std::uint8_t status = 0;
};
void force_status(ecs::Res<ForcedStatus> want,
                  ecs::Query<ecs::Mut<::fenk_protocol::entity::state::app::call::session::CallSessionState>,
                             ecs::With<common::shell::AppShell>>
                      states) {
  for (auto s : states) {
    if (s.get().status_code() != want->status) s->set_status_code(want->status);
  }
}

class Captions : public testing::EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    start();
    runner->update();
  }
  void start() {
    app_ = std::make_unique<ecs::App>();
    build(*app_);
    app_->init_resource<ecs::std_plugins::Time<>>();
    app_->init_resource<ForcedStatus>();
    app_->add_systems(ecs::Update, ecs::system<&force_status>().in_set(features::EngineSet::Route));
    runner = std::make_unique<ecs::ManualRunner>(*app_);
  }
  void stop() {
    runner.reset();
    app_.reset();
  }
  void set_status(std::uint8_t s) {
    app_->world().resource<ForcedStatus>().status = s;
  }
  const kv::Settings& kv_store() { return app_->world().resource<kv::Settings>(); }
  const CallTranscriptState& state() { return *app_->world().get<CallTranscriptState>(shell(*app_)); }
  ecs::Tick changed() { return app_->world().get_ref<CallTranscriptState>(shell(*app_)).last_changed(); }

  std::unique_ptr<ecs::App> app_;
  std::unique_ptr<ecs::ManualRunner> runner;
};

TEST_F(Captions, ToggleReportsUnavailableOnlyDuringACall) {
  EXPECT_EQ(settings::builtin_availability(), settings::BuiltinAvailability::Unavailable);
  app_->world().trigger(common::event::CaptionsToggleIntent{});
  runner->update();  // outside a call: dropped
  EXPECT_EQ(state().status.kind, CaptionStatus::Kind::Off);

  set_status(3);
  runner->update();
  app_->world().trigger(common::event::CaptionsToggleIntent{});
  runner->update();
  EXPECT_EQ(state().status.kind, CaptionStatus::Kind::Unavailable);
  const ecs::Tick t = changed();
  app_->world().trigger(common::event::CaptionsToggleIntent{});
  runner->update();
  EXPECT_EQ(changed(), t);  // a second press changes nothing

  // A recogniser's line shows, keeps the loop paced, and leaving resets it.
  app_->world().resource<plugin::TranscriptFeed>().push({TranscriptUpdate::Line{"hello", 1, 1}});
  runner->update();
  ASSERT_EQ(state().lines.size(), 1u);
  using Pacer = event_loop_bridge::config::ReactiveUpdatePacer;
  if (auto* pacer = app_->world().get_resource<Pacer>()) {
    EXPECT_TRUE(pacer->contains<native::NativeTranscriptPace>());
  }
  set_status(5);
  runner->update();
  EXPECT_TRUE(state().lines.empty());
  EXPECT_EQ(state().status.kind, CaptionStatus::Kind::Off);
}

// Producers push and set from their own threads, with no tick: the next
// update still takes their work, and a shown line ages out with nothing new.
TEST_F(Captions, AnotherThreadsWorkIsTakenAtTheNextUpdate) {
  set_status(3);
  runner->update();
  std::thread([feed = app_->world().resource<plugin::TranscriptFeed>(), store = kv_store()] {
    feed.push({TranscriptUpdate::Line{"hi", 2, 0}});
    store.set_caption_size("xl");
  }).join();
  ASSERT_TRUE(kv_store().writes_queued());
  runner->update();
  ASSERT_EQ(state().lines.size(), 1u);
  EXPECT_FALSE(kv_store().writes_queued()) << "the write was not sent";
  app_->world().resource<ecs::std_plugins::Time<>>().advance_by(7s);
  runner->update();
  EXPECT_TRUE(state().lines.empty()) << "a line outlived its six seconds";
}

TEST_F(Captions, SettingsSurviveARestart) {
  kv_store().set_caption_size("xl");
  kv_store().set_asr_model("onnx-community/whisper-base");
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  // Written at the next update; wait for the storage answers.
  runner->update();
  while (std::chrono::steady_clock::now() < deadline) {
    runner->update();
    std::this_thread::sleep_for(5ms);
    if (std::filesystem::exists(dir_ / "kv") &&
        std::distance(std::filesystem::directory_iterator(dir_ / "kv"), {}) >= 2) break;
  }
  for (int i = 0; i < 10; ++i) runner->update();
  stop();
  start();
  EXPECT_EQ(kv_store().caption_size(), "m");  // nothing read back yet
  const auto until = std::chrono::steady_clock::now() + 30s;
  // Each stored value comes back in its own storage answer.
  while ((kv_store().asr_model() != "onnx-community/whisper-base" || kv_store().caption_size() != "xl") &&
         std::chrono::steady_clock::now() < until) {
    runner->update();
    std::this_thread::sleep_for(2ms);
  }
  EXPECT_EQ(kv_store().asr_model(), "onnx-community/whisper-base");
  EXPECT_EQ(kv_store().caption_size(), "xl");
}

}  // namespace
}  // namespace quon_engine::features::call::transcribe

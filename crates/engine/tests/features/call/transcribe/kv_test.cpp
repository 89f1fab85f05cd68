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
  void SetUp() override { kv::reset(); }
  void TearDown() override { kv::reset(); }
  FakeSink sink;
};

TEST_F(TranscriptionSettings, GettersApplyDefaultsAndAcceptedValues) {
  EXPECT_EQ(kv::asr_model(), "onnx-community/moonshine-base-ONNX");
  EXPECT_EQ(kv::asr_take_model(), "onnx-community/whisper-base");
  EXPECT_EQ(kv::asr_device(), "wasm");
  EXPECT_EQ(kv::summary_tier(), "extractive");
  EXPECT_EQ(kv::summary_provider(), "anthropic");
  EXPECT_EQ(kv::caption_size(), "m");
  kv::set_caption_size("xxl");
  EXPECT_EQ(kv::caption_size(), "m");
  kv::set_caption_size("xl");
  EXPECT_EQ(kv::caption_size(), "xl");  // the cache was cleared
  kv::set_asr_take_device("webgpu");
  EXPECT_EQ(kv::asr_take_device(), "webgpu");
  kv::set_summary_tier("cloudy");
  EXPECT_EQ(kv::summary_tier(), "extractive");
  EXPECT_EQ(kv::read_setting(kv::SUMMARY_TIER), "cloudy");  // kept, and written as stored
  for (auto [text, on] : {std::pair{"1", true}, {"0", false}, {"true", false}}) {
    kv::write_setting(kv::RECORD_VIDEO, text);
    EXPECT_EQ(kv::record_video(), on) << text;
  }
  kv::set_record_video(false);
  EXPECT_EQ(kv::read_setting(kv::RECORD_VIDEO), "0");

  testing::LogCapture logs({"quon_engine::features::call::transcribe::kv"});
  kv::write_setting("quon.other", "x");
  EXPECT_EQ(logs.at("warning"), std::vector<std::string>{"captions: quon.other is not a persisted setting — not stored"});
  EXPECT_FALSE(kv::read_setting("quon.other"));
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
  kv::set_asr_model("onnx-community/whisper-base");
  kv::set_asr_model("onnx-community/whisper-tiny.en");
  kv::persist_pending(sink);
  ASSERT_EQ(sink.sent.size(), 1u);
  EXPECT_EQ(sink.sent[0].value, "onnx-community/whisper-tiny.en");
  EXPECT_EQ(sink.sent[0].id, kv::FIRST_WRITE);
  kv::set_asr_model("onnx-community/whisper-tiny.en");  // restated: nothing
  kv::persist_pending(sink);
  EXPECT_EQ(sink.sent.size(), 1u);
}

TEST_F(TranscriptionSettings, FailedWritesRetryThreeTimesAndKeepTheValue) {
  testing::LogCapture logs({"quon_engine::features::call::transcribe::kv"});
  kv::set_caption_size("l");
  for (int attempt = 0; attempt < 3; ++attempt) {
    kv::persist_pending(sink);
    ASSERT_EQ(sink.sent.size(), static_cast<std::size_t>(attempt + 1));
    kv::handle_completion(sink.sent.back().id, Outcome::failed("disk full"));
  }
  kv::persist_pending(sink);
  EXPECT_EQ(sink.sent.size(), 3u);  // no fourth attempt
  EXPECT_EQ(kv::caption_size(), "l");  // not reverted to the default
  EXPECT_EQ(logs.at("warning").size(), 3u);
  EXPECT_EQ(logs.at("warning")[0], "captions: quon.caption_size did not persist (disk full)");
  ASSERT_EQ(logs.at("error").size(), 1u);

  // A failure after the user changed the value again is not retried.
  sink.sent.clear();
  kv::set_asr_device("webgpu");
  kv::persist_pending(sink);
  kv::set_asr_device("wasm");
  kv::handle_completion(sink.sent[0].id, Outcome::failed("busy"));
  kv::persist_pending(sink);
  ASSERT_EQ(sink.sent.size(), 2u);
  EXPECT_EQ(sink.sent[1].value, "wasm");
  // A write answered as written leaves nothing behind.
  kv::handle_completion(sink.sent[1].id, Outcome::written());
  kv::persist_pending(sink);
  EXPECT_EQ(sink.sent.size(), 2u);
}

TEST_F(TranscriptionSettings, AWriteThatCannotBeSentGoesAgainWithTheNextChange) {
  testing::LogCapture logs({"quon_engine::features::call::transcribe::kv"});
  sink.refuse = true;
  kv::set_summary_model("m1");
  kv::persist_pending(sink);
  EXPECT_EQ(logs.at("warning").size(), 1u);
  sink.refuse = false;
  kv::persist_pending(sink);
  EXPECT_TRUE(sink.sent.empty());  // waits for the next change, no busy retry
  kv::set_summary_tier("cloud");
  kv::persist_pending(sink);
  ASSERT_EQ(sink.sent.size(), 2u);
  EXPECT_EQ(sink.sent[0].key, "quon.summary_model");
  EXPECT_EQ(sink.sent[1].key, "quon.summary_tier");
}

TEST_F(TranscriptionSettings, StartupReadsAdoptOnlyUnsetKeys) {
  auto value = [](std::string_view t) { return Outcome::found(resources::storage::Bytes(t.begin(), t.end())); };
  kv::set_asr_device("webgpu");
  EXPECT_FALSE(kv::handle_completion(kv::PLAIN_READ_BASE + 2, value("wasm")));  // set first: kept
  EXPECT_EQ(kv::asr_device(), "webgpu");
  EXPECT_TRUE(kv::handle_completion(kv::PLAIN_READ_BASE + 4, value("s")));
  EXPECT_EQ(kv::caption_size(), "s");
  EXPECT_FALSE(kv::handle_completion(kv::PLAIN_READ_BASE + 8, value("\xff")));  // not UTF-8
  EXPECT_FALSE(kv::handle_completion(0xca11de01, value("x")));                  // another feature's read
  EXPECT_TRUE(kv::handle_completion(kv::SECRET_READ, value("sk-ant-secret")));
  EXPECT_EQ(kv::summary_key(), "sk-ant-secret");
}

TEST_F(TranscriptionSettings, TheAccessKeyStaysSecret) {
  testing::LogCapture logs({"quon_engine::features::call::transcribe::kv"});
  EXPECT_EQ(kv::summary_key_masked(), "");
  kv::set_summary_key("sk-ant-very-secret");
  EXPECT_EQ(kv::summary_key_masked().find("secret"), std::string::npos);
  EXPECT_FALSE(kv::summary_key_masked().empty());
  kv::persist_pending(sink);
  ASSERT_EQ(sink.sent.size(), 1u);
  EXPECT_TRUE(sink.sent[0].secret);  // the secure store, never the plain one
  kv::handle_completion(sink.sent[0].id, Outcome::failed("keyring locked"));
  sink.refuse = true;
  kv::persist_pending(sink);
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
  plugin::push_transcript_event({TranscriptUpdate::Line{"hello", 1, 1}});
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

TEST_F(Captions, SettingsSurviveARestart) {
  kv::set_caption_size("xl");
  kv::set_asr_model("onnx-community/whisper-base");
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
  kv::reset();
  EXPECT_EQ(kv::caption_size(), "m");
  start();
  const auto until = std::chrono::steady_clock::now() + 30s;
  // Each stored value comes back in its own storage answer.
  while ((kv::asr_model() != "onnx-community/whisper-base" || kv::caption_size() != "xl") &&
         std::chrono::steady_clock::now() < until) {
    runner->update();
    std::this_thread::sleep_for(2ms);
  }
  EXPECT_EQ(kv::asr_model(), "onnx-community/whisper-base");
  EXPECT_EQ(kv::caption_size(), "xl");
}

}  // namespace
}  // namespace quon_engine::features::call::transcribe

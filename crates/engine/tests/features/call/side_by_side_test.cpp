// Two apps in one process, each with the transcription and recording
// plugins: what one app queues, stores, records or wakes never reaches the
// other.

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "ecs/app/app.hpp"
#include "ecs/app/external.hpp"
#include "quon_engine/features/call/record.hpp"
#include "quon_engine/features/call/transcribe/kv.hpp"
#include "quon_engine/features/call/transcribe/plugin.hpp"
#include "quon_engine/features/common/event.hpp"

namespace quon_engine::features::call {
namespace {

namespace kv = transcribe::kv;
using Changed = vorla_framework::media::runtime::record::NativeRecordingChanged;
using Ready = transcribe::native::NativeTranscribeReady;

class CountingSink final : public kv::Sink {
 public:
  std::vector<std::string> keys;
  bool write(std::uint64_t, std::string_view key, std::string_view) override {
    keys.emplace_back(key);
    return true;
  }
  bool write_secret(std::uint64_t, std::string_view key, std::string_view) override {
    keys.emplace_back(key);
    return true;
  }
};

// One app with the two plugins, its recordings going to `downloads`.
std::unique_ptr<ecs::App> make_app(const std::filesystem::path& downloads) {
  auto app = std::make_unique<ecs::App>();
  EXPECT_TRUE(ecs::add_external_message<Changed>(*app, 8));
  app->add_plugins(transcribe::CallTranscribePlugin{});
  record::native::RecorderServices services;
  services.downloads = [downloads] { return std::optional<std::filesystem::path>(downloads); };
  app->add_plugins(record::CallRecordPlugin(std::move(services)));
  return app;
}

template <class T>
std::size_t drain(ecs::App& app) {
  return app.world().resource<ecs::ExternalMessageReader<T>>().drain([](T&&) {});
}

TEST(TwoApps, TranscriptionAndRecordingStayWithTheirApp) {
  const auto dir = std::filesystem::temp_directory_path() /
                   ("quon-side-by-side-" + std::to_string(::getpid()) + "-" +
                    ::testing::UnitTest::GetInstance()->current_test_info()->name());
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir / "a");
  std::filesystem::create_directories(dir / "b");
  {
    auto a = make_app(dir / "a");
    auto b = make_app(dir / "b");

    // Captions: a toggle in `a` and a producer's line reach only a's feed
    // and wake only a's loop.
    a->world().trigger(common::event::CaptionsToggleIntent{});
    a->world().resource<transcribe::plugin::TranscriptFeed>().push({transcribe::TranscriptUpdate::Line{"hi", 1, 1}});
    EXPECT_EQ(b->world().resource<transcribe::plugin::TranscriptFeed>().take().size(), 0u);
    EXPECT_EQ(drain<Ready>(*b), 0u);
    EXPECT_EQ(a->world().resource<transcribe::plugin::TranscriptFeed>().take().size(), 2u);
    EXPECT_EQ(drain<Ready>(*a), 1u);

    // Settings: a value set in `a` is neither read nor written by `b`, and
    // its wake-up goes to `a`.
    const kv::Settings& sa = a->world().resource<kv::Settings>();
    const kv::Settings& sb = b->world().resource<kv::Settings>();
    sa.set_caption_size("xl");
    EXPECT_EQ(sa.caption_size(), "xl");
    EXPECT_EQ(sb.caption_size(), "m");
    EXPECT_FALSE(sb.read_setting(kv::CAPTION_SIZE));
    EXPECT_EQ(drain<Ready>(*b), 0u);
    EXPECT_EQ(drain<Ready>(*a), 1u);
    CountingSink to_a, to_b;
    sb.persist_pending(to_b);
    sa.persist_pending(to_a);
    EXPECT_TRUE(to_b.keys.empty());
    EXPECT_EQ(to_a.keys, std::vector<std::string>{std::string(kv::CAPTION_SIZE)});

    // Recording: a take in `a` leaves `b` idle, and its end is announced to
    // `a` only.
    record::Recorder& ra = *a->world().resource<record::RecorderService>().recorder;
    record::Recorder& rb = *b->world().resource<record::RecorderService>().recorder;
    ASSERT_NE(&ra, &rb);
    auto started = ra.start_recording("side by side", false, std::nullopt);
    ASSERT_TRUE(started) << started.error();
    EXPECT_TRUE(ra.is_recording());
    EXPECT_FALSE(rb.is_recording());
    ra.finish_recording();  // waits for the worker, which announces first
    EXPECT_EQ(drain<Changed>(*a), 1u);
    EXPECT_EQ(drain<Changed>(*b), 0u);
    EXPECT_TRUE(ra.last_recording());
    EXPECT_FALSE(rb.last_recording());
    EXPECT_TRUE(std::filesystem::is_empty(dir / "b"));
  }
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace quon_engine::features::call

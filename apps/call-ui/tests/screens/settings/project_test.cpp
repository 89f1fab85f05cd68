// The settings dialog's texts, card geometry and signature, checked on
// plain records.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "quon_call_ui/messages.hpp"
#include "screens/settings/panes/quality.hpp"
#include "screens/settings/panes/stat.hpp"
#include "screens/settings/view.hpp"

#include "../../english_catalog.hpp"

namespace quon_call_ui::settings {
namespace {

namespace l10n = vorla_framework::l10n;
using quon_call_engine::state::session::MetricsItem;
using ::fenk_protocol::entity::MediaKind;

// The texts are positional and the footer reads them by index: 0 is the caption model, 1 its
// device and 5 the summary tier, the one entry that varies here.
TranscriptionSettings transcription_with_tier(std::string tier) {
  TranscriptionSettings t;
  t.texts = {"onnx-community/moonshine-base-ONNX", "wasm", "m", "onnx-community/whisper-base", "wasm", std::move(tier),
             "anthropic", "", ""};
  return t;
}

TEST(SettingsTexts, VideoRates) {
  struct Case {
    std::uint16_t kbps;
    const char* text;
  };
  // From 1000 up the rate is shown in Mbps with at most one decimal, and a zero decimal is
  // dropped: 2000 is "2 Mbps". 1250 is 1.25, a tie that goes to the even digit and gives "1.2
  // Mbps". 65535 is the largest value the type can hold.
  for (const Case c : {Case{999, "999 kbps"}, Case{1000, "1 Mbps"}, Case{2500, "2.5 Mbps"}, Case{1250, "1.2 Mbps"},
                       Case{1500, "1.5 Mbps"}, Case{2000, "2 Mbps"}, Case{0, "0 kbps"}, Case{65535, "65.5 Mbps"}}) {
    EXPECT_EQ(quality::bitrate_text(c.kbps, testing::english_catalog()), c.text) << c.kbps;
  }
}

TEST(SettingsTexts, BitRates) {
  struct Case {
    std::uint32_t bps;
    const char* text;
  };
  // 999'499 is the last value that still rounds down to "999 kbps"; one more bit per second would
  // be a tie at 999.5.
  for (const Case c : {Case{1'234'567, "1.23 Mbps"}, Case{999, "999 bps"}, Case{1000, "1 kbps"},
                       Case{999'499, "999 kbps"}, Case{1'000'000, "1.00 Mbps"}}) {
    EXPECT_EQ(stat::bits_text(c.bps, testing::english_catalog()), c.text) << c.bps;
  }
}

TEST(SettingsTexts, FooterLines) {
  const l10n::Catalog catalog = testing::english_catalog();
  const CallMetrics none;
  const TranscriptionSettings defaults = transcription_with_tier("extractive");
  // The stored settings are what the user asked for; the camera, screen
  // and microphone lines say what the pipelines send, or that they send
  // nothing.
  auto sending = [](MediaKind kind, std::uint16_t width, std::uint16_t height, std::uint8_t fps,
                    std::uint32_t bps) {
    MetricsItem item;
    item.kind = kind;
    item.width = width;
    item.height = height;
    item.frame_rate = fps;
    item.bitrate = bps;
    return item;
  };
  // A received camera with a larger picture and a higher rate than any sent one below, so a footer
  // that forgot to check the direction would visibly show the wrong track.
  MetricsItem received_camera = sending(MediaKind::Video, 3840, 2160, 60, 9'000'000);
  received_camera.remote = true;
  struct Line {
    SettingsTab tab;
    std::vector<MetricsItem> items;
    const char* text;
  };
  // A picture is named by its height, so 2560 by 1440 is "1440p", while 3840 by 2160 reads "4K". A
  // camera item with no size counts as not sending, but a microphone with a rate of 0 still counts
  // as sending. A camera track on the Screen tab must not pass for a shared screen.
  for (const Line& l : std::vector<Line>{
           {SettingsTab::Camera, {}, "Not sending"},
           {SettingsTab::Camera, {received_camera}, "Not sending"},
           {SettingsTab::Camera, {sending(MediaKind::Video, 0, 0, 0, 0)}, "Not sending"},
           {SettingsTab::Camera, {received_camera, sending(MediaKind::Video, 1920, 1080, 30, 2'345'678)},
            "Sending 1080p · 30 fps · 2.35 Mbps"},
           {SettingsTab::Camera, {sending(MediaKind::Video, 854, 480, 15, 999)}, "Sending 480p · 15 fps · 999 bps"},
           {SettingsTab::Screen, {sending(MediaKind::Video, 1920, 1080, 30, 2'000'000)}, "Not sharing"},
           {SettingsTab::Screen, {sending(MediaKind::ScreenShare, 2560, 1440, 24, 640'000)}, "Sharing · 1440p · 24 fps · 640 kbps"},
           {SettingsTab::Screen, {sending(MediaKind::ScreenShare, 3840, 2160, 60, 12'000'000)}, "Sharing · 4K · 60 fps · 12.00 Mbps"},
           {SettingsTab::Screen, {sending(MediaKind::ScreenShare, 1680, 1050, 5, 80'000)}, "Sharing · 1050p · 5 fps · 80 kbps"},
           {SettingsTab::Microphone, {}, "Not sending"},
           {SettingsTab::Microphone, {sending(MediaKind::Audio, 0, 0, 0, 47'600)}, "Sending Opus 48 kbps"},
           {SettingsTab::Microphone, {sending(MediaKind::Audio, 0, 0, 0, 0)}, "Sending Opus 0 kbps"},
       }) {
    CallMetrics metrics;
    metrics.items = l.items;
    EXPECT_EQ(footer_text(l.tab, defaults, metrics, catalog), l.text) << static_cast<int>(l.tab) << " " << l.text;
  }

  struct Tier {
    const char* stored;
    const char* shown;
  };
  // A tier without a display name is shown as stored, as "local-llm" is, so an unfamiliar value
  // stays readable.
  for (const Tier t : {Tier{"extractive", "Basic"}, Tier{"cloud", "Cloud AI"}, Tier{"builtin", "Browser AI"},
                       Tier{"local-llm", "local-llm"}}) {
    EXPECT_EQ(footer_text(SettingsTab::Recording, transcription_with_tier(t.stored), none, catalog),
              std::string("Take · audio only · Opus 48 kHz mono mix · .mkv · summary ") + t.shown);
  }
  // The line names what a take writes: the window's picture only with
  // "Record video" on.
  TranscriptionSettings with_video = defaults;
  with_video.record_video = true;
  EXPECT_EQ(footer_text(SettingsTab::Recording, with_video, none, catalog),
            "Take · H.264 · window ≤ 1920 px · Opus 48 kHz mono mix · .mkv · summary Basic");
  TranscriptionSettings live = defaults;
  live.texts[0] = "onnx-community/whisper-tiny.en";
  live.texts[1] = "webgpu";
  EXPECT_EQ(footer_text(SettingsTab::Transcription, live, none, catalog), "Captions · Whisper Tiny (EN) · GPU");
  // Model and device fall back in the same way: with no known name for either, the stored strings
  // appear unchanged.
  live.texts[0] = "someone/else";
  live.texts[1] = "npu";
  EXPECT_EQ(footer_text(SettingsTab::Transcription, live, none, catalog), "Captions · someone/else · npu");
  EXPECT_EQ(footer_text(SettingsTab::Permissions, defaults, none, catalog), "Access for this running app");

  CallMetrics metrics;
  // Three default items are enough, since the line takes the track count from `items` and the two
  // rates from `figures`, not from a sum over the tracks.
  metrics.items.resize(3);
  metrics.figures.upstream_bps = 1'234'567;
  metrics.figures.downstream_bps = 999;
  EXPECT_EQ(footer_text(SettingsTab::Stats, defaults, metrics, catalog), "3 tracks · 1.23 Mbps up · 999 bps down");
}

TEST(SettingsGeometry, CardSizeAndForm) {
  const layout::CallSettingsLayout layout;
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  // `expected` is width, height and the compact flag, in that order.
  struct Case {
    float w, h;
    sync::DialogGeometry expected;
  };
  // The card is the window less 40 px each way, capped at 772 by 680: 690 wide gives 650. One
  // short side is enough for the compact form, and a height of 560 is still compact where 561 is
  // not. If either side is zero, negative or not finite, both fall back to the full card. A 30 px
  // window would give -10, so the size is held at 1.
  for (const Case c : {
           Case{1280, 800, {772, 680, false}},
           Case{690, 900, {650, 680, true}},
           Case{1000, 560, {772, 520, true}},
           Case{701, 561, {661, 521, false}},
           Case{0, 0, {772, 680, false}},
           Case{nan, 800, {772, 680, false}},
           Case{1280, -5, {772, 680, false}},
           Case{inf, 800, {772, 680, false}},
           Case{30, 30, {1, 1, true}},
       }) {
    EXPECT_EQ(sync::dialog_geometry(layout, c.w, c.h), c.expected) << c.w << " x " << c.h;
  }
}

// The signature fields that decide whether the dialog is rebuilt.
class Signature : public ::testing::Test {
 protected:
  // Builds a fresh signature from the fixture's current fields, so a test takes one, changes a
  // field and compares it with the next.
  SettingsSignature of(bool compact = false) {
    const sync::ShellRecords records{setting, devices, live, camera, audio, metrics};
    // The tab is passed both inside the root and as an argument, so the two are brought into line
    // here.
    root.tab = tab;
    return sync::build_signature(sync::build_snapshot(records, transcription_with_tier("extractive"), root_entity, root),
                                 compact, tab);
  }
  // Replaces the whole list instead of editing it, so calls don't add up. The strength is the same
  // for every slot, which leaves the id and the flag as the only differences between two calls.
  void set_audio(std::vector<std::pair<std::uint8_t, bool>> entries) {
    audio = AudioProcessorsState::default_();
    std::vector<fenk_protocol::entity::state::app::call::processors::ProcessorSlot> list;
    for (const auto& [id, on] : entries) {
      auto slot = fenk_protocol::entity::state::app::call::processors::ProcessorSlot::default_();
      slot.set_processor_id(id);
      slot.set_enabled(on ? 1 : 0);
      slot.set_strength(40);
      list.push_back(slot);
    }
    audio.set_entries(list);
  }
  using AudioProcessorsState = sync::AudioProcessorsState;
  CallSettingState setting = CallSettingState::default_();
  CallDevicesState devices = CallDevicesState::default_();
  CallLiveDevices live;
  sync::CameraProcessorsState camera = sync::CameraProcessorsState::default_();
  AudioProcessorsState audio = AudioProcessorsState::default_();
  CallMetricsState metrics = CallMetricsState::default_();
  SettingsRoot root;
  // Tests that don't set `tab` run on the Microphone page, so what they find to change the
  // signature does so while that page is open.
  SettingsTab tab = SettingsTab::Microphone;
  ecs::Entity root_entity = ecs::Entity::PLACEHOLDER;
};

TEST_F(Signature, EchoAndVoiceActivityFlagsLeaveItEqual) {
  struct Case {
    std::uint8_t id;
    bool changes;
  };
  for (const Case c : {Case{65, false}, Case{67, false}, Case{64, true}, Case{66, true}}) {
    // The slot is present both before and after, so only its enabled flag can make the signatures
    // differ.
    set_audio({{c.id, false}});
    const SettingsSignature before = of();
    set_audio({{c.id, true}});
    EXPECT_EQ(of() != before, c.changes) << int(c.id);
  }
}

TEST_F(Signature, BlurStrengthCountsOnlyWhileBlurred) {
  for (const std::uint8_t mode : {0, 1, 2}) {
    setting.set_background_mode(mode);
    setting.set_blur_strength(25);
    // Taken after the mode is set, so the comparison sees the strength alone. Just mode 1 lets 25
    // against 100 count; in modes 0 and 2 moving the strength must not cause a rebuild.
    const SettingsSignature before = of();
    setting.set_blur_strength(100);
    EXPECT_EQ(of() != before, mode == 1) << int(mode);
  }
}

TEST_F(Signature, ValuesLeaveItEqualStructureDoesNot) {
  const SettingsSignature base = of();
  // These two edits stay in place for the rest of the test. That does no harm, because the next
  // check proves that they leave the signature equal to `base`.
  setting.set_camera_bitrate(1234);
  setting.set_input_volume(3);
  EXPECT_EQ(of(), base) << "values are projected, not rebuilt";
  EXPECT_NE(of(true), base) << "compact form";
  root.advanced[2] = true;
  EXPECT_NE(of(), base) << "the tab's depth";
  // Must be undone before the next edit, or the last check would pass on this flag whatever the
  // backend did.
  root.advanced[2] = false;
  setting.set_dsp_backend(1);
  EXPECT_NE(of(), base) << "the backend's caption";
}

TEST_F(Signature, TrackRowsCountOnlyOnTheStatsPage) {
  namespace metrics_ns = ::fenk_protocol::entity::state::app::call::metrics;
  for (const SettingsTab page : {SettingsTab::Camera, SettingsTab::Screen, SettingsTab::Microphone,
                                 SettingsTab::Recording, SettingsTab::Transcription, SettingsTab::Permissions,
                                 SettingsTab::Stats}) {
    // `of()` copies this into the root, so each round builds its signatures as if that page were
    // open.
    tab = page;
    // Clears the track left by the previous page; otherwise `before` would already contain it and
    // the Stats page would show no change.
    metrics = CallMetricsState::default_();
    const SettingsSignature before = of();
    // A receiving camera track arrives.
    const std::vector<metrics_ns::CallTrackMetric> entries = {
        metrics_ns::CallTrackMetric::new_(7, 1, 1, 1000, 30, 0, 0, 0, 5, 0, 640, 360, 0, 0, 0)};
    metrics.set_entries(entries);
    // A track that comes or goes adds or removes rows on the Stats page, which needs a rebuild. On
    // the other six pages the signature must stay equal, so the dialog isn't rebuilt there when
    // someone's track arrives.
    EXPECT_EQ(of() != before, page == SettingsTab::Stats) << int(page);
  }
}

}  // namespace
}  // namespace quon_call_ui::settings

// The settings dialog's texts, card geometry, signature and row edits,
// checked on plain records and a bare world.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "ecs/app/app.hpp"
#include "quon_call_ui/messages.hpp"
#include "screens/settings/appearance.hpp"
#include "screens/settings/devices.hpp"
#include "screens/settings/mod.hpp"
#include "screens/settings/sync.hpp"
#include "quon_engine/features/common/event.hpp"
#include "vorla_framework/world/dialog/dialog.hpp"
#include "vorla_framework/world/owner/owner.hpp"

#include "../../english_catalog.hpp"

namespace quon_call_ui::settings {
namespace {

namespace l10n = vorla_framework::l10n;
using quon_call_engine::state::setting::CallSettingsUpdate;
using vorla_framework::widgets::button::ButtonActivated;
using quon_call_engine::state::session::MetricsItem;
using ::fenk_protocol::entity::MediaKind;

// Builds settings in which only the summary tier varies. Video recording stays at its default,
// which the Recording footer shows as audio only.
TranscriptionSettings transcription_with_tier(std::string tier) {
  TranscriptionSettings t;
  // The texts are told apart by position alone: slot 0 is the caption model, slot 1 what it runs
  // on and slot 5 the summary tier. The footer test overwrites slots 0 and 1 by index, so the
  // order must hold.
  t.texts = {"onnx-community/moonshine-base-ONNX", "wasm", "m", "onnx-community/whisper-base", "wasm", std::move(tier),
             "anthropic", "", ""};
  return t;
}

TEST(SettingsTexts, VideoRates) {
  struct Case {
    std::uint16_t kbps;
    const char* text;
  };
  // The unit switches at exactly 1000. Megabits get at most one decimal and drop a zero one, so
  // 2000 gives "2 Mbps". 1250 is a tie at 1.25 and comes out as 1.2, not 1.3. 65535 is the largest
  // value the type can hold.
  for (const Case c : {Case{999, "999 kbps"}, Case{1000, "1 Mbps"}, Case{2500, "2.5 Mbps"}, Case{1250, "1.2 Mbps"},
                       Case{1500, "1.5 Mbps"}, Case{2000, "2 Mbps"}, Case{0, "0 kbps"}, Case{65535, "65.5 Mbps"}}) {
    EXPECT_EQ(video_rate_text(c.kbps, testing::english_catalog()), c.text) << c.kbps;
  }
}

TEST(SettingsTexts, BitRates) {
  struct Case {
    // In bits per second, whereas the video rate above is in kilobits.
    std::uint32_t bps;
    const char* text;
  };
  // Unlike the video rate, megabits here always keep two decimals, so 1'000'000 reads "1.00 Mbps".
  // Kilobits have none: 999'499 is 999.499 and rounds down, which keeps it from reading as 1000
  // kbps.
  for (const Case c : {Case{1'234'567, "1.23 Mbps"}, Case{999, "999 bps"}, Case{1000, "1 kbps"},
                       Case{999'499, "999 kbps"}, Case{1'000'000, "1.00 Mbps"}}) {
    EXPECT_EQ(bit_rate_text(c.bps, testing::english_catalog()), c.text) << c.bps;
  }
}

TEST(SettingsTexts, FooterLines) {
  const l10n::Catalog catalog = testing::english_catalog();
  // Empty metrics, for the tabs whose line comes from the stored settings or is fixed.
  const CallMetrics none;
  const TranscriptionSettings defaults = transcription_with_tier("extractive");
  // The stored settings are what the user asked for; the camera, screen
  // and microphone lines say what the pipelines send, or that they send
  // nothing.
  auto sending = [](MediaKind kind, std::uint16_t width, std::uint16_t height, std::uint8_t fps,
                    std::uint32_t bps) {
    // The remote flag is left at its default, which the footer treats as a track sent from here; a
    // received track has to set it afterwards.
    MetricsItem item;
    item.kind = kind;
    item.width = width;
    item.height = height;
    item.frame_rate = fps;
    item.bitrate = bps;
    return item;
  };
  // Its figures differ from those of every sent track below, so a footer that picked up the
  // received camera by mistake would show it in the text.
  MetricsItem received_camera = sending(MediaKind::Video, 3840, 2160, 60, 9'000'000);
  received_camera.remote = true;
  struct Line {
    SettingsTab tab;
    std::vector<MetricsItem> items;
    const char* text;
  };
  // A video item counts as sending only once it has real figures: all zeros reads "Not sending".
  // Audio differs, as a bitrate of 0 still gives "Sending Opus 0 kbps". The received camera is
  // listed before the sent one to show that it is skipped and not merely outranked. On the Screen
  // tab a camera item does not count as sharing. A height of 2160 is named 4K, while others such
  // as 1050 keep their number.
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
    // Fresh metrics for each row, so no track carries over from the row before.
    CallMetrics metrics;
    metrics.items = l.items;
    EXPECT_EQ(footer_text(l.tab, defaults, metrics, catalog), l.text) << static_cast<int>(l.tab) << " " << l.text;
  }

  struct Tier {
    const char* stored;
    const char* shown;
  };
  // Three stored names have a label of their own; one that is not known, such as "local-llm", is
  // shown as stored.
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
  // A known model is shortened to a readable name, and its ".en" ending becomes "(EN)".
  live.texts[0] = "onnx-community/whisper-tiny.en";
  live.texts[1] = "webgpu";
  EXPECT_EQ(footer_text(SettingsTab::Transcription, live, none, catalog), "Captions · Whisper Tiny (EN) · GPU");
  // Neither text is known here, and both must come through unchanged instead of leaving a gap in
  // the line.
  live.texts[0] = "someone/else";
  live.texts[1] = "npu";
  EXPECT_EQ(footer_text(SettingsTab::Transcription, live, none, catalog), "Captions · someone/else · npu");
  EXPECT_EQ(footer_text(SettingsTab::Permissions, defaults, none, catalog), "Access for this running app");

  CallMetrics metrics;
  // Three default items are enough, because the Stats line counts the entries whatever they
  // contain.
  metrics.items.resize(3);
  // The two rates differ in size and unit, so mixing up the directions would change the text.
  metrics.figures.upstream_bps = 1'234'567;
  metrics.figures.downstream_bps = 999;
  EXPECT_EQ(footer_text(SettingsTab::Stats, defaults, metrics, catalog), "3 tracks · 1.23 Mbps up · 999 bps down");
}

TEST(SettingsGeometry, CardSizeAndForm) {
  const layout::CallSettingsLayout layout;
  // NaN compares false with everything, so a plain check for sizes of zero or less would let it
  // through; hence its own case.
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  struct Case {
    float w, h;
    sync::DialogGeometry expected;
  };
  // The dialog takes the window less 40 on each axis, up to 772 by 680: 690 wide gives 650, and
  // 560 high gives 520. Either axis alone can force the compact form: 560 high does and 561 does
  // not, while 701 wide is still full. If one side is zero, negative, NaN or infinite, both fall
  // back to the full size. A window of 30 would give -10, so the result is held at 1.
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
  // Rebuilds the snapshot from the fixture's current fields on each call, so a test takes a
  // signature, changes one field and calls again to compare.
  SettingsSignature of(bool compact = false) {
    const sync::ShellRecords records{setting, devices, live, camera, audio, metrics};
    // The fixture's tab overwrites the root's, so tests must set tab; a value written to root.tab
    // would be lost.
    root.tab = tab;
    // The transcription settings are the same on every call and so cannot be the cause of a
    // difference.
    return sync::build_signature(sync::build_snapshot(records, transcription_with_tier("extractive"), root_entity, root),
                                 compact, tab);
  }
  // Starts from a default state each time, so the given entries replace earlier ones instead of
  // adding to them.
  void set_audio(std::vector<std::pair<std::uint8_t, bool>> entries) {
    audio = AudioProcessorsState::default_();
    std::vector<fenk_protocol::entity::state::app::call::processors::ProcessorSlot> list;
    for (const auto& [id, on] : entries) {
      auto slot = fenk_protocol::entity::state::app::call::processors::ProcessorSlot::default_();
      slot.set_processor_id(id);
      slot.set_enabled(on ? 1 : 0);
      // A fixed strength, so that two lists with the same ids can differ only in their enabled
      // flags.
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
  // Starts on the Microphone page, whose depth is slot 2 of root.advanced; the tests that flip
  // audio flags or that slot depend on it.
  SettingsTab tab = SettingsTab::Microphone;
  // There is no world in this fixture, so the placeholder merely fills the argument.
  ecs::Entity root_entity = ecs::Entity::PLACEHOLDER;
};

TEST_F(Signature, EchoAndVoiceActivityFlagsLeaveItEqual) {
  struct Case {
    std::uint8_t id;
    bool changes;
  };
  // Ids 65 and 67 can switch on or off without a rebuild, while 64 and 66 cannot. Each pair of
  // signatures differs in that one flag.
  for (const Case c : {Case{65, false}, Case{67, false}, Case{64, true}, Case{66, true}}) {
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
    // Taken after both setters, because setting keeps its values between rounds and the last round
    // left the strength at 100.
    const SettingsSignature before = of();
    setting.set_blur_strength(100);
    EXPECT_EQ(of() != before, mode == 1) << int(mode);
  }
}

TEST_F(Signature, ValuesLeaveItEqualStructureDoesNot) {
  const SettingsSignature base = of();
  // Both edits stay in place for the rest of the test; since they leave the signature equal, the
  // later comparisons with base still isolate one cause each.
  setting.set_camera_bitrate(1234);
  setting.set_input_volume(3);
  EXPECT_EQ(of(), base) << "values are projected, not rebuilt";
  EXPECT_NE(of(true), base) << "compact form";
  root.advanced[2] = true;
  EXPECT_NE(of(), base) << "the tab's depth";
  // Without this reset the next check would pass because of the depth alone and prove nothing
  // about the backend.
  root.advanced[2] = false;
  setting.set_dsp_backend(1);
  EXPECT_NE(of(), base) << "the backend's caption";
}

TEST_F(Signature, TrackRowsCountOnlyOnTheStatsPage) {
  namespace metrics_ns = ::fenk_protocol::entity::state::app::call::metrics;
  for (const SettingsTab page : {SettingsTab::Camera, SettingsTab::Screen, SettingsTab::Microphone,
                                 SettingsTab::Recording, SettingsTab::Transcription, SettingsTab::Permissions,
                                 SettingsTab::Stats}) {
    tab = page;
    // Drops the track added for the previous page; otherwise the signature taken next would
    // already include it.
    metrics = CallMetricsState::default_();
    // Taken after the page is set, so the comparison shows the effect of the track and not that of
    // changing tabs.
    const SettingsSignature before = of();
    // A receiving camera track arrives.
    const std::vector<metrics_ns::CallTrackMetric> entries = {
        metrics_ns::CallTrackMetric::new_(7, 1, 1, 1000, 30, 0, 0, 0, 5, 0, 640, 360, 0, 0, 0)};
    metrics.set_entries(entries);
    EXPECT_EQ(of() != before, page == SettingsTab::Stats) << int(page);
  }
}

TEST(SettingsRows, PresetMatching) {
  auto s = CallSettingState::default_();
  struct Case {
    std::uint8_t target, resolution;
    std::uint16_t fps, bitrate;
    std::optional<std::size_t> preset;
  };
  // Resolution and frame rate decide the match, and the bitrate does not: a screen at 3 and 60
  // matches with a bitrate of 1. The camera and the screen have separate lists, as that same pair
  // is preset 3 for the camera but 2 for the screen. A frame rate of 25 belongs to no camera
  // preset, so the result is empty.
  for (const Case c : {Case{0, 3, 30, 5000, 2}, Case{0, 3, 60, 5000, 3}, Case{0, 3, 25, 4000, std::nullopt},
                       Case{1, 3, 60, 1, 2}, Case{0, 1, 30, 9999, 0}, Case{1, 4, 60, 10000, 3}}) {
    // Target 0 is the camera and anything else the screen. Only that target's fields are written,
    // so the other's keep their values from earlier cases.
    if (c.target == 0) {
      s.set_camera_resolution(c.resolution);
      s.set_camera_frame_rate(c.fps);
      s.set_camera_bitrate(c.bitrate);
    } else {
      s.set_screen_resolution(c.resolution);
      s.set_screen_frame_rate(c.fps);
      s.set_screen_bitrate(c.bitrate);
    }
    EXPECT_EQ(appearance::matching_preset(c.target, s), c.preset)
        << int(c.target) << " " << int(c.resolution) << "p" << c.fps;
  }
}

TEST(SettingsRows, PercentsRoundAndClamp) {
  struct Case {
    float value;
    std::uint16_t sent;
    const char* shown;
  };
  // Both functions round, but their upper limits differ: the sent value stops at 100 and the
  // readout at 255, so 100.6 sends 100 while showing "101%". The half in 2.5 goes up to 3, and
  // -0.3 shows "0%" without a minus sign.
  for (const Case c : {Case{100.6F, 100, "101%"}, Case{-0.3F, 0, "0%"}, Case{40.0F, 40, "40%"}, Case{2.5F, 3, "3%"},
                       Case{300.0F, 100, "255%"}}) {
    EXPECT_EQ(appearance::strength_percent(c.value), c.sent) << c.value;
    EXPECT_EQ(appearance::percent_readout(c.value), c.shown) << c.value;
  }
}

TEST(SettingsRows, BackgroundSelection) {
  auto s = CallSettingState::default_();
  const auto& entries = appearance::background_entries();
  // Collects every selected index instead of stopping at the first, so two choices lit at once
  // would fail as well.
  const auto selected = [&] {
    std::vector<std::size_t> out;
    for (std::size_t i = 0; i < entries.size(); ++i) {
      if (appearance::background_selected(entries[i], s)) out.push_back(i);
    }
    return out;
  };
  EXPECT_EQ(selected(), std::vector<std::size_t>{0});
  s.set_background_mode(2);
  s.set_background_image(quon_engine::features::call::settings::DeviceText::from_str_truncated("dune"));
  // Index 3 is the same choice that the observer test further down presses to store mode 2 and
  // "dune", so storing and showing agree.
  EXPECT_EQ(selected(), std::vector<std::size_t>{3});
  s.set_background_image(quon_engine::features::call::settings::DeviceText::from_str_truncated("meadow"));
  EXPECT_EQ(selected(), std::vector<std::size_t>{}) << "an unknown picture selects no choice";
  // The unknown picture is still set, but in mode 1 it is not looked at and the choice at index 1
  // is selected.
  s.set_background_mode(1);
  EXPECT_EQ(selected(), std::vector<std::size_t>{1});
}

// The edits and commands the observers queue, recorded in order.
struct Sent {
  // One list for settings and effects alike, which lets the last test check the order of
  // everything sent.
  std::vector<std::string> lines;
  int device_listings = 0;
  int recheck = 0;
  std::vector<std::pair<ecs::Entity, bool>> panel_open;
  std::vector<ecs::Entity> activated;
};
std::string edit_text(const CallSettingEdit& e) {
  return std::visit(
      [](const auto& v) -> std::string {
        // Some edits have both a screen flag and a value, so this probe must stay ahead of the one
        // for value alone or the target would be missing from the text.
        if constexpr (requires { v.screen; }) {
          // The tag is read from the wrapper type, so the bare alternative is wrapped again just
          // to ask for it.
          return std::to_string(CallSettingEdit{v}.tag()) + (v.screen ? " screen " : " camera ") +
                 std::to_string(v.value);
        } else if constexpr (requires { v.value; }) {
          return std::to_string(CallSettingEdit{v}.tag()) + " " + std::to_string(v.value);
        } else if constexpr (requires { v.id; }) {
          return std::to_string(CallSettingEdit{v}.tag()) + " " + std::string(v.id.as_str());
        } else {
          return std::to_string(CallSettingEdit{v}.tag()) + " " + std::string(v.name.as_str());
        }
      },
      e.value);
}
void keep_settings(ecs::On<CallSettingsUpdate> u, ecs::ResMut<Sent> sent) {
  // Shows whether the update asks for the edits to be applied or only stored; the background
  // choices below are the ones that store.
  std::string line = u->apply ? "apply:" : "store:";
  for (const CallSettingEdit& e : u->edits) line += " [" + edit_text(e) + "]";
  sent->lines.push_back(line);
}
void keep_effect(ecs::On<quon_call_engine::state::effect::CallEffectUpdate> u, ecs::ResMut<Sent> sent) {
  using E = quon_call_engine::state::effect::EffectEdit;
  std::string line = std::string(u->audio ? "audio " : "camera ") + std::to_string(u->processor);
  if (const auto* on = std::get_if<E::Enabled>(&u->edit.value)) line += on->on ? " on" : " off";
  if (const auto* strength = std::get_if<E::Strength>(&u->edit.value)) line += " strength " + std::to_string(strength->percent);
  if (const auto* mode = std::get_if<E::Mode>(&u->edit.value)) line += " mode " + std::to_string(mode->mode);
  sent->lines.push_back(line);
}
void keep_listing(ecs::On<quon_engine::features::common::event::CallDevicesUpdateIntent>, ecs::ResMut<Sent> sent) {
  ++sent->device_listings;
}
void keep_recheck(ecs::On<RecheckAll>, ecs::ResMut<Sent> sent) { ++sent->recheck; }
void keep_panel(ecs::On<vorla_framework::world::dialog::SetDialogPanelOpen> e, ecs::ResMut<Sent> sent) {
  sent->panel_open.emplace_back(e->target, e->open);
}
void keep_activation(ecs::On<ButtonActivated> e, ecs::ResMut<Sent> sent) { sent->activated.push_back(e->entity); }

class Observers : public ::testing::Test {
 protected:
  // Prepares the recorder, then the observers, then the root. Inserting the root already sends a
  // device listing request, which would be missed if the recorders were added later.
  void SetUp() override {
    app.init_resource<Sent>();
    // Converting the lambdas to function pointers with the plus sign gives the list one element
    // type. An observer under test that is missing here would simply never run, and its checks
    // would see no effect.
    for (auto add : {+[](ecs::App& a) { a.add_observer<&activate>(); }, +[](ecs::App& a) { a.add_observer<&show_tab>(); },
                     +[](ecs::App& a) { a.add_observer<&show_depth>(); },
                     +[](ecs::App& a) { a.add_observer<&set_dialog_open>(); },
                     +[](ecs::App& a) { a.add_observer<&dismiss_dialog>(); },
                     +[](ecs::App& a) { a.add_observer<&keep_settings>(); },
                     +[](ecs::App& a) { a.add_observer<&keep_effect>(); },
                     +[](ecs::App& a) { a.add_observer<&keep_listing>(); },
                     +[](ecs::App& a) { a.add_observer<&keep_recheck>(); },
                     +[](ecs::App& a) { a.add_observer<&keep_panel>(); },
                     +[](ecs::App& a) { a.add_observer<&keep_activation>(); },
                     +[](ecs::App& a) { a.add_observer<&devices::device_picked>(); },
                     +[](ecs::App& a) { a.add_observer<&devices::enum_picked<SettingRateControl>>(); },
                     +[](ecs::App& a) { a.add_observer<&devices::enum_picked<SettingVideoCodec>>(); },
                     +[](ecs::App& a) { a.add_observer<&appearance::video_preset_changed>(); },
                     +[](ecs::App& a) { a.add_observer<&appearance::background_picked>(); },
                     +[](ecs::App& a) { a.add_observer<&appearance::percent_slider_changed>(); },
                     +[](ecs::App& a) { a.add_observer<&appearance::effect_switch_changed>(); }}) {
      add(app);
    }
    close = world().spawn();
    root = world().spawn();
    queue([&](ecs::Commands& c) { insert_settings_root(c, root, SettingsTab::Camera, close, std::nullopt, true); });
  }
  ecs::World& world() { return app.world(); }
  template <class F>
  void queue(F&& f) {
    // The queue is local and does nothing until it is applied, so f must not expect to read its
    // own changes from the world.
    ecs::CommandQueue q;
    ecs::Commands commands(q, world());
    f(commands);
    q.apply(world());
    world().flush();
  }
  const SettingsRoot& settings_root() { return *world().get<SettingsRoot>(root); }
  // Whether SettingsRoot was marked changed since the last `settle`.
  bool root_changed() {
    // Counts only the fixture's root, so a change to some other SettingsRoot would not be
    // reported.
    std::size_t n = 0;
    for (ecs::Entity e : world().query<ecs::Entity, ecs::Changed<SettingsRoot>>()) n += e == root ? 1 : 0;
    return n != 0;
  }
  void settle() { world().clear_trackers(); }
  void press(ecs::Entity action) {
    world().trigger(ButtonActivated::on(action, action));
    world().flush();
  }
  // Only spawns the control; nothing happens until it is passed to press. It points at the current
  // root, so SetUp must have run.
  ecs::Entity action(RootAction::Kind kind, SettingsTab tab) {
    return world().spawn(RootAction{root, kind, tab});
  }
  const Sent& sent() { return world().resource<Sent>(); }

  ecs::App app;
  // Both handles are placeholders until SetUp spawns the real entities.
  ecs::Entity close = ecs::Entity::PLACEHOLDER;
  ecs::Entity root = ecs::Entity::PLACEHOLDER;
};

TEST_F(Observers, InsertedRootAsksForDevicesOnce) {
  EXPECT_EQ(sent().device_listings, 1);
  EXPECT_EQ(settings_root().tab, SettingsTab::Camera);
  EXPECT_TRUE(settings_root().open);
  // The signature is still empty because no dialog has been built for this root.
  EXPECT_FALSE(settings_root().signature);
  EXPECT_EQ(world().get<vorla_framework::world::owner::OwnedBy>(close)->owner, root);
}

TEST_F(Observers, TabsAndDepths) {
  const ecs::Entity same_tab = action(RootAction::ShowTab, SettingsTab::Camera);
  const ecs::Entity no_depth = action(RootAction::Advanced, SettingsTab::Recording);
  // Called after the controls are spawned and before the first press, so that only the presses can
  // mark the root.
  settle();
  press(same_tab);
  EXPECT_FALSE(root_changed()) << "the current tab again changes nothing";
  press(no_depth);
  EXPECT_FALSE(root_changed()) << "tabs without depth ignore it";
  world().trigger(ShowSettingsDepth{{}, root, SettingsTab::Stats, true});
  EXPECT_FALSE(root_changed());
  // Without one press that does mark the root, the three negative checks above would also pass if
  // root_changed could never return true.
  press(action(RootAction::ShowTab, SettingsTab::Transcription));
  EXPECT_TRUE(root_changed()) << "a control that acts on it";

  press(action(RootAction::Advanced, SettingsTab::Camera));
  press(action(RootAction::ShowTab, SettingsTab::Screen));
  world().trigger(ShowSettingsTab{{}, root, SettingsTab::Camera});
  // Slot 0 is the camera's. It survives the move to Screen and back, so showing another tab must
  // not reset the depths.
  EXPECT_EQ(settings_root().advanced, (std::array<bool, 3>{true, false, false}))
      << "the camera tab stays advanced while others are shown";
  EXPECT_EQ(settings_root().tab, SettingsTab::Camera);
}

TEST_F(Observers, OpenAndDismiss) {
  // SetUp left the dialog open, so this asks for the state it is already in.
  world().trigger(SetSettingsDialogOpen{{}, root, true});
  world().flush();
  EXPECT_EQ(sent().recheck, 0) << "the current value triggers nothing";
  world().trigger(SetSettingsDialogOpen{{}, root, false});
  world().trigger(SetSettingsDialogOpen{{}, root, true});
  world().flush();
  EXPECT_EQ(sent().recheck, 1);
  EXPECT_TRUE(sent().panel_open.empty()) << "no dialog built yet: no panel to open";

  // Carries the root and the close action on the panel itself, so a dismissal, which names just
  // the panel, can be traced to both.
  const ecs::Entity panel = world().spawn(SettingsDialogClose{root, close});
  world().get_mut<SettingsRoot>(root)->content = panel;
  world().trigger(SetSettingsDialogOpen{{}, root, false});
  world().flush();
  ASSERT_EQ(sent().panel_open.size(), 1u);
  EXPECT_EQ(sent().panel_open[0], std::pair(panel, false));

  // Puts the dialog back to open, or the check after the dismissal would pass on a root that was
  // closed already.
  world().get_mut<SettingsRoot>(root)->open = true;
  world().trigger(vorla_framework::world::dialog::DialogPanelDismissed{{panel}});
  world().flush();
  EXPECT_FALSE(settings_root().open);
  // The panel outlives the root, and its record still names the close action, so the second
  // dismissal can activate it with no SettingsRoot left to update.
  world().despawn(root);
  world().trigger(vorla_framework::world::dialog::DialogPanelDismissed{{panel}});
  world().flush();
  EXPECT_EQ(std::count(sent().activated.begin(), sent().activated.end(), close), 2)
      << "a dismissal activates the close action, root or no root";
}

TEST_F(Observers, PickerAndRowEdits) {
  namespace overlay = vorla_framework::widgets::overlay;
  // Spawns a new entity for every pick, so each event finds only the binding given with it.
  const auto pick = [&](auto binding, auto value) {
    const ecs::Entity e = world().spawn(binding);
    overlay::SelectDropdown<decltype(value)> event;
    event.target = e;
    event.value = value;
    world().trigger(event);
    world().flush();
  };
  // The binding's number selects the target: 1 gives "screen" here, and 0 gives "camera" on the
  // next line.
  pick(EnumPickerBinding<SettingRateControl>{1}, SettingRateControl::Cbr);
  pick(EnumPickerBinding<SettingVideoCodec>{0}, SettingVideoCodec{0});
  pick(devices::DevicePickerBinding{1}, DeviceSelection{"mic-2"});
  pick(appearance::BackgroundBinding{}, DeviceSelection{"ignored: wrong binding"});

  const ecs::Entity screen_presets = world().spawn(appearance::VideoPresetBinding{{}, {}, 1});
  // Preset 3 of the screen becomes "[3 screen 4] [4 screen 60] [7 screen 10000]", the same figures
  // that match preset 3 in the preset test above. Index 4 adds no line.
  for (std::uint64_t index : {3u, 4u}) {
    world().trigger(vorla_framework::widgets::tabs::TabChanged::on(screen_presets, index));
    world().flush();
  }
  // Choice 3 is a picture and stores a mode plus a name; choice 1 stores the mode alone.
  press(world().spawn(appearance::BackgroundBinding{3}));
  press(world().spawn(appearance::BackgroundBinding{1}));
  press(world().spawn(appearance::BackgroundBinding{9}));

  namespace row = vorla_framework::widgets::settings::row;
  // The first number selects audio and the second the processor; the switch below uses 0 and 2,
  // which gives "camera 2".
  const ecs::Entity slider = world().spawn(appearance::PercentSliderBinding{1, 64});
  for (float v : {100.6F, -0.3F}) {
    row::SliderRowChanged moved;
    moved.target = slider;
    moved.value = v;
    world().trigger(moved);
  }
  row::SwitchRowChanged flipped;
  flipped.target = world().spawn(appearance::EffectSwitchBinding{0, 2});
  flipped.on = true;
  world().trigger(flipped);
  world().flush();

  // The order follows the order of the actions above, and the picks that should be ignored are
  // covered by there being no further lines.
  EXPECT_EQ(sent().lines, (std::vector<std::string>{
                              "apply: [6 screen 1]",
                              "apply: [5 camera 0]",
                              "apply: [1 mic-2]",
                              "apply: [3 screen 4] [4 screen 60] [7 screen 10000]",
                              "store: [12 2] [13 dune]",
                              "store: [12 1]",
                              "audio 64 strength 100",
                              "audio 64 strength 0",
                              "camera 2 on",
                          }));
}

}  // namespace
}  // namespace quon_call_ui::settings

// The call settings record and its edits, the clamped readers, the
// processors' effect parameters and the live effect cells, through the
// engine's observers and systems.

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstring>
#include <functional>
#include <thread>

#include "../../../log_capture.hpp"
#include "../../../support.hpp"
#include "ecs/app/app.hpp"
#include "quon_engine/features/call/settings/apply.hpp"
#include "quon_engine/features/call/settings/plugin.hpp"
#include "quon_engine/features/call/settings/processors.hpp"

namespace quon_engine::features::call::settings {
namespace {

namespace te = session::participant::track::entity;
namespace procs = st::app::call::processors;
using E = CallSettingEdit;
using namespace processors;

// Cuts text that is too long to fit instead of failing; the short names used in these tests come
// through whole.
DeviceText text(std::string_view t) { return DeviceText::from_str_truncated(t); }

TEST(CallSettingRecord, FieldTableDefaults) {
  const CallSettingState r = CallSettingState::default_();
  // Fatal on a mismatch, because the rows below read raw offsets up to 711, the last byte of a
  // 712-byte record.
  ASSERT_EQ(r.size(), 712u);
  EXPECT_EQ(r.tag(), 0xbca384cau);
  // One stored field: where it starts, how many bytes it takes and the number expected there. Each
  // text takes 136 bytes, 128 of characters and an 8-byte word after them, so the text at 6 is
  // followed by the one at 142; its row checks that word, which is 0 for an empty text.
  struct Row {
    std::size_t offset, width;
    std::uint64_t value;
  };
  // Ids and picture name empty; background none at 50 %; both video groups
  // 2160p, 60 fps, Auto codec, CBR, no cap, at 5000 / 10000 kbit/s; volume
  // 100 %, Opus 510 kbit/s, native processing.
  const Row rows[] = {{6 + 128, 8, 0},  {142 + 128, 8, 0}, {278 + 128, 8, 0}, {552, 1, 0},  {553, 1, 50},
                      {554 + 128, 8, 0}, {690, 1, 4},      {691, 2, 60},      {693, 2, 5000}, {695, 1, 5},
                      {696, 1, 1},      {697, 2, 0},       {699, 1, 4},       {700, 2, 60},   {702, 2, 10000},
                      {704, 1, 5},      {705, 1, 1},       {706, 2, 0},       {708, 1, 100},  {709, 2, 510},
                      {711, 1, 0}};
  for (const Row& row : rows) {
    // Starts at zero because the copy fills only the first `width` bytes. On a little-endian
    // machine those are the low ones: 0x10 0x27 at offset 702 reads as 0x2710, which is 10000.
    std::uint64_t v = 0;
    std::memcpy(&v, r.bytes().data() + row.offset, row.width);
    EXPECT_EQ(v, row.value) << "offset " << row.offset;
  }
}

// Checks each numeric edit twice: the field holds the value, and every byte outside that field is
// as it was. A wrong offset or a write that is too wide fails the second check even when the value
// reads back correctly.
TEST(CallSettingRecord, EachEditWritesItsField) {
  struct Case {
    CallSettingEdit edit;
    std::size_t offset, width;
    std::uint64_t value;
  };
  // The leading bool picks the video group: false is the camera's, from 690, and true the
  // screen's, with each field nine bytes further on, such as the bitrate at 693 and 702.
  const Case cases[] = {
      {{E::Resolution{false, 9}}, 690, 1, 9},  // stored unclamped
      {{E::Resolution{true, 1}}, 699, 1, 1},
      {{E::FrameRate{false, 30}}, 691, 2, 30},
      {{E::FrameRate{true, 15}}, 700, 2, 15},
      {{E::Codec{false, 200}}, 695, 1, 200},
      {{E::Codec{true, 1}}, 704, 1, 1},
      {{E::RateControl{false, 0}}, 696, 1, 0},
      {{E::RateControl{true, 0}}, 705, 1, 0},
      {{E::Bitrate{false, 2500}}, 693, 2, 2500},
      {{E::Bitrate{true, 65535}}, 702, 2, 65535},
      {{E::SendCap{false, 720}}, 697, 2, 720},
      {{E::SendCap{true, 1080}}, 706, 2, 1080},
      {{E::InputVolume{55}}, 708, 1, 55},
      {{E::AudioBitrate{64}}, 709, 2, 64},
      {{E::DspBackend{1}}, 711, 1, 1},
      {{E::BackgroundMode{2}}, 552, 1, 2},
      {{E::BlurStrength{80}}, 553, 1, 80},
  };
  for (const Case& c : cases) {
    CallSettingState r = CallSettingState::default_();
    // Only a useful reference if the edit does not write through bytes that both copies share.
    // Otherwise `before` would change along with `r` and a stray write would go unseen.
    const CallSettingState before = r;
    apply_setting_field(r, c.edit);
    std::uint64_t v = 0;
    std::memcpy(&v, r.bytes().data() + c.offset, c.width);
    EXPECT_EQ(v, c.value) << "tag " << int(c.edit.tag());
    // Nothing else moved.
    for (std::size_t i = 0; i < r.size(); ++i) {
      if (i >= c.offset && i < c.offset + c.width) continue;
      ASSERT_EQ(r.bytes()[i], before.bytes()[i]) << "tag " << int(c.edit.tag()) << " byte " << i;
    }
  }
  // The text kinds and their tags.
  CallSettingState r = CallSettingState::default_();
  // Texts are checked through the record's own readers, and all four go into one record, so an
  // edit that overwrote another's text would show up here.
  const CallSettingEdit texts[] = {{E::CameraId{text("cam")}}, {E::MicId{text("mic")}}, {E::OutputId{text("out")}},
                                   {E::BackgroundName{text("dune")}}};
  for (const auto& e : texts) apply_setting_field(r, e);
  EXPECT_EQ(r.camera_id(), "cam");
  EXPECT_EQ(r.microphone_id(), "mic");
  EXPECT_EQ(r.output_id(), "out");
  EXPECT_EQ(r.background_image(), "dune");
  EXPECT_EQ(texts[3].tag(), 13);
  EXPECT_EQ(CallSettingEdit{E::BlurStrength{}}.tag(), 14);
  // Tags start at zero, so the highest, 14, goes with 15 alternatives. Adding a kind of edit fails
  // here until the count is updated.
  EXPECT_EQ(std::variant_size_v<CallSettingEdit::Value>, 15u);

  // A shared record is copied before the write: the other holder keeps its bytes.
  CallSettingState shared = r;
  apply_setting_field(r, {E::MicId{text("other")}});
  EXPECT_EQ(shared.microphone_id(), "mic");
  // Kinds are 0 for the camera, 1 for the microphone and 2 for the output. Kind 3 names no device,
  // and the camera id must not take its text.
  set_device_choice(r, 3, text("x"));
  EXPECT_EQ(r.camera_id(), "cam");
  set_device_choice(r, 2, text("speaker"));
  EXPECT_EQ(device_choice(r, 2), "speaker");
}

// Edits store whatever byte they are given, so the readers have to bring it into range. The
// fallbacks differ: a resolution above 4 becomes the highest one, while an unknown codec becomes
// Auto and an unknown rate control Cbr.
TEST(CallSettingRecord, ReadersClampStoredBytes) {
  namespace s = st::app::call::setting;
  CallSettingState r = CallSettingState::default_();
  for (auto [stored, want] : {std::pair{0, s::CaptureResolution::Auto}, {3, s::CaptureResolution::P1080},
                              {4, s::CaptureResolution::P2160}, {5, s::CaptureResolution::P2160},
                              {255, s::CaptureResolution::P2160}}) {
    apply_setting_field(r, {E::Resolution{true, static_cast<std::uint8_t>(stored)}});
    EXPECT_EQ(capture_resolution(r, true), want) << stored;
  }
  apply_setting_field(r, {E::Codec{false, 200}});
  EXPECT_EQ(video_codec(r, false), s::SettingVideoCodec::Auto);
  apply_setting_field(r, {E::Codec{false, 4}});
  EXPECT_EQ(video_codec(r, false), s::SettingVideoCodec::Av1);
  apply_setting_field(r, {E::RateControl{false, 7}});
  EXPECT_EQ(rate_control(r, false), s::SettingRateControl::Cbr);
  EXPECT_EQ(capture_size(s::CaptureResolution::Auto).width, 1280u);
  // 480 lines at 16:9 come to 853.3 pixels, and the table holds 854.
  EXPECT_EQ(capture_size(s::CaptureResolution::P480).width, 854u);
  EXPECT_EQ(capture_size(s::CaptureResolution::P2160).height, 2160u);
}

TEST(Processors, EffectParameterFormulas) {
  // Builds a camera record from rows of id, on, strength in percent and mode. A row may hold
  // values an edit would not store, such as a strength of 150.
  auto camera = [](std::initializer_list<std::tuple<int, int, int, int>> rows) {
    std::vector<procs::ProcessorSlot> slots;
    for (auto [id, on, strength, mode] : rows) {
      slots.push_back(procs::ProcessorSlot::new_(static_cast<std::uint8_t>(id), static_cast<std::uint8_t>(on),
                                                 static_cast<std::uint16_t>(strength), static_cast<std::uint8_t>(mode)));
    }
    CameraProcessorsState c = CameraProcessorsState::default_();
    c.set_entries(slots);
    return c;
  };
  const CallSettingState defaults = CallSettingState::default_();
  const EffectParameters neutral = effect_parameters(camera({{0, 0, 50, 0}, {1, 0, 50, 0}, {2, 0, 50, 0}, {3, 0, 50, 0}}), defaults);
  EXPECT_EQ(neutral, EffectParameters{});
  // No picture is 255 and not 0, because 0 is a real picture index, the one an unknown name falls
  // back to below.
  EXPECT_EQ(neutral.picture, 255);

  // The settings still say no background here, so the blur comes from the processor slot alone:
  // switched on at 100 %, it sets background 1 and a blur of 60.
  auto p = effect_parameters(camera({{0, 1, 100, 0}, {1, 1, 150, 0}, {2, 1, 75, 0}, {3, 1, 50, 0}}), defaults);
  EXPECT_EQ(p.background, 1);
  EXPECT_FLOAT_EQ(p.blur, 60.0f);
  EXPECT_FLOAT_EQ(p.saturation, 2.0f);  // 150 % counts as 100 %
  EXPECT_FLOAT_EQ(p.brightness, 0.5f);
  EXPECT_FLOAT_EQ(p.contrast, 1.0f);
  EXPECT_TRUE(effect_parameters(camera({{0, 0, 50, 2}}), defaults).segmentation);  // even while off

  CallSettingState s = defaults;
  apply_setting_field(s, {E::BackgroundMode{1}});
  apply_setting_field(s, {E::BlurStrength{0}});
  // With no slots the settings record decides. Strength 0 still gives a blur of 1, so choosing the
  // blur mode never results in no blur at all.
  EXPECT_FLOAT_EQ(effect_parameters(camera({}), s).blur, 1.0f);
  struct Pic {
    std::uint8_t mode;
    std::string_view name;
    std::uint8_t picture;
  };
  // Names match exactly, case included: "slate" is picture 2, but "Slate" is unknown and falls
  // back to 0. Mode 7 is handled like mode 2.
  for (const Pic& c : {Pic{2, "slate", 2}, {2, "Slate", 0}, {2, "dune", 1}, {2, "", 0}, {7, "slate", 2}}) {
    apply_setting_field(s, {E::BackgroundMode{c.mode}});
    apply_setting_field(s, {E::BackgroundName{text(c.name)}});
    p = effect_parameters(camera({}), s);
    EXPECT_EQ(p.background, 2);
    EXPECT_EQ(p.picture, c.picture) << c.name;
    EXPECT_FLOAT_EQ(p.picture_constants[1], 0.11f);
  }
}

TEST(Processors, AudioParametersAndModes) {
  auto audio = [](std::initializer_list<std::tuple<int, int, int, int>> rows) {
    std::vector<procs::ProcessorSlot> slots;
    for (auto [id, on, strength, mode] : rows) {
      slots.push_back(procs::ProcessorSlot::new_(static_cast<std::uint8_t>(id), static_cast<std::uint8_t>(on),
                                                 static_cast<std::uint16_t>(strength), static_cast<std::uint8_t>(mode)));
    }
    AudioProcessorsState a = AudioProcessorsState::default_();
    a.set_entries(slots);
    return a;
  };
  // A strength of 30 % becomes 0.3 for noise suppression. The gain is a factor instead: 0 % gives
  // 1, which leaves the level alone, and 100 % gives 8.
  auto p = audio_effect_parameters(audio({{0x40, 1, 30, 1}, {0x41, 1, 100, 2}, {0x42, 1, 0, 0}}));
  EXPECT_TRUE(p.noise_suppression_on && p.echo_cancellation_on && p.auto_gain_on);
  EXPECT_FLOAT_EQ(p.noise_suppression, 0.3f);
  EXPECT_FLOAT_EQ(p.auto_gain, 1.0f);
  p = audio_effect_parameters(audio({{0x42, 0, 100, 0}}));
  EXPECT_FALSE(p.auto_gain_on);
  // Switched off, the gain reads 4 here, not the 8 that the same 100 % gives when it is on, so the
  // switch changes the value as well as the flag.
  EXPECT_FLOAT_EQ(p.auto_gain, 4.0f);
  EXPECT_FLOAT_EQ(audio_effect_parameters(audio({{0x42, 1, 100, 0}})).auto_gain, 8.0f);
  // Modes are reported whether or not the processor is on: 0x40 is off, yet its mode 1 comes
  // first. The second place belongs to the gain, 0x42.
  EXPECT_EQ(audio_modes(audio({{0x40, 0, 30, 1}, {0x41, 1, 100, 2}, {0x42, 1, 0, 0}, {0x43, 1, 0, 2}})),
            (AudioModes{1, 0, 2}));
}

class CallSettings : public testing::EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    build(app);
    runner = std::make_unique<ecs::ManualRunner>(app);
    // One update runs before each test, so the bodies start from an engine whose start-up has
    // already gone through.
    runner->update();
  }
  ecs::World& w() { return app.world(); }
  const CallSettingState& settings() { return *w().get<CallSettingState>(shell(app)); }
  // The tick of the last write to the settings record. Comparing two readings shows whether a
  // write took place even when the value stayed the same.
  ecs::Tick changed() { return w().get_ref<CallSettingState>(shell(app)).last_changed(); }

  // Declared before the runner, which works on this app: members are destroyed in reverse order,
  // so the runner goes first.
  ecs::App app;
  std::unique_ptr<ecs::ManualRunner> runner;
};

namespace tp = session::participant::track::pipeline;

// A pipeline with nothing to do, which gives a track a real, running handle without any capture or
// encoding.
struct IdleBody : tp::PipelineBody {
  void tick() override {}
};
tp::PipelineHandle live_pipeline() { return tp::spawn_pipeline_thread(std::make_unique<IdleBody>(), std::chrono::milliseconds(5)); }

// The tracks whose pipeline was handed over for a re-attach.
std::vector<ecs::Entity> retiring(ecs::World& w, std::initializer_list<ecs::Entity> tracks) {
  // Keeps the order in which the tracks were passed, so a result can be compared with a plain
  // list.
  std::vector<ecs::Entity> out;
  for (ecs::Entity e : tracks) {
    if (w.has<tp::Retiring>(e)) out.push_back(e);
  }
  return out;
}

// Four tracks cover the conditions for retiring: a track needs both a pipeline and to be enabled.
// `idle` lacks the first and `off` the second, so only `mic` and `cam` qualify.
TEST_F(CallSettings, ApplyIntentWritesThenRetiresLivePipelines) {
  testing::LogCapture logs({"quon_engine::features::call::settings::apply"});
  ecs::Entity mic = w().spawn(te::Local{}, te::Enabled{}, live_pipeline());
  ecs::Entity cam = w().spawn(te::Local{}, te::Enabled{}, live_pipeline());
  ecs::Entity idle = w().spawn(te::Local{}, te::Enabled{});  // no pipeline yet
  ecs::Entity off = w().spawn(te::Local{}, live_pipeline());  // switched off
  const auto all = {mic, cam, idle, off};

  const ecs::Tick t0 = changed();
  // No edits: nothing at all, apply not honoured.
  w().trigger(apply::CallSettingApplyIntent{{}, {}, true});
  // Read straight after the trigger with no update in between, so this test relies on the observer
  // doing its work inside the trigger call.
  EXPECT_EQ(changed(), t0);
  EXPECT_TRUE(retiring(w(), all).empty());

  // Separates the two tick readings, so that the write below can carry a tick different from t0.
  runner->update();
  // Two camera frame rates: the later one wins; the screen group is untouched.
  w().trigger(apply::CallSettingApplyIntent{{}, {{E::FrameRate{false, 24}}, {E::FrameRate{false, 30}}}, false});
  EXPECT_EQ(settings().camera_frame_rate(), 30);
  EXPECT_EQ(settings().screen_frame_rate(), 60);
  EXPECT_TRUE(retiring(w(), all).empty());
  const ecs::Tick t1 = changed();
  EXPECT_NE(t1, t0);

  runner->update();
  // A restated value still marks the record changed; apply retires both live pipelines.
  w().trigger(apply::CallSettingApplyIntent{{}, {{E::FrameRate{false, 30}}}, true});
  EXPECT_NE(changed(), t1);
  EXPECT_EQ(retiring(w(), all), (std::vector<ecs::Entity>{mic, cam}));
  EXPECT_TRUE(w().has<tp::PipelineHandle>(off));
  // The capture has run since the start of the test, so one line in total also means that the two
  // earlier intents logged nothing at this level.
  EXPECT_EQ(logs.at("info"), (std::vector<std::string>{"settings apply: retiring live pipelines for re-attach retired=2"}));
}

TEST_F(CallSettings, ProcessorEditsAndLiveCells) {
  auto audio = [&] { return w().get<AudioProcessorsState>(shell(app))->entries(); };
  // The packed value holds the operation in its low byte: 0 switches, 1 sets the strength, 2 sets
  // the mode. The switch state or mode sits in the next byte and the strength from bit 16 up. Here
  // 250 is cut to 100. The last argument picks the audio record when true and the camera record
  // when false.
  w().trigger(CallProcessorEditIntent{{}, 1 | (250u << 16), 0x42, true});
  EXPECT_EQ(audio()[2].strength(), 100);
  const auto before = audio();
  w().trigger(CallProcessorEditIntent{{}, 0 | (1u << 8), VOICE_ACTIVITY, true});  // no entry: no change
  EXPECT_EQ(audio().size(), before.size());
  // Only the switch changes; the strength stays at the 100 set above, which is why the gain cell
  // reads 8 further down.
  w().trigger(CallProcessorEditIntent{{}, 0 | (1u << 8), AUTO_GAIN, true});
  w().trigger(CallProcessorEditIntent{{}, 2 | (2u << 8), BLUR, false});
  EXPECT_EQ(w().get<CameraProcessorsState>(shell(app))->entries()[0].mode(), 2);

  LiveEffects video;
  LiveAudioEffects sound;
  LiveAudioModes modes;
  // The world receives copies, yet the test reads its own objects afterwards. This works because
  // copies of a live component share one cell.
  w().spawn(video, sound, modes);
  w().trigger(apply::CallSettingApplyIntent{{}, {{E::BackgroundMode{2}}, {E::BackgroundName{text("dune")}}}, false});
  // The trigger changes only the records; the cells are filled by a system, so they must be read
  // after an update.
  runner->update();
  EXPECT_TRUE(video.cell.get().segmentation);
  EXPECT_EQ(video.cell.get().picture, 1);
  EXPECT_EQ(w().resource<BackgroundImage>().index->load(), 1);
  EXPECT_TRUE(sound.cell.get().auto_gain_on);
  EXPECT_FLOAT_EQ(sound.cell.get().auto_gain, 8.0f);
  // The mode 2 set on the blur belongs to the camera record and must not turn up among the audio
  // modes.
  EXPECT_EQ(modes.cell.get(), (AudioModes{0, 0, 0}));

  // Updates in which no record changed still hand the parameters to a
  // pipeline that arrived since, and an edit of one record alone reaches
  // its cells.
  runner->update();
  LiveEffects late_video;
  LiveAudioModes late_modes;
  w().spawn(late_video, late_modes);
  runner->update();
  EXPECT_EQ(late_video.cell.get().picture, 1);
  EXPECT_EQ(late_modes.cell.get(), (AudioModes{0, 0, 0}));
  w().trigger(CallProcessorEditIntent{{}, 2 | (2u << 8), AUTO_GAIN, true});
  runner->update();
  EXPECT_EQ(late_modes.cell.get(), (AudioModes{0, 2, 0}));
  EXPECT_EQ(late_video.cell.get().picture, 1);

  // background_mode above 2 acts as a picture, but the shared index says none.
  w().trigger(apply::CallSettingApplyIntent{{}, {{E::BackgroundMode{3}}}, false});
  runner->update();
  EXPECT_EQ(video.cell.get().background, 2);
  EXPECT_EQ(w().resource<BackgroundImage>().index->load(), NO_PICTURE);
}

TEST(StoredProcessors, ValuesOfAnotherFormAreRefusedAndBadEntriesSkipped) {
  AudioProcessorsState defaults = AudioProcessorsState::default_();
  const std::vector<procs::ProcessorSlot> slots = {procs::ProcessorSlot::new_(0x40, 1, 100, 0),
                                                   procs::ProcessorSlot::new_(0x41, 1, 100, 0),
                                                   procs::ProcessorSlot::new_(0x42, 0, 100, 0)};
  defaults.set_entries(slots);
  const std::vector<std::uint8_t> stored = persist::encode_audio_processors(defaults);
  // The stored form is a version byte, 1, then five bytes per entry: id, switch, strength as two
  // bytes with the low one first, and mode. Three entries make 1 + 3 × 5 = 16 bytes.
  EXPECT_EQ(stored, (std::vector<std::uint8_t>{1, 0x40, 1, 100, 0, 0, 0x41, 1, 100, 0, 0, 0x42, 0, 100, 0, 0}));
  struct Case {
    const char* what;
    std::vector<std::uint8_t> value;
    bool adopted;
    std::vector<std::array<int, 4>> entries;  // id, enabled, strength, mode
  };
  const std::vector<std::array<int, 4>> unchanged = {{0x40, 1, 100, 0}, {0x41, 1, 100, 0}, {0x42, 0, 100, 0}};
  // The form decides for the value as a whole: version 1 and a length of 1 + 5n, so five bytes in
  // total are refused. Content is then judged entry by entry. A strength of 101 drops its entry,
  // where an edit would cut it to 100, and an id that is absent keeps what the record already had.
  const Case cases[] = {
      {"empty", {}, false, unchanged},
      {"another version", {2, 0x40, 0, 100, 0, 0}, false, unchanged},
      {"a cut entry", {1, 0x40, 0, 100, 0}, false, unchanged},
      {"only the version", {1}, true, unchanged},
      {"one switch off, the gain on at 40 % forced on",
       {1, 0x40, 0, 100, 0, 0, 0x42, 1, 40, 0, 2},
       true,
       {{0x40, 0, 100, 0}, {0x41, 1, 100, 0}, {0x42, 1, 40, 2}}},
      {"out-of-range bytes and an unknown id are skipped",
       {1, 0x40, 2, 100, 0, 0, 0x41, 0, 101, 0, 0, 0x42, 1, 100, 0, 3, 0x43, 1, 100, 0, 0},
       true,
       unchanged},
  };
  for (const Case& c : cases) {
    // Every case starts from the defaults again, so entries adopted in one cannot hide a failure
    // in the next.
    AudioProcessorsState record = defaults;
    EXPECT_EQ(persist::adopt_audio_processors(c.value, record), c.adopted) << c.what;
    std::vector<std::array<int, 4>> got;
    for (const auto& e : record.entries()) got.push_back({e.processor_id(), e.enabled(), e.strength(), e.mode()});
    EXPECT_EQ(got, c.entries) << c.what;
  }
}

// The engine restarted over the same storage directory.
class StoredProcessorsEngine : public testing::EngineTest {
 protected:
  void start() {
    app = std::make_unique<ecs::App>();
    build(*app);
    runner = std::make_unique<ecs::ManualRunner>(*app);
    runner->update();
  }
  void stop() {
    // The runner refers to the app, so it has to go first.
    runner.reset();
    app.reset();
  }
  ecs::World& w() { return app->world(); }
  // Updates the engine until `done` holds. The condition is checked only after an update, so at
  // least one always runs, and the 30 second limit turns a hang into a failed assertion.
  bool run_until(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
      runner->update();
      if (done()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
  }
  bool loaded() { return w().resource<persist::StoredAudioProcessors>().loaded; }
  std::vector<std::array<int, 4>> entries() {
    std::vector<std::array<int, 4>> out;
    for (const auto& e : w().get<AudioProcessorsState>(shell(*app))->entries()) {
      out.push_back({e.processor_id(), e.enabled(), e.strength(), e.mode()});
    }
    return out;
  }
  std::unique_ptr<ecs::App> app;
  std::unique_ptr<ecs::ManualRunner> runner;
};

TEST_F(StoredProcessorsEngine, SwitchesHoldAcrossARestart) {
  start();
  // Whatever the storage holds counts only once it has been read, so entries looked at earlier
  // would not show that the defaults survive the load.
  ASSERT_TRUE(run_until([&] { return loaded(); }));
  const auto defaults = entries();
  EXPECT_EQ(defaults, (std::vector<std::array<int, 4>>{{0x40, 1, 100, 0}, {0x41, 1, 100, 0}, {0x42, 0, 100, 0}}));
  EXPECT_TRUE(w().resource<persist::StoredAudioProcessors>().written.empty()) << "a start wrote the defaults";
  // In order: noise suppression off, gain on, gain strength 40, echo cancellation to mode 1. The
  // resulting entries are spelled out after the restart.
  w().trigger(CallProcessorEditIntent{{}, 0, NOISE_SUPPRESSION, true});
  w().trigger(CallProcessorEditIntent{{}, 1u << 8, AUTO_GAIN, true});
  w().trigger(CallProcessorEditIntent{{}, 1 | (40u << 16), AUTO_GAIN, true});
  w().trigger(CallProcessorEditIntent{{}, 2 | (1u << 8), ECHO_CANCELLATION, true});
  const auto edited = entries();
  // Waits until the last written value matches the record as it is now. Stopping earlier could
  // leave an older state, or none, for the second start to find.
  ASSERT_TRUE(run_until([&] {
    return w().resource<persist::StoredAudioProcessors>().written ==
           persist::encode_audio_processors(*w().get<AudioProcessorsState>(shell(*app)));
  }));
  for (int i = 0; i < 3; ++i) runner->update();
  stop();

  start();
  ASSERT_TRUE(run_until([&] { return loaded(); }));
  EXPECT_EQ(entries(), edited);
  // Pins the values themselves, since equality across the restart would also hold if none of the
  // edits had taken effect.
  EXPECT_EQ(edited, (std::vector<std::array<int, 4>>{{0x40, 0, 100, 0}, {0x41, 1, 100, 1}, {0x42, 1, 40, 0}}));

  // A value this code did not write is left alone: the defaults hold.
  const auto& storage = w().resource<resources::storage::StorageService>();
  // The escape ends before the g, which is not a hex digit, so the first byte is 7 and not the
  // known version 1. The storage reference belongs to the running app and must not be used after
  // the stop below.
  storage.write(1, std::string(persist::AUDIO_KEY), std::string_view("\x07garbage"));
  for (int i = 0; i < 3; ++i) runner->update();
  stop();
  // Set up between the stop and the start, so it holds only what the new engine logs while
  // loading.
  testing::LogCapture logs({"quon_engine::features::call::settings::processors"});
  start();
  ASSERT_TRUE(run_until([&] { return loaded(); }));
  EXPECT_EQ(entries(), defaults);
  EXPECT_EQ(logs.at("warning"),
            (std::vector<std::string>{
                "stored audio processor settings are not in a known form — keeping the defaults"}));
}

}  // namespace
}  // namespace quon_engine::features::call::settings

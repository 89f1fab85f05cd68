// The call settings dialog in a headless world with the call UI's plugins:
// what the synchronisation builds, and which record changes rebuild the
// dialog (counted by the replacements of its content), resize it, or leave
// it to the pages' projections.

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "../legibility.hpp"
#include "../screens_app.hpp"
#include "quon_call_ui/lib.hpp"
#include "screens/settings/panes/appearance.hpp"
#include "screens/settings/view.hpp"
#include "screens/theme_menu/presets.hpp"
#include "ecs/std_plugins/focus.hpp"
#include "ecs/std_plugins/input.hpp"
#include "vorla_framework/media/query/media_query.hpp"
#include "vorla_framework/widgets/tabs/bar.hpp"
#include "vorla_framework/world/dialog/dialog.hpp"
#include "vorla_framework/world/panel/panel.hpp"

namespace call::views {
namespace {

namespace ui = ::quon_call_ui::settings;
namespace procs = ::fenk_protocol::entity::state::app::call::processors;
namespace devs = ::fenk_protocol::entity::state::app::call::devices;
using testing::ScreensApp;
using vorla_framework::world::text::LabelValue;

// Observers get their state as resources here, so the sizes sent to dialogs collect in this one,
// in sending order. Tests read it, or clear it to start a fresh count.
struct Resizes {
  std::vector<std::pair<float, float>> sizes;
};
// Records each size request sent to an existing panel. A size that a dialog is built with does not
// arrive this way; it is read from the root's dialog_size instead.
void keep_resize(ecs::On<vorla_framework::world::dialog::SetDialogPanelSize> e, ecs::ResMut<Resizes> r) {
  r->sizes.emplace_back(e->width, e->height);
}

// Starts from the default slot and sets three fields, so whatever else a slot holds keeps its
// default. The flag is stored as 1 or 0.
procs::ProcessorSlot slot(std::uint8_t id, bool enabled, std::uint16_t strength = 40) {
  auto s = procs::ProcessorSlot::default_();
  s.set_processor_id(id);
  s.set_enabled(enabled ? 1 : 0);
  s.set_strength(strength);
  return s;
}

// The resolution edits of the settings updates the dialog sent: (screen,
// resolution).
struct Applied {
  std::vector<std::pair<bool, std::uint8_t>> resolutions;
};
// Looks at each edit of an update and keeps those that hold a Resolution; an update without one
// adds nothing. An update with two such edits would add two entries, so the list counts edits
// rather than updates.
void keep_applied(ecs::On<quon_call_engine::state::setting::CallSettingsUpdate> u, ecs::ResMut<Applied> applied) {
  using Edit = quon_call_engine::state::setting::CallSettingEdit;
  for (const Edit& e : u->edits) {
    if (const auto* r = std::get_if<Edit::Resolution>(&e.value)) applied->resolutions.emplace_back(r->screen, r->value);
  }
}

class SettingsDialogTest : public ::testing::Test {
 public:
  void SetUp() override {
    // The resources and records below go in before the first update, so the first dialog is
    // already built from them.
    app.app.add_plugins(quon_call_ui::CallUiPlugin{});
    app.app.add_message<quon_engine::features::call::transcribe::settings::BuiltinAvailabilityChanged>();
    // The resource has to exist before the observer that takes it as ResMut can run.
    app.app.init_resource<Resizes>();
    app.app.add_observer<&keep_resize>();
    // These slots are the baseline that later changes are measured against: 64 and 67 start off,
    // 65 and 66 start on. A test that sets a slot to the value it already has here would change
    // nothing and prove nothing about rebuilds.
    auto camera = procs::CameraProcessorsState::default_();
    camera.set_entries(std::vector{slot(0, true), slot(1, true)});
    auto audio = procs::AudioProcessorsState::default_();
    audio.set_entries(std::vector{slot(64, false), slot(65, true), slot(66, true), slot(67, false)});
    set_devices({{1, "mic-a", "Built-in"}});
    app.world().insert(app.shell, ui::CallSettingState::default_(), ui::CallLiveDevices{}, camera, audio,
                       ui::CallMetricsState::default_());
    set_window(1280, 800);
  }
  // Adds the media query if none exists, then changes just its two sizes, so other fields survive
  // repeated calls. Nothing reacts until the next update.
  void set_window(float w, float h) {
    if (!app.world().contains_resource<vorla_framework::media::query::MediaQuery>()) {
      app.world().insert_resource(vorla_framework::media::query::MediaQuery{});
    }
    auto q = app.world().resource_mut<vorla_framework::media::query::MediaQuery>();
    q->logical_width = w;
    q->logical_height = h;
  }
  // Replaces the whole device list on the shell rather than adding to it, so a caller has to
  // repeat the entries that should stay. Each tuple is kind, id and label.
  void set_devices(std::vector<std::tuple<std::uint8_t, const char*, const char*>> list) {
    std::vector<devs::DeviceRecord> entries;
    for (const auto& [kind, id, label] : list) entries.push_back(devs::DeviceRecord::new_(kind, id, label));
    auto state = ui::CallDevicesState::default_();
    state.set_entries(entries);
    app.world().insert(app.shell, state);
  }
  // A full-size node with a settings root, built by the next update.
  ecs::Entity open(bool with_close = true) {
    // The root and its close target are spawned directly, while the root's components go through a
    // command queue. The queue is applied before the node joins roots, because update() reads the
    // SettingsRoot of each listed node and needs it to be there.
    const ecs::Entity node = app.world().spawn();
    const ecs::Entity close = app.world().spawn();
    ecs::CommandQueue queue;
    ecs::Commands commands(queue, app.world());
    // Opens on the Camera tab, which the tests rely on when they look for camera texts without
    // choosing a tab. Without a close target the dialog gets no SettingsDialogClose.
    ui::insert_settings_root(commands, node, ui::SettingsTab::Camera,
                             with_close ? std::optional(close) : std::nullopt, std::nullopt, true);
    queue.apply(app.world());
    roots.push_back(node);
    update();
    return node;
  }
  const ui::SettingsRoot& root(ecs::Entity node) { return app.get<ui::SettingsRoot>(node); }
  // Runs one update; returns how many dialogs were rebuilt in it.
  int update() {
    // A rebuild is recognised by the root's content being a different entity afterwards. Going
    // from no content to some counts too, so the first build inside open() would be 1. With two
    // open dialogs that both rebuild, the result is 2; several rebuilds of one dialog within a
    // single update would still count as 1.
    std::vector<std::optional<ecs::Entity>> before;
    for (ecs::Entity r : roots) before.push_back(root(r).content);
    app.update();
    int rebuilt = 0;
    for (std::size_t i = 0; i < roots.size(); ++i) rebuilt += root(roots[i]).content != before[i] ? 1 : 0;
    return rebuilt;
  }
  // Hands out the record stored on the shell, so a test changes one setting through its setter and
  // leaves the others as they were.
  ui::CallSettingState& setting() { return *app.world().get_mut<ui::CallSettingState>(app.shell); }
  // Copies the record, swaps the slot with this id for a new one of the same strength, and inserts
  // the copy back over the old. An id that is not in the list leaves the entries as they were.
  void set_audio_enabled(std::uint8_t id, bool on) {
    auto audio = app.get<procs::AudioProcessorsState>(app.shell);
    std::vector<procs::ProcessorSlot> slots;
    for (const auto& s : audio.entries()) slots.push_back(s.processor_id() == id ? slot(id, on, s.strength()) : s);
    audio.set_entries(slots);
    app.world().insert(app.shell, audio);
  }
  // Collects from the whole world, not from one dialog, and equal texts merge. A check that a text
  // is absent therefore also proves that no leftover of an earlier build still carries it.
  std::set<std::string> label_texts() {
    std::set<std::string> out;
    for (const LabelValue& l : app.world().query<const LabelValue&>()) out.insert(l.text);
    return out;
  }
  // Counts over all open dialogs together, so expected numbers scale with them: nine root actions
  // for one dialog, eighteen for two.
  template <class C>
  std::size_t count() {
    std::size_t n = 0;
    for (ecs::Entity e : app.world().query<ecs::Entity, ecs::With<C>>()) {
      (void)e;
      ++n;
    }
    return n;
  }
  // Compares the root as well as kind and tab, since two open dialogs hold actions of the same
  // kind and tab.
  bool has_action(ecs::Entity node, ui::RootAction::Kind kind, ui::SettingsTab tab) {
    for (const ui::RootAction& action : app.world().query<const ui::RootAction&>()) {
      if (action.root == node && action.kind == kind && action.tab == tab) return true;
    }
    return false;
  }
  // Presses the first matching action and returns at once, so the query is not walked further
  // after the press. When nothing matches, the test is marked as failed but goes on. The effect on
  // the dialog shows after the next update().
  void press_action(ecs::Entity node, ui::RootAction::Kind kind, ui::SettingsTab tab) {
    for (auto [e, action] : app.world().query<ecs::Entity, const ui::RootAction&>()) {
      if (action.root == node && action.kind == kind && action.tab == tab) {
        app.press(e, e);
        return;
      }
    }
    ADD_FAILURE() << "no action " << int(kind) << "/" << int(tab);
  }

  // Must stay above app: members are initialised in the order they are declared, and app binds to
  // what holder points to.
  std::unique_ptr<ScreensApp> holder = std::make_unique<ScreensApp>();
  ScreensApp& app = *holder;
  // The dialogs that update() watches. open() adds to it and nothing removes, so a listed node has
  // to keep its SettingsRoot until the test ends.
  std::vector<ecs::Entity> roots;
};

TEST_F(SettingsDialogTest, BuildsTheDialogOnceAndKeepsIt) {
  const ecs::Entity node = open();
  ASSERT_TRUE(root(node).content);
  // With the 1280 x 800 window of SetUp the dialog has its full size. The smaller windows tested
  // further down show the limit: 40 less than the window in each direction, at most 772 x 680.
  EXPECT_EQ(root(node).dialog_size, (std::pair{772.0F, 680.0F}));
  EXPECT_EQ(app.world().get<ui::SettingsDialogClose>(*root(node).content)->root, node);
  // Updates without any change must keep the content entity; a dialog that rebuilt each time would
  // lose its widgets' state.
  EXPECT_EQ(update(), 0);
  EXPECT_EQ(update(), 0);
  const std::set<std::string> texts = label_texts();
  for (const char* shown : {"Camera", "Mic", "Stats", "Simple", "Advanced", "Quality", "Background",
                            "Not sending"}) {
    EXPECT_TRUE(texts.count(shown)) << shown;
  }
  EXPECT_EQ(count<ui::RootAction>(), 9u) << "seven tabs and two depth segments, owned by the root";
}

TEST_F(SettingsDialogTest, WhatRebuildsAndWhatDoesNot) {
  open();
  struct Case {
    const char* change;
    std::function<void(SettingsDialogTest&)> apply;
    int rebuilds;
  };
  // The cases run in order on one dialog and build on each other. Blur strength 25 comes before
  // the blur is chosen and rebuilds nothing, while strength 100 comes after it and does. The
  // repeated device list is written again with equal values, so a rebuild has to depend on the
  // contents and not on the write. The theme case is the reverse: marking it changed is enough,
  // although its value stays the same.
  const std::vector<Case> cases = {
      {"camera bitrate", [](auto& t) { t.setting().set_camera_bitrate(1234); }, 0},
      {"input volume", [](auto& t) { t.setting().set_input_volume(10); }, 0},
      {"echo cancellation", [](auto& t) { t.set_audio_enabled(65, false); }, 0},
      {"voice activity", [](auto& t) { t.set_audio_enabled(67, true); }, 0},
      {"noise suppression", [](auto& t) { t.set_audio_enabled(64, true); }, 1},
      {"blur strength, not blurred", [](auto& t) { t.setting().set_blur_strength(25); }, 0},
      {"blur chosen", [](auto& t) { t.setting().set_background_mode(1); }, 1},
      {"blur strength, blurred", [](auto& t) { t.setting().set_blur_strength(100); }, 1},
      {"a new microphone",
       [](auto& t) { t.set_devices({{1, "mic-a", "Built-in"}, {1, "mic-b", "Headset"}}); }, 1},
      {"the same list again",
       [](auto& t) { t.set_devices({{1, "mic-a", "Built-in"}, {1, "mic-b", "Headset"}}); }, 0},
      {"theme", [](auto& t) { t.app.world().template resource_mut<vorla_framework::widgets::theme::Theme>().set_changed(); }, 1},
      {"summariser availability",
       [](auto& t) {
         // This one is a message rather than a stored record. The second update of the loop checks
         // that it causes one rebuild and is not acted on again.
         t.app.world()
             .template resource_mut<
                 ecs::Messages<quon_engine::features::call::transcribe::settings::BuiltinAvailabilityChanged>>()
             ->write({});
       },
       1},
  };
  // Each case gets two updates: the first must show the expected count, the second must be quiet.
  // That catches a rebuild that arrives late or repeats itself, and keeps one case from leaking
  // into the next.
  for (const Case& c : cases) {
    c.apply(*this);
    EXPECT_EQ(update(), c.rebuilds) << c.change;
    EXPECT_EQ(update(), 0) << c.change << ", the update after";
  }
}

TEST_F(SettingsDialogTest, ThemeRebuildsEveryDialog) {
  const ecs::Entity a = open();
  // The second dialog has no close target, so the two differ in their build yet must both follow
  // the theme.
  const ecs::Entity b = open(false);
  EXPECT_NE(root(a).content, root(b).content);
  EXPECT_FALSE(app.world().get<ui::SettingsDialogClose>(*root(b).content)) << "no close action, no close";
  app.world().resource_mut<vorla_framework::widgets::theme::Theme>().set_changed();
  EXPECT_EQ(update(), 2);
  // One footer text per dialog and nine actions each, so 2 and 18. Higher counts would mean that
  // the replaced content was not despawned.
  EXPECT_EQ(count<ui::SettingsFooterText>(), 2u) << "a rebuilt dialog leaves nothing of the old one";
  EXPECT_EQ(count<ui::RootAction>(), 18u);
}

TEST_F(SettingsDialogTest, TabsAndDepthRebuildOnTheirPage) {
  const ecs::Entity node = open();
  // Depth is kept per tab. Camera is switched to advanced here, the microphone page still opens
  // simple, and camera is advanced again on return, without a second press on Advanced.
  press_action(node, ui::RootAction::Advanced, ui::SettingsTab::Camera);
  EXPECT_EQ(update(), 1);
  EXPECT_TRUE(label_texts().count("Send cap"));
  EXPECT_FALSE(label_texts().count("Background"));
  press_action(node, ui::RootAction::ShowTab, ui::SettingsTab::Microphone);
  EXPECT_EQ(update(), 1);
  EXPECT_TRUE(label_texts().count("Not sending")) << "no microphone track sends";
  EXPECT_TRUE(label_texts().count("Noise suppression"));
  EXPECT_FALSE(label_texts().count("Levels")) << "the microphone tab is still simple";
  press_action(node, ui::RootAction::ShowTab, ui::SettingsTab::Stats);
  EXPECT_EQ(update(), 1);
  EXPECT_TRUE(label_texts().count("0 tracks · 0 bps up · 0 bps down"));
  press_action(node, ui::RootAction::ShowTab, ui::SettingsTab::Camera);
  EXPECT_EQ(update(), 1);
  EXPECT_TRUE(label_texts().count("Send cap")) << "the camera tab came back advanced";
}

TEST_F(SettingsDialogTest, ResizeWithinAFormResizesAcrossItRebuilds) {
  const ecs::Entity node = open();
  // 1000 x 700 leaves room for the full 772 width but cuts the height to 700 - 40 = 660. The form
  // stays the same, so the existing panel is resized and its content kept.
  set_window(1000, 700);
  EXPECT_EQ(update(), 0);
  EXPECT_EQ(app.world().resource<Resizes>().sizes, (std::vector<std::pair<float, float>>{{772, 660}}));
  EXPECT_EQ(update(), 0);
  EXPECT_EQ(app.world().resource<Resizes>().sizes.size(), 1u) << "the same size is not sent again";
  // Cleared so that the last check covers just the steps from here on.
  app.world().resource_mut<Resizes>()->sizes.clear();
  // The width of 690 crosses into the compact form, which needs a rebuild: 690 - 40 = 650 wide,
  // and the full height of 680 because 900 leaves enough room. The new dialog is built at that
  // size, so no resize request is expected.
  set_window(690, 900);
  EXPECT_EQ(update(), 1);
  EXPECT_TRUE(root(node).signature->compact);
  EXPECT_EQ(root(node).dialog_size, (std::pair{650.0F, 680.0F}));
  press_action(node, ui::RootAction::ShowTab, ui::SettingsTab::Screen);
  EXPECT_EQ(update(), 1);
  EXPECT_EQ(count<ui::RootAction>(), 9u) << "the tab bar's actions of the old build went with it";
  EXPECT_TRUE(app.world().resource<Resizes>().sizes.empty());
}

TEST_F(SettingsDialogTest, FooterFollowsTheMetricsWithoutRebuild) {
  namespace cm = ::fenk_protocol::entity::state::app::call::metrics;
  open();
  // The stored 2160p, 60 fps and 5 Mbps are a wish; the camera's encoder
  // sends 1280 x 720 at 30 fps.
  auto metrics = ui::CallMetricsState::default_();
  metrics.set_entries(
      std::vector{cm::CallTrackMetric::new_(7, 1, 0, 2'500'000, 30, 24, 300, 312'500, 5, 0, 1280, 720, 0, 0, 0)});
  // Inserting replaces the default metrics of SetUp. The footer label then reads the frame height
  // 720, 30 fps and 2,500,000 bit/s as 2.50 Mbps, in the label that is already there.
  app.world().insert(app.shell, metrics);
  EXPECT_EQ(update(), 0);
  EXPECT_TRUE(label_texts().count("Sending 720p · 30 fps · 2.50 Mbps"));
}

TEST_F(SettingsDialogTest, PickersAndPresetsFollowTheRecordsInPlace) {
  namespace overlay = vorla_framework::widgets::overlay;
  namespace ap = ::quon_call_ui::settings::appearance;
  open();
  // Reads the first preset binding found: the chosen segment, if the bar shows one, and the text
  // beside it. SelectedIndex holds a number even when nothing is chosen, so TabSelectionPresent
  // decides whether it counts. With no binding at all the text is empty, which matches none of the
  // expectations.
  const auto preset = [&]() -> std::pair<std::optional<std::uint64_t>, std::string> {
    for (const ap::VideoPresetBinding& b : app.world().query<const ap::VideoPresetBinding&>()) {
      const bool present = app.get<vorla_framework::widgets::tabs::TabSelectionPresent>(b.selection).value;
      const std::uint64_t index = app.get<vorla_framework::widgets::selection::SelectedIndex>(b.selection).index;
      return {present ? std::optional(index) : std::nullopt, app.get<LabelValue>(b.description).text};
    }
    return {};
  };
  // Finds the picker of block 0 and returns the value it displays. The Auto fallback differs from
  // both values expected below, so a missing picker fails the test instead of passing unnoticed.
  const auto resolution = [&] {
    for (auto [binding, value] :
         app.world().query<const ui::EnumPickerBinding<ui::CaptureResolution>&,
                           const overlay::DropdownValue<ui::CaptureResolution>&>()) {
      if (binding.block == 0) return value.value;
    }
    return ui::CaptureResolution::Auto;
  };
  EXPECT_EQ(preset(), (std::pair{std::optional<std::uint64_t>(), std::string("Custom")})) << "2160p60 is no preset";
  // Resolution 3 at 30 fps matches the preset at index 2. Changing the rate alone to 25 matches no
  // preset, so the bar goes back to no segment and "Custom".
  setting().set_camera_resolution(3);
  setting().set_camera_frame_rate(30);
  EXPECT_EQ(update(), 0);
  EXPECT_EQ(preset(), (std::pair{std::optional<std::uint64_t>(2), std::string("Sharp · 1080p30")}));
  setting().set_camera_frame_rate(25);
  EXPECT_EQ(update(), 0);
  EXPECT_EQ(preset(), (std::pair{std::optional<std::uint64_t>(), std::string("Custom")}));

  const ecs::Entity node = roots.front();
  // The resolution picker is looked up after the switch to the advanced page. The record set
  // earlier, 3, must show as P1080 in the fresh build, and 1 must then reach the same picker as
  // P480.
  press_action(node, ui::RootAction::Advanced, ui::SettingsTab::Camera);
  EXPECT_EQ(update(), 1);
  EXPECT_EQ(resolution(), ui::CaptureResolution::P1080);
  setting().set_camera_resolution(1);
  EXPECT_EQ(update(), 0);
  EXPECT_EQ(resolution(), ui::CaptureResolution::P480) << "the picker follows the record without a rebuild";
}

// Tab walks over the camera page's preset bar while the camera is at no
// preset: the bar keeps showing no segment, and a click on "Low" then
// applies it.
TEST_F(SettingsDialogTest, TabbingOverTheCustomPresetBarLeavesItUnchosenAndLowApplies) {
  namespace ap = ::quon_call_ui::settings::appearance;
  namespace tabs = vorla_framework::widgets::tabs;
  namespace sp = ecs::std_plugins;
  open();
  // PLACEHOLDER stands for "not found"; the assertion after the loop stops the test before the
  // entity is used.
  ecs::Entity bar = ecs::Entity::PLACEHOLDER;
  for (auto [e, binding] : app.world().query<ecs::Entity, const ap::VideoPresetBinding&>()) {
    if (binding.target == 0) bar = e;
  }
  ASSERT_NE(bar, ecs::Entity::PLACEHOLDER);
  const ecs::Entity selection = app.get<ap::VideoPresetBinding>(bar).selection;
  ASSERT_FALSE(app.get<tabs::TabSelectionPresent>(selection).value) << "2160p60 is no preset";
  // Queues one Tab event; the caller must run update() for it to be handled. Press and release are
  // sent in separate updates.
  const auto key = [&](sp::ButtonState state) {
    sp::KeyboardInput k;
    k.key_code = sp::KeyCode::Tab;
    k.logical_key = sp::Key(sp::NamedKey::Tab);
    k.state = state;
    app.world().resource_mut<ecs::Messages<sp::KeyboardInput>>()->write(std::move(k));
  };
  bool reached = false;
  // The position of the bar in the focus order is not assumed: Tab is repeated until the bar has
  // the focus. The bound of 200 ends the loop if it never does.
  for (int step = 0; step < 200 && !reached; ++step) {
    key(sp::ButtonState::Pressed);
    update();
    key(sp::ButtonState::Released);
    update();
    reached = app.world().resource<sp::InputFocus>().focus == bar;
  }
  ASSERT_TRUE(reached) << "Tab never reached the preset bar";
  // One more Tab is pressed while the bar has the focus, so the check covers leaving the bar as
  // well as arriving on it.
  key(sp::ButtonState::Pressed);
  update();
  EXPECT_FALSE(app.get<tabs::TabSelectionPresent>(selection).value) << "the keys picked no segment";
  EXPECT_TRUE(label_texts().count("Custom"));

  // The observer is added after the key presses, so what it records comes from the click. The
  // resource goes in first because the observer writes to it.
  app.app.init_resource<Applied>();
  app.app.add_observer<&keep_applied>();
  const ecs::Entity low = app.get<tabs::TabBarBinding>(bar).items.at(0).button;
  app.press(low, low);
  update();
  // A fatal check, because the next line reads element 0. The entry {false, 1} means the camera,
  // not the screen, and resolution 1.
  ASSERT_EQ(app.world().resource<Applied>().resolutions.size(), 1u) << "the click sent no settings update";
  EXPECT_EQ(app.world().resource<Applied>().resolutions[0], (std::pair<bool, std::uint8_t>{false, 1}))
      << "Low asks the camera for 480p";
  EXPECT_EQ(app.get<tabs::TabSelectionPresent>(selection).value, true);
  EXPECT_EQ(app.get<vorla_framework::widgets::selection::SelectedIndex>(selection).index, 0u);
}

// Under every preset each page, simple and advanced, shows its texts
// apart from the panels behind them.
TEST_F(SettingsDialogTest, UnderEveryPresetEveryPagesTextsStandOut) {
  const ecs::Entity node = open();
  // Each theme replaces the resource while the dialog stays open, and the update after it lets the
  // dialog rebuild with the new colours before any page is visited.
  for (const quon_call_ui::theme_menu::Preset& preset : quon_call_ui::theme_menu::PRESETS) {
    const vorla_framework::widgets::theme::Theme theme = preset.build();
    app.world().insert_resource(theme);
    update();
    for (const ui::SettingsTab tab : ui::SETTINGS_TABS) {
      for (const ui::RootAction::Kind depth : {ui::RootAction::Simple, ui::RootAction::Advanced}) {
        press_action(node, ui::RootAction::ShowTab, tab);
        update();
        if (depth == ui::RootAction::Advanced) {
          // The depth actions belong to the page being shown, so this can be asked only after
          // ShowTab and its update. Pressing without asking would fail the test on a page that
          // offers no advanced view.
          if (!has_action(node, depth, tab)) continue;  // a page of one depth
          press_action(node, depth, tab);
          update();
        }
        update();
        // The theme's background, in linear colour, is the ground that contrast starts from. Each
        // faint label adds its own non-fatal failure, so one run lists them for all themes and
        // pages.
        for (const testing::FaintLabel& faint : testing::faint_labels(
                 app.world(), node, vorla_framework::world::panel::linear_color(theme.background))) {
          ADD_FAILURE() << preset.name << " tab " << int(tab) << " depth " << int(depth) << ": \"" << faint.text
                        << "\" at " << faint.contrast;
        }
      }
    }
  }
}

}  // namespace
}  // namespace call::views

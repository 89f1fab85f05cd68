// The settings dialog's observers and the rows' edits, checked in a bare
// world: the edits and commands each queues, and when the settings root
// changes.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ecs/app/app.hpp"
#include "quon_call_ui/messages.hpp"
#include "quon_engine/features/common/event.hpp"
#include "screens/settings/panes/appearance.hpp"
#include "screens/settings/panes/devices.hpp"
#include "screens/settings/view.hpp"
#include "vorla_framework/world/dialog/dialog.hpp"
#include "vorla_framework/world/owner/owner.hpp"

namespace quon_call_ui::settings {
namespace {

using quon_call_engine::state::setting::CallSettingsUpdate;
using vorla_framework::widgets::button::ButtonActivated;

// The edits and commands the observers queue, recorded in order.
struct Sent {
  // Settings updates and effect updates share this one list, so a comparison also checks their
  // order relative to each other.
  std::vector<std::string> lines;
  int device_listings = 0;
  int recheck = 0;
  std::vector<std::pair<ecs::Entity, bool>> panel_open;
  // Holds the target of each ButtonActivated, including those that press triggers itself, so tests
  // count one entity here instead of checking the size.
  std::vector<ecs::Entity> activated;
};
// Gives an edit as its tag number followed by its payload, for example "6 screen 1" or "1 mic-2",
// so that expectations can be plain strings.
std::string edit_text(const CallSettingEdit& e) {
  return std::visit(
      [](const auto& v) -> std::string {
        // This test has to come first: edits with a screen flag also have a value, and the next
        // branch would print them without saying camera or screen.
        if constexpr (requires { v.screen; }) {
          return std::to_string(CallSettingEdit{v}.tag()) + (v.screen ? " screen " : " camera ") +
                 std::to_string(v.value);
        } else if constexpr (requires { v.value; }) {
          return std::to_string(CallSettingEdit{v}.tag()) + " " + std::to_string(v.value);
        } else if constexpr (requires { v.id; }) {
          return std::to_string(CallSettingEdit{v}.tag()) + " " + std::string(v.id.as_str());
        } else {
          // The last branch takes for granted that the edit has a name, so a new kind of edit with
          // none of the probed members fails to compile here.
          return std::to_string(CallSettingEdit{v}.tag()) + " " + std::string(v.name.as_str());
        }
      },
      e.value);
}
void keep_settings(ecs::On<CallSettingsUpdate> u, ecs::ResMut<Sent> sent) {
  std::string line = u->apply ? "apply:" : "store:";
  // One update makes one line however many edits it carries, so three edits sent together read
  // differently from three separate updates.
  for (const CallSettingEdit& e : u->edits) line += " [" + edit_text(e) + "]";
  sent->lines.push_back(line);
}
void keep_effect(ecs::On<quon_call_engine::state::effect::CallEffectUpdate> u, ecs::ResMut<Sent> sent) {
  using E = quon_call_engine::state::effect::EffectEdit;
  std::string line = std::string(u->audio ? "audio " : "camera ") + std::to_string(u->processor);
  // The edit holds one alternative at a time, so at most one of these three suffixes is added; a
  // kind not listed here leaves just the processor.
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
  // The order matters: Sent must exist before an observer that writes to it runs, and the
  // observers must be in place before the root is inserted, or the device listing that the
  // insertion asks for would go uncounted.
  void SetUp() override {
    app.init_resource<Sent>();
    // The unary plus turns each lambda into a plain function pointer. Without it every lambda has
    // its own type and the braced list has no common element type to deduce.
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
    // Commands only collect in the local queue while f runs. Applying it changes the world, and
    // the flush then carries out whatever those changes queued in turn.
    ecs::CommandQueue q;
    ecs::Commands commands(q, world());
    f(commands);
    q.apply(world());
    world().flush();
  }
  // The root must still be alive and carry SettingsRoot, as the lookup is dereferenced unchecked;
  // don't call this after despawning root.
  const SettingsRoot& settings_root() { return *world().get<SettingsRoot>(root); }
  // Whether SettingsRoot was marked changed since the last `settle`.
  bool root_changed() {
    std::size_t n = 0;
    for (ecs::Entity e : world().query<ecs::Entity, ecs::Changed<SettingsRoot>>()) n += e == root ? 1 : 0;
    return n != 0;
  }
  // Moves the baseline for change detection to now, so that marks left by SetUp or earlier steps
  // no longer show in root_changed.
  void settle() { world().clear_trackers(); }
  // The entity serves as both arguments of the activation. The flush lets follow-up commands
  // finish before the caller checks anything.
  void press(ecs::Entity action) {
    world().trigger(ButtonActivated::on(action, action));
    world().flush();
  }
  ecs::Entity action(RootAction::Kind kind, SettingsTab tab) {
    return world().spawn(RootAction{root, kind, tab});
  }
  const Sent& sent() { return world().resource<Sent>(); }

  ecs::App app;
  ecs::Entity close = ecs::Entity::PLACEHOLDER;
  ecs::Entity root = ecs::Entity::PLACEHOLDER;
};

TEST_F(Observers, InsertedRootAsksForDevicesOnce) {
  // The test triggers nothing itself, so the single listing comes from the insertion in SetUp.
  EXPECT_EQ(sent().device_listings, 1);
  EXPECT_EQ(settings_root().tab, SettingsTab::Camera);
  EXPECT_TRUE(settings_root().open);
  EXPECT_FALSE(settings_root().signature);
  EXPECT_EQ(world().get<vorla_framework::world::owner::OwnedBy>(close)->owner, root);
}

TEST_F(Observers, TabsAndDepths) {
  const ecs::Entity same_tab = action(RootAction::ShowTab, SettingsTab::Camera);
  const ecs::Entity no_depth = action(RootAction::Advanced, SettingsTab::Recording);
  // Inserting the root marked it as changed; without this call the first two checks would fail
  // before any observer had done wrong.
  settle();
  press(same_tab);
  EXPECT_FALSE(root_changed()) << "the current tab again changes nothing";
  press(no_depth);
  EXPECT_FALSE(root_changed()) << "tabs without depth ignore it";
  world().trigger(ShowSettingsDepth{{}, root, SettingsTab::Stats, true});
  EXPECT_FALSE(root_changed());
  press(action(RootAction::ShowTab, SettingsTab::Transcription));
  EXPECT_TRUE(root_changed()) << "a control that acts on it";

  // The Transcription tab is showing at this point, yet the Camera slot is the one that flips: the
  // depth belongs to the tab named in the action, not to the one on screen.
  press(action(RootAction::Advanced, SettingsTab::Camera));
  press(action(RootAction::ShowTab, SettingsTab::Screen));
  // No flush follows, so the checks below rely on the observer writing SettingsRoot during the
  // trigger itself.
  world().trigger(ShowSettingsTab{{}, root, SettingsTab::Camera});
  EXPECT_EQ(settings_root().advanced, (std::array<bool, 3>{true, false, false}))
      << "the camera tab stays advanced while others are shown";
  EXPECT_EQ(settings_root().tab, SettingsTab::Camera);
}

TEST_F(Observers, OpenAndDismiss) {
  world().trigger(SetSettingsDialogOpen{{}, root, true});
  world().flush();
  EXPECT_EQ(sent().recheck, 0) << "the current value triggers nothing";
  // Closing and reopening are two real changes but lead to one recheck in total.
  world().trigger(SetSettingsDialogOpen{{}, root, false});
  world().trigger(SetSettingsDialogOpen{{}, root, true});
  world().flush();
  EXPECT_EQ(sent().recheck, 1);
  EXPECT_TRUE(sent().panel_open.empty()) << "no dialog built yet: no panel to open";

  const ecs::Entity panel = world().spawn(SettingsDialogClose{root, close});
  // The content link is what gives the open state a panel to act on; from here on, closing also
  // sends a panel command.
  world().get_mut<SettingsRoot>(root)->content = panel;
  world().trigger(SetSettingsDialogOpen{{}, root, false});
  world().flush();
  // A fatal check, because the next line indexes the first element and would read past the end of
  // an empty list.
  ASSERT_EQ(sent().panel_open.size(), 1u);
  EXPECT_EQ(sent().panel_open[0], std::pair(panel, false));

  // Reopens by writing the field directly, which sends no event and so adds nothing to the
  // recorded panel commands.
  world().get_mut<SettingsRoot>(root)->open = true;
  world().trigger(vorla_framework::world::dialog::DialogPanelDismissed{{panel}});
  world().flush();
  EXPECT_FALSE(settings_root().open);
  world().despawn(root);
  world().trigger(vorla_framework::world::dialog::DialogPanelDismissed{{panel}});
  world().flush();
  // The total covers the whole test, so it also shows that closing through SetSettingsDialogOpen
  // does not activate the close action.
  EXPECT_EQ(std::count(sent().activated.begin(), sent().activated.end(), close), 2)
      << "a dismissal activates the close action, root or no root";
}

TEST_F(Observers, PickerAndRowEdits) {
  namespace overlay = vorla_framework::widgets::overlay;
  const auto pick = [&](auto binding, auto value) {
    const ecs::Entity e = world().spawn(binding);
    // The event type follows from the type of the picked value, which decides which of the
    // registered picker observers receives it.
    overlay::SelectDropdown<decltype(value)> event;
    event.target = e;
    event.value = value;
    world().trigger(event);
    world().flush();
  };
  pick(EnumPickerBinding<SettingRateControl>{1}, SettingRateControl::Cbr);
  pick(EnumPickerBinding<SettingVideoCodec>{0}, SettingVideoCodec{0});
  pick(devices::DevicePickerBinding{1}, DeviceSelection{"mic-2"});
  // The event type is the same as for the device pick above, but the entity has no
  // DevicePickerBinding, so no line is added.
  pick(appearance::BackgroundBinding{}, DeviceSelection{"ignored: wrong binding"});

  const ecs::Entity screen_presets = world().spawn(appearance::VideoPresetBinding{{}, {}, 1});
  // Index 3 sends resolution, frame rate and bitrate in a single update; index 4 must send
  // nothing.
  for (std::uint64_t index : {3u, 4u}) {
    world().trigger(vorla_framework::widgets::tabs::TabChanged::on(screen_presets, index));
    world().flush();
  }
  press(world().spawn(appearance::BackgroundBinding{3}));
  press(world().spawn(appearance::BackgroundBinding{1}));
  // Indexes 3 and 1 each store a choice, while 9 must leave no line.
  press(world().spawn(appearance::BackgroundBinding{9}));

  namespace row = vorla_framework::widgets::settings::row;
  const ecs::Entity slider = world().spawn(appearance::PercentSliderBinding{1, 64});
  // 100.6 rounds to 101 and is limited to 100; -0.3 ends up as 0. The one flush after the switch
  // covers both moves.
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

  // Comparing the whole list is what checks the ignored inputs: a stray line from any of them
  // makes it fail.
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

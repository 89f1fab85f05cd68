// The in-call screen in a headless world: the menus' commands, their rows'
// focus and the device menus' entries.

#include "incall_screen.hpp"

namespace call::views {
namespace {

// Headless, a popover closes again as soon as it opens (its anchor lies on
// no surface), so the toggles are judged by the requests they send.
TEST_F(InCallScreenTest, LayoutMenuPicksAndToggles) {
  mount();
  namespace popover = vorla_framework::world::popover;
  const ecs::Entity layout = with<active::LayoutMenu>().front();
  app.press(layout, layout);
  // Set by hand so that the next press finds an open panel and asks to close it. The two presses
  // then request true and false in that order.
  app.world().get_mut<popover::AnchoredPanel>(layout)->open = true;
  app.press(layout, layout);
  EXPECT_EQ(calls().panel_requests,
            (std::vector<std::pair<ecs::Entity, bool>>{{layout, true}, {layout, false}}));

  // Entries are matched by their menu as well as their layout number, so that a choice belonging
  // to another menu is not pressed.
  for (ecs::Entity entry : with<active::LayoutChoice>()) {
    if (app.get<active::LayoutChoice>(entry).layout == 1 && app.get<active::LayoutChoice>(entry).menu == layout) {
      app.press(entry, entry);
    }
  }
  // The two toggles above sent panel requests and no command, so the pick is the first and only
  // one.
  ASSERT_EQ(calls().commands.size(), 1u);
  const auto* chosen = std::get_if<InCallCommand::Layout>(&calls().commands[0].value);
  ASSERT_TRUE(chosen);
  EXPECT_EQ(chosen->layout, 1);
  EXPECT_EQ(calls().panel_requests.back(), (std::pair<ecs::Entity, bool>{layout, false})) << "the pick closes the menu";
}

// Tab walks the shown controls only: the closed menus' rows (devices,
// layouts, themes) stay out of the order.
TEST_F(InCallScreenTest, TabSkipsTheRowsOfClosedMenus) {
  namespace sp = ecs::std_plugins;
  set_session(0);
  mount();
  for (int i = 0; i < 3; ++i) app.update();
  // Presses and releases Tab with an update after each, then returns the focused entity. The focus
  // is dereferenced unchecked, so a Tab must always land somewhere.
  const auto tab = [&] {
    for (sp::ButtonState state : {sp::ButtonState::Pressed, sp::ButtonState::Released}) {
      sp::KeyboardInput k;
      k.key_code = sp::KeyCode::Tab;
      k.state = state;
      app.world().resource<ecs::Messages<sp::KeyboardInput>>().write(k);
      app.update();
    }
    return *app.world().resource<sp::InputFocus>().focus;
  };
  const auto name = [&](ecs::Entity e) {
    const auto* node = app.world().get<sp::AccessibilityNode>(e);
    return node && node->label ? *node->label : std::string("<unnamed>");
  };
  // An entity without the visibility component counts as shown.
  const auto shown = [&](ecs::Entity e) {
    const auto* seen = app.world().get<sp::InheritedVisibility>(e);
    return !seen || seen->visible;
  };
  // Once round, from no focus back to the first control.
  std::vector<std::string> round;
  const ecs::Entity first = tab();
  // Walks until the focus returns to the first control. If it never does, the walk stops at 41
  // names and the comparison below fails instead of the test hanging.
  for (ecs::Entity at = first;;) {
    round.push_back(name(at));
    EXPECT_TRUE(shown(at)) << name(at);
    at = tab();
    if (at == first || round.size() > 40) break;
  }
  // The exact list also fixes the order and the number of stops: the microphone and camera take
  // two each, the switch and its menu button, and no device, layout or theme row appears.
  EXPECT_EQ(round, (std::vector<std::string>{"Copy call code", "Microphone", "Microphone menu", "Camera",
                                             "Camera menu", "Screen share", "Layout", "Theme", "Record", "Captions",
                                             "Settings", "Leave"}));
}

// A switch pressed by keyboard rebuilds the bar; the focus stays on the
// switch, ring shown, so a second press turns it back.
TEST_F(InCallScreenTest, TheFocusStaysOnASwitchWhoseBarIsRebuilt) {
  namespace sp = ecs::std_plugins;
  using CallView = ::fenk_protocol::entity::state::view::call::CallView;
  set_session(0);
  const ecs::Entity root = mount();
  for (int i = 0; i < 3; ++i) app.update();
  const auto key = [&](sp::KeyCode code) {
    for (sp::ButtonState state : {sp::ButtonState::Pressed, sp::ButtonState::Released}) {
      sp::KeyboardInput k;
      k.key_code = code;
      // Space is sent with its logical key as well as its key code; Tab goes by key code alone.
      if (code == sp::KeyCode::Space) k.logical_key = sp::Key(sp::NamedKey::Space);
      k.state = state;
      app.world().resource<ecs::Messages<sp::KeyboardInput>>().write(k);
      app.update();
    }
  };
  const auto focused_name = [&] {
    const auto focus = app.world().resource<sp::InputFocus>().focus;
    const auto* node = focus ? app.world().get<sp::AccessibilityNode>(*focus) : nullptr;
    return node && node->label ? *node->label : std::string("<none>");
  };
  // Four Tabs from no focus pass Copy call code, Microphone and Microphone menu, and stop on
  // Camera.
  for (int i = 0; i < 4; ++i) key(sp::KeyCode::Tab);
  ASSERT_EQ(focused_name(), "Camera");
  // Kept to prove the rebuild: a new bar is a different entity in the same host.
  const ecs::Entity old_bar = *mounted(parts(root).control_bar_host);

  // The camera switch the i-th command asked for, if it is one.
  const auto camera_switch = [&](std::size_t i) -> std::optional<bool> {
    // A missing command, one of another type and a switch of another track all give nullopt, so a
    // wrong command fails the comparison instead of being misread.
    if (calls().commands.size() <= i) return std::nullopt;
    const auto* sent = std::get_if<InCallCommand::TrackEnabled>(&calls().commands[i].value);
    if (!sent || sent->kind != fenk_protocol::entity::MediaKind::Video) return std::nullopt;
    return sent->enabled;
  };

  // The press only asks for the camera to be turned on. The view changes when the test plays the
  // engine's part below.
  key(sp::KeyCode::Space);
  EXPECT_EQ(camera_switch(0), std::optional<bool>(true));
  // The engine's answer: the camera is on, and the bar shows its new glyph.
  app.world().get_mut<CallView>(app.shell)->set_camera(1);
  // The changed view reaches the screen in this update, which replaces the bar and has to carry
  // the focus over.
  app.update();
  ASSERT_NE(*mounted(parts(root).control_bar_host), old_bar) << "the bar was not rebuilt";
  const auto focus = app.world().resource<sp::InputFocus>().focus;
  // Both parts matter: the focus could have been cleared, or could still name an entity that was
  // despawned with the old bar.
  ASSERT_TRUE(focus && app.world().contains(*focus)) << "the focus went with the old bar";
  EXPECT_EQ(focused_name(), "Camera");
  EXPECT_TRUE(app.world().resource<sp::InputFocusVisible>().visible);

  // The switch now shows the camera as on, so the same key asks for off. This press works only if
  // the focus sits on the new bar's switch.
  key(sp::KeyCode::Space);
  EXPECT_EQ(camera_switch(1), std::optional<bool>(false)) << "the second press did not reach the switch";
  // Two presses, two commands: the key releases send nothing.
  EXPECT_EQ(calls().commands.size(), 2u);
}

TEST_F(InCallScreenTest, OpeningADeviceMenuAsksForTheDevicesOnce) {
  mount();
  ecs::Entity mic = ecs::Entity::PLACEHOLDER;
  for (ecs::Entity e : with<active::QuickDeviceMenu>()) {
    if (app.get<active::QuickDeviceMenu>(e).kind == 1) mic = e;
  }
  // The button and its panel are separate entities. The press goes to the button, while the open
  // and close requests name the panel.
  const ecs::Entity panel = app.get<active::QuickDeviceMenu>(mic).panel;
  app.press(mic, mic);
  EXPECT_EQ(calls().device_listings, 1);
  // Opened by hand, so that the second press counts as closing.
  app.world().get_mut<vorla_framework::world::popover::AnchoredPanel>(panel)->open = true;
  app.press(mic, mic);
  EXPECT_EQ(calls().device_listings, 1) << "closing asks for nothing";
  EXPECT_EQ(calls().panel_requests, (std::vector<std::pair<ecs::Entity, bool>>{{panel, true}, {panel, false}}));
}

TEST_F(InCallScreenTest, DeviceMenusRebuildTheirEntriesOnlyWhenTheirFingerprintChanges) {
  namespace dev = ::fenk_protocol::entity::state::app::call::devices;
  // Builds a list with one device of kind 1 and one of kind 0. Only the first one's name varies
  // and its id stays m1, so a difference between two listings is a pure rename.
  const auto listing = [](std::string_view mic_name) {
    auto d = dev::CallDevicesState::default_();
    std::vector<dev::DeviceRecord> records = {dev::DeviceRecord::new_(1, "m1", mic_name),
                                              dev::DeviceRecord::new_(0, "c1", "Cam")};
    d.set_entries(records);
    return d;
  };
  app.world().insert(app.shell, listing("USB"), quon_engine::features::call::settings::CallSettingState::default_());
  mount();
  // Maps each menu's kind to its content entity. A rebuild spawns new content, so comparing ids
  // tells whether a menu was rebuilt.
  const auto contents = [&] {
    std::map<std::uint8_t, ecs::Entity> out;
    for (ecs::Entity e : with<active::QuickDeviceMenu>()) {
      out[app.get<active::QuickDeviceMenu>(e).kind] = app.get<active::QuickDeviceMenu>(e).content;
    }
    return out;
  };
  app.update();
  const auto before = contents();
  // This changes a component on the same shell but nothing the entries show, so both content
  // entities must survive the update.
  app.world().get_mut<quon_engine::features::call::settings::CallSettingState>(app.shell)->set_input_volume(3);
  app.update();
  EXPECT_EQ(contents(), before) << "an unrelated setting";

  // Replaces the device list alone; the settings stay as they were.
  app.world().insert(app.shell, listing("USB headset"));
  app.update();
  const auto after = contents();
  EXPECT_NE(after.at(1), before.at(1)) << "the renamed microphone";
  // The fingerprint is kept per menu: the new microphone name leaves the camera's entries alone.
  EXPECT_EQ(after.at(0), before.at(0));
  // The replaced content must be despawned, or each rebuild would leave its old rows in the world.
  EXPECT_FALSE(app.world().contains(before.at(1)));
}

}  // namespace
}  // namespace call::views

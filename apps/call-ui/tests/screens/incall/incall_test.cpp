// The in-call screen in a headless world: the tree it builds, what the
// refresh patches or rebuilds, the menus' commands and the tiles' pin and
// video binding.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <variant>

#include "../screens_app.hpp"
#include "screens/incall/view.hpp"
#include "screens/incall/menu.hpp"
#include "screens/incall/tile.hpp"
#include "quon_call_ui/lib.hpp"
#include "screens/theme_menu/presets.hpp"
#include "vorla_framework/widgets/button/native.hpp"
#include "vorla_framework/widgets/icon/icon.hpp"
#include "vorla_framework/widgets/interaction/glow.hpp"
#include "vorla_framework/widgets/theme/plugin.hpp"
#include "vorla_framework/world/button/button.hpp"
#include "vorla_framework/world/panel/panel.hpp"
#include "vorla_framework/world/text/text3d.hpp"
#include "vorla_framework/world/panel/skin_slices.hpp"
#include "vorla_framework/widgets/gesture/gesture.hpp"
#include "vorla_framework/world/popover/popover.hpp"

namespace call::views {
namespace {

namespace active = ::quon_call_ui::active;
using quon_call_engine::state::session::InCallCommand;
using testing::ScreensApp;
using vorla_framework::world::text::LabelValue;
namespace cs = ::fenk_protocol::entity::state::app::call::session;
using ImageHandle = active::ImageHandle;
using active::CallSessionParticipant;

struct Calls {
  std::vector<InCallCommand> commands;
  int device_listings = 0;
  std::vector<std::pair<ecs::Entity, bool>> panel_requests;
};
void keep_panel_request(ecs::On<vorla_framework::world::popover::SetAnchoredPanelOpen> e, ecs::ResMut<Calls> calls) {
  calls->panel_requests.emplace_back(e->target, e->open);
}
void keep_incall(ecs::On<InCallCommand> c, ecs::ResMut<Calls> calls) { calls->commands.push_back(c.event()); }
void count_listing(ecs::On<quon_engine::features::common::event::CallDevicesUpdateIntent>, ecs::ResMut<Calls> calls) {
  ++calls->device_listings;
}

namespace bridge = ::vorla_framework::video::bridge;
using CallSessionTrack = ::fenk_protocol::entity::call::session::track::CallSessionTrack;
using ImageStore = ecs::std_plugins::Assets<ecs::std_plugins::Image>;

class InCallScreenTest : public ::testing::Test {
 protected:
  void SetUp() override {
    app.app.add_plugins(quon_call_ui::CallUiPlugin{});
    app.app.init_resource<Calls>();
    app.app.add_observer<&keep_incall>();
    app.app.add_observer<&count_listing>();
    app.app.add_observer<&keep_panel_request>();
  }
  ecs::Entity mount() { return app.mount(HostedScreen::InCall); }
  const active::InCallParts& parts(ecs::Entity root) { return app.get<active::InCallParts>(root); }
  std::string label(ecs::Entity e) { return app.get<LabelValue>(e).text; }
  bool laid_out(ecs::Entity e) {
    return app.get<vorla_framework::world::ui_layout::flow::UiFlow>(e).display !=
           vorla_framework::world::ui_layout::flow::FlowDisplay::None;
  }
  std::optional<ecs::Entity> mounted(ecs::Entity host) { return app.get<active::MountedChild>(host).child; }
  template <class C>
  std::vector<ecs::Entity> with() {
    std::vector<ecs::Entity> out;
    for (ecs::Entity e : app.world().query<ecs::Entity, ecs::With<C>>()) out.push_back(e);
    return out;
  }
  const Calls& calls() { return app.world().resource<Calls>(); }
  void set_session(std::uint64_t code, std::vector<cs::CallSessionTile> tiles = {}) {
    auto s = cs::CallSessionState::default_();
    s.set_call_id(code);
    s.set_entries(tiles);
    app.world().insert(app.shell, s);
  }

  std::unique_ptr<ScreensApp> holder = std::make_unique<ScreensApp>();
  ScreensApp& app = *holder;
};

TEST_F(InCallScreenTest, BuiltWithoutRecords) {
  const ecs::Entity a = mount();
  const ecs::Entity b = mount();
  ASSERT_TRUE(app.world().get<active::InCallParts>(a));
  ASSERT_TRUE(app.world().get<active::InCallParts>(b));
  EXPECT_NE(parts(a).control_bar_host, parts(b).control_bar_host) << "each root has its own tree";
  EXPECT_EQ(label(parts(a).call_code_label), "");
  EXPECT_TRUE(laid_out(parts(a).presentation_placeholder));
  EXPECT_FALSE(laid_out(parts(a).presentation_label));
  EXPECT_FALSE(app.shown(parts(a).recording_badge));
  EXPECT_TRUE(mounted(parts(a).control_bar_host));
  EXPECT_TRUE(mounted(parts(a).captions_host));
  EXPECT_FALSE(mounted(parts(a).overlay_host));
  EXPECT_EQ(app.get<active::TileOwner>(parts(a).tile_stage).root, a);
  EXPECT_EQ(with<active::LayoutMenu>().size(), 2u);
  EXPECT_EQ(with<active::QuickDeviceMenu>().size(), 4u);
}

TEST_F(InCallScreenTest, CallCodeLabelAndItsAccessibleName) {
  set_session(0);
  const ecs::Entity root = mount();
  const ecs::Entity code = parts(root).call_code_label;
  EXPECT_EQ(label(code), "11111111");
  EXPECT_EQ(app.get<ecs::std_plugins::AccessibilityNode>(code).label, std::optional<std::string>("11111111"));
  set_session(1);
  app.update();
  EXPECT_EQ(label(code), "11111112");
  EXPECT_EQ(app.get<ecs::std_plugins::AccessibilityNode>(code).label, std::optional<std::string>("11111112"));
}

TEST_F(InCallScreenTest, RefreshPatchesLabelsAndRebuildsTheBarOnlyWhenItShows) {
  const ecs::Entity root = mount();
  const ecs::Entity bar = *mounted(parts(root).control_bar_host);
  const ecs::Entity captions = *mounted(parts(root).captions_host);

  // A recording: the badge shows, its text follows; the bar is rebuilt for the record glyph.
  app.world().insert(app.shell, quon_engine::features::call::record::CallRecordState{"", "", 125.9, 3355443, true});
  app.update();
  EXPECT_TRUE(app.shown(parts(root).recording_badge));
  EXPECT_EQ(label(parts(root).recording_label), "2:05 \xC2\xB7 3.2 MB");
  const ecs::Entity recording_bar = *mounted(parts(root).control_bar_host);
  EXPECT_NE(recording_bar, bar);
  EXPECT_FALSE(app.world().contains(bar)) << "the old bar is despawned";
  EXPECT_EQ(*mounted(parts(root).captions_host), captions) << "the transcript did not change";

  // Only the elapsed time changes: the bar stays.
  app.world().get_mut<quon_engine::features::call::record::CallRecordState>(app.shell)->elapsed_secs = 130;
  app.update();
  EXPECT_EQ(*mounted(parts(root).control_bar_host), recording_bar);
  EXPECT_EQ(label(parts(root).recording_label), "2:10 \xC2\xB7 3.2 MB");

  // Only the theme changes: a new bar, the labels untouched.
  const ecs::Tick label_tick = app.world().get_ref<LabelValue>(parts(root).call_code_label).last_changed();
  app.world().insert_resource(quon_call_ui::theme_menu::quon_theme());
  app.update();
  EXPECT_NE(*mounted(parts(root).control_bar_host), recording_bar);
  EXPECT_EQ(*mounted(parts(root).captions_host), captions);
  EXPECT_EQ(app.world().get_ref<LabelValue>(parts(root).call_code_label).last_changed(), label_tick);
}

TEST_F(InCallScreenTest, ASkinnedThemePaintsTheBackgroundWithItsStoneSheet) {
  namespace panel = vorla_framework::world::panel;
  app.world().insert_resource(quon_call_ui::theme_menu::minecraft_theme());
  const ecs::Entity root = mount();
  app.update();
  std::optional<ecs::Entity> background;
  for (auto [e, skinned] : app.world().query<ecs::Entity, const panel::SkinnedSurface&>()) {
    if (skinned.kind == 3) {
      EXPECT_FALSE(background) << "one background";
      background = e;
    }
  }
  ASSERT_TRUE(background);
  EXPECT_EQ(app.get<ecs::ChildOf>(*background).parent, root);
  const auto* set = app.world().get<panel::SkinSliceSet>(*background);
  ASSERT_NE(set, nullptr) << "the background draws the skin's sheet";
  const auto& painted = app.world().resource<vorla_framework::widgets::theme::SkinSheets>().painted;
  const auto sheet = std::find_if(painted.begin(), painted.end(), [](const auto& p) { return p.first.kind == 3; });
  ASSERT_NE(sheet, painted.end());
  ASSERT_TRUE(sheet->second);
  EXPECT_EQ(sheet->second->width, 40u) << "the dark stone sheet";
  EXPECT_FALSE(sheet->first.tinted) << "the background takes no tint";

  app.world().insert_resource(quon_call_ui::theme_menu::quon_theme());
  app.update();
  for (ecs::Entity slice : set->slices) EXPECT_FALSE(app.world().contains(slice));
}

// Relative luminance of an engine colour laid over `under` (linear RGB).
std::array<double, 3> linear_rgb(const ecs::std_plugins::Color& c) {
  const auto lin = [&](float v) {
    const double x = v;
    return c.space == ecs::std_plugins::ColorSpace::Srgb ? (x <= 0.04045 ? x / 12.92 : std::pow((x + 0.055) / 1.055, 2.4))
                                                         : x;
  };
  return {lin(c.r), lin(c.g), lin(c.b)};
}
double contrast(const ecs::std_plugins::Color& ink, const ecs::std_plugins::Color& fill) {
  const std::array<double, 3> f = linear_rgb(fill), i = linear_rgb(ink);
  const auto luminance = [](const std::array<double, 3>& v) { return 0.2126 * v[0] + 0.7152 * v[1] + 0.0722 * v[2]; };
  std::array<double, 3> over{};
  for (size_t k = 0; k < 3; ++k) over[k] = ink.a * i[k] + (1.0 - ink.a) * f[k];
  const double a = luminance(over) + 0.05, b = luminance(f) + 0.05;
  return a > b ? a / b : b / a;
}
ecs::std_plugins::Color fill_of(const vorla_framework::widgets::theme::ThemeColor& c) {
  return vorla_framework::world::panel::linear_color(c);
}

// Switched through every preset from the start theme, the screen built
// once: the top bar's texts stand out from the background and the badge
// they lie on, and the control bar's icons from their fills (where the
// theme names no icon colour of its own; where it does, the icons take it).
TEST_F(InCallScreenTest, UnderEveryPresetTheTopBarTextsAndTheControlIconsStandOut) {
  namespace text = vorla_framework::world::text;
  namespace button = vorla_framework::widgets::button;
  app.world().insert_resource(quon_call_ui::theme_menu::quon_theme());
  set_session(7);
  const ecs::Entity root = mount();
  const ecs::Entity code = parts(root).call_code_label;
  const ecs::Entity recording = parts(root).recording_label;
  const auto under = [&](ecs::Entity e, ecs::Entity ancestor) {
    for (const ecs::ChildOf* up = app.world().get<ecs::ChildOf>(e); up; up = app.world().get<ecs::ChildOf>(up->parent)) {
      if (up->parent == ancestor) return true;
    }
    return false;
  };
  for (const quon_call_ui::theme_menu::Preset& preset : quon_call_ui::theme_menu::PRESETS) {
    const vorla_framework::widgets::theme::Theme theme = preset.build();
    app.world().insert_resource(theme);
    app.update();
    ASSERT_EQ(parts(root).call_code_label, code) << "the labels stay";
    const text::Text3dStyle& code_style = app.get<text::Text3dStyle>(code);
    EXPECT_GE(contrast(code_style.color, fill_of(theme.screens.surface_variant)), 3.0) << preset.name;
    EXPECT_GE(contrast(app.get<text::Text3dStyle>(recording).color, fill_of(theme.screens.surface)), 3.0)
        << preset.name;
    const auto& badge = app.get<reactive_render::surface::ReactiveSurface>(parts(root).recording_badge).fills;
    ASSERT_EQ(badge.size(), 1u);
    const reactive_render::surface::ReactiveColor shown = std::get<reactive_render::surface::paint::Solid>(badge[0]).color;
    const reactive_render::surface::ReactiveColor wanted = vorla_framework::widgets::interaction::to_linear(theme.screens.surface);
    EXPECT_NEAR(shown.r, wanted.r, 1e-4) << preset.name;
    EXPECT_NEAR(shown.g, wanted.g, 1e-4) << preset.name;
    EXPECT_NEAR(shown.b, wanted.b, 1e-4) << preset.name;

    const ecs::Entity bar = *mounted(parts(root).control_bar_host);
    size_t icons = 0;
    // The bar's buttons (the combos' two halves each) and, in each, its icon.
    const std::function<void(ecs::Entity)> visit = [&](ecs::Entity e) {
      if (const auto* visual = app.world().get<button::NativeButtonVisual>(e)) {
        const auto& wb = app.get<vorla_framework::world::button::WorldButton>(e);
        for (ecs::Entity glyph : app.world().query<ecs::Entity, ecs::With<vorla_framework::widgets::icon::IconGlyph>>()) {
          if (!under(glyph, visual->content)) continue;
          ++icons;
          const ecs::std_plugins::Color ink = app.get<text::Text3dStyle>(glyph).color;
          if (theme.icon_color) {
            EXPECT_EQ(ink, fill_of(*theme.icon_color)) << preset.name;
          } else {
            EXPECT_GE(contrast(ink, wb.idle_color), 3.0) << preset.name << ": " << wb.label.value_or("");
          }
        }
        return;
      }
      if (const auto* list = app.world().get<ecs::Children>(e)) {
        for (ecs::Entity child : list->collection()) visit(child);
      }
    };
    visit(bar);
    EXPECT_EQ(icons, 11u) << preset.name << ": the nine controls, the combos' disclosures included";
  }
}

// A skinned button that outlives a theme switch (the copy button of the
// top bar) asks the skin for its sheet in the new theme's fill, and shows
// the next theme's fill when the skin goes.
TEST_F(InCallScreenTest, ASkinnedButtonFollowsTheThemeItIsSwitchedTo) {
  namespace panel = vorla_framework::world::panel;
  namespace rs = reactive_render::surface;
  app.world().insert_resource(quon_call_ui::theme_menu::quon_theme());
  const ecs::Entity root = mount();
  const ecs::Entity copy = app.get<ecs::Children>(parts(root).presentation_placeholder).collection().at(2);
  ASSERT_NE(app.world().get<panel::SkinnedSurface>(copy), nullptr);

  const vorla_framework::widgets::theme::Theme minecraft = quon_call_ui::theme_menu::minecraft_theme();
  app.world().insert_resource(minecraft);
  app.update();
  EXPECT_EQ(app.get<panel::SkinnedSurface>(copy).tint, std::optional(minecraft.screens.surface));
  const auto* set = app.world().get<panel::SkinSliceSet>(copy);
  ASSERT_NE(set, nullptr);
  const auto& painted = app.world().resource<vorla_framework::widgets::theme::SkinSheets>().painted;
  const auto sheet = painted.find(
      vorla_framework::widgets::theme::skin_sheet_key(*minecraft.skin.get(), 4, minecraft.screens.surface));
  ASSERT_NE(sheet, painted.end());
  ASSERT_TRUE(sheet->second);
  for (ecs::Entity slice : set->slices) {
    EXPECT_EQ(std::get<rs::paint::ImageRegion>(app.get<rs::ReactiveSurface>(slice).fills.at(0)).image,
              sheet->second->image);
  }
  EXPECT_TRUE(app.get<rs::ReactiveSurface>(copy).fills.empty()) << "the sheet stands for the fill";

  const vorla_framework::widgets::theme::Theme material = quon_call_ui::theme_menu::material_theme();
  app.world().insert_resource(material);
  app.update();
  EXPECT_EQ(app.world().get<panel::SkinSliceSet>(copy), nullptr);
  const auto& fills = app.get<rs::ReactiveSurface>(copy).fills;
  ASSERT_FALSE(fills.empty());
  EXPECT_EQ(std::get<rs::paint::Solid>(fills[0]).color,
            vorla_framework::widgets::interaction::to_linear(material.screens.surface));
}

// Headless, a popover closes again as soon as it opens (its anchor lies on
// no surface), so the toggles are judged by the requests they send.
TEST_F(InCallScreenTest, LayoutMenuPicksAndToggles) {
  mount();
  namespace popover = vorla_framework::world::popover;
  const ecs::Entity layout = with<active::LayoutMenu>().front();
  app.press(layout, layout);
  app.world().get_mut<popover::AnchoredPanel>(layout)->open = true;
  app.press(layout, layout);
  EXPECT_EQ(calls().panel_requests,
            (std::vector<std::pair<ecs::Entity, bool>>{{layout, true}, {layout, false}}));

  for (ecs::Entity entry : with<active::LayoutChoice>()) {
    if (app.get<active::LayoutChoice>(entry).layout == 1 && app.get<active::LayoutChoice>(entry).menu == layout) {
      app.press(entry, entry);
    }
  }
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
  const auto shown = [&](ecs::Entity e) {
    const auto* seen = app.world().get<sp::InheritedVisibility>(e);
    return !seen || seen->visible;
  };
  // Once round, from no focus back to the first control.
  std::vector<std::string> round;
  const ecs::Entity first = tab();
  for (ecs::Entity at = first;;) {
    round.push_back(name(at));
    EXPECT_TRUE(shown(at)) << name(at);
    at = tab();
    if (at == first || round.size() > 40) break;
  }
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
  for (int i = 0; i < 4; ++i) key(sp::KeyCode::Tab);
  ASSERT_EQ(focused_name(), "Camera");
  const ecs::Entity old_bar = *mounted(parts(root).control_bar_host);

  // The camera switch the i-th command asked for, if it is one.
  const auto camera_switch = [&](std::size_t i) -> std::optional<bool> {
    if (calls().commands.size() <= i) return std::nullopt;
    const auto* sent = std::get_if<InCallCommand::TrackEnabled>(&calls().commands[i].value);
    if (!sent || sent->kind != fenk_protocol::entity::MediaKind::Video) return std::nullopt;
    return sent->enabled;
  };

  key(sp::KeyCode::Space);
  EXPECT_EQ(camera_switch(0), std::optional<bool>(true));
  // The engine's answer: the camera is on, and the bar shows its new glyph.
  app.world().get_mut<CallView>(app.shell)->set_camera(1);
  app.update();
  ASSERT_NE(*mounted(parts(root).control_bar_host), old_bar) << "the bar was not rebuilt";
  const auto focus = app.world().resource<sp::InputFocus>().focus;
  ASSERT_TRUE(focus && app.world().contains(*focus)) << "the focus went with the old bar";
  EXPECT_EQ(focused_name(), "Camera");
  EXPECT_TRUE(app.world().resource<sp::InputFocusVisible>().visible);

  key(sp::KeyCode::Space);
  EXPECT_EQ(camera_switch(1), std::optional<bool>(false)) << "the second press did not reach the switch";
  EXPECT_EQ(calls().commands.size(), 2u);
}

TEST_F(InCallScreenTest, OpeningADeviceMenuAsksForTheDevicesOnce) {
  mount();
  ecs::Entity mic = ecs::Entity::PLACEHOLDER;
  for (ecs::Entity e : with<active::QuickDeviceMenu>()) {
    if (app.get<active::QuickDeviceMenu>(e).kind == 1) mic = e;
  }
  const ecs::Entity panel = app.get<active::QuickDeviceMenu>(mic).panel;
  app.press(mic, mic);
  EXPECT_EQ(calls().device_listings, 1);
  app.world().get_mut<vorla_framework::world::popover::AnchoredPanel>(panel)->open = true;
  app.press(mic, mic);
  EXPECT_EQ(calls().device_listings, 1) << "closing asks for nothing";
  EXPECT_EQ(calls().panel_requests, (std::vector<std::pair<ecs::Entity, bool>>{{panel, true}, {panel, false}}));
}

TEST_F(InCallScreenTest, DoubleTapPinsABoundTileOnly) {
  const ecs::Entity root = mount();
  const ecs::Entity tile = app.world().spawn(active::TileBinding{root, 42});
  const ecs::Entity other = app.world().spawn();
  for (ecs::Entity e : {tile, other}) {
    vorla_framework::widgets::gesture::DoubleTapped tap;
    tap.target = e;
    app.world().trigger(tap);
  }
  app.world().flush();
  ASSERT_EQ(calls().commands.size(), 1u);
  EXPECT_EQ(std::get<InCallCommand::PinTile>(calls().commands[0].value).tile, 42u);
}

TEST_F(InCallScreenTest, SlotTilesTakeTheirTracksVideo) {
  set_session(5, {cs::CallSessionTile::new_(2, 20, 1, 0, 1, 0, 0), cs::CallSessionTile::new_(2, 21, 1, 0, 1, 0, 0)});
  const ecs::Entity root = mount();
  const auto track = [&](std::uint64_t key) {
    auto record = CallSessionTrack::default_();
    record.set_track_id(key);
    return app.world().spawn(std::move(record), bridge::VideoSlot{});
  };
  const ecs::Entity with_image = track(20);
  const ecs::Entity without_image = track(21);
  const ecs::Entity spare = app.world().spawn();
  const auto reserve = [&](ecs::Entity e) {
    auto images = app.world().resource_mut<ImageStore>();
    return app.world().resource_mut<bridge::VideoImageRegistry>()->reserve_track_image(*images, e, nullptr, std::nullopt);
  };
  const ImageHandle first = reserve(spare);
  app.world().insert(with_image, bridge::VideoImage{first});
  app.update();

  // A slot of the root's stage, as the stage creates one: its insertion
  // builds the tile under it.
  const auto mount_tile = [&](std::uint64_t key) {
    const ecs::Entity slot = app.world().spawn(quon_call_ui::tile::TileSlot{parts(root).tile_stage, key});
    app.world().flush();
    for (auto [tile, binding, parent] : app.world().query<ecs::Entity, const active::TileBinding&, const ecs::ChildOf&>()) {
      if (parent.parent == slot) return tile;
    }
    ADD_FAILURE() << "no tile under the slot of " << key;
    return ecs::Entity::PLACEHOLDER;
  };
  const auto image_of = [&](ecs::Entity tile) {
    return app.get<vorla_framework::widgets::participant_tile::ParticipantTileState>(tile).video_image;
  };
  const ecs::Entity a = mount_tile(20);
  const ecs::Entity b = mount_tile(21);
  const ecs::Entity none = mount_tile(99);
  EXPECT_EQ(image_of(a), first) << "the track's image at once";
  ASSERT_TRUE(app.world().get<bridge::VideoImage>(without_image)) << "the track receives its placeholder";
  EXPECT_EQ(image_of(b), app.get<bridge::VideoImage>(without_image).handle);
  EXPECT_NE(image_of(b), first);
  EXPECT_EQ(image_of(none), ImageHandle{});
  EXPECT_EQ(app.get<active::TileBinding>(a).key, 20u);
  EXPECT_EQ(app.get<active::TileBinding>(a).owner, root);

  using TileState = vorla_framework::widgets::participant_tile::ParticipantTileState;
  app.update();
  const ecs::Tick b_tick = app.world().get_ref<TileState>(b).last_changed();
  const ImageHandle second = reserve(app.world().spawn());
  app.world().insert(with_image, bridge::VideoImage{second});
  app.update();
  EXPECT_EQ(image_of(a), second) << "a replaced image reaches the tile in that update";
  EXPECT_EQ(app.world().get_ref<TileState>(b).last_changed(), b_tick) << "other keys are left alone";

  // A track whose pipeline ended keeps its image but not its slot; a tile
  // mounted then has nothing to show until the pipeline restarts.
  app.world().remove<bridge::VideoSlot>(with_image);
  const ecs::Entity again = mount_tile(20);
  EXPECT_EQ(image_of(again), ImageHandle{});
  app.update();
  app.world().insert(with_image, bridge::VideoSlot{});
  app.update();
  EXPECT_EQ(image_of(again), second) << "the restarted track's image reaches the tile mounted without it";
}

// The stage takes the call's cameras and live shares in track order, and
// a featured share focuses it with its sharer's camera floating over it;
// every slot the stage makes carries a tile bound to the root.
TEST_F(InCallScreenTest, StageFollowsTheCallsTracks) {
  namespace stage = quon_call_ui::tile;
  const std::vector<cs::CallSessionTile> tiles = {
      cs::CallSessionTile::new_(2, 20, 1, 0, 1, 0, 0), cs::CallSessionTile::new_(3, 21, 1, 0, 1, 0, 0),
      cs::CallSessionTile::new_(3, 22, 2, 0, 1, 0, 0), cs::CallSessionTile::new_(3, 23, 0, 0, 1, 0, 0),
      cs::CallSessionTile::new_(4, 24, 2, 0, 0, 0, 0)};
  set_session(5, tiles);
  const ecs::Entity root = mount();
  app.update();
  const ecs::Entity stage_entity = parts(root).tile_stage;
  const std::vector<stage::TileEntry> listed = {{20, 16.0F / 9.0F}, {21, 16.0F / 9.0F}, {22, 1.6F}};
  EXPECT_EQ(app.get<stage::TilingInput>(stage_entity).tiles, listed);
  EXPECT_EQ(app.get<stage::TilingInput>(stage_entity).layout, stage::TileLayout{stage::layout::Grid{8.0F}});
  std::multiset<std::uint64_t> bound;
  for (const active::TileBinding& binding : app.world().query<const active::TileBinding&>()) {
    if (binding.owner == root) bound.insert(binding.key);
  }
  EXPECT_EQ(bound, (std::multiset<std::uint64_t>{20, 21, 22}));

  auto session = app.get<cs::CallSessionState>(app.shell);
  session.set_featured_track(22);
  app.world().insert(app.shell, session);
  app.update();
  stage::layout::ShareFocus share;
  share.pip = 1;
  share.focus = 2;
  EXPECT_EQ(app.get<stage::TilingInput>(stage_entity).layout, stage::TileLayout{share});
  EXPECT_EQ(app.get<stage::TilingInput>(stage_entity).tiles, listed);

  const ecs::Tick written = app.world().get_ref<stage::TilingInput>(stage_entity).last_changed();
  app.world().get_mut<cs::CallSessionState>(app.shell)->set_call_id(6);
  app.update();
  EXPECT_EQ(app.world().get_ref<stage::TilingInput>(stage_entity).last_changed(), written)
      << "a change elsewhere in the call leaves the stage input alone";
}

TEST_F(InCallScreenTest, DespawningTheRootTakesTheWholeScreen) {
  const ecs::Entity root = mount();
  app.press(app.world().spawn(active::InCallAction{root, active::ActionCode::ToggleSettings}), root);
  const active::InCallParts p = parts(root);
  ASSERT_TRUE(mounted(p.overlay_host));
  const ecs::Entity dialog = *mounted(p.overlay_host);
  const ecs::Entity bar = *mounted(p.control_bar_host);
  app.world().despawn(root);
  app.world().flush();
  for (ecs::Entity e : {p.call_code_label, p.tile_stage, p.captions_host, p.overlay_host, dialog, bar}) {
    EXPECT_FALSE(app.world().contains(e));
  }
}

TEST_F(InCallScreenTest, TilesFollowTheirOwnRootAndKeepTheirPicture) {
  set_session(5, {cs::CallSessionTile::new_(2, 20, 1, 0, 1, 0, 0)});
  auto person = CallSessionParticipant::default_();
  person.set_participant_id(2);
  person.set_display_name(fenk_protocol::entity::primitives::string::DisplayName::from_str_truncated("Ann"));
  const ecs::Entity record = app.world().spawn(person);
  const ecs::Entity a = mount();
  const ecs::Entity b = mount();
  using TileState = vorla_framework::widgets::participant_tile::ParticipantTileState;
  const ImageHandle picture = [&] {
    auto images = app.world().resource_mut<ImageStore>();
    return app.world().resource_mut<bridge::VideoImageRegistry>()->reserve_track_image(*images, app.world().spawn(),
                                                                                       nullptr, std::nullopt);
  }();
  TileState shown;
  shown.video_image = picture;
  const ecs::Entity of_a = app.world().spawn(active::TileBinding{a, 20}, shown);
  const ecs::Entity stranger = app.world().spawn(active::TileBinding{app.world().spawn(), 20}, TileState{});
  app.update();

  app.world().get_mut<CallSessionParticipant>(record)->set_display_name(
      fenk_protocol::entity::primitives::string::DisplayName::from_str_truncated("Bo"));
  app.update();
  EXPECT_EQ(app.get<TileState>(of_a).name, "Bo");
  EXPECT_EQ(app.get<TileState>(of_a).video_image, picture) << "the refresh keeps the tile's picture";
  EXPECT_EQ(app.get<TileState>(stranger).name, "") << "a tile of another root";
  EXPECT_EQ(app.get<active::InCallState>(b).participant_names.at(0).second.as_str(), "Bo");
}

TEST_F(InCallScreenTest, DeviceMenusRebuildTheirEntriesOnlyWhenTheirFingerprintChanges) {
  namespace dev = ::fenk_protocol::entity::state::app::call::devices;
  const auto listing = [](std::string_view mic_name) {
    auto d = dev::CallDevicesState::default_();
    std::vector<dev::DeviceRecord> records = {dev::DeviceRecord::new_(1, "m1", mic_name),
                                              dev::DeviceRecord::new_(0, "c1", "Cam")};
    d.set_entries(records);
    return d;
  };
  app.world().insert(app.shell, listing("USB"), quon_engine::features::call::settings::CallSettingState::default_());
  mount();
  const auto contents = [&] {
    std::map<std::uint8_t, ecs::Entity> out;
    for (ecs::Entity e : with<active::QuickDeviceMenu>()) {
      out[app.get<active::QuickDeviceMenu>(e).kind] = app.get<active::QuickDeviceMenu>(e).content;
    }
    return out;
  };
  app.update();
  const auto before = contents();
  app.world().get_mut<quon_engine::features::call::settings::CallSettingState>(app.shell)->set_input_volume(3);
  app.update();
  EXPECT_EQ(contents(), before) << "an unrelated setting";

  app.world().insert(app.shell, listing("USB headset"));
  app.update();
  const auto after = contents();
  EXPECT_NE(after.at(1), before.at(1)) << "the renamed microphone";
  EXPECT_EQ(after.at(0), before.at(0));
  EXPECT_FALSE(app.world().contains(before.at(1)));
}

}  // namespace
}  // namespace call::views

// The in-call screen in a headless world: the tree it builds, what the
// refresh patches or rebuilds, and how it follows the theme.

#include "incall_screen.hpp"

#include "../legibility.hpp"

namespace call::views {
namespace {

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

using testing::contrast;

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

// Under every preset the captions overlay's texts stand out from the
// surface-filled pill and card they lie on, and the device menus' note from
// the menu's raised surface (the same colour): the light themes' surfaces
// are near white, the default label's colour.
TEST_F(InCallScreenTest, UnderEveryPresetTheCaptionsAndDeviceMenuTextsStandOutFromTheirPanels) {
  namespace text = vorla_framework::world::text;
  namespace transcribe = quon_engine::features::call::transcribe;
  transcribe::CallTranscriptState notice;
  notice.status.kind = transcribe::CaptionStatus::Kind::Unavailable;
  transcribe::CallTranscriptState progress;
  progress.stage = 0;
  progress.stage_percent = 40;
  // The menus of the screens mounted before, built in other themes.
  std::set<ecs::Entity> earlier_menus;
  for (const quon_call_ui::theme_menu::Preset& preset : quon_call_ui::theme_menu::PRESETS) {
    const vorla_framework::widgets::theme::Theme theme = preset.build();
    app.world().insert_resource(theme);
    for (const transcribe::CallTranscriptState& shown : {notice, progress}) {
      // Built anew in this theme: a theme switch leaves the overlay as it is.
      app.world().insert(app.shell, shown);
      const ecs::Entity root = mount();
      app.update();
      size_t labels = 0;
      vorla_framework::widgets::theme::ThemeColor paper = theme.screens.surface;
      const std::function<void(ecs::Entity)> visit = [&](ecs::Entity e) {
        if (app.world().get<LabelValue>(e) != nullptr) {
          ++labels;
          EXPECT_GE(contrast(app.get<text::Text3dStyle>(e).color, fill_of(paper)), 3.0)
              << preset.name << ": " << label(e);
        }
        if (const auto* list = app.world().get<ecs::Children>(e)) {
          for (ecs::Entity child : list->collection()) visit(child);
        }
      };
      visit(*mounted(parts(root).captions_host));
      EXPECT_EQ(labels, 1u) << preset.name;
      // With no devices listed, each quick device menu built since (this
      // screen's, and those of earlier screens whose bars were rebuilt in
      // this theme) shows its note on the menu's raised surface.
      paper = theme.raised_surface;
      size_t menus = 0;
      for (ecs::Entity menu : with<active::QuickDeviceMenu>()) {
        if (!earlier_menus.insert(menu).second) continue;
        ++menus;
        labels = 0;
        visit(app.get<active::QuickDeviceMenu>(menu).content);
        EXPECT_EQ(labels, 1u) << preset.name;
      }
      EXPECT_GE(menus, 2u) << preset.name << ": this screen's microphone and camera menus";
    }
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

// Built under each preset, with two tiles and the captions notice: no text
// of the screen, its tiles or its menus is lost against the panels behind
// it. (Under a skinned preset the surfaces' sheets are not judged.)
TEST_F(InCallScreenTest, UnderEveryPresetNoTextIsLostAgainstItsBackdrop) {
  namespace transcribe = quon_engine::features::call::transcribe;
  transcribe::CallTranscriptState notice;
  notice.status.kind = transcribe::CaptionStatus::Kind::Unavailable;
  const auto tops = [&] {
    std::set<ecs::Entity> out;
    for (ecs::Entity e : app.world().query<ecs::Entity, ecs::Without<ecs::ChildOf>>()) out.insert(e);
    return out;
  };
  for (const quon_call_ui::theme_menu::Preset& preset : quon_call_ui::theme_menu::PRESETS) {
    const vorla_framework::widgets::theme::Theme theme = preset.build();
    app.world().insert_resource(theme);
    set_session(5, {cs::CallSessionTile::new_(2, 20, 1, 0, 1, 0, 0), cs::CallSessionTile::new_(3, 21, 1, 0, 1, 0, 0)});
    app.world().insert(app.shell, notice);
    const std::set<ecs::Entity> earlier = tops();
    mount();
    app.update();
    app.update();
    size_t judged = 0;
    for (ecs::Entity top : tops()) {
      if (earlier.count(top) != 0) continue;
      judged += testing::judged_labels(app.world(), top);
      for (const testing::FaintLabel& faint :
           testing::faint_labels(app.world(), top, vorla_framework::world::panel::linear_color(theme.background))) {
        ADD_FAILURE() << preset.name << ": \"" << faint.text << "\" at " << faint.contrast;
      }
    }
    if (!theme.skin) {
      EXPECT_GE(judged, 10u) << preset.name << ": the bar's, the tiles' and the notice's texts";
    }
  }
}

}  // namespace
}  // namespace call::views

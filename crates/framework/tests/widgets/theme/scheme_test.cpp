/*
 * Checks that apply_scheme copies each colour role into the theme fields that stand for it and
 * changes nothing else, and that two themes compare skins by identity and byte data by content.
 * Every role gets its own colour first, so a field fed from the wrong role shows up as a mismatch.
 * A table pairs fields with roles for the first half of the check; the second half puts those
 * fields back and compares the whole record with a copy taken earlier. That half leans on the
 * theme's own equality, which the later tests exercise directly.
 */
#include "vorla_framework/widgets/theme/scheme.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "vorla_framework/widgets/theme/theme.hpp"

namespace vorla_framework::widgets::theme {
namespace {

// A scheme whose thirty roles are thirty different colours.
ColorScheme distinct_scheme() {
  ColorScheme s;
  // A role listed twice would leave another one at its default colour without failing the size
  // checks below, so each member must appear here exactly once.
  ThemeColor* roles[] = {&s.primary, &s.on_primary, &s.handle, &s.secondary_container, &s.on_secondary_container,
                         &s.surface_container, &s.surface_variant, &s.surface, &s.background, &s.surface_dim,
                         &s.outline, &s.outline_variant, &s.separator, &s.scrim, &s.primary_translucent,
                         &s.on_surface, &s.on_surface_strong, &s.on_surface_variant, &s.label, &s.muted,
                         &s.disabled, &s.on_surface_soft, &s.success, &s.warning, &s.error, &s.on_error, &s.link,
                         &s.glass_fill, &s.glass_edge, &s.glass_sheen};
  static_assert(sizeof(roles) / sizeof(roles[0]) == 30);
  // Together with the count above, this stops the build when a role is added to the struct but not
  // to the list, instead of leaving it untested.
  static_assert(sizeof(ColorScheme) == 30 * sizeof(ThemeColor), "thirty roles, nothing else");
  // Only red differs: the first role gets 1/64 = 0.015625 and the last 30/64 = 0.46875. Division
  // by 64 is exact in a float, so the values stay distinct and compare equal after plain copies.
  for (size_t i = 0; i < 30; ++i) *roles[i] = ThemeColor::srgb(static_cast<float>(i + 1) / 64.0F, 0.25F, 0.5F, 0.75F);
  return s;
}

TEST(ApplyScheme, WritesEveryFieldThatStandsForARole) {
  using Get = std::function<std::optional<ThemeColor>(const Theme&)>;
  // One table row: a name for the failure message, a getter for the theme field and a member
  // pointer to the role it must equal. The getter returns an optional so that plain and optional
  // colour fields fit the same type; an empty field then compares unequal to the role instead of
  // being dereferenced.
  struct Row {
    const char* field;
    Get field_of;
    ThemeColor ColorScheme::*role;
  };
  // One role may feed several fields: primary has six rows and error has three. Some roles, such
  // as link and the glass colours, have no row, and the comparison at the end of the test confirms
  // that applying them touches no further field.
  const std::vector<Row> rows = {
      {"accent", [](const Theme& t) { return t.accent; }, &ColorScheme::primary},
      {"primary", [](const Theme& t) { return t.primary; }, &ColorScheme::primary},
      {"primary_container", [](const Theme& t) { return t.primary_container; }, &ColorScheme::primary},
      {"colors.button_fill", [](const Theme& t) { return t.colors.button_fill; }, &ColorScheme::primary},
      {"colors.switch_track_on", [](const Theme& t) { return t.colors.switch_track_on; }, &ColorScheme::primary},
      {"colors.tab_indicator", [](const Theme& t) { return t.colors.tab_indicator; }, &ColorScheme::primary},
      {"on_primary", [](const Theme& t) { return t.on_primary; }, &ColorScheme::on_primary},
      {"primary_content", [](const Theme& t) { return t.primary_content; }, &ColorScheme::on_primary},
      {"colors.button_text", [](const Theme& t) { return t.colors.button_text; }, &ColorScheme::on_primary},
      {"control_thumb", [](const Theme& t) { return t.control_thumb; }, &ColorScheme::handle},
      {"secondary_container", [](const Theme& t) { return t.secondary_container; }, &ColorScheme::secondary_container},
      {"secondary_content", [](const Theme& t) { return t.secondary_content; }, &ColorScheme::on_secondary_container},
      {"surface_container", [](const Theme& t) { return t.surface_container; }, &ColorScheme::surface_container},
      {"colors.menu_fill", [](const Theme& t) { return t.colors.menu_fill; }, &ColorScheme::surface_container},
      {"colors.popover_fill", [](const Theme& t) { return t.colors.popover_fill; }, &ColorScheme::surface_container},
      {"screens.surface_variant", [](const Theme& t) { return t.screens.surface_variant; },
       &ColorScheme::surface_variant},
      {"control_track", [](const Theme& t) { return t.control_track; }, &ColorScheme::surface_variant},
      {"colors.switch_track_off", [](const Theme& t) { return t.colors.switch_track_off; },
       &ColorScheme::surface_variant},
      {"colors.slider_track", [](const Theme& t) { return t.colors.slider_track; }, &ColorScheme::surface_variant},
      {"colors.field_fill", [](const Theme& t) { return t.colors.field_fill; }, &ColorScheme::surface_variant},
      {"raised_surface", [](const Theme& t) { return t.raised_surface; }, &ColorScheme::surface},
      {"screens.surface", [](const Theme& t) { return t.screens.surface; }, &ColorScheme::surface},
      {"background", [](const Theme& t) { return t.background; }, &ColorScheme::background},
      {"screens.surface_dim", [](const Theme& t) { return t.screens.surface_dim; }, &ColorScheme::surface_dim},
      {"outline", [](const Theme& t) { return t.outline; }, &ColorScheme::outline},
      {"screens.outline", [](const Theme& t) { return t.screens.outline; }, &ColorScheme::outline},
      {"colors.dialog_scrim", [](const Theme& t) { return t.colors.dialog_scrim; }, &ColorScheme::scrim},
      {"selected_container", [](const Theme& t) { return t.selected_container; }, &ColorScheme::primary_translucent},
      {"content", [](const Theme& t) { return t.content; }, &ColorScheme::on_surface},
      {"plain_content", [](const Theme& t) { return t.plain_content; }, &ColorScheme::on_surface},
      {"colors.field_text", [](const Theme& t) { return t.colors.field_text; }, &ColorScheme::on_surface},
      {"colors.cursor", [](const Theme& t) { return t.colors.cursor; }, &ColorScheme::on_surface},
      {"screens.label", [](const Theme& t) { return t.screens.label; }, &ColorScheme::label},
      {"muted", [](const Theme& t) { return t.muted; }, &ColorScheme::muted},
      {"colors.field_placeholder", [](const Theme& t) { return t.colors.field_placeholder; }, &ColorScheme::muted},
      {"disabled_tint", [](const Theme& t) { return t.disabled_tint; }, &ColorScheme::disabled},
      {"success", [](const Theme& t) { return t.success; }, &ColorScheme::success},
      {"warning", [](const Theme& t) { return t.warning; }, &ColorScheme::warning},
      {"error", [](const Theme& t) { return t.error; }, &ColorScheme::error},
      {"danger", [](const Theme& t) { return t.danger; }, &ColorScheme::error},
      {"danger_container", [](const Theme& t) { return t.danger_container; }, &ColorScheme::error},
      {"danger_content", [](const Theme& t) { return t.danger_content; }, &ColorScheme::on_error},
  };
  Theme t;
  t.scheme = distinct_scheme();
  // Copied after the scheme is set, so the scheme itself is no difference between the two records
  // and only the effect of apply_scheme remains.
  const Theme before = t;
  apply_scheme(t);
  // The expected colour is looked up through the member pointer in the theme's own scheme, so the
  // table holds no colour values of its own.
  for (const Row& r : rows) EXPECT_EQ(r.field_of(t), t.scheme.*(r.role)) << r.field;

  // Nothing else changes: undo the listed fields and the record is as before.
  Theme undone = t;
  // These lines mirror the table. When apply_scheme starts to write another field, that field
  // needs a row above and a line here, or the comparison below fails.
  undone.accent = before.accent;
  undone.primary = before.primary;
  undone.primary_container = before.primary_container;
  undone.on_primary = before.on_primary;
  undone.primary_content = before.primary_content;
  undone.control_thumb = before.control_thumb;
  undone.secondary_container = before.secondary_container;
  undone.secondary_content = before.secondary_content;
  undone.surface_container = before.surface_container;
  undone.control_track = before.control_track;
  undone.raised_surface = before.raised_surface;
  undone.background = before.background;
  undone.outline = before.outline;
  undone.selected_container = before.selected_container;
  undone.content = before.content;
  undone.plain_content = before.plain_content;
  undone.muted = before.muted;
  undone.disabled_tint = before.disabled_tint;
  undone.success = before.success;
  undone.warning = before.warning;
  undone.error = before.error;
  undone.danger = before.danger;
  undone.danger_container = before.danger_container;
  undone.danger_content = before.danger_content;
  // The colors group is restored in one assignment instead of field by field. The next line then
  // puts the applied label_shadow back, so that field still takes part in the comparison.
  undone.colors = before.colors;
  undone.colors.label_shadow = t.colors.label_shadow;
  // The screens fields are restored one at a time, so a change to another member of that group
  // would still be noticed.
  undone.screens.surface = before.screens.surface;
  undone.screens.surface_variant = before.screens.surface_variant;
  undone.screens.surface_dim = before.screens.surface_dim;
  undone.screens.outline = before.screens.outline;
  undone.screens.label = before.screens.label;
  // Any field written by apply_scheme and not restored above makes the records differ here,
  // provided the theme's equality looks at it.
  EXPECT_TRUE(undone == before);
  EXPECT_EQ(t.colors.label_shadow, before.colors.label_shadow) << "not a role";
}

TEST(ThemeEquality, ComparesSkinsByIdentity) {
  // A skin whose identity is chosen by the test. It never supplies a sheet, because equality is
  // decided without painting.
  struct Fixed : SurfaceSkin {
    uint64_t id;
    explicit Fixed(uint64_t i) : id(i) {}
    SkinIdentity identity() const override { return {id, 0}; }
    std::optional<SkinSheet> sheet(uint8_t, const std::optional<ThemeColor>&) const override { return std::nullopt; }
  };
  Theme a, b;
  // With no skin on either side the themes are equal; the next step sets one side only and must
  // break that.
  EXPECT_TRUE(a == b);
  a.skin = ThemeSkin(std::make_shared<Fixed>(7));
  EXPECT_FALSE(a == b);
  // A second object at another address with the same id 7. Comparing pointers would call the
  // themes different, so this is the step that proves identity is used.
  b.skin = ThemeSkin(std::make_shared<Fixed>(7));
  EXPECT_TRUE(a == b) << "two objects of one identity";
  // Only the id changes, from 7 to 8, so the inequality can come from nothing else.
  b.skin = ThemeSkin(std::make_shared<Fixed>(8));
  EXPECT_FALSE(a == b);
}

TEST(ThemeEquality, PatternsAndSliderSkinsCompareByContent) {
  // Two arrays with equal content are separate objects with separate addresses, so a comparison of
  // the views' pointers would fail where one of the bytes succeeds.
  static const uint8_t one[] = {1, 2, 3};
  static const uint8_t same[] = {1, 2, 3};
  Theme a, b;
  a.slider_skin = std::span<const uint8_t>(one);
  b.slider_skin = std::span<const uint8_t>(same);
  // Checked before the patterns are set, so a failure here points to the slider skin alone.
  EXPECT_TRUE(a == b);
  a.surface_pattern = {SurfacePattern::Kind::Jpeg, 0.1F, 4, 4, one};
  b.surface_pattern = {SurfacePattern::Kind::Jpeg, 0.1F, 4, 4, same};
  EXPECT_TRUE(a == b);
  // The bytes and the size still agree; a different opacity is enough to make the themes unequal.
  b.surface_pattern.opacity = 0.2F;
  EXPECT_FALSE(a == b);
}

}  // namespace
}  // namespace vorla_framework::widgets::theme

// The "Vorla" preset (the framework's default record) and the table of a
// theme's optional widget colour overrides.

#include "screens/theme_menu/presets.hpp"

namespace quon_call_ui::theme_menu {

// No token is overwritten here, so this preset follows whatever defaults `Theme` itself sets.
th::Theme vorla_theme() { return th::Theme{}; }

// Each row points into `t` and copies nothing, so the table is usable only while that theme lives;
// a temporary argument would leave the pointers dangling. The names must keep the spelling used in
// `QUON_ABSENT_OVERRIDES`, which lists eight of these sixteen paths.
std::vector<ColourOverride> colour_overrides(const th::Theme& t) {
  return {
      {"elevation_color", &t.elevation_color},
      {"icon_color", &t.icon_color},
      {"switch_off_thumb", &t.switch_off_thumb},
      {"switch_off_track", &t.switch_off_track},
      {"nav.icon_color", &t.nav.icon_color},
      {"nav.label_color", &t.nav.label_color},
      {"field.placeholder", &t.field.placeholder},
      {"field.container", &t.field.container},
      {"field.outline", &t.field.outline},
      {"field.focus", &t.field.focus},
      {"field.editor_caret", &t.field.editor_caret},
      {"field.editor_selection", &t.field.editor_selection},
      {"field.editor_unfocused_selection", &t.field.editor_unfocused_selection},
      {"field.editor_selected_text", &t.field.editor_selected_text},
      {"field.markdown_emphasis", &t.field.markdown_emphasis},
      {"field.markdown_code", &t.field.markdown_code},
  };
}

}  // namespace quon_call_ui::theme_menu

#pragma once
// Settings rows: a label on the leading side and one control on the
// trailing side (switch, slider, dropdown, button, text field or a
// read-only value), plus the section title and the caption row.
//
// Rows report user changes as entity events on the row's root
// (`SwitchRowChanged`, `SliderRowChangeStarted`, `SliderRowChanged`,
// `SliderRowChangeEnded`) and accept values from outside through
// `SetSwitchRowValue` and `SetSliderRowValue` without raising a change: the
// relays listen only to the controls' user-input events. A value pushed
// while the user drags the slider is ignored (the drag wins). A pushed
// slider value is stored as the slider stores values (snapped, a NaN as the
// minimum), and the readout shows the stored value, so no formatter sees a
// NaN.
//
// Lengths are layout units; texts arrive localised. The row height is the
// third length of the theme's `screens.size_scale`; a bad one stops the
// program with "native panel height must be finite and non-negative".
// Events aimed at an entity that is not such a row are ignored. Main thread.

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ecs/commands.hpp"
#include "ecs/event.hpp"
#include "ecs/observer.hpp"
#include "ecs/world.hpp"
#include "vorla_framework/widgets/button/action.hpp"
#include "vorla_framework/widgets/icon/icon.hpp"
#include "vorla_framework/widgets/settings/controls.hpp"
#include "vorla_framework/widgets/slider/state.hpp"
#include "vorla_framework/widgets/theme/theme.hpp"

namespace vorla_framework::widgets::settings::row {

inline constexpr float LABEL_COLUMN_WIDTH = 164.0F;
inline constexpr float TRAILING_COLUMN_WIDTH = 360.0F;
inline constexpr float DROPDOWN_WIDTH = 360.0F;
inline constexpr float READOUT_CELL_WIDTH = 76.0F;

using ReadoutFormatter = std::string (*)(float);

struct SwitchRowControl {
  ecs::Entity control = ecs::Entity::PLACEHOLDER;
};
struct SwitchRowOwner {
  ecs::Entity row = ecs::Entity::PLACEHOLDER;
};
// On a switch row: how its switch shows a pushed state.
struct SwitchRowWriter {
  void (*write)(ecs::World&, ecs::Entity, bool) = nullptr;
};
struct SliderRowTrack {
  ecs::Entity slider = ecs::Entity::PLACEHOLDER;
};
struct SliderRowReadout {
  ecs::Entity label = ecs::Entity::PLACEHOLDER;
  ReadoutFormatter format = nullptr;
};
struct SliderRowOwner {
  ecs::Entity row = ecs::Entity::PLACEHOLDER;
};
// Present between the start and the end of a user's drag.
struct SliderRowDragging {};

struct SwitchRowChanged : ecs::EntityEvent {
  ecs::Entity entity = ecs::Entity::PLACEHOLDER;
  bool on = false;
};
struct SliderRowChanged : ecs::EntityEvent {
  ecs::Entity entity = ecs::Entity::PLACEHOLDER;
  float value = 0.0F;
};
struct SliderRowChangeStarted : ecs::EntityEvent {
  ecs::Entity entity = ecs::Entity::PLACEHOLDER;
  float value = 0.0F;
};
struct SliderRowChangeEnded : ecs::EntityEvent {
  ecs::Entity entity = ecs::Entity::PLACEHOLDER;
  float value = 0.0F;
};
struct SetSwitchRowValue : ecs::EntityEvent {
  ecs::Entity entity = ecs::Entity::PLACEHOLDER;
  bool on = false;
};
struct SetSliderRowValue : ecs::EntityEvent {
  ecs::Entity entity = ecs::Entity::PLACEHOLDER;
  float value = 0.0F;
};

// The commands of the application, aimed at a row.
SetSwitchRowValue set_switch_row_value(ecs::Entity row, bool on);
SetSliderRowValue set_slider_row_value(ecs::Entity row, float value);

// The row frame: the label column (164 wide, when `leading` is given), then
// the control group taking the rest of the width and packing `trailing`
// (in a 360 wide cell when `fixed_trailing_width`) to the end. With
// `fixed_height` the frame is one row height high with 4 above and below;
// otherwise 0 above and 10 below. Returns the frame, the row's root.
ecs::Entity spawn_settings_row(ecs::Commands& commands, const theme::Theme& theme, std::optional<ecs::Entity> leading,
                               ecs::Entity trailing, bool fixed_trailing_width, bool fixed_height);

// A row label: type step 7 in the muted colour.
ecs::Entity spawn_row_label(ecs::Commands& commands, const theme::Theme& theme, const std::string& text);

ecs::Entity spawn_switch_row(ecs::Commands& commands, const theme::Theme& theme, const SwitchControl& control,
                             const std::string& label, bool on);

// A row that only tells a value; an assistive tool reads the value as a
// figure described by the row's label.
ecs::Entity spawn_value_row(ecs::Commands& commands, const theme::Theme& theme, const std::string& label,
                            const std::string& value);

ecs::Entity spawn_button_row(ecs::Commands& commands, const theme::Theme& theme, const icon::IconFamily& icons,
                             const std::string& label, const std::string& button_text, uint32_t icon_glyph,
                             std::optional<ecs::Entity> target);

ecs::Entity spawn_text_field_row(ecs::Commands& commands, const theme::Theme& theme, const FieldBuilder& field,
                                 const std::string& label, const std::string& hint, const std::string& initial,
                                 bool obscured, ecs::Entity owner);

// The dropdown is 360 wide, owns the options and marks the one equal to
// `current`; the user's choice is reported by the dropdown to `owner`.
template <class T>
ecs::Entity spawn_dropdown_row(ecs::Commands& commands, const theme::Theme& theme, const DropdownBuilder<T>& dropdown,
                               const std::string& label, T current, std::vector<DropdownOption<T>> options,
                               ecs::Entity owner) {
  if (!dropdown) missing_builder("dropdown");
  const ecs::Entity leading = spawn_row_label(commands, theme, label);
  const ecs::Entity control =
      dropdown(commands, theme, DropdownParams<T>{DROPDOWN_WIDTH, owner, std::move(options), std::move(current), label});
  return spawn_settings_row(commands, theme, leading, control, false, true);
}

struct CaptionRowParts {
  ecs::Entity row;
  ecs::Entity caption;
};
// A caption under a control, aligned with the control column.
CaptionRowParts spawn_caption_row(ecs::Commands& commands, const theme::Theme& theme, const std::string& caption);

ecs::Entity spawn_section_title(ecs::Commands& commands, const theme::Theme& theme, const std::string& text);

ecs::Entity spawn_slider_row(ecs::Commands& commands, const theme::Theme& theme, const SliderBuilder& slider,
                             const std::string& label, ReadoutFormatter format, float value, float min, float max,
                             uint32_t steps, std::optional<PictureHandle> picture);

// Observers on the controls.
void relay_switch_change(ecs::On<button::ButtonToggled> event, ecs::Query<const SwitchRowOwner&> owners,
                         ecs::Commands commands);
void relay_slider_change(ecs::On<slider::SliderChanged> event, ecs::Query<const SliderRowOwner&> owners,
                         ecs::Commands commands);
void relay_slider_start(ecs::On<slider::SliderChangeStarted> event, ecs::Query<const SliderRowOwner&> owners,
                        ecs::Commands commands);
void relay_slider_end(ecs::On<slider::SliderChangeEnded> event, ecs::Query<const SliderRowOwner&> owners,
                      ecs::Commands commands);
// Observers on the rows.
void update_slider_readout(ecs::On<SliderRowChanged> event, ecs::World& world);
void apply_slider_row_value(ecs::On<SetSliderRowValue> event, ecs::World& world);
void apply_switch_row_value(ecs::On<SetSwitchRowValue> event, ecs::World& world);

}  // namespace vorla_framework::widgets::settings::row

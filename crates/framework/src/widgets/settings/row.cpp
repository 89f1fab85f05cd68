/*
 * Builds the rows of a settings card and keeps the switch and slider rows in step with the
 * controls inside them. Most rows share one layout, a label column and a trailing control; the
 * slider row has its own three columns. Changes travel both ways: an event from the inner control
 * is relayed as a row event through an owner link, and a set event aimed at the row is written
 * into the control. The links and observers are attached at spawn, and the handlers return early
 * when a link they need is absent.
 */
#include "vorla_framework/widgets/settings/row.hpp"

#include <cmath>

#include "../screens/build.hpp"
#include "vorla_framework/widgets/button/native.hpp"
#include "vorla_framework/widgets/stat/stat.hpp"

namespace vorla_framework::widgets::settings::row {

namespace {

using namespace screens;  // NOLINT(google-build-using-namespace)

// Fills both target and entity with the row, so the observers below can read the row back through
// event.entity().
template <class E>
E aimed(ecs::Entity row) {
  E e;
  e.target = row;
  e.entity = row;
  return e;
}

// Shared by the fixed-height rows and the slider row, so they stay equally tall within one theme.
float row_height(const theme::Theme& theme) { return theme.screens.size_scale[2]; }

// A NaN on either side counts as a difference, so a NaN held in the slider state never blocks the
// write that replaces it.
bool differs(float a, float b) { return std::isnan(a) || std::isnan(b) || a != b; }

void refresh_readout(ecs::World& world, ecs::Entity row, float value) {
  const SliderRowReadout* readout = world.get<SliderRowReadout>(row);
  // A row without a formatter keeps whatever text its readout already has.
  if (!readout || !readout->format) return;
  world::text::set_label(world, readout->label, readout->format(value));
}

}  // namespace

// Only builds the event. The switch changes once the caller triggers it and apply_switch_row_value
// runs on the row.
SetSwitchRowValue set_switch_row_value(ecs::Entity row, bool on) {
  SetSwitchRowValue e = aimed<SetSwitchRowValue>(row);
  e.on = on;
  return e;
}

// Only builds the event, too. Once triggered it is handled by apply_slider_row_value, which
// ignores it during a drag.
SetSliderRowValue set_slider_row_value(ecs::Entity row, float value) {
  SetSliderRowValue e = aimed<SetSliderRowValue>(row);
  e.value = value;
  return e;
}

// Lays out a label column of fixed width and a group that takes the rest and pushes its control to
// the end. Without a leading entity no label column is made, so the group starts at the row's
// edge; a caller that wants the trailing parts aligned with other rows has to pass an empty panel.
ecs::Entity spawn_settings_row(ecs::Commands& commands, const theme::Theme& theme, std::optional<ecs::Entity> leading,
                               ecs::Entity trailing, bool fixed_trailing_width, bool fixed_height) {
  std::optional<ecs::Entity> label_column;
  if (leading) label_column = panel::new_panel().set_width(LABEL_COLUMN_WIDTH).set_child(*leading).spawn(commands);
  ecs::Entity control = trailing;
  // The fixed column makes controls of different natural widths line up from row to row; otherwise
  // the control keeps its own width.
  if (fixed_trailing_width) {
    control = panel::new_panel().set_width(TRAILING_COLUMN_WIDTH).set_child(trailing).spawn(commands);
  }
  flow::FlowBuilder group = flow::new_row().set_gap(12.0F).set_growth(1.0F);
  full_width(group.flow);
  group.flow.justify_content = FlowJustify::End;
  group.flow.align_items = FlowAlign::Center;
  const ecs::Entity group_entity = spawn_flow(std::move(group).push_child(control), commands);

  flow::FlowBuilder content = flow::new_row().set_gap(16.0F);
  full_width(content.flow);
  content.flow.align_items = FlowAlign::Center;
  if (label_column) content = std::move(content).push_child(*label_column);
  const ecs::Entity content_entity = spawn_flow(std::move(content).push_child(group_entity), commands);

  panel::NativePanel frame = panel::new_panel().set_width_fraction(1.0F);
  // With a fixed height the row follows the theme; without it the height comes from the content
  // plus padding, which leaves room for text that wraps.
  if (fixed_height) {
    frame = std::move(frame).set_height(row_height(theme)).set_edge_padding(12.0F, 12.0F, 4.0F, 4.0F);
  } else {
    frame = std::move(frame).set_edge_padding(12.0F, 12.0F, 0.0F, 10.0F);
  }
  return std::move(frame).set_child(content_entity).spawn(commands);
}

ecs::Entity spawn_row_label(ecs::Commands& commands, const theme::Theme& theme, const std::string& text) {
  return step_label(text, theme, 7, theme.muted).spawn(commands);
}

ecs::Entity spawn_switch_row(ecs::Commands& commands, const theme::Theme& theme, const SwitchControl& control,
                             const std::string& label, bool on) {
  // Both functions are required up front: spawn makes the switch now, and write is stored for
  // later set events.
  if (!control.spawn || !control.write) missing_builder("switch");
  const ecs::Entity leading = spawn_row_label(commands, theme, label);
  const ecs::Entity toggle = control.spawn(commands, theme, on, label);
  const ecs::Entity row = spawn_settings_row(commands, theme, leading, toggle, false, true);
  // The row stores the switch and its writer, and the switch stores the row. The first link serves
  // apply_switch_row_value, the second relay_switch_change; losing either one stops that direction
  // without an error.
  commands.entity(row).insert(SwitchRowControl{toggle}, SwitchRowWriter{control.write});
  commands.entity(row).observe<&apply_switch_row_value>();
  commands.entity(toggle).insert(SwitchRowOwner{row});
  commands.entity(toggle).observe<&relay_switch_change>();
  return row;
}

ecs::Entity spawn_value_row(ecs::Commands& commands, const theme::Theme& theme, const std::string& label,
                            const std::string& value) {
  const ecs::Entity leading = spawn_row_label(commands, theme, label);
  const ecs::Entity value_label = step_label(value, theme, 7, theme.content).spawn(commands);
  // Label and value are published together, so the figure carries its name as well as its number
  // or text.
  stat::publish_figure(commands, value_label, label, value);
  flow::FlowBuilder holder = flow::new_row();
  full_width(holder.flow);
  // The holder fills the trailing column and packs to the end, so short and long values share the
  // same outer edge.
  holder.flow.justify_content = FlowJustify::End;
  const ecs::Entity trailing = spawn_flow(std::move(holder).push_child(value_label), commands);
  return spawn_settings_row(commands, theme, leading, trailing, true, false);
}

ecs::Entity spawn_button_row(ecs::Commands& commands, const theme::Theme& theme, const icon::IconFamily& icons,
                             const std::string& label, const std::string& button_text, uint32_t icon_glyph,
                             std::optional<ecs::Entity> target) {
  const ecs::Entity leading = spawn_row_label(commands, theme, label);
  button::NativeButton b = button::NativeButton(button_text)
                               .set_icon(icon_glyph)
                               .set_border(outline_role(theme), 1.0F)
                               .set_container_color(theme.screens.surface)
                               .set_content_color(theme.content);
  // The target is optional; without one the button is spawned with no action target.
  if (target) b = std::move(b).set_action_target(*target);
  const ecs::Entity button_entity =
      button::spawn_native_button(std::move(b), commands, button::NativeButtonContext{theme, &icons, {}});
  return spawn_settings_row(commands, theme, leading, button_entity, true, true);
}

ecs::Entity spawn_text_field_row(ecs::Commands& commands, const theme::Theme& theme, const FieldBuilder& field,
                                 const std::string& label, const std::string& hint, const std::string& initial,
                                 bool obscured, ecs::Entity owner) {
  if (!field) missing_builder("text field");
  const ecs::Entity leading = spawn_row_label(commands, theme, label);
  // The owner is handed on to the field builder, which decides how to use it.
  const ecs::Entity control = field(commands, theme, FieldParams{initial, hint, obscured, owner});
  return spawn_settings_row(commands, theme, leading, control, true, true);
}

CaptionRowParts spawn_caption_row(ecs::Commands& commands, const theme::Theme& theme, const std::string& caption) {
  // A caption is a sentence: it wraps within the trailing column rather
  // than running past the card.
  const ecs::Entity caption_label =
      step_label(caption, theme, 8, theme.muted).set_parent_width_fraction(1.0F).spawn(commands);
  flow::FlowBuilder holder = flow::new_row();
  full_width(holder.flow);
  const ecs::Entity trailing = spawn_flow(std::move(holder).push_child(caption_label), commands);
  // The empty panel fills the label column, so the caption starts under the controls of the other
  // rows, not under their labels.
  const ecs::Entity empty = panel::new_panel().spawn(commands);
  return CaptionRowParts{spawn_settings_row(commands, theme, empty, trailing, true, false), caption_label};
}

ecs::Entity spawn_section_title(ecs::Commands& commands, const theme::Theme& theme, const std::string& text) {
  const ecs::Entity title = step_label(text, theme, 9, theme.muted).spawn(commands);
  return panel::new_panel().set_edge_padding(24.0F, 24.0F, 14.0F, 6.0F).set_child(title).spawn(commands);
}

// Places label, slider and readout side by side, then wires the row to the slider. It does not use
// spawn_settings_row because the slider has to stretch between two fixed columns.
ecs::Entity spawn_slider_row(ecs::Commands& commands, const theme::Theme& theme, const SliderBuilder& slider,
                             const std::string& label, ReadoutFormatter format, float value, float min, float max,
                             uint32_t steps, std::optional<PictureHandle> picture) {
  if (!slider) missing_builder("slider");
  const ecs::Entity control = slider(commands, theme, SliderParams{value, min, max, steps, std::move(picture), label});
  const ecs::Entity label_cell =
      panel::new_panel().set_width(LABEL_COLUMN_WIDTH).set_child(spawn_row_label(commands, theme, label)).spawn(commands);
  flow::FlowItem{control, 1.0F, std::nullopt}.spawn(commands);

  const ecs::Entity readout_label =
      step_label(format ? format(value) : std::string(), theme, 8, theme.muted).spawn(commands);
  flow::FlowBuilder readout_flow = flow::new_row();
  full_width(readout_flow.flow);
  readout_flow.flow.justify_content = FlowJustify::End;
  const ecs::Entity readout_holder = spawn_flow(std::move(readout_flow).push_child(readout_label), commands);
  // The cell width does not depend on the text, so the slider keeps its length when a readout goes
  // from, say, 9 to 100.
  const ecs::Entity readout_cell =
      panel::new_panel().set_width(READOUT_CELL_WIDTH).set_child(readout_holder).spawn(commands);

  flow::FlowBuilder content = flow::new_row().set_gap(16.0F);
  full_width(content.flow);
  content.flow.align_items = FlowAlign::Center;
  content = std::move(content).push_child(label_cell).push_child(control).push_child(readout_cell);
  const ecs::Entity content_entity = spawn_flow(std::move(content), commands);

  panel::NativePanel frame = panel::new_panel().set_width_fraction(1.0F).set_height(row_height(theme));
  frame = std::move(frame).set_edge_padding(24.0F, 24.0F, 4.0F, 4.0F);
  const ecs::Entity row = std::move(frame).set_child(content_entity).spawn(commands);

  // The row finds its slider through SliderRowTrack and its text through SliderRowReadout, which
  // also keeps the formatter for later updates.
  commands.entity(row).insert(SliderRowTrack{control}, SliderRowReadout{readout_label, format});
  // The first observer updates the text after a change made on the slider; the second handles
  // values set from outside.
  commands.entity(row).observe<&update_slider_readout>().observe<&apply_slider_row_value>();
  // All three relays look up this owner link to find the row. Without it they drop the slider's
  // events.
  commands.entity(control).insert(SliderRowOwner{row});
  commands.entity(control)
      .observe<&relay_slider_change>()
      .observe<&relay_slider_start>()
      .observe<&relay_slider_end>();
  return row;
}

void relay_switch_change(ecs::On<button::ButtonToggled> event, ecs::Query<const SwitchRowOwner&> owners,
                         ecs::Commands commands) {
  const auto owner = owners.get(event.entity());
  // A toggled button with no owner link belongs to no switch row and is ignored.
  if (!owner) return;
  SwitchRowChanged e = aimed<SwitchRowChanged>(owner->row);
  e.on = event->checked;
  commands.trigger(e);
}

// Passes the slider's value on as an event on the row. That event reaches outside listeners and
// also update_slider_readout, so the text follows the slider.
void relay_slider_change(ecs::On<slider::SliderChanged> event, ecs::Query<const SliderRowOwner&> owners,
                         ecs::Commands commands) {
  const auto owner = owners.get(event.entity());
  if (!owner) return;
  SliderRowChanged e = aimed<SliderRowChanged>(owner->row);
  e.value = event->value;
  commands.trigger(e);
}

void relay_slider_start(ecs::On<slider::SliderChangeStarted> event, ecs::Query<const SliderRowOwner&> owners,
                        ecs::Commands commands) {
  const auto owner = owners.get(event.entity());
  if (!owner) return;
  const ecs::Entity row = owner->row;
  // The marker is queued ahead of the event, so handlers of the start event already find the row
  // marked as dragging, and set events are ignored from then on.
  commands.entity(row).insert(SliderRowDragging{});
  SliderRowChangeStarted e = aimed<SliderRowChangeStarted>(row);
  e.value = event->value;
  commands.trigger(e);
}

void relay_slider_end(ecs::On<slider::SliderChangeEnded> event, ecs::Query<const SliderRowOwner&> owners,
                      ecs::Commands commands) {
  const auto owner = owners.get(event.entity());
  if (!owner) return;
  const ecs::Entity row = owner->row;
  // Removed before the end event is queued, so a handler that answers it by setting a corrected
  // value is not turned away by the drag check.
  commands.entity(row).remove<SliderRowDragging>();
  SliderRowChangeEnded e = aimed<SliderRowChangeEnded>(row);
  e.value = event->value;
  commands.trigger(e);
}

void update_slider_readout(ecs::On<SliderRowChanged> event, ecs::World& world) {
  refresh_readout(world, event.entity(), event->value);
}

// Writes a value from outside into the slider and its readout. It triggers no SliderRowChanged
// itself, so the readout has to be refreshed here directly.
void apply_slider_row_value(ecs::On<SetSliderRowValue> event, ecs::World& world) {
  const ecs::Entity row = event.entity();
  // The row may be gone by the time the event arrives. During a drag the user's value wins, and
  // the set value is dropped, not kept for later.
  if (!world.contains(row) || world.get<SliderRowDragging>(row)) return;
  const SliderRowTrack* track = world.get<SliderRowTrack>(row);
  if (!track) return;
  float stored = event->value;
  // Stored the way the slider stores every value: snapped, a NaN as `min`.
  if (const slider::SliderConfig* config = world.get<slider::SliderConfig>(track->slider)) stored = config->snap(stored);
  if (ecs::Mut<slider::SliderState> state = world.get_mut<slider::SliderState>(track->slider)) {
    // Writing only on a real difference avoids marking the slider state as changed when it already
    // holds the value.
    if (differs(state->value, stored)) state.get_mut().value = stored;
  }
  // A NaN can remain when the slider has no config to snap with; the readout then keeps its last
  // text.
  if (!std::isnan(stored)) refresh_readout(world, row, stored);
}

// Passes the value to the writer stored at spawn, so this code needs no knowledge of the switch's
// own components. It triggers no SwitchRowChanged itself.
void apply_switch_row_value(ecs::On<SetSwitchRowValue> event, ecs::World& world) {
  const ecs::Entity row = event.entity();
  if (!world.contains(row)) return;
  const SwitchRowControl* control = world.get<SwitchRowControl>(row);
  const SwitchRowWriter* writer = world.get<SwitchRowWriter>(row);
  if (!control || !writer || !writer->write) return;
  writer->write(world, control->control, event->on);
}

}  // namespace vorla_framework::widgets::settings::row

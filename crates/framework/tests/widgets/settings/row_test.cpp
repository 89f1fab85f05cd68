/*
 * Checks the settings rows as go-betweens: a control's own events are passed on in the name of the
 * row, and values pushed at the row reach the control without being reported back. The controls
 * are simple builders defined here, so a test edits their state directly and then triggers the
 * event a user would have caused. An observer for each kind of row event writes to one log, which
 * keeps the order across kinds. The remaining tests cover the frame's layout and the settings each
 * row hands to its control.
 */
#include "vorla_framework/widgets/settings/row.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <variant>

#include "../common/widget_scene.hpp"
#include "base/testing/expect_panic.hpp"
#include "ecs/std_plugins/accessibility.hpp"
#include "fmt/format.h"
#include "reactive_render/surface.hpp"
#include "vorla_framework/widgets/button/action.hpp"
#include "vorla_framework/world/panel/panel.hpp"
#include "vorla_framework/world/text/label.hpp"
#include "vorla_framework/world/ui_layout/flow/model.hpp"

namespace vorla_framework::widgets::settings::row {
namespace {

using world::ui_layout::flow::FlowLength;
using world::ui_layout::flow::UiFlow;

// A switch stand-in: its shown state, and how often something wrote it.
struct FakeSwitch {
  bool on = false;
  // Counts changes made through the write function only; a direct edit by a test is not counted.
  int writes = 0;
};
ecs::Entity spawn_fake_switch(ecs::Commands& c, const theme::Theme&, bool on, const std::string&) {
  const ecs::Entity e = world::panel::new_panel().set_width(40).spawn(c);
  c.entity(e).insert(FakeSwitch{on, 0});
  return e;
}
// An entity without the switch is ignored, and an equal state is not written, so the counter shows
// whether a push really changed something.
void write_fake_switch(ecs::World& w, ecs::Entity e, bool on) {
  auto s = w.get_mut<FakeSwitch>(e);
  if (s && s->on != on) {
    s.get_mut().on = on;
    ++s.get_mut().writes;
  }
}
const SwitchControl FAKE_SWITCH{&spawn_fake_switch, &write_fake_switch};

// A slider with the real value model and no view.
ecs::Entity spawn_model_slider(ecs::Commands& c, const theme::Theme&, const SliderParams& params) {
  const ecs::Entity e = world::panel::new_panel().set_height(20).spawn(c);
  slider::SliderConfig config;
  config.min = params.min;
  config.max = params.max;
  // Without divisions the step is empty and the slider is continuous.
  config.step = slider_step(params);
  // The first value is snapped as well, so the slider starts on a valid step.
  c.entity(e).insert(slider::SliderControl{}, slider::SliderState{config.snap(params.value)}, config);
  return e;
}

// Rounds to the nearest whole number, so 61.4 reads "61%".
std::string percent(float v) { return fmt::format("{}%", static_cast<int>(std::lround(v))); }

using RowEvent = std::variant<SwitchRowChanged, SliderRowChangeStarted, SliderRowChanged, SliderRowChangeEnded>;
// One list for all four kinds of event, so their order relative to each other can be checked.
struct Seen {
  std::vector<RowEvent> events;
};
// One template serves all the observers; each instance puts its event into the shared variant.
template <class E>
void note(ecs::On<E> e, ecs::ResMut<Seen> seen) {
  seen->events.push_back(e.event());
}

struct RowScene : ::testing::Test {
  vorla_framework::testing::WidgetScene s;
  void SetUp() override {
    s.app.init_resource<Seen>();
    s.app.add_observer<&note<SwitchRowChanged>>();
    s.app.add_observer<&note<SliderRowChangeStarted>>();
    s.app.add_observer<&note<SliderRowChanged>>();
    s.app.add_observer<&note<SliderRowChangeEnded>>();
    s.update();
  }
  template <class E>
  void trigger(E e) {
    // The flush applies commands that the observers queued, such as adding or removing the
    // dragging marker, before the test looks.
    s.world().trigger(std::move(e));
    s.world().flush();
  }
  // Builds a slider event whose target and entity are both the given control.
  template <class E>
  E at(ecs::Entity target, float value) {
    E e;
    e.target = target;
    e.entity = target;
    e.value = value;
    return e;
  }
  // Empties the log as it reads it, so each call returns what happened since the last one.
  std::vector<RowEvent> take() { return std::exchange(s.world().resource_mut<Seen>()->events, {}); }
  std::vector<ecs::Entity> kids(ecs::Entity e) {
    const auto* c = s.world().get<ecs::Children>(e);
    return c ? std::vector<ecs::Entity>(c->begin(), c->end()) : std::vector<ecs::Entity>{};
  }
  // Goes from the row to its label entity through the row's own component, so it does not depend
  // on the layout.
  std::string readout(ecs::Entity row) { return s.get<world::text::LabelValue>(s.get<SliderRowReadout>(row).label).text; }
  float slider_value(ecs::Entity row) { return s.get<slider::SliderState>(s.get<SliderRowTrack>(row).slider).value; }
};

TEST_F(RowScene, SwitchRowRelaysUserTogglesAndTakesPushedStatesSilently) {
  const ecs::Entity row = s.with_commands([&](ecs::Commands& c) { return spawn_switch_row(c, s.theme(), FAKE_SWITCH, "Mirror", false); });
  const ecs::Entity toggle = s.get<SwitchRowControl>(row).control;
  // Row and switch point at each other: pushes go down through one link and toggles come up
  // through the other.
  EXPECT_EQ(s.get<SwitchRowOwner>(toggle).row, row);

  // The event only announces a change, so the state is edited first, as a real switch would have
  // done.
  s.edit<FakeSwitch>(toggle).on = true;  // the user flipped it
  trigger(button::ButtonToggled::on(toggle, toggle, true));
  auto events = take();
  ASSERT_EQ(events.size(), 1u);
  const auto* changed = std::get_if<SwitchRowChanged>(&events[0]);
  ASSERT_NE(changed, nullptr);
  // The event must name the row; the switch inside is a detail its listeners do not know.
  EXPECT_EQ(changed->target, row);
  EXPECT_EQ(changed->entity, row);
  EXPECT_TRUE(changed->on);

  trigger(set_switch_row_value(row, false));  // differs: shown
  EXPECT_FALSE(s.get<FakeSwitch>(toggle).on);
  EXPECT_EQ(s.get<FakeSwitch>(toggle).writes, 1);
  // The switch already shows false, so the counter must stay at 1.
  trigger(set_switch_row_value(row, false));  // equal: untouched
  EXPECT_EQ(s.get<FakeSwitch>(toggle).writes, 1);
  EXPECT_TRUE(take().empty()) << "a pushed state is never reported back";

  // Aimed at something that is not a switch row: ignored.
  trigger(set_switch_row_value(toggle, true));
  // A toggle event on the row itself finds no owning row behind it, so nothing is relayed.
  trigger(button::ButtonToggled::on(row, row, true));
  EXPECT_FALSE(s.get<FakeSwitch>(toggle).on);
  EXPECT_TRUE(take().empty());
}

TEST_F(RowScene, SliderDragIsBracketedAndWinsOverPushedValues) {
  const ecs::Entity row = s.with_commands([&](ecs::Commands& c) {
    return spawn_slider_row(c, s.theme(), &spawn_model_slider, "Blur", &percent, 40, 0, 100, 0, std::nullopt);
  });
  const ecs::Entity control = s.get<SliderRowTrack>(row).slider;
  EXPECT_EQ(readout(row), "40%");

  // From here until the end event the row is marked as dragging.
  trigger(at<slider::SliderChangeStarted>(control, 40));
  EXPECT_TRUE(s.world().get<SliderRowDragging>(row));
  s.edit<slider::SliderState>(control).value = 55;
  trigger(at<slider::SliderChanged>(control, 55));
  // Dropped, not kept for later: the slider stays at 55, and the next readout comes from the drag.
  trigger(set_slider_row_value(row, 10));  // the drag wins
  EXPECT_EQ(slider_value(row), 55.0F);
  EXPECT_EQ(readout(row), "55%");
  s.edit<slider::SliderState>(control).value = 61.4F;
  trigger(at<slider::SliderChanged>(control, 61.4F));
  // The end event lifts the marker and carries the exact 61.4, although the readout is rounded.
  trigger(at<slider::SliderChangeEnded>(control, 61.4F));
  EXPECT_FALSE(s.world().get<SliderRowDragging>(row));
  EXPECT_EQ(readout(row), "61%");

  const auto events = take();
  // Start, two changes, end. The pushed 10 in the middle left no event of its own.
  ASSERT_EQ(events.size(), 4u);
  EXPECT_TRUE(std::holds_alternative<SliderRowChangeStarted>(events[0]));
  EXPECT_TRUE(std::holds_alternative<SliderRowChanged>(events[1]));
  EXPECT_TRUE(std::holds_alternative<SliderRowChanged>(events[2]));
  EXPECT_TRUE(std::holds_alternative<SliderRowChangeEnded>(events[3]));
  for (const RowEvent& e : events) {
    std::visit([&](const auto& v) { EXPECT_EQ(v.target, row); }, e);
  }
  EXPECT_EQ(std::get<SliderRowChangeStarted>(events[0]).value, 40.0F);
  EXPECT_EQ(std::get<SliderRowChangeEnded>(events[3]).value, 61.4F);

  // After the drag a pushed value applies, without a change event.
  trigger(set_slider_row_value(row, 20));
  EXPECT_EQ(slider_value(row), 20.0F);
  EXPECT_EQ(readout(row), "20%");
  EXPECT_TRUE(take().empty());
}

TEST_F(RowScene, PushedNaNIsStoredAsTheMinimumAndShownSo) {
  std::vector<float> formatted;
  // The formatter captures nothing, so that it can be a plain function pointer, and reaches the
  // list through this static instead. It has to be set before the row is spawned, because a new
  // row already formats its value.
  static std::vector<float>* sink = nullptr;
  sink = &formatted;
  ReadoutFormatter record = [](float v) {
    sink->push_back(v);
    return fmt::format("{}", v);
  };
  const ecs::Entity row = s.with_commands([&](ecs::Commands& c) {
    return spawn_slider_row(c, s.theme(), &spawn_model_slider, "Gain", record, 50, 10, 100, 0, std::nullopt);
  });
  // The row runs from 10 to 100. NaN becomes 10 before it is stored and before it is formatted, so
  // the formatter never receives NaN.
  trigger(set_slider_row_value(row, NAN));
  EXPECT_EQ(slider_value(row), 10.0F);
  EXPECT_EQ(readout(row), "10");
  for (float v : formatted) EXPECT_FALSE(std::isnan(v));
  // The list dies with this test while the static lives on, so the pointer must not be left
  // behind.
  sink = nullptr;
}

TEST(SliderStep, ContinuousOrEvenSteps) {
  // Zero divisions means no step; 20 divisions over a range of 100 give a step of 5.
  EXPECT_EQ(slider_step(SliderParams{0, 0, 100, 0, {}}), std::nullopt);
  EXPECT_EQ(slider_step(SliderParams{0, 0, 100, 20, {}}), 5.0F);
  slider::SliderConfig config;
  config.max = 100;
  config.step = slider_step(SliderParams{0, 0, 100, 20, {}});
  // With steps of 5, 12 is nearer to 10 and 13 is nearer to 15.
  EXPECT_EQ(config.snap(12.0F), 10.0F);
  EXPECT_EQ(config.snap(13.0F), 15.0F);
}

TEST_F(RowScene, FrameLaysOutLabelColumnControlGroupAndHeight) {
  // This theme entry sets the height of rows with a fixed height; the value makes it easy to
  // recognise below.
  s.theme().screens.size_scale[2] = 52;
  struct Row {
    bool leading, fixed_width, fixed_height;
  } rows[] = {{true, true, true}, {false, false, false}, {true, false, true}};
  for (const Row& r : rows) {
    const auto [frame, control] = s.with_commands([&](ecs::Commands& c) {
      const ecs::Entity made = world::panel::new_panel().set_width(10).spawn(c);
      // A row without a leading part has no empty column in its place: the control group is then
      // the only child.
      std::optional<ecs::Entity> leading;
      if (r.leading) leading = spawn_row_label(c, s.theme(), "Camera");
      return std::pair{spawn_settings_row(c, s.theme(), leading, made, r.fixed_width, r.fixed_height), made};
    });
    const UiFlow& f = s.get<UiFlow>(frame);
    // Without a fixed height the field stays unset, and the padding changes from 4 above and below
    // to 0 above and 10 below.
    EXPECT_EQ(f.height, r.fixed_height ? FlowLength::px(52) : FlowLength{});
    EXPECT_EQ(f.padding_top, FlowLength::px(r.fixed_height ? 4 : 0));
    EXPECT_EQ(f.padding_bottom, FlowLength::px(r.fixed_height ? 4 : 10));
    EXPECT_EQ(f.padding_left, FlowLength::px(12));
    const auto content = kids(kids(frame).at(0));
    ASSERT_EQ(content.size(), r.leading ? 2u : 1u);
    if (r.leading) {
      EXPECT_EQ(s.get<UiFlow>(content[0]).width, FlowLength::px(164));
    }
    // The control group comes last with or without a label, and it grows to take the rest of the
    // width.
    const ecs::Entity group = content.back();
    EXPECT_EQ(s.get<UiFlow>(group).grow, 1.0F);
    const ecs::Entity trailing = kids(group).at(0);
    // A fixed width wraps the control in a cell of 360; otherwise the control is a direct child of
    // the group.
    if (r.fixed_width) {
      EXPECT_EQ(s.get<UiFlow>(trailing).width, FlowLength::px(360));
      EXPECT_EQ(kids(trailing).at(0), control);
    } else {
      EXPECT_EQ(trailing, control);
    }
  }
  // The bad height is caught when a row is built, here through the switch row instead of the bare
  // frame.
  s.theme().screens.size_scale[2] = NAN;
  QUON_EXPECT_PANIC(s.with_commands([&](ecs::Commands& c) { return spawn_switch_row(c, s.theme(), FAKE_SWITCH, "x", true); }),
                    "native panel height must be finite and non-negative");
}

TEST_F(RowScene, ControlRowsHandTheirSettingsToTheControls) {
  // Stays empty unless the row calls its builder, so the check below also proves that the call was
  // made.
  std::optional<FieldParams> field_seen;
  FieldBuilder field = [&](ecs::Commands& c, const theme::Theme&, const FieldParams& params) {
    field_seen = params;
    return world::panel::new_panel().spawn(c);
  };
  std::optional<DropdownParams<uint16_t>> dropdown_seen;
  DropdownBuilder<uint16_t> dropdown = [&](ecs::Commands& c, const theme::Theme&, DropdownParams<uint16_t> params) {
    // The parameters are taken by value and moved out, which keeps the option list for the checks.
    dropdown_seen = std::move(params);
    return world::panel::new_panel().spawn(c);
  };
  icon::IconFamily icons{std::make_shared<const std::string>("Vorla Symbols")};
  const ecs::Entity owner = s.world().spawn();
  const auto rows = s.with_commands([&](ecs::Commands& c) {
    return std::array<ecs::Entity, 4>{
        spawn_text_field_row(c, s.theme(), field, "Access key", "Paste the key", "abc", true, owner),
        spawn_dropdown_row<uint16_t>(c, s.theme(), dropdown, "Frame rate", 30,
                                     {{15, "15", std::nullopt, true}, {30, "30", std::nullopt, true}}, owner),
        spawn_button_row(c, s.theme(), icons, "Screen", "Choose", 0xE89E, owner),
        spawn_value_row(c, s.theme(), "Codec", "H.264")};
  });
  ASSERT_TRUE(field_seen);
  EXPECT_EQ(field_seen->initial, "abc");
  EXPECT_EQ(field_seen->hint, "Paste the key");
  EXPECT_TRUE(field_seen->obscured);
  EXPECT_EQ(field_seen->owner, owner);
  ASSERT_TRUE(dropdown_seen);
  // The same 360 as the fixed control cell, so an opened list can match the width of its row.
  EXPECT_EQ(dropdown_seen->width, 360.0F);
  EXPECT_EQ(dropdown_seen->current, 30);
  EXPECT_EQ(dropdown_seen->owner, owner);
  EXPECT_EQ(dropdown_seen->label, "Frame rate");
  EXPECT_EQ(dropdown_seen->options.size(), 2u);
  // The button row's button carries the target.
  const ecs::Entity group = kids(kids(rows[2]).at(0)).at(1);
  const ecs::Entity cell = kids(group).at(0);
  EXPECT_EQ(s.get<button::ButtonAction>(kids(cell).at(0)).target, owner);
  // The value row's value is read as a figure named by the row's label.
  const ecs::Entity value = kids(kids(kids(kids(kids(rows[3]).at(0)).at(1)).at(0)).at(0)).at(0);
  const auto& node = s.get<ecs::std_plugins::AccessibilityNode>(value);
  EXPECT_EQ(node.role, ecs::std_plugins::Role::Label);
  EXPECT_EQ(node.label, "H.264");
  // The row's label becomes the description, so a reader hears what "H.264" belongs to.
  EXPECT_EQ(node.description, "Codec");
  // An empty builder is a mistake in the setup, so the row panics at once instead of leaving a
  // gap.
  QUON_EXPECT_PANIC(s.with_commands([&](ecs::Commands& c) {
    return spawn_text_field_row(c, s.theme(), {}, "a", "b", "c", false, owner);
  }),
                    "settings widgets were given no text field builder");
}

TEST_F(RowScene, CaptionRowAlignsWithTheControlColumn) {
  const CaptionRowParts p = s.with_commands([&](ecs::Commands& c) { return spawn_caption_row(c, s.theme(), "Uses more CPU"); });
  EXPECT_EQ(s.get<world::text::LabelValue>(p.caption).text, "Uses more CPU");
  const auto content = kids(kids(p.row).at(0));
  ASSERT_EQ(content.size(), 2u);
  // The first column has the same 164 as a row label, which lines the caption up with the controls
  // above it.
  EXPECT_EQ(s.get<UiFlow>(content[0]).width, FlowLength::px(164));
  const ecs::Entity title = s.with_commands([&](ecs::Commands& c) { return spawn_section_title(c, s.theme(), "Video"); });
  // More space above than below ties the title to the section that follows it.
  EXPECT_EQ(s.get<UiFlow>(title).padding_top, FlowLength::px(14));
  EXPECT_EQ(s.get<UiFlow>(title).padding_bottom, FlowLength::px(6));
}

}  // namespace
}  // namespace vorla_framework::widgets::settings::row

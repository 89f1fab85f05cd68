// Search-field autocomplete: matching with full lower-casing, and the list
// driven by typing, the arrow keys, Enter, Escape, blur and a click, on a
// real field.

#include "vorla_framework/widgets/field/search.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "field_app.hpp"

namespace vorla_framework::widgets::field {
namespace {

// Both strings are lower-cased before the prefix test, but the check for an identical label
// compares them as written: "Bern" is not offered for "Bern", yet "bern" still is. Lower-casing
// turns "STRASSE" into "strasse", which does not begin with "straß", because ß is not expanded.
TEST(AutocompleteMatching, PrefixesAfterFullLowerCasing) {
  struct Row {
    const char* query;
    const char* label;
    bool match;
  };
  const Row rows[] = {
      {"be", "Berlin", true},   {"BER", "Bern", true},  {"be", "Bonn", false},
      {"Bern", "Bern", false},  // identical: not offered
      {"bern", "Bern", true},   {"", "Bern", false},
      {"οδος", "ΟΔΟΣ", true},   // the final sigma lower-cases to ς
      {"οδοσ", "ΟΔΟΣ", false},  {"straß", "STRASSE", false},
  };
  for (const Row& r : rows) EXPECT_EQ(autocomplete_matches(r.query, r.label), r.match) << r.query << " / " << r.label;
  // The final form of sigma is chosen per word, so both words end in ς, not just the last.
  EXPECT_EQ(lower_case("ΟΔΟΣ ΑΣ"), "οδος ας");
}

struct Hops {
  int at_box = 0;
};
// Counts the key presses that reach the box above the field, which shows whether the field let a
// key pass on. Releases are skipped, so one keystroke that passes adds one.
void count_hops(ecs::On<sp::FocusedInput<sp::KeyboardInput>> e, ecs::ResMut<Hops> hops, ecs::Res<testing::BoxOf> box) {
  if (e.entity() == box->entity && e->input.state == sp::ButtonState::Pressed) ++hops->at_box;
}

// Autocomplete wired by hand around a real field: the state sits on its own root entity and refers
// to the field, the list and three rows.
struct Search {
  testing::FieldApp& s;
  ecs::Entity field, root, list;
  std::vector<ecs::Entity> rows;
  static constexpr sp::Color LIT{0.5F, 0.5F, 1.0F, 1.0F};

  explicit Search(testing::FieldApp& app) : s(app) {
    field = s.field({"", {}});
    list = s.world().spawn(world::ui_layout::flow::UiFlow::column());
    AutocompleteState state;
    for (const char* label : {"Berlin", "Bern", "Bonn"}) {
      const ecs::Entity row = s.world().spawn(world::ui_layout::flow::UiFlow::row(), world::button::WorldButton{});
      rows.push_back(row);
      state.choices.emplace_back(row, label);
    }
    root = s.world().spawn();
    state.field = state.input = field;
    state.list = list;
    state.highlight = LIT;
    s.world().insert(root, std::move(state));
    // The state was moved into the world, so the labels are read back from the component. Rows get
    // their choice only now because it names the root.
    for (const auto& [row, label] : s.get<AutocompleteState>(root).choices)
      s.world().insert(row, AutocompleteChoice{label, root});
    // The field's change, focus and blur actions target the root, where the state lives.
    s.world().insert(field, TextFieldChangedAction{root}, TextFieldFocusAction{root}, TextFieldBlurAction{root});
    s.update();
  }
  // Looks at the entity's own display and not at its ancestors'.
  bool shown(ecs::Entity e) {
    return s.get<world::ui_layout::flow::UiFlow>(e).display != world::ui_layout::flow::FlowDisplay::None;
  }
  std::vector<bool> rows_shown() {
    std::vector<bool> out;
    for (const ecs::Entity r : rows) out.push_back(shown(r));
    return out;
  }
  std::optional<size_t> highlighted() { return s.get<AutocompleteState>(root).highlighted; }
  sp::Color color(size_t i) { return s.get<world::button::WorldButton>(rows[i]).idle_color; }
};

TEST(Autocomplete, TypingArrowsEnterEscapeAndBlur) {
  testing::FieldApp s;
  s.app.init_resource<Hops>();
  s.app.insert_resource(testing::BoxOf{s.box});
  s.app.add_observer<&count_hops>();
  Search a(s);
  s.focus(a.field);
  EXPECT_FALSE(a.shown(a.list));  // an empty field offers nothing
  s.type("be");
  EXPECT_TRUE(a.shown(a.list));
  EXPECT_EQ(a.rows_shown(), (std::vector<bool>{true, true, false}));
  EXPECT_EQ(s.get<AutocompleteState>(a.root).matches, (std::vector<size_t>{0, 1}));

  // Typing may have raised the count, so it restarts here to cover the arrow keys alone.
  s.world().resource<Hops>().at_box = 0;
  // From no highlight the presses give 0, then 1, and the third stays at 1, the last of the two
  // matches.
  for (int i = 0; i < 3; ++i) s.named(sp::NamedKey::ArrowDown, sp::KeyCode::ArrowDown);
  EXPECT_EQ(a.highlighted(), 1U);  // no wrap
  EXPECT_EQ(a.color(1), Search::LIT);
  EXPECT_EQ(a.color(0), (sp::Color{0, 0, 0, 0}));
  EXPECT_EQ(s.world().resource<Hops>().at_box, 0);  // the arrows stopped at the field

  // Enter fills the field with the highlighted label and does not submit.
  s.named(sp::NamedKey::Enter, sp::KeyCode::Enter);
  s.update();
  EXPECT_EQ(s.value(a.field), "Bern");
  EXPECT_FALSE(a.shown(a.list));
  // rfind with position 0 is a starts-with test on the log entries.
  EXPECT_TRUE(std::none_of(s.log().seen.begin(), s.log().seen.end(),
                           [](const std::string& l) { return l.rfind("submitted", 0) == 0; }));
  // With the list closed, Enter submits again.
  s.named(sp::NamedKey::Enter, sp::KeyCode::Enter);
  EXPECT_EQ(s.log().seen.back(), "submitted Bern");

  s.type("x");  // "Bernx" matches nothing: keys pass on
  EXPECT_FALSE(a.shown(a.list));
  s.world().resource<Hops>().at_box = 0;
  s.named(sp::NamedKey::Escape, sp::KeyCode::Escape);
  EXPECT_EQ(s.world().resource<Hops>().at_box, 1);

  s.named(sp::NamedKey::Backspace, sp::KeyCode::Backspace);  // "Bern": Berlin does not begin with it
  // "Bern" is not offered either, being identical to the text.
  EXPECT_EQ(a.rows_shown(), (std::vector<bool>{false, false, false}));
  s.named(sp::NamedKey::Backspace, sp::KeyCode::Backspace);  // "Ber"
  EXPECT_EQ(a.rows_shown(), (std::vector<bool>{true, true, false}));
  s.named(sp::NamedKey::ArrowUp, sp::KeyCode::ArrowUp);  // from nothing: the last match
  EXPECT_EQ(a.highlighted(), 1U);
  s.named(sp::NamedKey::ArrowUp, sp::KeyCode::ArrowUp);
  s.named(sp::NamedKey::ArrowUp, sp::KeyCode::ArrowUp);  // 0 stays 0
  EXPECT_EQ(a.highlighted(), 0U);
  s.named(sp::NamedKey::Escape, sp::KeyCode::Escape);
  EXPECT_FALSE(a.highlighted());
  EXPECT_FALSE(a.shown(a.list));

  s.named(sp::NamedKey::ArrowDown, sp::KeyCode::ArrowDown);  // a closed list takes no keys
  EXPECT_FALSE(a.highlighted());
  s.world().resource<sp::InputFocus>().clear();
  s.update();
  EXPECT_FALSE(a.highlighted());
  EXPECT_FALSE(a.shown(a.list));
  s.focus(a.field);  // coming back reopens the matches of the text, no highlight
  s.update();
  EXPECT_TRUE(a.shown(a.list));
  EXPECT_FALSE(a.highlighted());
}

TEST(Autocomplete, ClickingASuggestionFillsTheFieldAndKeepsTheFocus) {
  testing::FieldApp s;
  Search a(s);
  s.focus(a.field);
  s.type("b");
  // The focus is dropped before the activation, so the choice has to work after a blur and bring
  // the focus back itself.
  s.world().resource<sp::InputFocus>().clear();
  s.update();
  // Row 2 is "Bonn", which "b" matches along with the other two labels.
  s.world().trigger(button::ButtonActivated{{a.rows[2]}, a.rows[2], a.rows[2]});
  s.update();
  EXPECT_EQ(s.value(a.field), "Bonn");
  EXPECT_EQ(s.world().resource<sp::InputFocus>().get(), a.field);
  EXPECT_FALSE(a.shown(a.list));
}

}  // namespace
}  // namespace vorla_framework::widgets::field

/*
 * Runs the suggestion list of a text field. Typing or focusing refilters the choices, keys move a
 * highlight, and Enter or a click writes the chosen label into the field through an EditTextField
 * event. All handlers share AutocompleteState, where matches holds indexes into choices and
 * highlighted is a position within matches, not within choices. Closing only hides the list and
 * keeps the matches, so whether it is open is told by the list's display.
 */
#include "vorla_framework/widgets/field/search.hpp"

#include <unicode/ustring.h>
#include <unicode/utypes.h>

#include <algorithm>

#include "vorla_framework/world/display/display.hpp"

namespace vorla_framework::widgets::field {
namespace {

constexpr sp::Color TRANSPARENT{0.0F, 0.0F, 0.0F, 0.0F};

// Queued with the commands, so the display does not change until they are applied.
void show(ecs::Commands& commands, ecs::Entity e, bool visible) {
  world::display::SetCommandDisplay{visible}.queue(commands, e);
}

// Sets just the idle colour, so a row keeps its own hover and press colours. An entity without a
// button is skipped.
void paint_row(RowButtons& rows, ecs::Entity row, sp::Color color) {
  auto item = rows.get(row);
  if (!item) return;
  ecs::Mut<world::button::WorldButton>& button = *item;
  button->idle_color = color;
}

// Rebuilds matches and shows or hides every row to fit. With "Red", "Green" and "Grey" the query
// "gr" gives matches 1 and 2: the list opens and row 0 is hidden. No match closes the whole list.
// All rows lose their highlight colour.
void refilter(AutocompleteState& s, std::string_view query, RowButtons& rows, ecs::Commands& commands) {
  s.matches.clear();
  for (size_t i = 0; i < s.choices.size(); ++i)
    if (autocomplete_matches(query, s.choices[i].second)) s.matches.push_back(i);
  show(commands, s.list, !s.matches.empty());
  for (size_t i = 0; i < s.choices.size(); ++i) {
    // The search relies on matches being ascending, which the loop above ensures by adding indexes
    // in order.
    show(commands, s.choices[i].first, std::binary_search(s.matches.begin(), s.matches.end(), i));
    paint_row(rows, s.choices[i].first, TRANSPARENT);
  }
}

// Leaves matches and highlighted as they are; callers that want the highlight gone reset it
// themselves.
void close(const AutocompleteState& s, ecs::Commands& commands) {
  show(commands, s.list, false);
  for (const auto& [row, label] : s.choices) show(commands, row, false);
}

// Goes through the event instead of writing the value, so that the editor buffer, caret and
// display follow, also when the field's editor is another entity.
void edit_field(ecs::Commands& commands, ecs::Entity field, std::string value) {
  EditTextField e;
  e.target = e.entity = field;
  e.value = std::move(value);
  commands.trigger(std::move(e));
}

}  // namespace

// Lower-cases by way of UTF-16, as ICU requires. If a step fails, for example on malformed UTF-8,
// the text comes back unchanged, so matching then becomes case-sensitive instead of failing.
std::string lower_case(std::string_view text) {
  UErrorCode status = U_ZERO_ERROR;
  // UTF-8 never turns into more UTF-16 units than it has bytes; the extra unit leaves room for the
  // terminator.
  std::vector<UChar> in(text.size() + 1);
  int32_t in_len = 0;
  u_strFromUTF8(in.data(), static_cast<int32_t>(in.size()), &in_len, text.data(), static_cast<int32_t>(text.size()),
                &status);
  if (U_FAILURE(status)) return std::string(text);
  // Full lower-casing grows a text by at most three times (U+0130 to two
  // units); ask again with the reported size if that ever falls short.
  std::vector<UChar> out(static_cast<size_t>(in_len) * 3 + 1);
  status = U_ZERO_ERROR;
  int32_t out_len = u_strToLower(out.data(), static_cast<int32_t>(out.size()), in.data(), in_len, "", &status);
  if (status == U_BUFFER_OVERFLOW_ERROR) {
    out.resize(static_cast<size_t>(out_len) + 1);
    // ICU functions return at once when the status already holds an error, so it must be cleared
    // before the second try. After the overflow out_len holds the length that is needed.
    status = U_ZERO_ERROR;
    out_len = u_strToLower(out.data(), static_cast<int32_t>(out.size()), in.data(), in_len, "", &status);
  }
  if (U_FAILURE(status)) return std::string(text);
  // One UTF-16 unit takes at most three bytes in UTF-8, and a surrogate pair takes four for its
  // two units, so this size suffices. The resize below drops the unused rest.
  std::string result(static_cast<size_t>(out_len) * 3 + 1, '\0');
  int32_t bytes = 0;
  status = U_ZERO_ERROR;
  u_strToUTF8(result.data(), static_cast<int32_t>(result.size()), &bytes, out.data(), out_len, &status);
  if (U_FAILURE(status)) return std::string(text);
  result.resize(static_cast<size_t>(bytes));
  return result;
}

// A case-insensitive prefix test. An empty query offers nothing, and a label already typed exactly
// is not offered again: "Red" does not suggest "Red", but "red" still does.
bool autocomplete_matches(std::string_view query, std::string_view label) {
  if (query.empty() || label == query) return false;
  return lower_case(label).starts_with(lower_case(query));
}

void autocomplete_changed(ecs::On<TextFieldChanged> event, States states, RowButtons rows, ecs::Commands commands) {
  auto item = states.get(event.entity());
  if (!item) return;
  ecs::Mut<AutocompleteState>& state = *item;
  // Several fields may report to one target, so a state reacts only to the field it belongs to.
  if (state.get().field != event->field) return;
  AutocompleteState& s = state.get_mut();
  // The highlight is a position in the old matches and would point at another row after
  // refiltering.
  s.highlighted.reset();
  refilter(s, event->value, rows, commands);
}

// Opens the list for text that is already in the field, read from the input's TextValue. Without
// that component the list stays as it was.
void autocomplete_focused(ecs::On<TextFieldFocused> event, States states, ecs::Query<const TextValue&> values,
                          RowButtons rows, ecs::Commands commands) {
  auto item = states.get(event.entity());
  if (!item) return;
  ecs::Mut<AutocompleteState>& state = *item;
  if (state.get().field != event->field) return;
  const auto value = values.get(state.get().input);
  if (!value) return;
  const TextValue& text = *value;
  refilter(state.get_mut(), text.value, rows, commands);
}

// Leaving the field resets everything visible: no highlight, list and rows hidden, and row colours
// back to transparent for the next opening.
void autocomplete_blurred(ecs::On<TextFieldBlurred> event, States states, RowButtons rows, ecs::Commands commands) {
  auto item = states.get(event.entity());
  if (!item) return;
  ecs::Mut<AutocompleteState>& state = *item;
  if (state.get().field != event->field) return;
  AutocompleteState& s = state.get_mut();
  s.highlighted.reset();
  close(s, commands);
  for (const auto& [row, label] : s.choices) paint_row(rows, row, TRANSPARENT);
}

// Handles arrows, Escape and Enter for the open list whose input has the focus. Other keys return
// early and go on to the editor; a key used here stops propagating.
void autocomplete_keyboard(ecs::On<sp::FocusedInput<sp::KeyboardInput>> event,
                           ecs::Query<ecs::Entity, ecs::Mut<AutocompleteState>> states, RowButtons rows,
                           ecs::Query<const world::ui_layout::flow::UiFlow&> lists, Frames frames,
                           ecs::Commands commands) {
  const sp::KeyboardInput& in = event->input;
  if (in.state != sp::ButtonState::Pressed) return;
  const sp::KeyCode key = in.key_code;
  const bool enter = key == sp::KeyCode::Enter || key == sp::KeyCode::NumpadEnter;
  if (key != sp::KeyCode::ArrowDown && key != sp::KeyCode::ArrowUp && key != sp::KeyCode::Escape && !enter) return;
  // Once, where the input was delivered; ancestors see the same event.
  const ecs::Entity focused = event->target;
  if (event.entity() != focused) return;
  bool handled = false;
  states.for_each([&](ecs::Entity, ecs::Mut<AutocompleteState> state) {
    // Only the first open list for this input takes the key.
    if (handled) return;
    const AutocompleteState& seen = state.get();
    if (seen.input != focused || seen.matches.empty()) return;
    // A closed list (Escape, Enter, a click) takes no keys until it opens
    // again, so Enter then submits the field.
    if (const auto list = lists.get(seen.list);
        list && (*list).display == world::ui_layout::flow::FlowDisplay::None)
      return;
    handled = true;
    const size_t n = seen.matches.size();
    if (enter) {
      // Enter without a highlight takes the first match. The minimum keeps an outdated position
      // within the current matches.
      const size_t at = seen.highlighted.value_or(0);
      edit_field(commands, seen.field, seen.choices[seen.matches[std::min(at, n - 1)]].second);
      close(seen, commands);
      // Tells text_field_submit that this frame's Enter is used up; otherwise accepting a
      // suggestion would submit the field too.
      commands.entity(seen.input).insert(AutocompleteEnter{frames ? (*frames)->value : 0});
    } else {
      AutocompleteState& s = state.get_mut();
      // The highlight stops at both ends instead of wrapping. With three matches, Down from no
      // highlight gives 0, then 1, 2 and 2 again; Up from none gives 2, then 1, 0 and 0 again.
      if (key == sp::KeyCode::ArrowDown) s.highlighted = s.highlighted ? std::min(*s.highlighted + 1, n - 1) : 0;
      else if (key == sp::KeyCode::ArrowUp) s.highlighted = s.highlighted ? (*s.highlighted > 0 ? *s.highlighted - 1 : 0) : n - 1;
      else {
        s.highlighted.reset();
        close(s, commands);
      }
    }
    const AutocompleteState& s = state.get();
    std::optional<ecs::Entity> lit;
    // Translates the position in matches into a row, with both indexes checked. Without a
    // highlight, as after Escape, no row equals the empty optional and all turn transparent.
    if (s.highlighted && *s.highlighted < s.matches.size() && s.matches[*s.highlighted] < s.choices.size())
      lit = s.choices[s.matches[*s.highlighted]].first;
    for (const auto& [row, label] : s.choices) paint_row(rows, row, row == lit ? s.highlight : TRANSPARENT);
  });
  if (handled) event.propagate(false);
}

// A clicked row leads to its state through AutocompleteChoice. The label is written first, then
// the focus is requested for the field so that typing can go on, and the list is hidden.
void autocomplete_activated(ecs::On<button::ButtonActivated> event, ecs::Query<const AutocompleteChoice&> choices,
                            ecs::Query<const AutocompleteState&> states, ecs::Commands commands) {
  const auto choice = choices.get(event->source);
  if (!choice) return;
  const AutocompleteChoice& c = *choice;
  const auto state = states.get(c.state);
  if (!state) return;
  const AutocompleteState& s = *state;
  edit_field(commands, s.field, c.label);
  RequestTextFocus focus;
  focus.target = focus.entity = s.field;
  commands.trigger(focus);
  close(s, commands);
}

}  // namespace vorla_framework::widgets::field

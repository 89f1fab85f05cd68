#pragma once
// Search-field autocomplete: a list of suggestions under a text field that
// opens while the user types.
//
// `AutocompleteState` lives on the search root, which is the target of the
// field's change, focus and blur actions; each suggestion row is a world
// button carrying `AutocompleteChoice`. A label matches a query when the
// lower-cased label (Unicode full default mapping, final sigma included)
// begins with the lower-cased query and differs from the raw query; an
// empty query matches nothing.
//
// Observers (global): typing refilters and clears the highlight; a focus
// gain refilters against the field's text; a blur closes the list and
// clears the highlight; with matches shown (the list open), the arrow keys move the
// highlight without wrapping, Enter puts the highlighted (else the first)
// label into the field and closes the list, Escape closes it — these four
// keys stop there; activating a row puts its label in and keeps the focus.
//
// An Enter taken by the list fills the field and does not submit it: the
// list marks the input with `AutocompleteEnter` for the update, which the
// field's submit reads.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ecs/commands.hpp"
#include "ecs/fwd.hpp"
#include "ecs/observer.hpp"
#include "ecs/params.hpp"
#include "ecs/std_plugins/widgets.hpp"
#include "vorla_framework/widgets/button/action.hpp"
#include "vorla_framework/widgets/field/field.hpp"
#include "vorla_framework/world/button/button.hpp"

namespace vorla_framework::widgets::field {

struct AutocompleteState {
  std::optional<size_t> highlighted;  // position in `matches`
  std::vector<std::pair<ecs::Entity, std::string>> choices;
  std::vector<size_t> matches;  // positions in `choices`, ascending
  ecs::Entity field = ecs::Entity::PLACEHOLDER;
  ecs::Entity input = ecs::Entity::PLACEHOLDER;
  ecs::Entity list = ecs::Entity::PLACEHOLDER;
  sp::Color highlight;
};

struct AutocompleteChoice {
  std::string label;
  ecs::Entity state = ecs::Entity::PLACEHOLDER;
};

// Unicode full default lower-casing (root locale).
std::string lower_case(std::string_view text);
bool autocomplete_matches(std::string_view query, std::string_view label);

using States = ecs::Query<ecs::Mut<AutocompleteState>>;
using RowButtons = ecs::Query<ecs::Mut<world::button::WorldButton>>;

void autocomplete_changed(ecs::On<TextFieldChanged> event, States states, RowButtons rows, ecs::Commands commands);
void autocomplete_focused(ecs::On<TextFieldFocused> event, States states, ecs::Query<const TextValue&> values,
                          RowButtons rows, ecs::Commands commands);
void autocomplete_blurred(ecs::On<TextFieldBlurred> event, States states, RowButtons rows, ecs::Commands commands);
void autocomplete_keyboard(ecs::On<sp::FocusedInput<sp::KeyboardInput>> event,
                           ecs::Query<ecs::Entity, ecs::Mut<AutocompleteState>> states, RowButtons rows,
                           ecs::Query<const world::ui_layout::flow::UiFlow&> lists, Frames frames,
                           ecs::Commands commands);
void autocomplete_activated(ecs::On<button::ButtonActivated> event, ecs::Query<const AutocompleteChoice&> choices,
                            ecs::Query<const AutocompleteState&> states, ecs::Commands commands);

}  // namespace vorla_framework::widgets::field

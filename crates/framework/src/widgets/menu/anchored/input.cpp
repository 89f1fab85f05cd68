/*
 * Turns pointer, keyboard and dismissal events into changes of a menu's AnchoredMenuState. Trigger
 * handlers ask for opening through OpenAnchoredMenu, and rows are carried out through
 * ActivateAnchoredMenuRow, so pointer and keys share the same code. The heart of the state is
 * path, the chain of submenu rows now open; open_layer_depth compares a layer's own path with it
 * to decide whether the layer is showing. Opening pushes the owner on the modal stack and closing
 * takes it off, and navigate serves just the menu on top of that stack.
 */
#include "vorla_framework/widgets/menu/anchored/input.hpp"

#include <algorithm>
#include <string>
#include <vector>

namespace vorla_framework::widgets::menu::anchored {

using plugin::modal::ModalStack;
using sp::KeyCode;

namespace {

// Type-ahead keys closer than this (seconds) extend the prefix. The clock's
// nanoseconds pass through f64 seconds, so a gap of exactly one second can
// come out a hair short of 1.0: 1 ns of slack keeps "1.0 s or more" a fresh
// start.
constexpr double TYPE_AHEAD_WINDOW = 1.0 - 1e-9;

void reset_type_ahead(AnchoredMenuState& s) {
  s.type_ahead.clear();
  s.type_ahead_at.reset();
}

// Goes one layer deeper through the row key. Highlight, hover and press belong to the layer being
// left, so they are dropped; hover_row and activate_requested put the highlight back on the
// opening row afterwards.
void push_submenu(AnchoredMenuState& s, MenuRowKey key) {
  s.path.push_back(key);
  s.highlighted.reset();
  s.hovered.reset();
  s.pressed_row.reset();
  reset_type_ahead(s);
}

// Closes the deepest submenu and highlights the row that opened it. With path [A, B] the path
// becomes [A] and B is highlighted. False means the root layer was already the deepest, which
// navigate uses to move along the bar instead.
bool pop_submenu(AnchoredMenuState& s) {
  if (s.path.empty()) return false;
  s.highlighted = s.path.back();
  s.path.pop_back();
  s.hovered.reset();
  s.pressed_row.reset();
  reset_type_ahead(s);
  return true;
}

// A definition's fresh state in an open menu (bar switching).
void switch_definition(AnchoredMenuState& s, ecs::Entity trigger, uint32_t definition) {
  s.trigger = trigger;
  s.active_definition = definition;
  s.path.clear();
  s.highlighted.reset();
  s.hovered.reset();
  s.pressed_row.reset();
  // The press that opened the earlier definition no longer counts, so its release isn't matched
  // against the new one.
  s.press_origin.reset();
  reset_type_ahead(s);
  s.open = true;
}

// Empty for a disabled row, a layer that is gone or one off the open path, so callers treat all
// three as no hit.
std::optional<size_t> row_depth(const AnchoredMenuState& state, const AnchoredMenuRowView& row,
                                const ecs::Query<const AnchoredMenuLayer&>& layers) {
  if (!row.enabled) return std::nullopt;
  const auto layer = layers.get(row.layer);
  if (!layer) return std::nullopt;
  return open_layer_depth(state, *layer);
}

bool primary(sp::PointerButton b) { return b == sp::PointerButton::Primary; }

}  // namespace

// Depth of a layer that is showing, or empty. A layer shows when its path is a prefix of the open
// path: with [A, B] open, layers with paths [], [A] and [A, B] have depths 0, 1 and 2, while [C]
// is closed. No active definition counts as 0, the case of a menu outside a bar.
std::optional<size_t> open_layer_depth(const AnchoredMenuState& state, const AnchoredMenuLayer& layer) {
  if (!state.open) return std::nullopt;
  if (layer.definition != state.active_definition.value_or(0)) return std::nullopt;
  // Must come before std::equal, which reads as many keys from state.path as layer.path holds.
  if (layer.path.size() > state.path.size()) return std::nullopt;
  if (!std::equal(layer.path.begin(), layer.path.end(), state.path.begin())) return std::nullopt;
  return layer.path.size();
}

// Tells whether a release activates a row. The release of the press that opened the menu is
// swallowed once, so opening doesn't also pick the row that appears under the pointer. After that
// a row counts when the same pointer goes down and up on it. Another pointer's release changes
// nothing.
bool release_decision(AnchoredMenuState& s, const sp::PointerId& pointer, std::optional<MenuRowKey> released) {
  if (s.press_origin && s.press_origin->pointer == pointer) {
    s.press_origin.reset();
    if (s.pressed_row && s.pressed_row->pointer == pointer) s.pressed_row.reset();
    return false;
  }
  if (s.pressed_row && s.pressed_row->pointer == pointer) {
    const MenuRowKey pressed = s.pressed_row->row;
    s.pressed_row.reset();
    return released && *released == pressed;
  }
  return false;
}

// Also handles a menu that is already open, as when another bar trigger is pressed: the state
// starts afresh, but the owner isn't pushed on the modal stack a second time.
void open_requested(ecs::On<OpenAnchoredMenu> event, MenuStates states, ecs::ResMut<ModalStack> stack,
                    ecs::Option<ecs::Res<sp::FrameCount>> frame, ecs::Commands commands) {
  const ecs::Entity owner = event.entity();
  auto item = states.get(owner);
  if (!item) return;
  AnchoredMenuState& s = item->get_mut();
  const bool was_open = s.open;
  s.open = true;
  s.trigger = event->trigger;
  s.active_definition = event->definition;
  s.press_origin = event->press;
  s.path.clear();
  s.highlighted.reset();
  s.hovered.reset();
  s.pressed_row.reset();
  reset_type_ahead(s);
  // navigate compares this with the current frame, so the key press that opened the menu doesn't
  // also act inside it.
  if (frame) s.opened_frame = (*frame)->value;
  if (!was_open) {
    stack->push(owner);
    commands.entity(owner).try_insert(
        focus::KeyGrab{{KeyCode::ArrowUp, KeyCode::ArrowDown, KeyCode::ArrowLeft, KeyCode::ArrowRight}});
  }
}

void close_requested(ecs::On<CloseAnchoredMenu> event, MenuStates states, ecs::ResMut<ModalStack> stack,
                     ecs::Commands commands) {
  const ecs::Entity owner = event.entity();
  if (auto item = states.get(owner)) {
    commands.entity(owner).try_remove<focus::KeyGrab>();
    AnchoredMenuState& s = item->get_mut();
    s.open = false;
    s.trigger.reset();
    s.active_definition.reset();
    s.press_origin.reset();
    s.pressed_row.reset();
    s.highlighted.reset();
    s.hovered.reset();
    // Swapping with a temporary also gives back the vector's storage, which clear would keep.
    std::vector<MenuRowKey>().swap(s.path);
    reset_type_ahead(s);
    s.opened_frame.reset();
  }
  // Outside the state check, so an owner whose state is gone still leaves the stack.
  if (std::find(stack.get().entries.begin(), stack.get().entries.end(), owner) != stack.get().entries.end()) {
    stack->remove(owner);
  }
}

void dismiss_modal(ecs::On<plugin::modal::DismissModal> event, ecs::Query<const AnchoredMenuState&> states,
                   ecs::Commands commands) {
  const auto s = states.get(event.entity());
  if (s && s->open) commands.trigger(CloseAnchoredMenu::on(event.entity()));
}

void dismiss_barrier(ecs::On<sp::Click> event, ecs::Query<ecs::Entity, const AnchoredMenuParts&> menus,
                     ecs::Commands commands) {
  // A click that bubbled up from another entity is ignored; the barrier itself must have been hit.
  if (!primary(event->button) || event.entity() != event.original_entity()) return;
  for (auto [owner, parts] : menus) {
    if (parts.barrier == event.entity()) {
      commands.trigger(CloseAnchoredMenu::on(owner));
      return;
    }
  }
}

void press_trigger(ecs::On<sp::Press> event, ecs::Query<const AnchoredMenuTrigger&> triggers,
                   ecs::Query<const AnchoredMenuState&> states, ecs::Res<sp::Time<>> time, ecs::Commands commands) {
  if (!primary(event->button)) return;
  const auto trigger = triggers.get(event.entity());
  if (!trigger) return;
  const auto s = states.get(trigger->menu);
  if (!s) return;
  // An open menu ignores presses on its plain trigger and on the bar trigger already showing; a
  // press on another bar trigger goes on and switches the menu to that definition.
  if (s->open) {
    if (!trigger->in_bar || s->active_definition == trigger->definition) return;
  }
  // Outside a bar the definition stays empty. The layers then read it as 0, and navigate takes a
  // set definition as the sign that left and right may move along a bar.
  const std::optional<uint32_t> definition = trigger->in_bar ? std::optional<uint32_t>(trigger->definition) : std::nullopt;
  commands.trigger(OpenAnchoredMenu::on(trigger->menu, event.entity(), definition,
                                        TriggerPress{event->pointer, event->position, time->elapsed_secs_f64()}));
}

void activate_trigger(ecs::On<button::ButtonActivated> event, ecs::Query<const AnchoredMenuTrigger&> triggers,
                      ecs::Query<const AnchoredMenuState&> states, ecs::Commands commands) {
  const ecs::Entity button = event->source;
  const auto trigger = triggers.get(button);
  if (!trigger) return;
  const auto s = states.get(trigger->menu);
  // When a press has already opened the menu, the activation that follows is dropped here.
  // Otherwise no TriggerPress is passed on, so no release is swallowed later.
  if (!s || s->open) return;
  const std::optional<uint32_t> definition = trigger->in_bar ? std::optional<uint32_t>(trigger->definition) : std::nullopt;
  commands.trigger(OpenAnchoredMenu::on(trigger->menu, button, definition));
}

void hover_trigger(ecs::On<sp::Over> event, ecs::Query<const AnchoredMenuTrigger&> triggers,
                   ecs::Query<const AnchoredMenuState&> states, ecs::Commands commands) {
  const auto trigger = triggers.get(event.entity());
  if (!trigger || !trigger->in_bar) return;
  const auto s = states.get(trigger->menu);
  if (!s || !s->open) return;
  HoverAnchoredMenuBarItem e;
  e.target = trigger->menu;
  e.menu = trigger->menu;
  e.trigger = event.entity();
  e.definition = trigger->definition;
  commands.trigger(e);
}

void switch_hovered_bar_item(ecs::On<HoverAnchoredMenuBarItem> event, MenuStates states) {
  auto item = states.get(event.entity());
  if (!item || !item->get().open || item->get().active_definition == event->definition) return;
  switch_definition(item->get_mut(), event->trigger, event->definition);
}

void navigate_bar_requested(ecs::On<NavigateAnchoredMenuBar> event,
                            ecs::Query<ecs::Entity, const AnchoredMenuTrigger&> triggers, MenuStates states) {
  std::vector<std::pair<uint32_t, ecs::Entity>> bar;
  for (auto [e, t] : triggers) {
    if (t.menu == event.entity() && t.in_bar) bar.emplace_back(t.definition, e);
  }
  if (bar.empty()) return;
  auto item = states.get(event.entity());
  if (!item) return;
  std::stable_sort(bar.begin(), bar.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  const int64_t n = static_cast<int64_t>(bar.size());
  // The definition number serves as a position in the sorted bar, which holds when the bar's
  // numbers run from 0 without gaps. The minimum keeps it in range.
  const int64_t current = std::min<int64_t>(item->get().active_definition.value_or(0), n - 1);
  const int64_t sign = event->step > 0 ? 1 : (event->step < 0 ? -1 : 0);
  // Adding n before the second remainder makes a step back from the first item wrap: with n = 3
  // and current 0, -1 becomes 2.
  const size_t next = static_cast<size_t>(((current + sign) % n + n) % n);
  switch_definition(item->get_mut(), bar[next].second, bar[next].first);
}

void hover_row(ecs::On<sp::Over> event,
               ecs::Query<const AnchoredMenuRowView&, ecs::Opt<const AnchoredMenuSubmenuView&>> rows,
               ecs::Query<const AnchoredMenuLayer&> layers, MenuStates states) {
  const auto row = rows.get(event.entity());
  if (!row) return;
  const auto& [view, submenu] = *row;
  auto item = states.get(view.owner);
  if (!item) return;
  const std::optional<size_t> depth = row_depth(item->get(), view, layers);
  if (!depth) return;
  // Submenus deeper than this row's layer close first, so moving to a sibling row shuts the branch
  // that was open. Popping shifts the highlight, hence the row is set after the loop.
  AnchoredMenuState& s = item->get_mut();
  while (s.path.size() > *depth) pop_submenu(s);
  s.highlighted = view.key();
  s.hovered = view.key();
  if (submenu) {
    push_submenu(s, view.key());
    // push_submenu cleared both. The highlight now names a row in the parent layer, so navigate
    // finds no current position in the new layer and Enter falls on its first enabled row.
    s.highlighted = view.key();
    s.hovered = view.key();
  }
}

void leave_row(ecs::On<sp::Out> event, ecs::Query<const AnchoredMenuRowView&> rows, MenuStates states) {
  const auto view = rows.get(event.entity());
  if (!view) return;
  auto item = states.get(view->owner);
  // The pointer may already be over the next row, whose hover must survive a late Out event. The
  // highlight stays, so the keys can go on from here.
  if (!item || item->get().hovered != view->key()) return;
  item->get_mut().hovered.reset();
}

void press_row(ecs::On<sp::Press> event, ecs::Query<const AnchoredMenuRowView&> rows,
               ecs::Query<const AnchoredMenuLayer&> layers, MenuStates states) {
  if (!primary(event->button)) return;
  const auto view = rows.get(event.entity());
  if (!view) return;
  auto item = states.get(view->owner);
  if (!item || !row_depth(item->get(), *view, layers)) return;
  AnchoredMenuState& s = item->get_mut();
  s.highlighted = view->key();
  s.pressed_row = RowPress{event->pointer, view->key(), event->position};
}

void release_row(ecs::On<sp::Release> event, ecs::Query<const AnchoredMenuRowView&> rows,
                 ecs::Query<const ecs::ChildOf&> parents, ecs::Query<const AnchoredMenuLayer&> layers,
                 MenuStates states, ecs::Commands commands) {
  // The search below climbs the parents itself, so the event is handled just at the entity it hit
  // and not again as it bubbles.
  if (!primary(event->button) || event.entity() != event.original_entity()) return;
  std::optional<ecs::Entity> found;
  ecs::Entity e = event.entity();
  for (int hops = 0; hops < 4096; ++hops) {
    if (rows.contains(e)) {
      found = e;
      break;
    }
    const auto link = parents.get(e);
    if (!link) break;
    e = link->parent;
  }
  if (!found) {
    for (ecs::Mut<AnchoredMenuState> s : states) {
      if (s.get().open && (s.get().press_origin || s.get().pressed_row)) {
        release_decision(s.get_mut(), event->pointer, std::nullopt);
      }
    }
    return;
  }
  const AnchoredMenuRowView& view = *rows.get(*found);
  auto item = states.get(view.owner);
  if (!item) return;
  // Stays empty for a disabled or hidden row; the pointer's press is still cleared below, but
  // nothing is activated.
  std::optional<MenuRowKey> released;
  if (row_depth(item->get(), view, layers)) released = view.key();
  if (!item->get().press_origin && !item->get().pressed_row) return;  // nothing to clear
  if (release_decision(item->get_mut(), event->pointer, released)) {
    commands.trigger(ActivateAnchoredMenuRow::on(*found));
  }
}

void cancel_pointer(ecs::On<sp::Cancel> event, MenuStates states) {
  for (ecs::Mut<AnchoredMenuState> s : states) {
    if (s.get().pressed_row && s.get().pressed_row->pointer == event->pointer) s.get_mut().pressed_row.reset();
  }
}

void activate_requested(ecs::On<ActivateAnchoredMenuRow> event,
                        ecs::Query<const AnchoredMenuRowView&, ecs::Opt<const AnchoredMenuActionView&>,
                                   ecs::Opt<const AnchoredMenuSubmenuView&>>
                            rows,
                        ecs::Query<const AnchoredMenuLayer&> layers,
                        ecs::Query<ecs::Mut<AnchoredMenuState>, ecs::Opt<ecs::Mut<PopupSelection>>,
                                   ecs::Opt<ecs::Mut<AnchoredMenuProjectionConfig>>>
                            owners,
                        ecs::Commands commands) {
  const auto row = rows.get(event.entity());
  if (!row) return;
  const auto& [view, action, submenu] = *row;
  if (!view.enabled) return;
  auto owner = owners.get(view.owner);
  if (!owner) return;
  auto& [state, popup, config] = *owner;
  const auto layer = layers.get(view.layer);
  if (!layer) return;
  const std::optional<size_t> depth = open_layer_depth(state.get(), *layer);
  if (!depth) return;
  // A submenu row opens its layer and leaves the menu up; selection, the selected event and
  // closing below are for the other rows.
  if (submenu) {
    AnchoredMenuState& s = state.get_mut();
    while (s.path.size() > *depth) pop_submenu(s);
    push_submenu(s, view.key());
    s.highlighted = view.key();
    return;
  }
  // Just the root layer of definition 0 maps onto PopupSelection; row numbers in submenus or other
  // definitions would collide with its indices.
  if (layer->path.empty() && layer->definition == 0 && popup) {
    // Reselecting the current row changes nothing (and marks nothing).
    const PopupSelection& p = popup->get();
    if (view.index >= p.keys.size() || p.selected != view.index) {
      if (popup->get_mut().select(view.index) && config) config->get_mut().selected_row = view.key();
    }
  }
  if (action) {
    if (const auto* select = std::get_if<MenuActionSelect>(&action->action)) {
      MenuItemSelected e;
      e.target = select->target.value_or(view.owner);
      e.menu = view.owner;
      e.index = view.index;
      commands.trigger(e);
    }
  }
  commands.trigger(CloseAnchoredMenu::on(view.owner));
}

void navigate(ecs::Res<sp::ButtonInput<KeyCode>> keys, ecs::Option<ecs::Res<direction::Directionality>> direction,
              ecs::Res<sp::Time<>> time, ecs::Option<ecs::Res<sp::FrameCount>> frame, ecs::Res<ModalStack> stack, MenuStates states,
              ecs::Query<ecs::Entity, const AnchoredMenuRowView&, ecs::Opt<const AnchoredMenuSubmenuView&>,
                         ecs::Opt<const world::button::WorldButton&>>
                  rows,
              ecs::Query<ecs::Entity, const AnchoredMenuLayer&> layers, ecs::Commands commands) {
  const sp::ButtonInput<KeyCode>& k = *keys;
  const auto& pressed = k.get_just_pressed();
  if (pressed.empty()) return;
  const std::optional<char> typed = typed_character(pressed);
  const bool any_key =
      k.any_just_pressed(KeyCode::ArrowDown, KeyCode::ArrowUp, KeyCode::Home, KeyCode::End, KeyCode::ArrowLeft,
                         KeyCode::ArrowRight, KeyCode::Enter, KeyCode::NumpadEnter, KeyCode::Space);
  if (!typed && !any_key) return;
  const ecs::Entity* top = stack->top();
  if (!top) return;
  const ecs::Entity menu = *top;
  auto item = states.get(menu);
  if (!item || !item->get().open) return;
  const AnchoredMenuState& s = item->get();
  if (frame && s.opened_frame == (*frame)->value) return;

  std::optional<ecs::Entity> current;
  // The deepest open layer is the one whose path equals the whole open path, and the keys act on
  // its rows.
  for (auto [e, layer] : layers) {
    if (layer.owner == menu && layer.definition == s.active_definition.value_or(0) && layer.path == s.path) {
      current = e;
      break;
    }
  }
  if (!current) return;

  struct Row {
    uint32_t index;
    ecs::Entity entity;
    bool enabled;
    bool submenu;
    std::string label;
  };
  std::vector<Row> list;
  for (auto [e, view, submenu, button] : rows) {
    if (view.owner != menu || view.layer != *current) continue;
    list.push_back({view.index, e, view.enabled, submenu.has_value(),
                    button && button->label ? *button->label : std::string()});
  }
  // The query's order isn't tied to the rows' order, and step_row and type_ahead_match both work
  // on list positions.
  std::sort(list.begin(), list.end(), [](const Row& a, const Row& b) { return a.index < b.index; });
  std::vector<char> enabled_storage;
  std::vector<std::string> labels;
  for (const Row& r : list) {
    enabled_storage.push_back(r.enabled ? 1 : 0);
    labels.push_back(r.label);
  }
  const std::span<const bool> enabled(reinterpret_cast<const bool*>(enabled_storage.data()), enabled_storage.size());

  std::optional<uint32_t> position;
  for (size_t i = 0; i < list.size(); ++i) {
    // position counts places in list, while the highlight stores the row's own index; highlight()
    // below turns one back into the other.
    if (s.highlighted && *s.highlighted == MenuRowKey{*current, list[i].index}) position = static_cast<uint32_t>(i);
  }
  // The highlighted row, else the first enabled one; list.size() for none.
  size_t target = list.size();
  if (position) {
    target = *position;
  } else {
    target = static_cast<size_t>(std::find_if(list.begin(), list.end(), [](const Row& r) { return r.enabled; }) -
                                 list.begin());
  }
  const bool has_target = target < list.size();

  auto highlight = [&](size_t i) {
    AnchoredMenuState& m = item->get_mut();
    m.highlighted = MenuRowKey{*current, list[i].index};
    // Keyboard movement takes over from the pointer, so its hover doesn't light a second row.
    m.hovered.reset();
  };

  std::optional<uint32_t> moved;
  bool movement = true;
  if (k.just_pressed(KeyCode::Home)) {
    moved = step_row(enabled, std::nullopt, 1);
  } else if (k.just_pressed(KeyCode::End)) {
    moved = step_row(enabled, std::nullopt, -1);
  } else if (k.just_pressed(KeyCode::ArrowDown)) {
    moved = step_row(enabled, position, 1);
  } else if (k.just_pressed(KeyCode::ArrowUp)) {
    moved = step_row(enabled, position, -1);
  } else {
    movement = false;
  }
  if (movement) {
    if (moved && *moved < list.size()) highlight(*moved);
    return;
  }

  const bool rtl = direction && (*direction)->value == direction::LayoutDirection::RightToLeft;
  const KeyCode back = rtl ? KeyCode::ArrowRight : KeyCode::ArrowLeft;
  const KeyCode forward = rtl ? KeyCode::ArrowLeft : KeyCode::ArrowRight;
  if (k.just_pressed(back)) {
    // At the root layer nothing pops, and a bar menu moves to the previous item instead; a plain
    // menu does nothing.
    if (!pop_submenu(item->get_mut()) && s.active_definition) {
      NavigateAnchoredMenuBar e;
      e.target = menu;
      e.menu = menu;
      e.step = -1;
      commands.trigger(e);
    }
    return;
  }
  if (k.just_pressed(forward)) {
    if (has_target && list[target].submenu) {
      commands.trigger(ActivateAnchoredMenuRow::on(list[target].entity));
    } else if (s.active_definition) {
      NavigateAnchoredMenuBar e;
      e.target = menu;
      e.menu = menu;
      e.step = 1;
      commands.trigger(e);
    }
    return;
  }
  if (k.any_just_pressed(KeyCode::Enter, KeyCode::NumpadEnter, KeyCode::Space)) {
    if (has_target) commands.trigger(ActivateAnchoredMenuRow::on(list[target].entity));
    return;
  }
  if (!typed) return;
  const double now = time->elapsed_secs_f64();
  AnchoredMenuState& m = item->get_mut();
  // The window runs from the previous letter, not from the first. Letters a at 10.0 and b at 10.4
  // search for "ab"; c at 11.5 comes 1.1 s later and searches for "c". A clock that went back also
  // starts afresh.
  if (m.type_ahead_at && now - *m.type_ahead_at >= 0.0 && now - *m.type_ahead_at < TYPE_AHEAD_WINDOW) {
    m.type_ahead.push_back(*typed);
  } else {
    m.type_ahead.assign(1, *typed);
  }
  m.type_ahead_at = now;
  if (const auto match = type_ahead_match(labels, enabled, m.type_ahead)) highlight(*match);
}

}  // namespace vorla_framework::widgets::menu::anchored

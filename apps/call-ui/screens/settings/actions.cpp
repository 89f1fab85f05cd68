// The settings dialog's observers: its navigation and depth actions, the
// events that switch tab, depth and open state, a dismissal of its panel,
// and the row-edit queue through which the pages' rows send their edits.

#include "screens/settings/view.hpp"

#include "base/check.hpp"

namespace quon_call_ui::settings {

namespace effect = quon_call_engine::state::effect;

namespace {

// `root` and `cell` are two views of one component: `root` is for the comparison and marks nothing
// changed, `cell.get_mut()` is for the write. Choosing the tab already shown therefore leaves the
// component unmarked.
void set_tab(SettingsRoot& root, ecs::Mut<SettingsRoot>& cell, SettingsTab tab) {
  if (root.tab == tab) return;
  cell.get_mut().tab = tab;
}

// Each tab keeps its own depth flag at its `tab_index`, so a tab's depth survives a visit to
// another tab. A tab without depth is ignored here, which lets callers pass any tab.
void set_depth(ecs::Mut<SettingsRoot>& cell, SettingsTab tab, bool advanced) {
  if (!has_depth(tab)) return;
  if (cell.get().advanced[tab_index(tab)] == advanced) return;
  cell.get_mut().advanced[tab_index(tab)] = advanced;
}

}  // namespace

// A settings edit is moved out and sent with its own apply mode. Anything else must be an
// `EffectEdit`, since `std::get` throws otherwise. Its value is packed: bits 0 to 7 hold the kind,
// bits 8 to 15 a small operand, and the bits from 16 up a strength. For example, 0x00500001 is
// kind 1 with strength 0x50, or 80.
void send_row_edit(ecs::Commands& commands, RowEdit edit) {
  if (auto* settings = std::get_if<SettingsEdit>(&edit)) {
    commands.trigger(quon_call_engine::state::setting::CallSettingsUpdate{std::move(settings->edits), settings->apply});
    return;
  }
  const EffectEdit& e = std::get<EffectEdit>(edit);
  const std::uint8_t kind = static_cast<std::uint8_t>(e.value & 0xFFU);
  const std::uint8_t second = static_cast<std::uint8_t>((e.value >> 8) & 0xFFU);
  const auto send = [&](effect::EffectEdit value) {
    commands.trigger(effect::CallEffectUpdate{std::move(value), e.processor, e.audio});
  };
  switch (kind) {
    // Only the lowest bit of the operand counts here: 0x0100 switches the effect on, 0x0000
    // switches it off.
    case 0: send(effect::EffectEdit{effect::EffectEdit::Enabled{(second & 1U) != 0}}); return;
    case 1: send(effect::EffectEdit{effect::EffectEdit::Strength{static_cast<std::uint16_t>(e.value >> 16)}}); return;
    case 2: send(effect::EffectEdit{effect::EffectEdit::Mode{second}}); return;
    default: base::fatal("an effect edit's kind must be 0, 1 or 2");
  }
}

void activate(ecs::On<vorla_framework::widgets::button::ButtonActivated> event, ecs::Query<const RootAction&> actions,
              ecs::Query<ecs::Mut<SettingsRoot>> roots) {
  auto found = actions.get(event->entity);
  if (!found) return;
  const RootAction& action = *found;
  auto root = roots.get(action.root);
  if (!root) return;
  ecs::Mut<SettingsRoot>& cell = *root;
  if (action.kind == RootAction::ShowTab) {
    set_tab(cell.bypass_change_detection(), cell, action.tab);
    return;
  }
  // `ShowTab` has returned above, so the kind is `Simple` or `Advanced` and the comparison gives
  // the flag directly.
  set_depth(cell, action.tab, action.kind == RootAction::Advanced);
}

void show_tab(ecs::On<ShowSettingsTab> event, ecs::Query<ecs::Mut<SettingsRoot>> roots) {
  auto root = roots.get(event->root);
  if (!root) return;
  set_tab((*root).bypass_change_detection(), *root, event->tab);
}

void show_depth(ecs::On<ShowSettingsDepth> event, ecs::Query<ecs::Mut<SettingsRoot>> roots) {
  auto root = roots.get(event->root);
  if (!root) return;
  set_depth(*root, event->tab, event->advanced);
}

void set_dialog_open(ecs::On<SetSettingsDialogOpen> event, ecs::Query<ecs::Mut<SettingsRoot>> roots,
                     ecs::Commands commands) {
  auto root = roots.get(event->root);
  if (!root) return;
  ecs::Mut<SettingsRoot>& cell = *root;
  // A repeated request ends here, so the recheck and the panel event go out only when the state
  // really flips.
  if (cell.get().open == event->open) return;
  cell.get_mut().open = event->open;
  if (event->open) commands.trigger(RecheckAll{});
  // Before the first rebuild there is no panel to tell. The flag stored above is enough then,
  // because `rebuild` copies it into the new panel.
  if (const std::optional<ecs::Entity> content = cell.get().content) {
    vorla_framework::world::dialog::SetDialogPanelOpen open;
    open.target = *content;
    open.open = event->open;
    commands.trigger(open);
  }
}

void dismiss_dialog(ecs::On<vorla_framework::world::dialog::DialogPanelDismissed> event,
                    ecs::Query<const SettingsDialogClose&> panels, ecs::Query<ecs::Mut<SettingsRoot>> roots,
                    ecs::Commands commands) {
  auto panel = panels.get(event->target);
  if (!panel) return;
  const SettingsDialogClose& close = *panel;
  if (auto root = roots.get(close.root)) {
    ecs::Mut<SettingsRoot>& cell = *root;
    // The flag has to follow the panel's own dismissal, or the next request to open would look
    // like a repeat in `set_dialog_open` and do nothing.
    if (cell.get().open) cell.get_mut().open = false;
  }
  // This stands outside the root lookup, so the close action is activated even when the root is
  // gone.
  commands.trigger(vorla_framework::widgets::button::ButtonActivated::on(close.close_action, event->target));
}

}  // namespace quon_call_ui::settings

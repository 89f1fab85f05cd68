// The share picker's observers: a chosen source cell becomes the picker's
// selection, the cells' frames, an enabled Share and the share action's
// `PendingShareSource`; a dismissed dialog activates the cancel action.

#include "screens/picker/view.hpp"

#include "screens/incall/view.hpp"
#include "vorla_framework/widgets/theme/theme.hpp"
#include "vorla_framework/world/panel/panel.hpp"

namespace quon_call_ui::picker {

namespace {

namespace sp = ::ecs::std_plugins;
namespace rs = ::reactive_render::surface;
namespace dialog = ::vorla_framework::world::dialog;
namespace button = ::vorla_framework::widgets::button;
using ::vorla_framework::widgets::theme::Theme;

// The same width goes on all four sides of chosen and unchosen cells, so colour alone tells them
// apart.
constexpr float FRAME_BORDER = 2.0F;

// The frame colours of the cell builder: selected, and not.
rs::ReactiveColor frame_color(const Theme& theme, bool selected) {
  // A theme without its own outline falls back to the screens outline for unchosen cells; the
  // accent needs no fallback.
  const sp::Color c = vorla_framework::world::panel::linear_color(
      selected ? theme.accent : theme.outline.value_or(theme.screens.outline));
  return rs::ReactiveColor{c.r, c.g, c.b, c.a};
}

}  // namespace

// The plugin registers this for the whole app, so activations of other buttons arrive too; the
// lookup in `cells` drops each target that is not a source cell.
void select_source(ecs::On<button::ButtonActivated> event, ecs::Query<const SelectSource&, const SourceChoiceFrame&> cells,
                   ecs::Query<ecs::Mut<PickerState>> pickers, ecs::Query<ecs::Mut<rs::ReactiveSurface>> surfaces,
                   ecs::Query<ecs::Mut<button::NativeButtonEnabled>> buttons, ecs::Res<Theme> theme,
                   ecs::Commands commands) {
  const auto target = cells.get(event->target);
  if (!target) return;
  const SelectSource& chosen = std::get<0>(*target);
  auto found = pickers.get(chosen.root);
  if (!found) return;
  auto& picker = *found;
  // Id and kind together name a source: a screen with id 3 and a window with id 3 are different
  // choices.
  const std::pair key{chosen.source.id, chosen.source.kind};
  // Choosing the same cell again skips `get_mut`, so the state is not marked changed for nothing.
  if (picker.get().selected != key) picker.get_mut().selected = key;
  const rs::ReactiveColor on = frame_color(*theme, true), off = frame_color(*theme, false);
  for (auto [cell, frame] : cells) {
    // Cells of another picker root keep their frames.
    if (cell.root != chosen.root) continue;
    auto surface = surfaces.get(frame.frame);
    if (!surface) continue;
    const bool selected = cell.source.id == key.first && cell.source.kind == key.second;
    const rs::ReactiveBorder wanted{rs::paint::Solid{selected ? on : off}, FRAME_BORDER, FRAME_BORDER, FRAME_BORDER,
                                    FRAME_BORDER};
    if (!((*surface).get().border == wanted)) (*surface).get_mut().border = wanted;
  }
  // Share is spawned disabled, and the first choice enables it; later choices find it enabled and
  // write nothing.
  if (auto enabled = buttons.get(picker.get().share_button); enabled && !(*enabled).get().value) {
    (*enabled).get_mut().value = true;
  }
  commands.entity(picker.get().share_action).insert(active::PendingShareSource{chosen.source});
}

// Closing the dialog is replayed as an activation of the cancel action, so dismissal and the
// Cancel button end in the same place.
void dismiss_picker_dialog(ecs::On<dialog::DialogPanelDismissed> event, ecs::Query<const PickerDialogCancel&> panels,
                           ecs::Commands commands) {
  const auto found = panels.get(event->target);
  if (!found) return;
  const PickerDialogCancel& cancel = *found;
  commands.trigger(button::ButtonActivated::on(cancel.cancel_action, event->target));
}

}  // namespace quon_call_ui::picker

// The share picker's layout: the root `spawn_picker_root` makes, the dialog
// `mount_picker_views` builds on it (tabs, grids, Cancel and Share) and the
// source cells each grid asks for. The plugin that registers it all is in
// plugin.cpp.

#include "screens/picker/view.hpp"

#include <optional>
#include <string>

#include "vorla_framework/world/flow/compose.hpp"
#include "ecs/app/app.hpp"
#include "vorla_framework/plugin/core/core_plugin.hpp"
#include "vorla_framework/widgets/selection/selection.hpp"
#include "vorla_framework/widgets/source_picker/source_picker.hpp"
#include "vorla_framework/widgets/tabs/bar.hpp"
#include "vorla_framework/widgets/tabs/view.hpp"
#include "vorla_framework/world/owner/owner.hpp"

namespace quon_call_ui::picker {

namespace compose = ::vorla_framework::world::flow::compose;

namespace {

namespace sp = ::ecs::std_plugins;
namespace masonry = ::vorla_framework::world::masonry;
namespace dialog = ::vorla_framework::world::dialog;
namespace tabs = ::vorla_framework::widgets::tabs;
namespace button = ::vorla_framework::widgets::button;
namespace chooser = ::vorla_framework::widgets::source_picker;
using ::quon_call_engine::state::share::ShareCommand;
using ::quon_engine::features::common::shell::AppShell;
using ::vorla_framework::direction::Directionality;
using ::vorla_framework::direction::LayoutDirection;
using ::vorla_framework::widgets::icon::IconFamily;
using ::vorla_framework::widgets::theme::Theme;
using ::vorla_framework::world::owner::OwnedBy;
using ScreenSourcesState = ::fenk_protocol::entity::state::app::call::screen::ScreenSourcesState;
using detail::Media;
using detail::window_size;

// Without a Directionality resource the picker is laid out left to right.
LayoutDirection direction_of(const ecs::Option<ecs::Res<Directionality>>& direction) {
  return direction ? (*direction)->value : LayoutDirection::LeftToRight;
}

// A vertical flow filling its parent's width with growth 1, holding `child`.
ecs::Entity tab_page(ecs::Commands& commands, ecs::Entity child) {
  compose::UiFlow flow = compose::full_width(compose::column());
  flow.grow = 1.0F;
  return compose::flow_node(commands, std::move(flow), {child});
}

// Answers a grid's request for one cell. The grid entity gives the root and the kind, the root's
// PickerState gives the data, and a request that finds either missing mounts nothing.
void mount_source_cell(ecs::On<masonry::MasonryCellRequested> event, ecs::Query<const PickerGrid&> grids,
                       ecs::Query<const PickerState&> pickers, ecs::Res<Theme> theme, ecs::Commands commands) {
  const auto grid = grids.get(event->target);
  if (!grid) return;
  const PickerGrid& g = *grid;
  const auto found = pickers.get(g.root);
  if (!found) return;
  const PickerState& state = *found;
  const ShareSource* source = nullptr;
  std::uint64_t n = 0;
  // The index counts sources of the grid's own kind, not positions in the whole list. With screen
  // A, window B and screen C, index 1 in the screens grid passes A at n = 0, skips B and stops at
  // C; index 0 in the windows grid gives B.
  for (const ShareSource& s : state.sources) {
    if (s.kind != g.kind) continue;
    if (n++ == event->index) {
      source = &s;
      break;
    }
  }
  // An index past the last source of this kind is ignored.
  if (source == nullptr) return;
  std::optional<sp::Handle<sp::Image>> image;
  // A source without a preview yet is mounted with no image; `sync_previews` can fill its surface
  // later.
  for (const Preview& p : state.previews) {
    if (p.source_key == source->id && p.source_kind == source->kind) {
      image = p.image;
      break;
    }
  }
  // A cell mounted after a choice must start with the right frame, because `select_source`
  // repaints just the cells that exist when the choice is made.
  const bool selected = state.selected == std::pair{source->id, source->kind};
  const chooser::SourceCellParts cell =
      chooser::spawn_source_cell(commands, *theme, std::string(source->name.as_str()), std::move(image), selected);
  // The cell carries its source for `select_source`, while `SourceChoiceFrame` points at the
  // preview surface, which takes both the selection border and the thumbnail fill.
  commands.entity(cell.cell).insert(SelectSource{g.root, *source}, SourceChoiceFrame{cell.preview});
  masonry::mount_masonry_cell(commands, event->target, event->key, cell.cell);
}

}  // namespace

// Tied to removal of the component, so code that closes the picker by removing its root need not
// report it hidden. It is the counterpart of the `true` sent after mounting.
void PickerRoot::on_remove(ecs::DeferredWorld world, ecs::HookContext) {
  world.commands().trigger(ShareCommand{ShareCommand::SetPickerVisible{false}});
}

// Makes an empty full-size root and marks it as owner of both action entities. The root has no
// PickerState yet, and that absence is what makes `mount_picker_views` pick it up.
ecs::Entity spawn_picker_root(ecs::Commands& commands, ecs::Entity share_action, ecs::Entity cancel_action) {
  const ecs::Entity root = compose::flow_node(commands, compose::full(compose::column()), {});
  commands.entity(root).insert(PickerRoot{share_action, cancel_action});
  commands.entity(share_action).insert(OwnedBy(root));
  commands.entity(cancel_action).insert(OwnedBy(root));
  return root;
}

// Builds the dialog once for each root. The `Without<PickerState>` filter selects roots not yet
// built, and the state inserted at the end of the loop takes them out of later runs.
void mount_picker_views(ecs::Query<ecs::Entity, const PickerRoot&, ecs::Without<PickerState>> roots,
                        ecs::Query<ecs::Opt<const ScreenSourcesState&>, ecs::With<AppShell>> shells,
                        ecs::Res<vorla_framework::l10n::Localizations> localizations,
                        ecs::Res<vorla_framework::l10n::LocalizationsConfig> config, ecs::Res<Theme> theme,
                        ecs::Option<ecs::Res<IconFamily>> icons,
                        Media media,
                        ecs::Option<ecs::Res<Directionality>> direction, ecs::Commands commands) {
  std::vector<ShareSource> sources;
  // The first shell alone is consulted. If it has no source list, the picker still opens, with
  // empty grids that `sync_sources` fills when a list arrives.
  for (auto listed : shells) {
    if (listed) sources = quon_call_engine::state::share::screen_sources(*listed);
    break;
  }
  // With no root waiting, the catalogue lookup and the rest of the work are skipped.
  if (roots.begin() == roots.end()) return;
  const vorla_framework::l10n::Catalog catalog = config->catalog(localizations->locale);
  // The empty family has to outlive the loop, since `icon_family` may refer to it.
  const IconFamily no_icons{};
  const IconFamily& icon_family = icons ? **icons : no_icons;
  const LayoutDirection dir = direction_of(direction);
  for (auto [root, picker_root] : roots) {
    PickerState state;
    state.sources = sources;
    state.share_action = picker_root.share_action;
    state.screens_grid = chooser::spawn_source_grid(commands, masonry_items(sources, SCREEN_KIND, state.revision));
    // `PickerGrid` must be on the grid for the observer to know which root and kind a request
    // belongs to. The observer is attached to this one entity, not to the app.
    commands.entity(state.screens_grid).insert(PickerGrid{root, SCREEN_KIND}).observe<&mount_source_cell>();
    const ecs::Entity screens_page = tab_page(commands, state.screens_grid);
    state.windows_grid = chooser::spawn_source_grid(commands, masonry_items(sources, WINDOW_KIND, state.revision));
    commands.entity(state.windows_grid).insert(PickerGrid{root, WINDOW_KIND}).observe<&mount_source_cell>();
    const ecs::Entity windows_page = tab_page(commands, state.windows_grid);

    // The tab bar and the tab view share this entity, so a change of index moves both. Labels and
    // pages must stay in the same order: 0 is screens, 1 is windows.
    const ecs::Entity selection =
        commands.spawn(vorla_framework::widgets::selection::SelectedIndex{0}, OwnedBy(root)).id();
    const ecs::Entity bar =
        tabs::TabBar{{{catalog.text("picker.screens")}, {catalog.text("picker.windows")}}, {}, std::nullopt, selection}
            .spawn(commands, *theme, icon_family, dir, 0, true);
    const ecs::Entity view = tabs::TabView{{screens_page, windows_page}, selection}.spawn(commands, dir);

    // Nothing is selected at first, so Share starts disabled. Its action target is the entity on
    // which `select_source` leaves the pending source.
    state.share_button = button::spawn_native_button(button::NativeButton(catalog.text("picker.share"))
                                                         .set_disabled(true)
                                                         .set_action_target(picker_root.share_action),
                                                     commands, button::NativeButtonContext{*theme, &icon_family, {}});
    const ecs::Entity chrome =
        chooser::spawn_picker_chrome(commands, *theme, icon_family, catalog.text("picker.title"),
                                     catalog.text("common.cancel"), bar, view, picker_root.cancel_action,
                                     state.share_button);

    // The size is kept in the state so that `sync_picker_dialog_size` can tell a real change from
    // a repeat.
    state.card_size = window_size(media);
    dialog::DialogPanelConfig panel;
    panel.scrim_color = compose::engine(theme->colors.dialog_scrim);
    panel.card_color = compose::engine(theme->raised_surface);
    panel.card_size = {state.card_size.first, state.card_size.second};
    panel.depth = DIALOG_DEPTH;
    panel.dismissible = true;
    panel.open = true;
    panel.live_theme = true;
    state.dialog = dialog::spawn_dialog_panel(commands, *theme, dir, panel, chrome);
    // `dismiss_picker_dialog` finds the cancel action through this component on the dialog entity.
    commands.entity(state.dialog).insert(PickerDialogCancel{picker_root.cancel_action});
    commands.entity(root).add_child(state.dialog);
    // The state is moved away here, so every read of it, such as `state.dialog` just above, has to
    // come first.
    commands.entity(root).insert(std::move(state));
    commands.trigger(ShareCommand{ShareCommand::SetPickerVisible{true}});
  }
}

}  // namespace quon_call_ui::picker

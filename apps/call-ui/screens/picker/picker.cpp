/*
 * Turns each PickerRoot that lacks a PickerState into a dialog with a screens tab and a windows
 * tab, then keeps it in step with the shell's source list, thumbnails and the window size.
 * PickerState on the root is the shared record: mounting fills it, the sync systems compare
 * against it before writing, and the cell and selection observers read it. A choice flows from a
 * cell's SelectSource to that state, the frames, the Share button and the share action. Mounting
 * is chained ahead of the sync systems, and a cell can be built only once its root holds the
 * state.
 */
#include "screens/picker/view.hpp"

#include <algorithm>
#include <cmath>
#include <string>

#include "screens/ui.hpp"
#include "ecs/app/app.hpp"
#include "screens/incall/view.hpp"
#include "vorla_framework/direction/directionality.hpp"
#include "vorla_framework/l10n/plugin.hpp"
#include "vorla_framework/media/query/media_query.hpp"
#include "vorla_framework/plugin/core/core_plugin.hpp"
#include "vorla_framework/widgets/button/action.hpp"
#include "vorla_framework/widgets/button/native.hpp"
#include "vorla_framework/widgets/icon/icon.hpp"
#include "vorla_framework/widgets/selection/selection.hpp"
#include "vorla_framework/widgets/source_picker/source_picker.hpp"
#include "vorla_framework/widgets/tabs/bar.hpp"
#include "vorla_framework/widgets/tabs/view.hpp"
#include "vorla_framework/widgets/theme/theme.hpp"
#include "vorla_framework/world/dialog/dialog.hpp"
#include "vorla_framework/world/owner/owner.hpp"
#include "vorla_framework/world/panel/panel.hpp"

namespace quon_call_ui::picker {

namespace {

namespace sp = ::ecs::std_plugins;
namespace rs = ::reactive_render::surface;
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
using ScreenThumbnails = ::quon_engine::features::call::settings::screen::sources::thumbs::ScreenThumbnails;

// Shared by the chosen and unchosen borders, so a change of selection alters the colour and not
// the width.
constexpr float FRAME_BORDER = 2.0F;

// The resource is optional; its absence means left to right.
LayoutDirection direction_of(const ecs::Option<ecs::Res<Directionality>>& direction) {
  return direction ? (*direction)->value : LayoutDirection::LeftToRight;
}

using Media = ecs::Option<ecs::Res<vorla_framework::media::query::MediaQuery>>;

// Without the media query the window's size is unknown.
std::pair<float, float> window_size(const Media& media) {
  // Zero sizes make `picker_card_size` return its default card, 960 by 640.
  return media ? picker_card_size((*media)->logical_width, (*media)->logical_height) : picker_card_size(0.0F, 0.0F);
}

// The frame colours of the cell builder: selected, and not.
rs::ReactiveColor frame_color(const Theme& theme, bool selected) {
  // The accent marks the chosen cell. Other cells take the theme's outline, or the screens outline
  // when that is unset.
  const sp::Color c = vorla_framework::world::panel::linear_color(
      selected ? theme.accent : theme.outline.value_or(theme.screens.outline));
  return rs::ReactiveColor{c.r, c.g, c.b, c.a};
}

// A vertical flow filling its parent's width with growth 1, holding `child`.
ecs::Entity tab_page(ecs::Commands& commands, ecs::Entity child) {
  ui::UiFlow flow = ui::full_width(ui::column());
  flow.grow = 1.0F;
  return ui::flow_node(commands, std::move(flow), {child});
}

// Runs on the grid that raised the request. It resolves grid, root and source in turn and gives up
// quietly at the first one missing, so the event's key is mounted only with a real source behind
// it.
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
  // This walk must filter and order sources just as `masonry_items` does, or an index would land
  // on the wrong source. For window A, screen B, window C, the windows grid holds A and C, so
  // index 1 skips B and reaches C.
  for (const ShareSource& s : state.sources) {
    if (s.kind != g.kind) continue;
    if (n++ == event->index) {
      source = &s;
      break;
    }
  }
  if (source == nullptr) return;
  std::optional<sp::Handle<sp::Image>> image;
  // Previews already collected are used at once; otherwise `image` stays empty and the cell waits
  // for `sync_previews`.
  for (const Preview& p : state.previews) {
    if (p.source_key == source->id && p.source_kind == source->kind) {
      image = p.image;
      break;
    }
  }
  // Selection lives in the state and not in the cell, so a cell built after the choice still shows
  // it.
  const bool selected = state.selected == std::pair{source->id, source->kind};
  const chooser::SourceCellParts cell =
      chooser::spawn_source_cell(commands, *theme, std::string(source->name.as_str()), std::move(image), selected);
  // Both components are needed together: `select_source` and `sync_previews` query for the pair
  // and would pass over a cell with just one.
  commands.entity(cell.cell).insert(SelectSource{g.root, *source}, SourceChoiceFrame{cell.preview});
  masonry::mount_masonry_cell(commands, event->target, event->key, cell.cell);
}

// Records the choice and shows it. The event reaches this observer for any activated button, so a
// target without the source components ends it at once; otherwise the state is updated first, then
// frames, Share and the pending source follow.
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
  const std::pair key{chosen.source.id, chosen.source.kind};
  if (picker.get().selected != key) picker.get_mut().selected = key;
  // Both colours are worked out once, ahead of the walk over the cells.
  const rs::ReactiveColor on = frame_color(*theme, true), off = frame_color(*theme, false);
  // Every mounted cell of this root is visited, because the previously chosen one has to lose its
  // accent as the new one gains it.
  for (auto [cell, frame] : cells) {
    if (cell.root != chosen.root) continue;
    auto surface = surfaces.get(frame.frame);
    if (!surface) continue;
    const bool selected = cell.source.id == key.first && cell.source.kind == key.second;
    const rs::ReactiveBorder wanted{rs::paint::Solid{selected ? on : off}, FRAME_BORDER, FRAME_BORDER, FRAME_BORDER,
                                    FRAME_BORDER};
    // Comparing first means that as a rule two surfaces are written, the old choice and the new,
    // and the rest are not marked changed.
    if (!((*surface).get().border == wanted)) (*surface).get_mut().border = wanted;
  }
  // The button may be missing or already enabled; either way there is nothing to write.
  if (auto enabled = buttons.get(picker.get().share_button); enabled && !(*enabled).get().value) {
    (*enabled).get_mut().value = true;
  }
  // Runs on every choice, including a repeat, so the share action holds the source of the latest
  // activated cell.
  commands.entity(picker.get().share_action).insert(active::PendingShareSource{chosen.source});
}

// Dialogs without `PickerDialogCancel` are not pickers and are left alone. For a picker, the
// cancel action is activated with the dialog entity passed along.
void dismiss_picker_dialog(ecs::On<dialog::DialogPanelDismissed> event, ecs::Query<const PickerDialogCancel&> panels,
                           ecs::Commands commands) {
  const auto found = panels.get(event->target);
  if (!found) return;
  const PickerDialogCancel& cancel = *found;
  commands.trigger(button::ButtonActivated::on(cancel.cancel_action, event->target));
}

// Spawns the dialog from the inside out: grids, tab pages, bar and view, Share, chrome, then the
// panel around them. Entity ids are collected in a local PickerState as they appear, and inserting
// it on the root marks the root as built.
void mount_picker_views(ecs::Query<ecs::Entity, const PickerRoot&, ecs::Without<PickerState>> roots,
                        ecs::Query<ecs::Opt<const ScreenSourcesState&>, ecs::With<AppShell>> shells,
                        ecs::Res<vorla_framework::l10n::Localizations> localizations,
                        ecs::Res<vorla_framework::l10n::LocalizationsConfig> config, ecs::Res<Theme> theme,
                        ecs::Option<ecs::Res<IconFamily>> icons,
                        Media media,
                        ecs::Option<ecs::Res<Directionality>> direction, ecs::Commands commands) {
  // The list is read before looking at the roots, and one copy serves each root mounted in this
  // run.
  std::vector<ShareSource> sources;
  for (auto listed : shells) {
    if (listed) sources = quon_call_engine::state::share::screen_sources(*listed);
    break;
  }
  if (roots.begin() == roots.end()) return;
  const vorla_framework::l10n::Catalog catalog = config->catalog(localizations->locale);
  const IconFamily no_icons{};
  const IconFamily& icon_family = icons ? **icons : no_icons;
  const LayoutDirection dir = direction_of(direction);
  for (auto [root, picker_root] : roots) {
    PickerState state;
    state.sources = sources;
    state.share_action = picker_root.share_action;
    // The items carry the state's starting revision; `sync_sources` raises it when the list
    // changes.
    state.screens_grid = chooser::spawn_source_grid(commands, masonry_items(sources, SCREEN_KIND, state.revision));
    commands.entity(state.screens_grid).insert(PickerGrid{root, SCREEN_KIND}).observe<&mount_source_cell>();
    const ecs::Entity screens_page = tab_page(commands, state.screens_grid);
    state.windows_grid = chooser::spawn_source_grid(commands, masonry_items(sources, WINDOW_KIND, state.revision));
    commands.entity(state.windows_grid).insert(PickerGrid{root, WINDOW_KIND}).observe<&mount_source_cell>();
    const ecs::Entity windows_page = tab_page(commands, state.windows_grid);

    // One index entity drives both the bar and the view. It starts at 0, the screens page, and the
    // two lists below must keep the same order.
    const ecs::Entity selection =
        commands.spawn(vorla_framework::widgets::selection::SelectedIndex{0}, OwnedBy(root)).id();
    const ecs::Entity bar =
        tabs::TabBar{{{catalog.text("picker.screens")}, {catalog.text("picker.windows")}}, {}, std::nullopt, selection}
            .spawn(commands, *theme, icon_family, dir, 0, true);
    const ecs::Entity view = tabs::TabView{{screens_page, windows_page}, selection}.spawn(commands, dir);

    // Disabled until a choice is made; `select_source` reaches the button through
    // `state.share_button`.
    state.share_button = button::spawn_native_button(button::NativeButton(catalog.text("picker.share"))
                                                         .set_disabled(true)
                                                         .set_action_target(picker_root.share_action),
                                                     commands, button::NativeButtonContext{*theme, &icon_family, {}});
    const ecs::Entity chrome =
        chooser::spawn_picker_chrome(commands, *theme, icon_family, catalog.text("picker.title"),
                                     catalog.text("common.cancel"), bar, view, picker_root.cancel_action,
                                     state.share_button);

    // Stored as the baseline for later resizes: while the window keeps this size, no resize is
    // sent.
    state.card_size = window_size(media);
    dialog::DialogPanelConfig panel;
    panel.scrim_color = ui::engine(theme->colors.dialog_scrim);
    panel.card_color = ui::engine(theme->raised_surface);
    panel.card_size = {state.card_size.first, state.card_size.second};
    panel.depth = DIALOG_DEPTH;
    panel.dismissible = true;
    panel.open = true;
    panel.live_theme = true;
    state.dialog = dialog::spawn_dialog_panel(commands, *theme, dir, panel, chrome);
    commands.entity(state.dialog).insert(PickerDialogCancel{picker_root.cancel_action});
    commands.entity(root).add_child(state.dialog);
    // This insert consumes `state`, so the dialog must already have been tagged and attached to
    // the root.
    commands.entity(root).insert(std::move(state));
    commands.trigger(ShareCommand{ShareCommand::SetPickerVisible{true}});
  }
}

// Works only on runs where the shell's list was marked changed, then updates the pickers whose
// stored list really differs.
void sync_sources(ecs::Query<const ScreenSourcesState&, ecs::With<AppShell>, ecs::Changed<ScreenSourcesState>> shells,
                  ecs::Query<ecs::Mut<PickerState>> pickers, ecs::Query<ecs::Mut<masonry::MasonryItems>> grids) {
  // Unset means no change to handle, while an empty vector is a real list with no sources and
  // clears the grids.
  std::optional<std::vector<ShareSource>> fresh;
  for (const ScreenSourcesState& listed : shells) {
    fresh = quon_call_engine::state::share::screen_sources(listed);
    break;
  }
  if (!fresh) return;
  for (auto picker : pickers) {
    if (same_sources(picker.get().sources, *fresh)) continue;
    PickerState& state = picker.get_mut();
    state.sources = *fresh;
    // Raised before the refresh because the new items copy it. When a source is merely renamed,
    // its id, ratio and title height stay equal, so the revision is the one item field that
    // differs.
    ++state.revision;
    refresh_grid_items(state, grids);
  }
}

// Has no change filter and so computes the size each run; the stored `card_size` limits resize
// events to real changes. The comparison relies on `picker_card_size` never returning NaN, which
// would differ from itself every time.
void sync_picker_dialog_size(Media media,
                             ecs::Query<ecs::Mut<PickerState>> pickers, ecs::Commands commands) {
  const std::pair<float, float> size = window_size(media);
  for (auto picker : pickers) {
    if (picker.get().card_size == size) continue;
    PickerState& state = picker.get_mut();
    state.card_size = size;
    dialog::SetDialogPanelSize resize;
    resize.target = state.dialog;
    resize.width = size.first;
    resize.height = size.second;
    commands.trigger(resize);
  }
}

}  // namespace

// Compares all five fields, unlike selection, which looks at id and kind. A new name, extra or
// ratio therefore counts as a changed source.
bool same_source(const ShareSource& a, const ShareSource& b) {
  return a.id == b.id && a.name == b.name && a.extra == b.extra && a.aspect_ratio == b.aspect_ratio && a.kind == b.kind;
}

// Passing both end iterators makes lists of unequal length differ instead of reading past the
// shorter one. Order counts too: A, B is not the same as B, A, since cells are found by position.
bool same_sources(const std::vector<ShareSource>& a, const std::vector<ShareSource>& b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), same_source);
}

// Leaves 96 units of each dimension free, with a floor of 1 and a ceiling of 1120 by 760. A 1280
// by 800 window gives 1184 and 704, so the card is 1120 by 704; a width of 50 gives 1.
std::pair<float, float> picker_card_size(float w, float h) {
  // Written as a negated conjunction so that NaN, infinity, zero and negative sizes all take the
  // default.
  if (!(std::isfinite(w) && std::isfinite(h) && w > 0.0F && h > 0.0F)) return {960.0F, 640.0F};
  return {std::min(std::max(w - 96.0F, 1.0F), 1120.0F), std::min(std::max(h - 96.0F, 1.0F), 760.0F)};
}

// Keeps the order of `sources` within the kind, which `mount_source_cell` depends on when it turns
// an index back into a source. No match gives an empty list.
std::vector<masonry::MasonryItem> masonry_items(const std::vector<ShareSource>& sources, std::uint8_t kind,
                                                std::uint64_t revision) {
  std::vector<masonry::MasonryItem> items;
  for (const ShareSource& s : sources) {
    if (s.kind == kind) items.push_back(masonry::MasonryItem{s.id, revision, s.aspect_ratio, CELL_TITLE_HEIGHT});
  }
  return items;
}

// Sends the hidden state when the component goes away, matching the visible state sent at the end
// of mounting.
void PickerRoot::on_remove(ecs::DeferredWorld world, ecs::HookContext) {
  world.commands().trigger(ShareCommand{ShareCommand::SetPickerVisible{false}});
}

// Creates no dialog itself. Both action entities must exist beforehand, as they are stored in
// PickerRoot and marked as owned by the new root.
ecs::Entity spawn_picker_root(ecs::Commands& commands, ecs::Entity share_action, ecs::Entity cancel_action) {
  const ecs::Entity root = ui::flow_node(commands, ui::full(ui::column()), {});
  commands.entity(root).insert(PickerRoot{share_action, cancel_action});
  commands.entity(share_action).insert(OwnedBy(root));
  commands.entity(cancel_action).insert(OwnedBy(root));
  return root;
}

// Rebuilds the items of both grids from the state, so the caller must store the new sources and
// revision first. A grid that is missing or already equal is passed over.
void refresh_grid_items(const PickerState& state, ecs::Query<ecs::Mut<masonry::MasonryItems>>& grids) {
  const std::pair<ecs::Entity, std::uint8_t> both[] = {{state.screens_grid, SCREEN_KIND},
                                                       {state.windows_grid, WINDOW_KIND}};
  for (const auto& [grid, kind] : both) {
    auto items = grids.get(grid);
    if (!items) continue;
    std::vector<masonry::MasonryItem> fresh = masonry_items(state.sources, kind, state.revision);
    if ((*items).get().items == fresh) continue;
    (*items).get_mut().items = std::move(fresh);
  }
}

// Takes newly arrived thumbnails, turns them into images once, and hands the same handles to every
// picker. Cells already mounted are repainted here; cells mounted later get their image from
// `state.previews`.
void sync_previews(ecs::Query<ecs::Mut<ScreenThumbnails>, ecs::With<AppShell>, ecs::Changed<ScreenThumbnails>> shells,
                   ecs::ResMut<sp::Assets<sp::Image>> images, ecs::Query<ecs::Entity, ecs::Mut<PickerState>> pickers,
                   ecs::Query<const SelectSource&, const SourceChoiceFrame&> cells,
                   ecs::Query<ecs::Mut<rs::ReactiveSurface>> frames) {
  std::optional<quon_call_engine::state::share::ScreenPreviews> taken;
  for (auto thumbnails : shells) {
    // The picker is the only reader: taking the pixels is no news to anyone.
    taken = quon_call_engine::state::share::collect_previews(thumbnails.bypass_change_detection());
    break;
  }
  if (!taken) return;
  std::vector<Thumbnail> batch;
  batch.reserve(taken->previews.size());
  // The pixels are moved into the batch, so `taken->previews` must not be read for them
  // afterwards; the generation is still needed below.
  for (auto& p : taken->previews) batch.push_back(Thumbnail{p.id, p.kind, std::move(p.pixels), p.width, p.height});
  // Malformed thumbnails are dropped inside this call, so there may be fewer previews than
  // thumbnails and they must be matched by key, not by position.
  const std::vector<Preview> previews = insert_preview_image(std::move(batch), images.get_mut());
  for (auto [root, picker] : pickers) {
    // A picker that has already taken this generation is skipped.
    if (picker.get().thumbnails_revision == taken->generation) continue;
    PickerState& state = picker.get_mut();
    state.thumbnails_revision = taken->generation;
    state.previews = previews;
    // The mounted cells take their new pictures in place.
    for (auto [cell, frame] : cells) {
      if (cell.root != root) continue;
      const SelectSource& select = cell;
      const auto preview = std::find_if(previews.begin(), previews.end(), [&](const Preview& p) {
        return p.source_key == select.source.id && p.source_kind == select.source.kind;
      });
      // A cell with no preview in this batch keeps the fill it has.
      if (preview == previews.end()) continue;
      auto surface = frames.get(frame.frame);
      if (!surface) continue;
      const rs::ReactivePaint fill = rs::paint::ImageFill{preview->image, {1, 1, 1, 1}};
      // The check for an empty list must come before `front()`, which is undefined on an empty
      // vector.
      if (!(*surface).get().fills.empty() && (*surface).get().fills.front() == fill) continue;
      (*surface).get_mut().fills = {fill};
    }
  }
}

// Cell requests have no observer here, because mounting attaches `mount_source_cell` to each grid.
// The chain fixes the order: build new pickers, then update sources, previews and size.
void PickerPlugin::build(ecs::App& app) {
  app.add_observer<&select_source>();
  app.add_observer<&dismiss_picker_dialog>();
  app.configure_sets(ecs::PostUpdate,
                     ecs::Configs(PickerMount::Systems).in_set(vorla_framework::plugin::core::VorlaUiStructure::Systems));
  app.add_systems(ecs::PostUpdate,
                  ecs::chain(ecs::system<&mount_picker_views>(), ecs::system<&sync_sources>(),
                             ecs::system<&sync_previews>(), ecs::system<&sync_picker_dialog_size>())
                      .in_set(PickerMount::Systems));
}

}  // namespace quon_call_ui::picker

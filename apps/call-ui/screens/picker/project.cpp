// The share picker following its records: the engine's source list into
// each picker's sources and grid items, the engine's thumbnails into its
// previews and the mounted cells' frames, the window size into the card;
// and the pure helpers behind them (source equality, card size, grid items).

#include "screens/picker/view.hpp"

#include <algorithm>
#include <cmath>

namespace quon_call_ui::picker {

namespace {

namespace sp = ::ecs::std_plugins;
namespace rs = ::reactive_render::surface;
namespace masonry = ::vorla_framework::world::masonry;
namespace dialog = ::vorla_framework::world::dialog;
using ::quon_engine::features::common::shell::AppShell;
using ScreenSourcesState = ::fenk_protocol::entity::state::app::call::screen::ScreenSourcesState;
using ScreenThumbnails = ::quon_engine::features::call::settings::screen::sources::thumbs::ScreenThumbnails;
using detail::Media;
using detail::window_size;

}  // namespace

// Without the media query the 0 × 0 passed on falls into the non-positive branch of
// picker_card_size, so the card is 960 × 640.
std::pair<float, float> detail::window_size(const Media& media) {
  return media ? picker_card_size((*media)->logical_width, (*media)->logical_height) : picker_card_size(0.0F, 0.0F);
}

void sync_sources(ecs::Query<const ScreenSourcesState&, ecs::With<AppShell>, ecs::Changed<ScreenSourcesState>> shells,
                  ecs::Query<ecs::Mut<PickerState>> pickers, ecs::Query<ecs::Mut<masonry::MasonryItems>> grids) {
  // The optional keeps "nothing changed" apart from "the list became empty": an empty new list
  // still goes on to the pickers and clears their sources.
  std::optional<std::vector<ShareSource>> fresh;
  for (const ScreenSourcesState& listed : shells) {
    fresh = quon_call_engine::state::share::screen_sources(listed);
    break;
  }
  if (!fresh) return;
  for (auto picker : pickers) {
    // The comparison reads through get(), and get_mut() comes only after it, so a picker that
    // already holds an equal list is not marked changed.
    if (same_sources(picker.get().sources, *fresh)) continue;
    PickerState& state = picker.get_mut();
    state.sources = *fresh;
    // Goes up before the grids are refreshed, because refresh_grid_items stamps the current
    // revision into the items. A source's title is not part of its item, so after a rename the new
    // revision is what sets the new item apart from the old one.
    ++state.revision;
    refresh_grid_items(state, grids);
  }
}

void sync_picker_dialog_size(Media media,
                             ecs::Query<ecs::Mut<PickerState>> pickers, ecs::Commands commands) {
  const std::pair<float, float> size = window_size(media);
  for (auto picker : pickers) {
    if (picker.get().card_size == size) continue;
    PickerState& state = picker.get_mut();
    // Stored before the resize is sent, so the next run finds the sizes equal and does not send it
    // again.
    state.card_size = size;
    dialog::SetDialogPanelSize resize;
    resize.target = state.dialog;
    resize.width = size.first;
    resize.height = size.second;
    commands.trigger(resize);
  }
}

bool same_source(const ShareSource& a, const ShareSource& b) {
  return a.id == b.id && a.name == b.name && a.extra == b.extra && a.aspect_ratio == b.aspect_ratio && a.kind == b.kind;
}

bool same_sources(const std::vector<ShareSource>& a, const std::vector<ShareSource>& b) {
  // The four-iterator form treats lists of different lengths as unequal and never reads past the
  // shorter one. Order counts: the same sources in another order are a change.
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), same_source);
}

std::pair<float, float> picker_card_size(float w, float h) {
  if (!(std::isfinite(w) && std::isfinite(h) && w > 0.0F && h > 0.0F)) return {960.0F, 640.0F};
  // The lower bound is applied before the upper one. A 1280 × 720 window gives 1184 and 624, hence
  // a card of 1120 × 624; a window 90 wide gives -6, raised to 1.
  return {std::min(std::max(w - 96.0F, 1.0F), 1120.0F), std::min(std::max(h - 96.0F, 1.0F), 760.0F)};
}

std::vector<masonry::MasonryItem> masonry_items(const std::vector<ShareSource>& sources, std::uint8_t kind,
                                                std::uint64_t revision) {
  std::vector<masonry::MasonryItem> items;
  for (const ShareSource& s : sources) {
    if (s.kind == kind) items.push_back(masonry::MasonryItem{s.id, revision, s.aspect_ratio, CELL_TITLE_HEIGHT});
  }
  return items;
}

void refresh_grid_items(const PickerState& state, ecs::Query<ecs::Mut<masonry::MasonryItems>>& grids) {
  const std::pair<ecs::Entity, std::uint8_t> both[] = {{state.screens_grid, SCREEN_KIND},
                                                       {state.windows_grid, WINDOW_KIND}};
  for (const auto& [grid, kind] : both) {
    auto items = grids.get(grid);
    // A grid entity without MasonryItems is passed over, and the other grid is still refreshed.
    if (!items) continue;
    std::vector<masonry::MasonryItem> fresh = masonry_items(state.sources, kind, state.revision);
    if ((*items).get().items == fresh) continue;
    (*items).get_mut().items = std::move(fresh);
  }
}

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
  // Moving the pixels leaves the batch entry holding the buffer reference that the taken list
  // held, so no second reference outlives the conversion.
  for (auto& p : taken->previews) batch.push_back(Thumbnail{p.id, p.kind, std::move(p.pixels), p.width, p.height});
  // The conversion runs once, ahead of the loop, so that several pickers share one set of image
  // handles rather than each adding images of its own.
  const std::vector<Preview> previews = insert_preview_image(std::move(batch), images.get_mut());
  for (auto [root, picker] : pickers) {
    if (picker.get().thumbnails_revision == taken->generation) continue;
    PickerState& state = picker.get_mut();
    state.thumbnails_revision = taken->generation;
    // The whole list is replaced, so a source absent from this batch has no stored preview
    // afterwards. The old handles go with the old list, and an earlier picture then lives on only
    // where a view still holds it.
    state.previews = previews;
    // The mounted cells take their new pictures in place.
    for (auto [cell, frame] : cells) {
      // The query yields the cells of every open picker; only those of the picker being updated go
      // on.
      if (cell.root != root) continue;
      const SelectSource& select = cell;
      // Id and kind must both match: window 7 does not take the picture of screen 7.
      const auto preview = std::find_if(previews.begin(), previews.end(), [&](const Preview& p) {
        return p.source_key == select.source.id && p.source_kind == select.source.kind;
      });
      // A cell whose source has no preview in this batch keeps the picture it already shows.
      if (preview == previews.end()) continue;
      auto surface = frames.get(frame.frame);
      if (!surface) continue;
      const rs::ReactivePaint fill = rs::paint::ImageFill{preview->image, {1, 1, 1, 1}};
      // Only the first fill is compared. If it differs, the whole fill list is replaced by the
      // single new image.
      if (!(*surface).get().fills.empty() && (*surface).get().fills.front() == fill) continue;
      (*surface).get_mut().fills = {fill};
    }
  }
}

}  // namespace quon_call_ui::picker

#pragma once
// The share picker: a dialog titled "Share your screen" with a Screens and
// a Windows tab, each a virtual masonry grid of source cells (live
// thumbnail and title), and a footer with Cancel and Share.
//
// The picker enumerates nothing. It copies the engine's source list
// (`ScreenSourcesState`) and takes the engine's thumbnails
// (`ScreenThumbnails`, both on the app-shell entity) whenever they change,
// and tells the call state layer when it is shown (once per mount) and
// hidden (when `PickerRoot` is removed) through `ShareCommand`, so that the
// engine captures previews only while a picker is open.
//
// The overlay presenter opens it with `spawn_picker_root` and closes it by
// despawning the root; the dialog is built on the next post-update by
// `mount_picker_views`. Choosing a cell only records the choice: it draws
// the frames, enables Share and puts `PendingShareSource` on the share
// action entity, whose activation the in-call screen turns into the share
// commands. Dismissing the dialog (scrim tap, Escape) activates the cancel
// action like the Cancel button.
//
// Every write is preceded by a comparison, so an update in which nothing
// changed marks nothing changed. Main thread only; no locks.
//
// build.cpp spawns the root and mounts the dialog and its cells; plugin.cpp
// holds the plugin; actions.cpp turns a chosen cell and a dismissal into the
// share action's choice and the cancel action; project.cpp follows the
// engine's sources, thumbnails and the window size into the mounted grids,
// cells and card. The preview images are a part of their own (preview.hpp).

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "ecs/commands.hpp"
#include "ecs/fwd.hpp"
#include "ecs/observer.hpp"
#include "ecs/params.hpp"
#include "ecs/plugin.hpp"
#include "ecs/query.hpp"
#include "ecs/std_plugins/asset.hpp"
#include "ecs/std_plugins/image.hpp"
#include "quon_call_engine/state/share.hpp"
#include "screens/picker/preview.hpp"
#include "reactive_render/surface.hpp"
#include "vorla_framework/direction/directionality.hpp"
#include "vorla_framework/l10n/plugin.hpp"
#include "vorla_framework/media/query/media_query.hpp"
#include "vorla_framework/widgets/button/action.hpp"
#include "vorla_framework/widgets/button/native.hpp"
#include "vorla_framework/widgets/icon/icon.hpp"
#include "vorla_framework/widgets/theme/theme.hpp"
#include "vorla_framework/world/dialog/dialog.hpp"
#include "vorla_framework/world/masonry/masonry.hpp"

namespace quon_call_ui::picker {

using ShareSource = quon_call_engine::state::share::ScreenSourceEntry;

// Source kinds: 0 screen, 1 window; tab n shows kind n.
inline constexpr std::uint8_t SCREEN_KIND = 0;
inline constexpr std::uint8_t WINDOW_KIND = 1;
// Room under a thumbnail for its title.
inline constexpr float CELL_TITLE_HEIGHT = 40.0F;
inline constexpr float DIALOG_DEPTH = 40.0F;

// All five fields equal; the title as its bytes and length, the ratio exactly.
bool same_source(const ShareSource& a, const ShareSource& b);
bool same_sources(const std::vector<ShareSource>& a, const std::vector<ShareSource>& b);

// The card for a window of logical size (w, h): 48 margin on each side,
// at most 1120 × 760, at least 1 × 1; 960 × 640 when either side is not
// finite or not positive.
std::pair<float, float> picker_card_size(float w, float h);

// One item per source of `kind`, in list order: key = id, the given
// revision, the source's ratio, `CELL_TITLE_HEIGHT` extra.
std::vector<vorla_framework::world::masonry::MasonryItem> masonry_items(const std::vector<ShareSource>& sources,
                                                                        std::uint8_t kind, std::uint64_t revision);

// On the picker's root node. Removing it (despawning the root) sends
// picker visibility false.
struct PickerRoot {
  ecs::Entity share_action = ecs::Entity::PLACEHOLDER;   // InCallAction ShareChosenSource
  ecs::Entity cancel_action = ecs::Entity::PLACEHOLDER;  // InCallAction CancelPicker
  static void on_remove(ecs::DeferredWorld world, ecs::HookContext context);
};

// On the root once mounted. `revision` starts at 1 and grows by one on each
// change of `sources` or `previews`; it is stamped into every grid item so
// that the masonry rebuilds cells on screen. `thumbnails_revision` follows
// the engine's thumbnail generation (0 before the first).
struct PickerState {
  std::vector<ShareSource> sources;
  std::vector<Preview> previews;
  std::optional<std::pair<std::uint64_t, std::uint8_t>> selected;  // (id, kind)
  ecs::Entity screens_grid = ecs::Entity::PLACEHOLDER;
  ecs::Entity windows_grid = ecs::Entity::PLACEHOLDER;
  ecs::Entity dialog = ecs::Entity::PLACEHOLDER;
  ecs::Entity share_button = ecs::Entity::PLACEHOLDER;
  ecs::Entity share_action = ecs::Entity::PLACEHOLDER;
  std::pair<float, float> card_size{0.0F, 0.0F};
  std::uint64_t thumbnails_revision = 0;
  std::uint64_t revision = 1;
};

// On each masonry entity.
struct PickerGrid {
  ecs::Entity root = ecs::Entity::PLACEHOLDER;
  std::uint8_t kind = 0;
};

// On each source cell's root, with the cell's preview frame.
struct SelectSource {
  ecs::Entity root = ecs::Entity::PLACEHOLDER;
  ShareSource source;
};
struct SourceChoiceFrame {
  ecs::Entity frame = ecs::Entity::PLACEHOLDER;
};

// On the dialog panel: the action its dismissal activates.
struct PickerDialogCancel {
  ecs::Entity cancel_action = ecs::Entity::PLACEHOLDER;
};

ECS_LABEL_ENUM(PickerMount, Systems)

namespace detail {

using Media = ecs::Option<ecs::Res<vorla_framework::media::query::MediaQuery>>;

// The card for the window of the media query (`picker_card_size`); without
// the media query the window's size is unknown. The mount and the resize
// both size the card by it.
std::pair<float, float> window_size(const Media& media);

}  // namespace detail

// A full-size column carrying PickerRoot; both action entities become
// owned by it. Returns the root, which the caller mounts as overlay content.
ecs::Entity spawn_picker_root(ecs::Commands& commands, ecs::Entity share_action, ecs::Entity cancel_action);

// For each root without `PickerState`: builds the dialog (two tabs, each a
// grid of the sources of one kind, Cancel and a disabled Share) as its
// child, puts `PickerState` on it and sends picker visibility true. The
// sources come from the app shell's list, empty without one.
void mount_picker_views(
    ecs::Query<ecs::Entity, const PickerRoot&, ecs::Without<PickerState>> roots,
    ecs::Query<ecs::Opt<const fenk_protocol::entity::state::app::call::screen::ScreenSourcesState&>,
               ecs::With<quon_engine::features::common::shell::AppShell>>
        shells,
    ecs::Res<vorla_framework::l10n::Localizations> localizations,
    ecs::Res<vorla_framework::l10n::LocalizationsConfig> config, ecs::Res<vorla_framework::widgets::theme::Theme> theme,
    ecs::Option<ecs::Res<vorla_framework::widgets::icon::IconFamily>> icons, detail::Media media,
    ecs::Option<ecs::Res<vorla_framework::direction::Directionality>> direction, ecs::Commands commands);

// Cell observer: records the chosen cell's (id, kind) as the picker's
// selection, draws the accent frame on it and the outline on the picker's
// other cells, enables Share and puts `PendingShareSource` on the share
// action. An entity that is no source cell is ignored.
void select_source(
    ecs::On<vorla_framework::widgets::button::ButtonActivated> event,
    ecs::Query<const SelectSource&, const SourceChoiceFrame&> cells, ecs::Query<ecs::Mut<PickerState>> pickers,
    ecs::Query<ecs::Mut<reactive_render::surface::ReactiveSurface>> surfaces,
    ecs::Query<ecs::Mut<vorla_framework::widgets::button::NativeButtonEnabled>> buttons,
    ecs::Res<vorla_framework::widgets::theme::Theme> theme, ecs::Commands commands);

// Dialog observer: a dismissed picker dialog activates its cancel action.
void dismiss_picker_dialog(ecs::On<vorla_framework::world::dialog::DialogPanelDismissed> event,
                           ecs::Query<const PickerDialogCancel&> panels, ecs::Commands commands);

// When the app shell's source list changed: every picker whose sources
// differ takes the new list, bumps `revision` and refreshes its grids.
void sync_sources(
    ecs::Query<const fenk_protocol::entity::state::app::call::screen::ScreenSourcesState&,
               ecs::With<quon_engine::features::common::shell::AppShell>,
               ecs::Changed<fenk_protocol::entity::state::app::call::screen::ScreenSourcesState>>
        shells,
    ecs::Query<ecs::Mut<PickerState>> pickers,
    ecs::Query<ecs::Mut<vorla_framework::world::masonry::MasonryItems>> grids);

// A picker whose card size differs from the window's takes the new size
// and asks its dialog panel to resize, once per new size.
void sync_picker_dialog_size(detail::Media media, ecs::Query<ecs::Mut<PickerState>> pickers, ecs::Commands commands);

// Replaces the items of both grids where they differ from `state`'s.
void refresh_grid_items(const PickerState& state,
                        ecs::Query<ecs::Mut<vorla_framework::world::masonry::MasonryItems>>& grids);

// When the app shell's thumbnails changed: takes their list out (leaving
// it empty), turns it into images (a malformed thumbnail gets none) and
// hands the previews to every picker whose thumbnail revision differs from
// the batch's generation; the images are shared, not copied. The list is
// taken even when no picker exists. The mounted cells show the new
// pictures in their preview frames in place: a cell built again for every
// batch (several a second while the picker is open) would drop the press,
// the hover and the keyboard focus it holds, so a click between two
// batches would be lost. `revision` stays; cells mounted later read
// `previews`.
void sync_previews(
    ecs::Query<ecs::Mut<quon_engine::features::call::settings::screen::sources::thumbs::ScreenThumbnails>,
               ecs::With<quon_engine::features::common::shell::AppShell>,
               ecs::Changed<quon_engine::features::call::settings::screen::sources::thumbs::ScreenThumbnails>>
        shells,
    ecs::ResMut<ecs::std_plugins::Assets<ecs::std_plugins::Image>> images,
    ecs::Query<ecs::Entity, ecs::Mut<PickerState>> pickers, ecs::Query<const SelectSource&, const SourceChoiceFrame&> cells,
    ecs::Query<ecs::Mut<reactive_render::surface::ReactiveSurface>> frames);

// Registers the observers `select_source` and `dismiss_picker_dialog` and,
// in the post-update schedule inside the framework's UI structure set, the
// chain mount views → sync sources → sync previews → sync dialog size.
class PickerPlugin final : public ecs::Plugin {
 public:
  void build(ecs::App& app) override;
  std::string name() const override { return "quon_call_ui::picker::PickerPlugin"; }
};

}  // namespace quon_call_ui::picker

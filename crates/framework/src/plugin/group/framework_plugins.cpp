#include "vorla_framework/plugin/group/framework_plugins.hpp"

#include "ecs/std_plugins/focus.hpp"
#include "vorla_framework/asset/store.hpp"
#include "vorla_framework/clipboard/clipboard.hpp"
#include "vorla_framework/cursor/plugin.hpp"
#include "vorla_framework/direction/direction.hpp"
#include "vorla_framework/focus/focus.hpp"
#include "vorla_framework/l10n/plugin.hpp"
#include "vorla_framework/media/query/media_query.hpp"
#include "vorla_framework/motion/plugin.hpp"
#include "vorla_framework/permissions/permissions.hpp"
#include "vorla_framework/plugin/core/core_plugin.hpp"
#include "vorla_framework/plugin/modal/modal.hpp"
#include "vorla_framework/plugin/window/desktop.hpp"
#include "vorla_framework/video/bridge/bridge.hpp"
#include "vorla_framework/widgets/button/plugin.hpp"
#include "vorla_framework/widgets/field/plugin.hpp"
#include "vorla_framework/widgets/flex/responsive.hpp"
#include "vorla_framework/widgets/gesture/gesture.hpp"
#include "vorla_framework/widgets/image/box_fit.hpp"
#include "vorla_framework/widgets/interaction/state_layer.hpp"
#include "vorla_framework/widgets/menu/anchored/plugin.hpp"
#include "vorla_framework/widgets/overlay/tooltip.hpp"
#include "vorla_framework/widgets/participant_tile/participant_tile.hpp"
#include "vorla_framework/widgets/scroll/scroll.hpp"
#include "vorla_framework/widgets/select/select.hpp"
#include "vorla_framework/widgets/semantics/semantics.hpp"
#include "vorla_framework/widgets/slider/state.hpp"
#include "vorla_framework/widgets/spinner/spinner.hpp"
#include "vorla_framework/widgets/switch/switch.hpp"
#include "vorla_framework/widgets/tab/tab.hpp"
#include "vorla_framework/widgets/tabs/tabs.hpp"
#include "vorla_framework/widgets/theme/plugin.hpp"
#include "vorla_framework/widgets/typography/shadow.hpp"
#include "vorla_framework/widgets/video/video.hpp"
#include "vorla_framework/world/button/button.hpp"
#include "vorla_framework/world/clip/clip_rect.hpp"
#include "vorla_framework/world/dialog/dialog.hpp"
#include "vorla_framework/world/display/display.hpp"
#include "vorla_framework/world/editor/input.hpp"
#include "vorla_framework/world/editor/render.hpp"
#include "vorla_framework/world/image/picture.hpp"
#include "vorla_framework/world/interaction/interaction.hpp"
#include "vorla_framework/world/masonry/masonry.hpp"
#include "vorla_framework/world/overlay/overlay_layer.hpp"
#include "vorla_framework/world/paint/paint.hpp"
#include "vorla_framework/world/popover/popover.hpp"
#include "vorla_framework/world/scroll/scroll.hpp"
#include "vorla_framework/world/text/editable_text.hpp"
#include "vorla_framework/world/text/editable_text_input.hpp"

namespace vorla_framework::plugin::group {

namespace sp = ::ecs::std_plugins;
namespace fw = ::vorla_framework;

ecs::PluginGroupBuilder FrameworkPlugins::build() const {
  ecs::PluginGroupBuilder group;
  group
      .add(fw::asset::AssetStorePlugin{})
      .add(fw::plugin::core::CorePlugin{})
      .add(fw::permissions::PermissionsPlugin{})
      .add(fw::widgets::menu::anchored::AnchoredMenuPlugin{})
      .add(fw::motion::MotionPlugin{})
      .add(fw::widgets::theme::ThemePlugin{})
      .add(fw::world::image::PicturePlugin{})
      .add(fw::world::clip::ClipPlugin{})
      .add(fw::world::paint::PaintPlugin{})
      .add(fw::world::overlay::OverlayLayoutPlugin{})
      .add(fw::world::popover::WorldPopoverPlugin{})
      .add(fw::world::display::DisplayPlugin{})
      .add(fw::world::interaction::InteractionPlugin{})
      .add(fw::world::scroll::ScrollPlugin{})
      .add(fw::world::masonry::MasonryPlugin{})
      .add(fw::plugin::modal::ModalPlugin{})
      .add(fw::world::dialog::DialogPanelPlugin{})
      .add(fw::world::button::WorldButtonPlugin{})
      .add(fw::world::text::EditableTextPlugin{})
      .add(fw::world::text::EditableTextInputPlugin{})
      .add(fw::world::editor::EditorRenderPlugin{})
      .add(fw::world::editor::WorldEditorPlugin{})
      .add(fw::widgets::gesture::GesturePlugin{})
      .add(fw::widgets::tabs::TabsPlugin{})
      .add(fw::widgets::tab::TabPlugin{})
      .add(fw::widgets::select::SelectPlugin{})
      .add(fw::widgets::switch_::SwitchPlugin{})
      .add(fw::widgets::slider::SliderPlugin{})
      .add(fw::widgets::spinner::SpinnerPlugin{})
      .add(fw::widgets::button::ButtonPlugin{})
      .add(fw::widgets::video::VideoPlugin{})
      .add(fw::widgets::participant_tile::ParticipantTilePlugin{})
      .add(fw::widgets::flex::FlexPlugin{})
      .add(fw::widgets::typography::TypographyPlugin{})
      .add(fw::widgets::semantics::SemanticsPlugin{})
      .add(fw::widgets::interaction::InteractionPlugin{})
      .add(fw::widgets::field::FieldInputPlugin{})
      .add(fw::widgets::field::FieldPlugin{})
      .add(fw::widgets::scroll::ScrollPlugin{})
      .add(fw::widgets::overlay::TooltipPlugin{})
      .add(fw::widgets::image::ImagePlugin{})
      .add(sp::TabNavigationPlugin{})
      .add(sp::DirectionalNavigationPlugin{})
      .add(fw::direction::DirectionPlugin{})
      .add(fw::focus::FocusPlugin{})
      .add(fw::plugin::window::DesktopWindowPlugin{})
      .add(fw::media::query::MediaQueryPlugin{})
      .add(fw::cursor::CursorPlugin{})
      .add(fw::clipboard::ClipboardPlugin{})
      .add(fw::video::bridge::VideoBridgePlugin{})
      .add(fw::l10n::L10nPlugin{});
  return group;
}

}  // namespace vorla_framework::plugin::group

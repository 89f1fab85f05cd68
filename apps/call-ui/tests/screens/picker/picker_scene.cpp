// The headless share picker's plugins.

#include "picker_scene.hpp"

#include "ecs/app/app.hpp"
#include "ecs/std_plugins/camera.hpp"
#include "ecs/std_plugins/focus.hpp"
#include "ecs/std_plugins/image.hpp"
#include "ecs/std_plugins/input.hpp"
#include "ecs/std_plugins/mesh.hpp"
#include "ecs/std_plugins/picking.hpp"
#include "ecs/std_plugins/transform.hpp"
#include "ecs/std_plugins/visibility.hpp"
#include "ecs/std_plugins/widgets.hpp"
#include "quon_call_ui/messages.hpp"
#include "screens/picker/view.hpp"
#include "reactive_render/plugin.hpp"
#include "vorla_framework/l10n/plugin.hpp"
#include "vorla_framework/plugin/core/core_plugin.hpp"
#include "vorla_framework/plugin/modal/modal.hpp"
#include "vorla_framework/widgets/button/plugin.hpp"
#include "vorla_framework/widgets/gesture/gesture.hpp"
#include "vorla_framework/widgets/spinner/spinner.hpp"
#include "vorla_framework/widgets/tabs/tabs.hpp"
#include "vorla_framework/widgets/theme/plugin.hpp"
#include "vorla_framework/world/button/button.hpp"
#include "vorla_framework/world/clip/clip_rect.hpp"
#include "vorla_framework/world/dialog/dialog.hpp"
#include "vorla_framework/world/display/display.hpp"
#include "vorla_framework/world/interaction/interaction.hpp"
#include "vorla_framework/world/overlay/overlay_layer.hpp"
#include "vorla_framework/world/paint/paint.hpp"
#include "vorla_framework/world/scroll/scroll.hpp"

namespace quon_call_ui::picker::testing {

// Equips an app with the plugins a share picker needs to build, lay out and react without a
// window. The chain runs from transforms, hierarchy, images and cameras through painting and theme
// to input, widgets, scrolling, tabs and dialogs, and ends with the message catalogue and
// PickerPlugin. The function keeps nothing itself; its whole effect is on the app passed in, so it
// has to run before that app's first update.
void add_picker_scene_plugins(ecs::App& app) {
  namespace sp = ecs::std_plugins;
  namespace vf = vorla_framework;
  // Plugins are added in the order written, since each call returns the app for the next one.
  // PickerPlugin stays last, after the framework plugins its dialog, tabs, grids and buttons come
  // from. When the picker's view starts to use another widget, that widget's plugin belongs in
  // this chain too, or headless tests would mount the picker without the systems behind it.
  // Resources such as the window size are not set here; picker_test.cpp inserts its MediaQuery
  // after this call.
  app.add_plugins(sp::TransformPlugin{})
      .add_plugins(sp::HierarchyPlugin{})
      .add_plugins(sp::VisibilityPlugin{})
      .add_plugins(sp::ImagePlugin{})
      .add_plugins(sp::MeshPlugin{})
      .add_plugins(sp::CameraPlugin{})
      .add_plugins(sp::PickingPlugin{})
      .add_plugins(reactive_render::ReactiveRenderPlugin{})
      .add_plugins(vf::plugin::core::CorePlugin{})
      .add_plugins(vf::world::paint::PaintPlugin{})
      .add_plugins(vf::world::clip::ClipPlugin{})
      .add_plugins(vf::world::display::DisplayPlugin{})
      .add_plugins(vf::widgets::theme::ThemePlugin{})
      .add_plugins(sp::InputPlugin{})
      .add_plugins(sp::InputFocusPlugin{})
      .add_plugins(sp::HeadlessWidgetsPlugin{})
      .add_plugins(vf::world::interaction::InteractionPlugin{})
      .add_plugins(vf::world::button::WorldButtonPlugin{})
      .add_plugins(vf::widgets::spinner::SpinnerPlugin{})
      .add_plugins(vf::widgets::gesture::GesturePlugin{})
      .add_plugins(vf::widgets::button::ButtonPlugin{})
      .add_plugins(vf::plugin::modal::ModalPlugin{})
      .add_plugins(vf::world::overlay::OverlayLayoutPlugin{})
      .add_plugins(vf::world::scroll::ScrollPlugin{})
      .add_plugins(vf::world::masonry::MasonryPlugin{})
      .add_plugins(vf::widgets::tabs::TabsPlugin{})
      .add_plugins(vf::world::dialog::DialogPanelPlugin{})
      .add_plugins(vf::l10n::L10nPlugin{})
      .add_plugins(messages::MessagesPlugin{})
      .add_plugins(PickerPlugin{});
}

}  // namespace quon_call_ui::picker::testing

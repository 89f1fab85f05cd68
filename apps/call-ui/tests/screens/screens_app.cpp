// The headless screens app: its plugins, records and the observers that
// keep what the screens sent.
//
// GCC 12 reports the moved window settings of the headless app as possibly
// uninitialised, depending on what else this file inlines; they are not,
// so the warning is off here.

#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

#include "screens_app.hpp"

#include <memory>
#include <string>
#include <vector>

#include "call/messages.hpp"
#include "call/run.hpp"
#include "vorla_framework/plugin/group/framework_plugins.hpp"
#include "ecs/std_plugins/default_plugins.hpp"
#include "event_loop_bridge/plugin.hpp"
#include "windowing/fake.hpp"
#include "call/views/host.hpp"
#include "ecs/fwd.hpp"
#include "ecs/std_plugins/accessibility.hpp"
#include "ecs/std_plugins/camera.hpp"
#include "ecs/std_plugins/focus.hpp"
#include "ecs/std_plugins/image.hpp"
#include "ecs/std_plugins/input.hpp"
#include "ecs/std_plugins/mesh.hpp"
#include "ecs/std_plugins/picking.hpp"
#include "ecs/std_plugins/time.hpp"
#include "ecs/std_plugins/transform.hpp"
#include "ecs/std_plugins/visibility.hpp"
#include "ecs/std_plugins/widgets.hpp"
#include "quon_call_engine/state/session.hpp"
#include "screens/theme_menu/quon.hpp"
#include "quon_engine/features/common/event.hpp"
#include "reactive_render/plugin.hpp"
#include "vorla_framework/l10n/plugin.hpp"
#include "vorla_framework/plugin/core/core_plugin.hpp"
#include "vorla_framework/widgets/button/plugin.hpp"
#include "vorla_framework/widgets/field/plugin.hpp"
#include "vorla_framework/widgets/icon/icon.hpp"
#include "vorla_framework/widgets/spinner/spinner.hpp"
#include "vorla_framework/widgets/switch/switch.hpp"
#include "vorla_framework/widgets/tab/tab.hpp"
#include "vorla_framework/widgets/theme/plugin.hpp"
#include "vorla_framework/world/button/button.hpp"
#include "vorla_framework/world/clip/clip_rect.hpp"
#include "vorla_framework/world/display/display.hpp"
#include "vorla_framework/world/editor/input.hpp"
#include "vorla_framework/world/editor/render.hpp"
#include "vorla_framework/world/interaction/interaction.hpp"
#include "vorla_framework/world/paint/paint.hpp"
#include "vorla_framework/world/text/editable_text.hpp"
#include "vorla_framework/world/text/editable_text_input.hpp"

namespace call::testing {
namespace {

void count_connect(ecs::On<quon_engine::features::common::event::ConnectRequest>, ecs::ResMut<Sent> sent) {
  ++sent->connect_requests;
}
void keep_command(ecs::On<quon_call_engine::state::session::PrecallCommand> command, ecs::ResMut<Sent> sent) {
  // Copied, because the tests read the command after its trigger is over. The order of arrival is
  // kept, so the last element is the newest.
  sent->commands.push_back(command.event());
}

// The default plugin group with its window plugin exchanged for the given one. `build()` moves
// that plugin out, so it can be called only once.
struct NoWindowDefaults {
  sp::WindowPlugin window;
  ecs::PluginGroupBuilder build() {
    ecs::PluginGroupBuilder group = sp::DefaultPlugins{}.build();
    group.set(std::move(window));
    return group;
  }
};

}  // namespace

ScreensApp::ScreensApp() {
  app.insert_resource(quon_call_ui::theme_menu::quon_theme());
  // The default group without a window, the renderer without its GPU.
  sp::WindowPlugin no_window;
  no_window.primary_window.reset();
  // There is no window that could be open, so an exit condition that depends on open windows must
  // not decide when the app ends.
  no_window.exit_condition = sp::ExitCondition::DontExit;
  app.add_plugins(NoWindowDefaults{std::move(no_window)});
  app.add_plugins(event_loop_bridge::BridgePlugin([] { return std::make_unique<windowing::FakeBackend>(); }));
  app.add_plugins(reactive_render::ReactiveRenderPlugin{});
  app.add_plugins(vorla_framework::plugin::group::FrameworkPlugins{});
  app.add_plugins(messages::MessagesPlugin{}).add_plugins(views::ViewsPlugin{});
  app.insert_resource(fw::widgets::icon::IconFamily{std::make_shared<const std::string>("Material Icons")});
  // In place before the two observers that write to it are added.
  app.init_resource<Sent>();
  app.add_observer<&count_connect>();
  app.add_observer<&keep_command>();
  // The shell holds default records and no call session, so a test that needs one inserts it. No
  // update has run yet, which leaves a test free to change the records or add systems first.
  shell = world().spawn(views::AppShell{}, st::view::connect::ConnectView::default_(),
                        st::app::connection::ConnectionState::default_(), st::view::call::CallView::default_());
}

const Sent& ScreensApp::sent() { return world().resource<Sent>(); }

void ScreensApp::update() {
  world().flush();
  // The runner is made at the first update, so a fixture can still add observers and systems after
  // the constructor.
  if (!runner) runner = std::make_unique<ecs::ManualRunner>(app);
  runner->update();
}

// The spawn is queued, applied and followed by one update that builds the screen. A screen mounted
// earlier is not removed.
ecs::Entity ScreensApp::mount(views::HostedScreen screen) {
  ecs::CommandQueue queue;
  ecs::Commands commands(queue, world());
  const ecs::Entity root = views::spawn_screen_root(commands, screen);
  queue.apply(world());
  update();
  return root;
}

void ScreensApp::set_status(std::uint8_t status) {
  // Changes only the record. The screens react in the next update.
  world().get_mut<st::app::connection::ConnectionState>(shell)->set_status(status);
}

// Reads the entity's own flag and not those of its parents, so a text in a hidden pane can still
// count as shown. The entity must have a `DisplayValue`.
bool ScreensApp::shown(ecs::Entity e) { return get<fw::world::display::DisplayValue>(e).shown; }

void ScreensApp::type(ecs::Entity editor, std::string text) {
  // Replaces the whole value directly, without focus, editor or change event.
  // `PrecallNameTest::type_name` takes the way through the editor.
  world().get_mut<fw::widgets::field::TextValue>(editor)->value = std::move(text);
}

void ScreensApp::press(ecs::Entity owner, ecs::Entity button) {
  // Raises the activation that a click would end in. The flush applies what the observers queued,
  // but no update runs.
  world().trigger(fw::widgets::button::ButtonActivated::on(owner, button));
  world().flush();
}

}  // namespace call::testing

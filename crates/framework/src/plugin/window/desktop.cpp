#include "vorla_framework/plugin/window/desktop.hpp"

#include "ecs/app/app.hpp"
#include "ecs/schedule.hpp"
#include "vorla_framework/plugin/window/window.hpp"
#include "vorla_framework/widgets/caption/caption.hpp"

namespace vorla_framework::plugin::window {

void DesktopWindowPlugin::build(ecs::App& app) {
  app.add_plugins(WindowPolicyPlugin{});
  app.add_plugins(widgets::caption::CaptionButtonsPlugin{});
  app.add_systems(ecs::Update, ecs::system<&titlebar_gestures>());
  app.add_systems(ecs::Update, ecs::system<&apply_chrome>());
}

}  // namespace vorla_framework::plugin::window

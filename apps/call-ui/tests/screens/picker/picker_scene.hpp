#pragma once
// The plugins a headless share picker builds and lays out with: scene,
// paint, widgets, scroll, masonry, tabs, dialogs, the call UI's catalogue
// and the picker itself. The caller adds time and a clock first (TimePlugin
// with its TimeSource), then these, then its own surface. The plugins are
// added in picker_scene.cpp.

namespace ecs {
class App;
}

namespace quon_call_ui::picker::testing {

void add_picker_scene_plugins(ecs::App& app);

}  // namespace quon_call_ui::picker::testing

/*
 * Hosts the settings dialog in a test window and mirrors its state for a driver on another thread.
 * Update systems retry until the dialog can be hung and its key field exists, then ask once for
 * the focus. At the end of an update, the observer copies what the world holds into the shared
 * `Seen`, under its mutex. Control flows back through the external `LeaveField` message, which
 * clears the focus from inside the app.
 */
#include "settings_key_window.hpp"

#include <utility>

#include "ecs/std_plugins/focus.hpp"
#include "ecs/std_plugins/window.hpp"
#include "event_loop_bridge/external.hpp"
#include "quon_call_engine/state/transcription.hpp"
#include "screens/settings/view.hpp"
#include "screens/settings/panes/transcription.hpp"
#include "vorla_framework/plugin/window/window.hpp"
#include "vorla_framework/widgets/field/action.hpp"
#include "vorla_framework/widgets/field/state.hpp"
#include "vorla_framework/world/text/editable_text.hpp"
#include "ecs/app/app.hpp"

namespace call::settings_key {
namespace {

namespace sp = ::ecs::std_plugins;
namespace ui = ::quon_call_ui::settings;
namespace kv = ::quon_engine::features::call::transcribe::kv;
namespace field = ::vorla_framework::widgets::field;

struct Scene {
  std::shared_ptr<Seen> seen;
  kv::Settings store;
  // Unset until the dialog has been inserted, so it also serves as the "already opened" flag.
  std::optional<ecs::Entity> node;
  bool focus_asked = false;
};

void open_dialog(ecs::ResMut<Scene> scene,
                 ecs::Query<ecs::Entity, ecs::With<vorla_framework::plugin::window::DesktopWindowHost>> hosts,
                 ecs::Commands commands) {
  if (scene->node) return;
  const std::optional<ecs::Entity> node = testing::hang_full_size_node(hosts, commands);
  if (!node) return;
  ui::insert_settings_root(commands, *node, ui::SettingsTab::Recording, commands.spawn_empty().id(), std::nullopt,
                           true);
  scene->node = node;
}

// Gives the key field the focus once it is built.
void focus_key(ecs::ResMut<Scene> scene, ecs::Query<ecs::Entity, const ui::transcription::ProfileFieldBinding&> bindings,
               ecs::Query<ecs::Entity, const field::TextFieldChangedAction&> fields, ecs::Commands commands) {
  if (scene->focus_asked) return;
  for (auto [owner, binding] : bindings) {
    // `observe` picks the key field by the same number, so the two checks must change together.
    if (binding.field != 7) continue;
    for (auto [e, action] : fields) {
      // The binding and the text field are separate entities: the action's target is the binding's
      // owner, while the focus goes to the entity carrying the action.
      if (action.target != owner) continue;
      field::RequestTextFocus focus;
      focus.target = focus.entity = e;
      commands.trigger(focus);
      // Set only after a field matched, so earlier updates retry. Afterwards it stays set,
      // otherwise the focus would be requested again after `LeaveField` cleared it.
      scene->focus_asked = true;
      std::lock_guard lock(scene->seen->mutex);
      scene->seen->key_editor = e;
      return;
    }
  }
}

void leave_field(ecs::MessageReader<LeaveField> leave, ecs::ResMut<sp::InputFocus> focus) {
  if (leave.is_empty()) return;
  // Consumes the messages, so one request doesn't clear the focus again in the next update.
  leave.clear();
  focus->clear();
}

void observe(ecs::ResMut<Scene> scene, ecs::Res<event_loop_bridge::config::ReactiveUpdatePacer> pacer,
             ecs::Res<sp::InputFocus> focus, ecs::Query<const ui::SettingsRoot&> roots,
             ecs::Query<const vorla_framework::world::text::EditableTextBox&> editors,
             ecs::Query<ecs::Entity, const ui::transcription::ProfileFieldBinding&> bindings,
             ecs::Query<const sp::RawHandleWrapper&, ecs::With<sp::PrimaryWindow>> handles) {
  Seen& s = *scene->seen;
  std::lock_guard lock(s.mutex);
  if (scene->node) {
    if (auto root = roots.get(*scene->node)) {
      const ui::SettingsRoot& r = *root;
      s.built = r.content.has_value() && r.signature.has_value();
    }
  }
  for (auto [owner, binding] : bindings) {
    // Counts changes of owner, not updates: owner A seen in ten updates gives 1, and a rebuild
    // with owner B gives 2. This relies on one such binding existing at a time.
    if (binding.field != 7 || s.key_binding == owner) continue;
    s.key_binding = owner;
    ++s.builds;
  }
  s.focused = focus->focus;
  // Reset on each run because `key_editor` keeps the first editor's entity: if a rebuild despawns
  // it, the lookup fails and this stays false, while `shown` and `caret` keep their last values.
  s.editor_alive = false;
  if (s.key_editor) {
    if (auto box = editors.get(*s.key_editor)) {
      const vorla_framework::world::text::EditableTextBox& b = *box;
      s.editor_alive = true;
      s.shown = b.editor.text();
      s.caret = b.editor.focus();
    }
  }
  s.stored_key = scene->store.summary_key();
  s.pacer_keys.store(pacer->size());
  for (const sp::RawHandleWrapper& h : handles) s.x_window.store(h.window_handle);
  s.updates.fetch_add(1);
}

}  // namespace

void KeyFieldWindow::start() {
  if (!open_call_window("settings key test")) return;
  Scene scene{seen};
  scene.store.set_summary_tier("cloud");
  // Must precede the move of `scene` below, which takes the store with it.
  app.insert_resource(scene.store);
  app.add_observer<&quon_call_engine::state::transcription::apply_update>();
  add_call_ui();
  ecs::World& w = app.world();
  w.spawn(quon_engine::features::common::shell::AppShell{}, ui::CallSettingState::default_(),
          ui::CallDevicesState::default_(), ui::CallLiveDevices{},
          ::fenk_protocol::entity::state::app::call::processors::CameraProcessorsState::default_(),
          ::fenk_protocol::entity::state::app::call::processors::AudioProcessorsState::default_(),
          ui::CallMetricsState::default_());
  app.insert_resource(std::move(scene));
  event_loop_bridge::external::add_external_message<LeaveField>(app, 4);
  leave_writer = app.world().resource<ecs::ExternalMessageWriter<LeaveField>>();
  // Running after the import lets a message be handled in the update that brings it in.
  app.add_systems(ecs::Update, ecs::system<&leave_field>().after(ecs::ExternalMessageSystems::Import));
  app.add_systems(ecs::Update, ecs::system<&open_dialog>());
  app.add_systems(ecs::Update, ecs::system<&focus_key>());
  // Runs in `Last` so the snapshot includes what this update's `Update` systems changed.
  app.add_systems(ecs::Last, ecs::system<&observe>());
  add_quit();
}

}  // namespace call::settings_key

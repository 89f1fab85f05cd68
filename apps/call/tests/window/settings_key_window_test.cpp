// The recording page's API key field in a real window: SDL under Xvfb
// (scripts/test-env), keys posted with the X test extension. The dialog
// opens on the Recording tab with the summary tier "cloud"; the key field
// takes the focus and three characters are typed. Each keystroke stores the
// whole text, the field keeps the focus and its caret follows the text (no
// rebuild despawns it), the field shows only the mask, and no log line
// holds the key. Leaving the field rebuilds the page once, with the next
// update.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "base/testing/log_capture.hpp"
#include "call/messages.hpp"
#include "call/run.hpp"
#include "call/setup.hpp"
#include "ecs/app/external.hpp"
#include "ecs/std_plugins/default_plugins.hpp"
#include "ecs/std_plugins/focus.hpp"
#include "ecs/std_plugins/window.hpp"
#include "event_loop_bridge/external.hpp"
#include "call_window.hpp"
#include "event_loop_bridge/testing/real_window.hpp"
#include "quon_call_engine/state/transcription.hpp"
#include "quon_call_ui/lib.hpp"
#include "screens/settings/view.hpp"
#include "screens/settings/panes/transcription.hpp"
#include "screens/theme_menu/quon.hpp"
#include "reactive_render/plugin.hpp"
#include "vorla_framework/plugin/window/window.hpp"
#include "vorla_framework/widgets/field/action.hpp"
#include "vorla_framework/widgets/field/state.hpp"
#include "vorla_framework/widgets/icon/icon.hpp"
#include "vorla_framework/world/flow/flow_builder.hpp"
#include "vorla_framework/world/node/layout_components.hpp"
#include "vorla_framework/world/text/editable_text.hpp"
#include "ecs/app/app.hpp"

// Xlib last: its macros clash with ordinary names.
#include <X11/Xlib.h>
#include <X11/keysym.h>
#undef None
#undef InputFocus

namespace call {
namespace {

using namespace std::chrono_literals;
namespace sp = ::ecs::std_plugins;
namespace xt = ::event_loop_bridge::testing;
namespace ui = ::quon_call_ui::settings;
namespace kv = ::quon_engine::features::call::transcribe::kv;
namespace field = ::vorla_framework::widgets::field;

struct Seen {
  std::mutex mutex;
  bool built = false;
  // Builds of the key field: each build of the page makes a new binding.
  int builds = 0;
  std::optional<ecs::Entity> key_binding;
  std::optional<ecs::Entity> key_editor;
  std::optional<ecs::Entity> focused;
  bool editor_alive = false;
  std::string shown;  // the editor's text
  std::uint32_t caret = 0;
  std::string stored_key;
  std::atomic<uint64_t> updates{0};
  std::atomic<size_t> pacer_keys{0};
  std::atomic<unsigned long> x_window{0};
};
// Written by the driver: take the focus from the key field.
struct LeaveField {};
struct Scene {
  std::shared_ptr<Seen> seen;
  kv::Settings store;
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
    if (binding.field != 7) continue;
    for (auto [e, action] : fields) {
      if (action.target != owner) continue;
      field::RequestTextFocus focus;
      focus.target = focus.entity = e;
      commands.trigger(focus);
      scene->focus_asked = true;
      std::lock_guard lock(scene->seen->mutex);
      scene->seen->key_editor = e;
      return;
    }
  }
}

void leave_field(ecs::MessageReader<LeaveField> leave, ecs::ResMut<sp::InputFocus> focus) {
  if (leave.is_empty()) return;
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
    if (binding.field != 7 || s.key_binding == owner) continue;
    s.key_binding = owner;
    ++s.builds;
  }
  s.focused = focus->focus;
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

class KeyFieldWindow : public testing::CallWindowTest<Seen> {
 protected:
  void start() {
    if (!open_call_window("settings key test")) return;
    Scene scene{seen};
    scene.store.set_summary_tier("cloud");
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
    app.add_systems(ecs::Update, ecs::system<&leave_field>().after(ecs::ExternalMessageSystems::Import));
    app.add_systems(ecs::Update, ecs::system<&open_dialog>());
    app.add_systems(ecs::Update, ecs::system<&focus_key>());
    app.add_systems(ecs::Last, ecs::system<&observe>());
    add_quit();
  }
  std::optional<ecs::ExternalMessageWriter<LeaveField>> leave_writer;
};

TEST_F(KeyFieldWindow, TypingKeepsFocusAndCaretStoresEachTextAndLogsNoKey) {
  start();
  if (IsSkipped()) return;
  base::testing::LogCapture logs({"quon_engine::features::call::transcribe::kv", "quon_call_engine::state::transcription",
                                  "quon_call_ui::settings", "quon_call_ui::settings::sync", "ecs"},
                                 base::log::Level::trace);
  bool focused = false, stored = false, kept = false;
  std::string shown;
  std::uint32_t caret = 0;
  int builds_typing = 0, builds_before = 0, builds_after = 0;
  run_driven(
      [&](xt::Display* dpy, int, int) {
        focused = wait_for([](Seen& s) { return s.built && s.key_editor && s.focused == s.key_editor; });
        if (!focused) {
          failure = "the key field never took the focus";
          return;
        }
        {
          std::lock_guard lock(seen->mutex);
          builds_before = seen->builds;
        }
        for (xt::KeySym k : {XK_q, XK_7, XK_z}) xt::tap_keys(dpy, {k}, 20ms, 80ms);
        stored = wait_for([](Seen& s) { return s.stored_key == "q7z"; });
        std::this_thread::sleep_for(300ms);
        {
          std::lock_guard lock(seen->mutex);
          kept = seen->editor_alive && seen->focused == seen->key_editor;
          shown = seen->shown;
          caret = seen->caret;
          builds_typing = seen->builds;
        }
        // The field is left, then the next input runs the update that
        // rebuilds the page (as the release after a click elsewhere does).
        leave_writer->write(LeaveField{});
        wait_for([](Seen& s) { return !s.focused; });
        xt::tap_keys(dpy, {XK_Shift_L}, 20ms, 80ms);
        wait_for([&](Seen& s) { return s.builds > builds_typing && s.built; });
        std::lock_guard lock(seen->mutex);
        builds_after = seen->builds;
      },
      [this] { settle(); }, [this] { settle(); });
  EXPECT_TRUE(focused);
  EXPECT_TRUE(stored) << "each keystroke stores the whole text";
  EXPECT_TRUE(kept) << "the field being typed in stays and keeps the focus";
  EXPECT_EQ(builds_typing, builds_before) << "typing rebuilt the dialog";
  EXPECT_EQ(builds_after, builds_typing + 1) << "leaving the field rebuilds once";
  EXPECT_EQ(shown.find("q7z"), std::string::npos) << "the field shows only the mask";
  EXPECT_FALSE(shown.empty());
  EXPECT_EQ(caret, shown.size()) << "the caret follows the typed text";
  EXPECT_FALSE(logs.contains("q7z")) << logs.text();
}

}  // namespace
}  // namespace call

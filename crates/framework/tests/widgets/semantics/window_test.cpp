// The semantics tree as an assistive technology reads it: a real window
// (SDL under Xvfb, scripts/test-env) published over AT-SPI, read and driven
// by pyatspi in the test's private D-Bus session.

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/testing/command_output.hpp"
#include "ecs/app/app.hpp"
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
#include "ecs/std_plugins/window.hpp"
#include "event_loop_bridge/testing/real_window.hpp"
#include "reactive_render/plugin.hpp"
#include "vorla_framework/plugin/core/core_plugin.hpp"
#include "vorla_framework/widgets/semantics/semantics.hpp"

namespace vorla_framework::widgets::semantics {
namespace {

using namespace std::chrono_literals;
namespace sp = ecs::std_plugins;
namespace xt = event_loop_bridge::testing;

// Shared by the running app and the code that drives it from outside. The mutex guards the ids and
// the count; the two atomics are written without it.
struct Seen {
  std::mutex mutex;
  std::vector<int32_t> custom_ids;
  int other_invocations = 0;
  std::atomic<uint64_t> updates{0};
  // Zero until an update has found the primary window.
  std::atomic<unsigned long> x_window{0};
};
// Holds a shared pointer, so the systems write to the same record the test reads.
struct SeenRes {
  std::shared_ptr<Seen> seen;
};

void observe(ecs::Res<SeenRes> res, ecs::Query<const sp::RawHandleWrapper&, ecs::With<sp::PrimaryWindow>> handles) {
  Seen& s = *res->seen;
  // The handle is stored before the counter rises, so a reader that sees the new count also sees
  // the handle.
  for (const sp::RawHandleWrapper& h : handles) s.x_window.store(h.window_handle);
  s.updates.fetch_add(1);
}

// Splits invocations by their data: custom ones leave their id, while others, such as a plain
// click, are only counted.
void note_invoked(ecs::On<SemanticActionInvoked> event, ecs::Res<SeenRes> res) {
  std::lock_guard lock(res->seen->mutex);
  if (const auto* custom = std::get_if<CustomActionData>(&event->data)) {
    res->seen->custom_ids.push_back(custom->id);
  } else {
    ++res->seen->other_invocations;
  }
}

// Leaves a node without a parent at the top of the tree, where the script's output prefixes it
// with "top".
ecs::Entity node(ecs::World& w, sp::Role role, std::optional<std::string> label, std::optional<ecs::Entity> parent,
                 std::optional<std::string> value = std::nullopt) {
  sp::AccessibilityNode n;
  n.role = role;
  n.label = std::move(label);
  n.value = std::move(value);
  const ecs::Entity e = w.spawn(std::move(n));
  if (parent) w.insert(e, ecs::ChildOf(*parent));
  return e;
}

// Runs the reader script against this process, found by its pid. Spaces in the arguments separate
// one request from the next.
std::string atspi(const std::string& args) {
  const std::string cmd = std::string("/usr/bin/python3 ") + VORLA_SEMANTICS_TEST_DIR + "/atspi_semantics.py " +
                          std::to_string(getpid()) + " " + args + " 2>&1";
  int status = 0;
  std::string out = base::testing::command_output(cmd, &status);
  // Error output is already merged in, and a failing exit status is appended too, so a broken
  // script shows up in the compared text instead of passing as an empty tree.
  if (status != 0) out += "exit " + std::to_string(status);
  return out;
}

class SemanticsWindow : public xt::RealWindowTest<Seen> {
 protected:
  // Opens the window, installs the plugins and spawns one small subtree for each rule the reader
  // should notice. Callers must check for a skip afterwards.
  void start() {
    app.add_plugins(sp::TimePlugin{}).add_plugins(sp::InputPlugin{});
    open_window("semantics test");
    // Opening the window may skip the test. A skip in a helper returns from that helper only, so
    // this function has to stop by itself.
    if (IsSkipped()) return;
    app.add_plugins(sp::TransformPlugin{}).add_plugins(sp::HierarchyPlugin{}).add_plugins(sp::VisibilityPlugin{});
    app.add_plugins(sp::ImagePlugin{}).add_plugins(sp::MeshPlugin{}).add_plugins(sp::CameraPlugin{});
    app.add_plugins(sp::PickingPlugin{}).add_plugins(sp::InputFocusPlugin{}).add_plugins(sp::AccessibilityPlugin{});
    app.add_plugins(reactive_render::ReactiveRenderPlugin{}).add_plugins(vorla_framework::plugin::core::CorePlugin{});
    app.add_plugins(SemanticsPlugin{});
    // Both the system and the observer below read this resource, so it is inserted before either
    // can run.
    app.insert_resource(SeenRes{seen});
    app.add_systems(ecs::Last, ecs::system<&observe>());
    app.add_observer<&note_invoked>();
    add_quit();

    ecs::World& w = app.world();
    // Three levels that must reach the reader as one button named "child-label grandchild-value".
    const ecs::Entity root = node(w, sp::Role::Button, "root", std::nullopt);
    const ecs::Entity child = node(w, sp::Role::Label, "child-label", root);
    node(w, sp::Role::Label, std::nullopt, child, "grandchild-value");
    w.insert(root, MergeSemantics{});

    // Neither this node nor its child may appear in the reader's output.
    const ecs::Entity excluded = node(w, sp::Role::Group, "excluded-node", std::nullopt);
    node(w, sp::Role::Label, "excluded-child", excluded);
    w.insert(excluded, ExcludeSemantics{});

    // The group stays and so does the blocker; the sibling spawned before the blocker must be
    // missing.
    const ecs::Entity group = node(w, sp::Role::Group, "group", std::nullopt);
    node(w, sp::Role::Label, "blocked-node", group);
    const ecs::Entity blocker = node(w, sp::Role::Label, "blocker", group);
    w.insert(blocker, BlockSemantics{});

    // Expanded true reads as expandable and expanded. Selected false reads as selectable without
    // selected, which an unset value would not give.
    const ecs::Entity actions = node(w, sp::Role::ListItem, "message", std::nullopt);
    w.insert(actions, SemanticActions{{}, {{"Delete", 7}, {"Pin", 9}}},
             SemanticsOverride{.description = "from Ada", .expanded = true, .selected = false});

    // The parent has no accessibility node, so the child is read at the top level. Its action id
    // is 8, not 7, so an invocation that got through would be told apart.
    const ecs::Entity inert_parent = w.spawn(sp::InputInert{});
    const ecs::Entity inert = node(w, sp::Role::ListItem, "inert-message", std::nullopt);
    w.insert(inert, ecs::ChildOf(inert_parent), SemanticActions{{sp::Action::Click}, {{"Delete", 8}}});
  }
};

TEST_F(SemanticsWindow, AScreenReaderReadsTheComposedTreeAndInvokesCustomActions) {
  // Both needs are checked before a window is opened; without a bus or the Python bindings there
  // is nothing to read the tree with.
  if (!std::getenv("DBUS_SESSION_BUS_ADDRESS")) GTEST_SKIP() << "no session bus";
  if (std::system("/usr/bin/python3 -c 'import pyatspi' >/dev/null 2>&1") != 0) GTEST_SKIP() << "python3-pyatspi missing";
  start();
  if (IsSkipped()) return;
  std::string tree;
  std::vector<int32_t> ids;
  int others = 0;
  run_driven([&](xt::Display*, int, int) {
    // Each argument is a node name and an action: one that must fire and two aimed at the inert
    // subtree.
    tree = atspi("message:Delete inert-message:Delete inert-message:click");
    wait_for([](Seen& s) { return !s.custom_ids.empty(); }, 5000ms);
    // The wait ends at the first id. This pause gives a wrong second invocation time to arrive,
    // since an absence cannot be waited for.
    std::this_thread::sleep_for(500ms);
    // The app may still be running its observer, so the results are copied under the lock.
    std::lock_guard lock(seen->mutex);
    ids = seen->custom_ids;
    others = seen->other_invocations;
  }, [] {}, [] {});
  // The window's children come in no particular order: compare sorted lines.
  std::vector<std::string> lines;
  // Cuts the output at newlines; a last line without one is still kept.
  for (size_t at = 0; at < tree.size();) {
    const size_t end = tree.find('\n', at);
    lines.push_back(tree.substr(at, end == std::string::npos ? std::string::npos : end - at));
    at = end == std::string::npos ? tree.size() : end + 1;
  }
  std::sort(lines.begin(), lines.end());
  // Written in sorted byte order to match the sorted output, so "Delete" comes before "click".
  // "True" for the inert node only means that the request was taken; whether anything fired is
  // decided by the ids and the count below.
  const std::vector<std::string> want{
      "group|label|blocker||",
      "invoked inert-message:Delete|True",
      "invoked inert-message:click|True",
      "invoked message:Delete|True",
      "top|list item|inert-message||",
      "top|list item|message|from Ada|expandable,expanded,selectable",
      "top|panel|group||",
      "top|push button|child-label grandchild-value||",
  };
  EXPECT_EQ(lines, want) << tree;
  EXPECT_EQ(ids, std::vector<int32_t>{7}) << "one invocation with its id; none from the inert subtree";
  EXPECT_EQ(others, 0);
}

}  // namespace
}  // namespace vorla_framework::widgets::semantics

// The editable-text service on entities: queued actions run in the update,
// the change event fires only on a change, the layout follows, and the
// clipboard resource serves paste.

#include "vorla_framework/world/text/editable_text.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "../scene_app.hpp"
#include "event_loop_bridge/types.hpp"
#include "windowing/backend.hpp"

namespace vorla_framework::world::text {
namespace {

std::vector<uint64_t> g_changes;
void on_change(ecs::On<TextEditChange> event) { g_changes.push_back(event->generation); }

struct MemoryClipboard : font::TextClipboard {
  std::optional<std::string> text;
  std::optional<std::string> read_text() override { return text; }
  void write_text(const std::string& t) override { text = t; }
};

TEST(EditableTextService, EditsRunInTheUpdateAndReportChanges) {
  testing::SceneApp app;
  app.app.add_plugins(EditableTextPlugin{});
  app.app.add_observer<&on_change>();
  auto clipboard = std::make_shared<MemoryClipboard>();
  clipboard->text = "\u4F60\u597D";
  app.world().insert_non_send(TextClipboardHandle{clipboard});
  g_changes.clear();

  EditableTextBox box;
  box.editor.set_text("h\u00e9llo");
  box.editor.style.family = "DejaVu Sans";
  box.editor.scale = 2.0F;
  const ecs::Entity e = app.world().spawn(std::move(box));
  app.update();
  EXPECT_TRUE(g_changes.empty());
  const EditableTextLayout first = app.get<EditableTextLayout>(e);
  ASSERT_TRUE(first.layout.caret);
  EXPECT_FLOAT_EQ(first.layout.caret->y1 - first.layout.caret->y0, 32.0F);

  app.edit<EditableTextBox>(e).editor.push(font::edit::Move{font::edit::Unit::TextEdge, true, false});  // already there
  app.update();
  EXPECT_TRUE(g_changes.empty());

  app.edit<EditableTextBox>(e).editor.push(font::edit::Insert{" "});
  app.edit<EditableTextBox>(e).editor.push(font::edit::Paste{});
  app.update();
  EXPECT_EQ(app.get<EditableTextBox>(e).editor.text(), "h\u00e9llo \u4F60\u597D");
  ASSERT_EQ(g_changes.size(), 1u);
  EXPECT_EQ(g_changes.back(), app.get<EditableTextBox>(e).editor.generation());
  EXPECT_EQ(app.get<EditableTextLayout>(e).generation, g_changes.back());
  EXPECT_GT(app.get<EditableTextLayout>(e).layout.caret->x0, first.layout.caret->x0);
}

// The windowing layer's clipboard as the bridge shares it.
// Like the event loop's clipboard, it answers only on the thread that runs
// the loop (here the test's, which runs the updates): a call from another
// thread would wait for a loop that waits for the update.
struct FakeWindowingClipboard : windowing::Clipboard {
  std::optional<std::string> held;
  bool fail = false;
  std::thread::id owner = std::this_thread::get_id();
  int foreign_calls = 0;
  bool refused() {
    if (std::this_thread::get_id() == owner) return fail;
    ++foreign_calls;
    return true;
  }
  windowing::Result<std::optional<std::string>> text() override {
    if (refused()) return base::Err{windowing::Error{"no display"}};
    return held;
  }
  windowing::Result<void> set_text(std::string_view t) override {
    if (refused()) return base::Err{windowing::Error{"no display"}};
    held = std::string(t);
    return {};
  }
};

TEST(EditableTextService, ClipboardActionsReachTheWindowingClipboard) {
  testing::SceneApp app;
  auto board = std::make_shared<FakeWindowingClipboard>();
  app.world().insert_resource(event_loop_bridge::BridgeClipboard{board});
  app.app.add_plugins(EditableTextPlugin{});
  ASSERT_NE(app.world().get_non_send<TextClipboardHandle>(), nullptr);

  EditableTextBox box;
  box.editor.set_text("w\u00f6rld");
  box.editor.style.family = "DejaVu Sans";
  const ecs::Entity e = app.world().spawn(std::move(box));
  auto editor = [&]() -> font::EditableText& { return app.edit<EditableTextBox>(e).editor; };

  editor().push(font::edit::SelectAll{});
  editor().push(font::edit::Cut{});
  app.update();
  EXPECT_EQ(board->held, "w\u00f6rld");
  EXPECT_EQ(app.get<EditableTextBox>(e).editor.text(), "");

  board->held = "h\u00e9llo";
  editor().push(font::edit::Paste{});
  app.update();
  EXPECT_EQ(app.get<EditableTextBox>(e).editor.text(), "h\u00e9llo");

  // A failing clipboard pastes nothing and keeps what it failed to copy out of the way.
  board->fail = true;
  editor().push(font::edit::Paste{});
  editor().push(font::edit::SelectAll{});
  editor().push(font::edit::Copy{});
  app.update();
  EXPECT_EQ(app.get<EditableTextBox>(e).editor.text(), "h\u00e9llo");
  board->fail = false;
  EXPECT_EQ(board->held, "h\u00e9llo");
  EXPECT_EQ(board->foreign_calls, 0) << "called off the loop's thread";
}

TEST(EditableTextService, AnApplicationClipboardIsKept) {
  testing::SceneApp app;
  auto own = std::make_shared<MemoryClipboard>();
  app.world().insert_non_send(TextClipboardHandle{own});
  app.world().insert_resource(event_loop_bridge::BridgeClipboard{std::make_shared<FakeWindowingClipboard>()});
  app.app.add_plugins(EditableTextPlugin{});
  EXPECT_EQ(app.world().get_non_send<TextClipboardHandle>()->clipboard, own);
}

}  // namespace
}  // namespace vorla_framework::world::text

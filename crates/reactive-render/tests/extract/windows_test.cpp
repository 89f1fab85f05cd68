/*
 * Checks how extract_windows turns a window with a native handle into a ReactiveWindow on its
 * twin, and which later edits write that record again. The tests extract once, edit the window,
 * extract again and compare change ticks and values. The surface generation counts native handles
 * and not writes, so a resize gives a new record with the old generation.
 */
#include "reactive_render/extract/windows.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "../support/extract_app.hpp"

namespace reactive_render::extract {
namespace {

using ecs::std_plugins::CompositeAlphaMode;
using ecs::std_plugins::PresentMode;
using ecs::std_plugins::RawHandleWrapper;
using ecs::std_plugins::Window;
using plan::ReactiveWindow;

// Sets the physical size, which is the one the records carry.
Window sized(uint32_t w, uint32_t h) {
  Window window;
  window.resolution.physical_width = w;
  window.resolution.physical_height = h;
  return window;
}

TEST(ExtractWindows, FirstRecordCarriesTheWindow) {
  testing::ExtractApp app;
  app.extract<&extract_windows>();
  Window window = sized(0, 0);
  window.present_mode = PresentMode::Mailbox;
  window.composite_alpha_mode = CompositeAlphaMode::PreMultiplied;
  const ecs::Entity w = app.spawn(std::move(window), RawHandleWrapper{11, 22});
  // Differs from the first window in having no native handle; without one there is no record at
  // all.
  const ecs::Entity no_handle = app.spawn(sized(800, 600));
  app.update();
  const ReactiveWindow* r = app.record<ReactiveWindow>(w);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->surface_generation, 1u);
  EXPECT_EQ(r->target.kind, plan::ExtractedView::Target::Kind::Window);
  EXPECT_EQ(r->target.window, w);
  EXPECT_EQ(r->width, 1u) << "a minimised window counts as 1x1";
  EXPECT_EQ(r->height, 1u);
  EXPECT_EQ(r->frame_latency, 0u) << "unset latency";
  // The modes are stored as plain numbers: Mailbox becomes 3 here and PreMultiplied 2.
  EXPECT_EQ(r->present_mode, 3u);
  EXPECT_EQ(r->alpha_mode, 2u);
  EXPECT_EQ(r->handle.window_handle, 11u);
  EXPECT_EQ(app.record<ReactiveWindow>(no_handle), nullptr) << "no native handle yet";
}

// Each row changes one thing after the first extraction.
TEST(ExtractWindows, ChangesAndTheirRecords) {
  struct Row {
    const char* name;
    std::function<void(ecs::World&, ecs::Entity)> change;
    bool new_record;
    // The value after the second update. The first record starts at 1, so 1 means that the surface
    // was not replaced.
    uint64_t generation;
    uint32_t width;
  };
  const Row rows[] = {
      {"resize keeps the generation",
       [](ecs::World& w, ecs::Entity e) { w.get_mut<Window>(e)->resolution = sized(1024, 768).resolution; }, true, 1,
       1024},
      {"a new native handle raises the generation",
       [](ecs::World& w, ecs::Entity e) { w.insert(e, RawHandleWrapper{99, 22}); }, true, 2, 800},
      {"the title alone queues nothing",
       [](ecs::World& w, ecs::Entity e) { w.get_mut<Window>(e)->title = "renamed"; }, false, 1, 800},
      {"frame latency is a presentation setting",
       [](ecs::World& w, ecs::Entity e) { w.get_mut<Window>(e)->desired_maximum_frame_latency = 3; }, true, 1, 800},
  };
  // A new app per row keeps the generations apart, as a handle replaced in one row would otherwise
  // raise the number in the next.
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    testing::ExtractApp app;
    app.extract<&extract_windows>();
    const ecs::Entity w = app.spawn(sized(800, 600), RawHandleWrapper{11, 22});
    app.update();
    const ecs::Tick first = app.changed_tick<ReactiveWindow>(w);
    row.change(app.main(), w);
    app.update();
    // The title row edits the Window component as well, so a changed component alone must not lead
    // to a write; only the settings held in the record count.
    EXPECT_EQ(app.changed_tick<ReactiveWindow>(w) != first, row.new_record);
    EXPECT_EQ(app.record<ReactiveWindow>(w)->surface_generation, row.generation);
    EXPECT_EQ(app.record<ReactiveWindow>(w)->width, row.width);
  }
}

}  // namespace
}  // namespace reactive_render::extract

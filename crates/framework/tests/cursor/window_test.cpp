// The hover cursor with two real windows: SDL under Xvfb (scripts/test-env),
// the pointer moved with the X test extension and the pointer image read
// back with XFixes. Each window has a cursor owner, picked through a camera
// that draws into that window; the cursor must change on the window under
// the pointer, and the other window must keep (or get back) its own.

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "ecs/app/app.hpp"
#include "ecs/std_plugins/camera.hpp"
#include "ecs/std_plugins/image.hpp"
#include "ecs/std_plugins/input.hpp"
#include "ecs/std_plugins/picking.hpp"
#include "ecs/std_plugins/time.hpp"
#include "ecs/std_plugins/transform.hpp"
#include "ecs/std_plugins/window.hpp"
#include "event_loop_bridge/testing/real_window.hpp"
#include "vorla_framework/cursor/paint.hpp"
#include "vorla_framework/cursor/plugin.hpp"
#include "vorla_framework/widgets/theme/plugin.hpp"

// Xlib last: its macros clash with ordinary names.
#include <X11/Xlib.h>
#include <X11/extensions/Xfixes.h>
#undef None
#undef CursorShape

namespace vorla_framework::cursor {
namespace {

using namespace std::chrono_literals;
namespace sp = ecs::std_plugins;
namespace xt = event_loop_bridge::testing;
using Shape = sp::SystemCursorIcon;

// Carries results from the systems inside the app to the driver lambda, which runs while the app
// keeps updating. The window ids are atomics, so the wait for the second window can poll them; the
// optional icons are written under the mutex and must be copied under it. An empty icon means that
// the window entity has no CursorIcon component.
struct Seen {
  std::mutex mutex;
  std::atomic<uint64_t> updates{0};
  std::atomic<unsigned long> x_window{0};
  std::atomic<unsigned long> second_x_window{0};
  std::optional<sp::CursorIcon> primary_icon, second_icon, painted_arrow;
};

// Inserted as a resource once its entity ids are filled in, so both systems below can tell the
// windows, cameras and owners apart. The shared pointer leads back to the Seen that the test
// reads.
struct Scene {
  std::shared_ptr<Seen> seen;
  ecs::Entity second;
  ecs::Entity primary_camera, second_camera;
  ecs::Entity primary_owner, second_owner;
};

// Each window's owner covers (40, 40)-(200, 120) of it, logical pixels.
void rect_backend(ecs::Res<sp::PointerLocations> pointers, ecs::Res<Scene> scene,
                  ecs::Query<ecs::Entity, ecs::With<sp::PrimaryWindow>> primary,
                  ecs::MessageWriter<sp::PointerHits> out) {
  // Each pointer gets a message on each run, with an empty pick list when it is over neither
  // owner, so leaving a rectangle is reported as well as entering it.
  for (const auto& [pointer, at] : pointers->pointers) {
    sp::PointerHits hits;
    hits.pointer = pointer;
    const sp::Vec2 p = at.position;
    // The lower bounds are inclusive and the upper ones exclusive. The driver's points follow from
    // this: (100, 80) is inside, (280, 200) is outside.
    if (p.x >= 40 && p.x < 200 && p.y >= 40 && p.y < 120) {
      // The query lookup succeeds only for the primary window entity. A hit must name the camera
      // that draws into the same window as its owner, since both windows use the same local
      // rectangle.
      if (primary.get(at.window)) hits.picks.push_back({scene->primary_owner, sp::HitData{scene->primary_camera}});
      if (at.window == scene->second) hits.picks.push_back({scene->second_owner, sp::HitData{scene->second_camera}});
    }
    out.write(std::move(hits));
  }
}

// Copies the state of both windows into Seen. It is registered in Last, so it reads what the
// earlier schedules of the frame left behind.
void observe(ecs::Res<Scene> scene, ecs::Query<const sp::RawHandleWrapper&> handles,
             ecs::Query<ecs::Entity, ecs::With<sp::PrimaryWindow>> primary, ecs::Query<const sp::CursorIcon&> icons,
             ecs::Res<ThemeCursors> painted) {
  Seen& s = *scene->seen;
  std::lock_guard lock(s.mutex);
  s.painted_arrow = theme_default_cursor(painted.get());
  std::optional<ecs::Entity> primary_window;
  for (ecs::Entity e : primary) primary_window = e;
  // Without a primary window the ids and icons keep their former values and the update is not
  // counted; the painted arrow has already been stored by then.
  if (!primary_window) return;
  if (auto h = handles.get(*primary_window)) s.x_window.store((*h).window_handle);
  // The id stays 0 until the window has a raw handle. The driver waits for exactly this change
  // before it touches the second window.
  if (auto h = handles.get(scene->second)) s.second_x_window.store((*h).window_handle);
  const auto icon = [&](ecs::Entity e) {
    auto i = icons.get(e);
    return i ? std::optional<sp::CursorIcon>(*i) : std::nullopt;
  };
  s.primary_icon = icon(*primary_window);
  s.second_icon = icon(scene->second);
  s.updates.fetch_add(1);
}

// Goes into the theme and into expected(), so the image on the server and the one it is compared
// with are painted from the same style.
const CursorStyle STYLE{widgets::theme::ThemeColor::srgb(1, 1, 1), widgets::theme::ThemeColor::srgb(0, 0, 0), 24, 2,
                        0, 0};

// Fixture that builds the two-window app and reduces a cursor image to three numbers (side,
// hotspot x, hotspot y), which can be compared between the X server and the painter.
class TwoWindowHoverCursor : public xt::RealWindowTest<Seen> {
 protected:
  // Opening the window can skip the test. The return here leaves only start(), so a test has to
  // check IsSkipped() again after calling it.
  void start() {
    app.add_plugins(sp::TimePlugin{}).add_plugins(sp::InputPlugin{});
    open_window("hover cursor test", false);
    if (IsSkipped()) return;
    app.add_plugins(sp::TransformPlugin{}).add_plugins(sp::HierarchyPlugin{}).add_plugins(sp::ImagePlugin{});
    app.add_plugins(sp::PickingPlugin{});
    widgets::theme::Theme theme;
    theme.cursor_style = STYLE;
    app.insert_resource(theme);
    app.add_plugins(widgets::theme::ThemePlugin{}).add_plugins(CursorPlugin{});

    ecs::World& w = app.world();
    Scene scene{seen};
    sp::Window second;
    second.title = "hover cursor second";
    second.decorations = false;
    second.position.kind = sp::WindowPosition::Kind::At;
    second.position.position = {100, 100};  // clear of the centred primary window
    second.resolution.physical_width = 320;
    second.resolution.physical_height = 240;
    scene.second = w.spawn(std::move(second));
    scene.primary_camera = w.spawn(sp::Camera{});  // the primary window
    sp::Camera to_second;
    // Ties this camera to the second window; the camera spawned before it keeps the default
    // target. Without the split, hits on the second window would have no camera of their own.
    to_second.target.window = scene.second;
    scene.second_camera = w.spawn(std::move(to_second));
    scene.primary_owner = w.spawn(HoverCursor{sp::CursorIcon{Shape::Pointer}});
    scene.second_owner = w.spawn(HoverCursor{sp::CursorIcon{Shape::Text}});
    w.flush();
    app.insert_resource(scene);
    app.add_systems(ecs::PreUpdate, ecs::system<&rect_backend>().in_set(sp::PickingSystems::Backend));
    app.add_systems(ecs::Last, ecs::system<&observe>());
    add_quit();
  }

  // The pointer image the X server shows: side and hotspot.
  static std::array<int, 3> cursor_image(Display* dpy) {
    // The server's answer is allocated by Xlib and has to be released with XFree, hence the copy
    // into an array first. A null answer becomes three zeros.
    XFixesCursorImage* img = XFixesGetCursorImage(dpy);
    if (img == nullptr) return {0, 0, 0};
    std::array<int, 3> out{img->width, img->xhot, img->yhot};
    XFree(img);
    return out;
  }
  static std::array<int, 3> expected(const paint::CursorShape& shape) {
    const paint::PaintedCursor c = paint::paint_cursor(shape, STYLE, 1.0F);
    return {static_cast<int>(c.side), c.hotspot_x, c.hotspot_y};
  }
};

TEST_F(TwoWindowHoverCursor, TheCursorChangesOnTheWindowUnderThePointer) {
  start();
  if (IsSkipped()) return;
  const std::array<int, 3> arrow = expected(paint::DEFAULT_ARROW), hand = expected(paint::POINTING_HAND),
                           beam = expected(paint::TEXT_BEAM);
  // The comparison sees only side and hotspot, not pixels. If two shapes shared all three numbers,
  // a cursor that never changed could pass, so the test stops here in that case.
  ASSERT_NE(beam, arrow) << "the X pointer image must tell the beam from the arrow";
  ASSERT_NE(hand, arrow);
  std::array<int, 3> over_second{}, over_primary{};
  std::optional<sp::CursorIcon> primary_while_second, second_while_primary;
  // The lambda only moves the pointer and samples; the samples land in locals and are compared
  // after run_driven has returned. rx and ry serve as the origin of the primary window.
  run_driven(
      [&](Display* dpy, int rx, int ry) {
        if (!wait_for([](Seen& s) { return s.second_x_window.load() != 0; })) {
          failure = "the second window never showed";
          return;
        }
        const xt::Origin second = xt::focus_window(dpy, seen->second_x_window.load());
        // Two 320 by 240 areas overlap only if their origins are closer than that on both axes.
        // Origins (100, 100) and (480, 360) differ by 380 in x, which is enough. With an overlap,
        // the pointer could be over the wrong window.
        if (std::abs(second.x - rx) < 320 && std::abs(second.y - ry) < 240) {
          failure = "the two windows overlap: " + std::to_string(rx) + "," + std::to_string(ry) + " and " + std::to_string(second.x) + "," + std::to_string(second.y);
          return;
        }
        // Onto the second window's owner: the I-beam there, the primary
        // window keeps its arrow.
        xt::move_to(dpy, second.x + 100, second.y + 80);
        // Leaves the app time to run frames: the move must arrive, be picked and change the cursor
        // before the image is read.
        std::this_thread::sleep_for(800ms);
        over_second = cursor_image(dpy);
        {
          // The block ends the lock before the next move and sleep; held longer, it would stall
          // observe() and with it the app's frames.
          std::lock_guard lock(seen->mutex);
          primary_while_second = seen->primary_icon;
        }
        // Onto the primary window's owner: the hand there, the second
        // window gets its arrow back.
        xt::move_to(dpy, rx + 100, ry + 80);
        std::this_thread::sleep_for(800ms);
        over_primary = cursor_image(dpy);
        {
          std::lock_guard lock(seen->mutex);
          second_while_primary = seen->second_icon;
        }
        // Ends outside the owner's rectangle, so the pointer no longer hovers it.
        xt::move_to(dpy, rx + 280, ry + 200);
        std::this_thread::sleep_for(500ms);
      },
      [] {}, [] { std::this_thread::sleep_for(500ms); });
  EXPECT_EQ(over_second, beam);
  EXPECT_EQ(over_primary, hand);
  // The three optionals must hold values before they are compared with each other: two empty ones
  // are equal, and the checks below would pass without any icon having been seen.
  ASSERT_TRUE(primary_while_second);
  ASSERT_TRUE(second_while_primary);
  ASSERT_TRUE(seen->painted_arrow);
  EXPECT_EQ(primary_while_second, seen->painted_arrow) << "the primary window keeps the arrow";
  EXPECT_EQ(second_while_primary, seen->painted_arrow) << "the second window's arrow is back";
}

}  // namespace
}  // namespace vorla_framework::cursor

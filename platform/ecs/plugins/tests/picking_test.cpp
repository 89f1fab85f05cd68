/*
 * Drives the picking plugin and the headless button through whole updates and checks which pointer
 * events reach which entity, and in what order. A test lists the entities under the mouse in
 * UnderMouse and queues pointer input; test_backend turns the list into hits during the update,
 * and the record observers write each event they see into the Journal, which step hands back as
 * text. One test skips this fixture and feeds window and touch messages to the plugin directly.
 */
#include <gtest/gtest.h>

#include <string>

#include "ecs/app/app.hpp"
#include "ecs/std_plugins/picking.hpp"
#include "ecs/std_plugins/widgets.hpp"
#include "support.hpp"

namespace ecs::std_plugins {
namespace {

using testing::ManualClock;
using testing::ms;

// A test backend: reports whatever the scene says is under the mouse.
struct UnderMouse {
  // Ordered front to back: test_backend gives the first entry depth 0 and each later one a depth
  // greater by 1.
  std::vector<Entity> entities;
};
void test_backend(Res<UnderMouse> under, MessageWriter<PointerHits> out) {
  PointerHits h;
  h.pointer = PointerId::mouse();
  float depth = 0;
  for (Entity e : under->entities) h.picks.push_back({e, HitData{Entity::PLACEHOLDER, depth++, {}, {}}});
  // An empty list still sends a message, one without picks; this is how a test takes the mouse off
  // everything.
  out.write(std::move(h));
}

struct Journal {
  std::vector<std::string> lines;
};

// Journals one event as a line such as "^Drag d8 +3@7", ending in the index of the entity it is
// seen on. The requires checks let one template serve event types that lack a click count, a
// distance or a delta.
template <class E>
void record(On<E> ev, ResMut<Journal> j) {
  std::string name(type_name<E>());
  // Keeps what follows the last colon of a qualified name. Without a colon, npos + 1 wraps to 0
  // and the whole name stays.
  name = name.substr(name.rfind(':') + 1);
  if (ev.entity() != ev.original_entity()) name = "^" + name;  // seen while bubbling
  if constexpr (requires { ev->click_count; }) name += " x" + std::to_string(ev->click_count);
  if constexpr (requires { ev->distance; }) {
    // Only x is logged, cut to a whole number, so a drag along y would show up as 0.
    name += " d" + std::to_string(int(ev->distance.x));
  }
  if constexpr (requires { ev->delta; }) name += " +" + std::to_string(int(ev->delta.x));
  j->lines.push_back(name + "@" + std::to_string(ev.entity().index));
}

void stop_press(On<Press> ev) { ev.propagate(false); }

struct PickingApp {
  App app;
  ManualClock clock;
  std::unique_ptr<ManualRunner> runner;
  Entity parent, child;
  Vec2 pos{10, 10};
  PickingApp() {
    app.add_plugins(TimePlugin{}).add_plugins(PickingPlugin{}).add_plugins(HeadlessWidgetsPlugin{});
    clock.install(app);
    app.init_resource<UnderMouse>().init_resource<Journal>();
    app.add_systems(PreUpdate, system<&test_backend>().in_set(PickingSystems::Backend));
    app.add_observer<&record<Over>>().add_observer<&record<Out>>().add_observer<&record<Press>>();
    app.add_observer<&record<Release>>().add_observer<&record<Click>>().add_observer<&record<DragStart>>();
    app.add_observer<&record<Drag>>().add_observer<&record<DragEnd>>().add_observer<&record<Activate>>();
    World& w = app.world();
    // The pointer hits the child in these tests, so the parent learns of it through bubbling and
    // through its Hovered component.
    parent = w.spawn(Hovered{});
    child = w.spawn(ChildOf(parent));
    w.flush();
    runner = std::make_unique<ManualRunner>(app);
  }
  // Moves pos first and stamps the message with the new position, so moves add up: from (10, 10),
  // {5, 0} and then {3, 0} report x 15 and x 18. The delta is not put into the action. Nothing is
  // handled until the next step.
  void input(PointerAction a, Vec2 delta = {}) {
    pos = pos + delta;
    app.world().resource<Messages<PointerInput>>().write(PointerInput{PointerId::mouse(), {Entity::PLACEHOLDER, pos}, a});
  }
  static PointerAction press() { return {PointerAction::Kind::Press}; }
  static PointerAction release() { return {PointerAction::Kind::Release}; }
  static PointerAction move() { return {PointerAction::Kind::Move}; }
  // Runs one update and returns the events it delivered to the child only.
  std::vector<std::string> step(long long after_ms = 16) {
    // The clock must move before the update, or the update would not see the time that is meant to
    // have passed.
    clock.advance(ms(after_ms));
    runner->update();
    auto& j = app.world().resource<Journal>();
    // Takes every line in the journal, those seen on the parent included, and empties it so that
    // the next step reports just its own events.
    std::vector<std::string> out;
    for (auto& l : j.lines) out.push_back(l);
    j.lines.clear();
    return out;
  }
  std::string at(const char* name, Entity e) { return std::string(name) + "@" + std::to_string(e.index); }
};

TEST(Picking, PressDragClickReleaseOrderAndBubbling) {
  PickingApp p;
  const std::string c = std::to_string(p.child.index), par = std::to_string(p.parent.index);
  p.app.world().resource<UnderMouse>().entities = {p.child};
  EXPECT_EQ(p.step(), (std::vector<std::string>{"Over@" + c, "^Over@" + par}));
  EXPECT_TRUE(p.app.world().get<Hovered>(p.parent)->hovered) << "a descendant is hovered";

  // Four inputs share one update. The press is at x 10 and the moves reach 15 and 18, so the
  // distances from the press are 5 and 8 while the deltas are 5 and 3. Click comes before Release,
  // and DragEnd is last.
  p.input(PickingApp::press());
  p.input(PickingApp::move(), {5, 0});
  p.input(PickingApp::move(), {3, 0});
  p.input(PickingApp::release());
  const std::vector<std::string> expect = {
      "Press x1@" + c,        "^Press x1@" + par,      "DragStart@" + c,      "^DragStart@" + par,
      "Drag d5 +5@" + c,      "^Drag d5 +5@" + par,    "Drag d8 +3@" + c,     "^Drag d8 +3@" + par,
      "Click x1@" + c,        "^Click x1@" + par,      "Release@" + c,        "^Release@" + par,
      "DragEnd d8@" + c,      "^DragEnd d8@" + par,
  };
  EXPECT_EQ(p.step(), expect);

  p.app.world().resource<UnderMouse>().entities = {};
  EXPECT_EQ(p.step(), (std::vector<std::string>{"Out@" + c, "^Out@" + par}));
  EXPECT_FALSE(p.app.world().get<Hovered>(p.parent)->hovered);
}

TEST(Picking, ClickCountsWithinTheMultiClickInterval) {
  PickingApp p;
  p.app.world().resource<UnderMouse>().entities = {p.child};
  p.step();
  observe_entity<&stop_press>(p.app.world(), p.child);
  struct Case {
    long long after_ms;
    uint32_t count;
  };
  // 500 ms interval, measured press to press.
  const Case cases[] = {{16, 1}, {100, 2}, {400, 3}, {501, 1}, {16, 2}};
  // The gap runs from the previous press: 100 and 400 ms raise the count to 2 and 3, 501 ms is
  // past the interval and starts again at 1, and 16 ms later it is 2.
  for (const Case& c : cases) {
    p.input(PickingApp::press());
    p.input(PickingApp::release());
    const auto got = p.step(c.after_ms);
    ASSERT_GE(got.size(), 2u);
    EXPECT_EQ(got[0], "Press x" + std::to_string(c.count) + "@" + std::to_string(p.child.index));
    EXPECT_EQ(got[1], "Click x" + std::to_string(c.count) + "@" + std::to_string(p.child.index))
        << "a stopped Press does not reach the parent; the click follows at once";
  }
}

TEST(Picking, BlockingAndHoverability) {
  PickingApp p;
  World& w = p.app.world();
  // The first flag is blocking, the second is hoverability.
  const Entity top = w.spawn(Pickable{false, false});  // neither blocks nor hovers
  const Entity glass = w.spawn(Pickable{false, true});
  // Without a Pickable an entity both hovers and blocks, so the wall is in the result and hidden,
  // one place deeper, is not.
  const Entity wall = w.spawn();
  const Entity hidden = w.spawn();
  w.flush();
  w.resource<UnderMouse>().entities = {top, glass, wall, hidden};
  p.step();
  const auto& hovered = w.resource<HoverMap>().pointers.at(PointerId::mouse());
  EXPECT_EQ(hovered.size(), 2u);
  EXPECT_TRUE(hovered.count(glass) && hovered.count(wall)) << "the wall blocks what lies below it";
}

TEST(Picking, WindowAndTouchMessagesBecomePointerInput) {
  App app;
  app.add_plugins(PickingPlugin{});
  ManualRunner runner(app);
  World& w = app.world();
  const Entity win = w.spawn();
  auto& events = w.resource<Messages<WindowEvent>>();
  // Six messages go in and five pointer inputs come out, in this order, since the Back button
  // yields none.
  events.write(CursorMoved{win, {10, 20}, std::nullopt});
  events.write(MouseButtonInput{MouseButton::Left, ButtonState::Pressed, win});
  events.write(CursorMoved{win, {13, 24}, std::nullopt});
  events.write(MouseButtonInput{MouseButton::Back, ButtonState::Pressed, win});  // not a pointer button
  events.write(MouseWheel{MouseScrollUnit::Pixel, 0, -3, win});
  w.resource<Messages<TouchInput>>().write(TouchInput{TouchPhase::Started, {5, 5}, win, std::nullopt, 42});
  runner.update();
  std::vector<PointerInput> got;
  uint64_t cursor = 0;
  w.resource<Messages<PointerInput>>().read_from(cursor, [&](const PointerInput& p) { got.push_back(p); });
  ASSERT_EQ(got.size(), 5u);
  using K = PointerAction::Kind;
  EXPECT_EQ(got[0].action.kind, K::Move);
  EXPECT_EQ(got[1].action.kind, K::Press);
  EXPECT_EQ(got[1].action.button, PointerButton::Primary);
  // A button message has no position of its own; the press takes the one from the last cursor
  // move. The next move then gets the delta (13, 24) - (10, 20) = (3, 4).
  EXPECT_EQ(got[1].location.position, (Vec2{10, 20}));
  EXPECT_EQ(got[2].action.delta, (Vec2{3, 4}));
  EXPECT_EQ(got[3].action.kind, K::Scroll);
  EXPECT_EQ(got[3].action.scroll, (Vec2{0, -3}));
  EXPECT_EQ(got[4].pointer, PointerId::touch(42));
  EXPECT_EQ(got[4].action.kind, K::Press);
  // The touch at (5, 5) belongs to another pointer and leaves the mouse position alone.
  EXPECT_EQ(w.resource<PointerLocations>().pointers.at(PointerId::mouse()).position, (Vec2{13, 24}));
}

TEST(HeadlessButton, ActivatesOnceOnClickUnlessDisabled) {
  PickingApp p;
  World& w = p.app.world();
  // The button sits on the parent while the mouse hits the child, so the press has to bubble to
  // reach it.
  w.insert(p.parent, Button{});
  w.resource<UnderMouse>().entities = {p.child};
  p.step();
  p.input(PickingApp::press());
  p.step();
  EXPECT_TRUE(w.has<Pressed>(p.parent));
  p.input(PickingApp::release());
  auto lines = p.step();
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "Activate@" + std::to_string(p.parent.index)), 1);
  EXPECT_FALSE(w.has<Pressed>(p.parent));

  w.insert(p.parent, InteractionDisabled{});
  p.input(PickingApp::press());
  p.input(PickingApp::release());
  // 600 ms is past the multi-click interval, so this is a fresh click and the missing Activate
  // comes from InteractionDisabled.
  lines = p.step(600);
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "Activate@" + std::to_string(p.parent.index)), 0);
}

}  // namespace
}  // namespace ecs::std_plugins

/*
 * Checks the arenas in which gesture members compete for one pointer, first by direct calls and
 * then through the sweep system in a running app. An arena is decided when a withdraw leaves one
 * member, when a sole member claims, or when someone accepts; from then on the winner stays until
 * the arena is removed. The table test replays short call sequences and compares the last call's
 * result with the arena left behind. The other tests cover what close returns and which pointer
 * inputs make the sweep drop an arena.
 */
#include "vorla_framework/gesture/arena.hpp"

#include <gtest/gtest.h>

#include "ecs/app/app.hpp"
#include "ecs/std_plugins/picking.hpp"

namespace vorla_framework::gesture::arena {
namespace {

using ecs::std_plugins::PointerId;

const PointerId MOUSE = PointerId::mouse();
const PointerId TOUCH_1 = PointerId::touch(1);
const PointerId TOUCH_2 = PointerId::touch(2);
// Members are told apart by entity and kind together: TAP and PAN share an entity, yet PAN joins
// beside TAP as a second member, and withdrawing TAP leaves PAN.
const GestureMember TAP{ecs::Entity{1, 0}, GestureKind::Tap};
const GestureMember PAN{ecs::Entity{1, 0}, GestureKind::Pan};  // same entity, another kind
const GestureMember LONG{ecs::Entity{2, 0}, GestureKind::LongPress};

TEST(GestureArenas, Operations) {
  struct Case {
    const char* name;
    std::function<void(GestureArenas&)> setup;
    std::function<bool(GestureArenas&)> act;  // the result of the last call
    bool result;
    std::optional<GestureMember> winner;  // of the mouse arena afterwards
    // This need not include the winner: when LONG accepts without having joined, TAP and PAN are
    // still the 2 members.
    size_t members;
  };
  const Case cases[] = {
      {"claim without an arena is true, also for a stranger", [](GestureArenas&) {},
       [](GestureArenas& a) { return a.claim(MOUSE, PAN); }, true, std::nullopt, 0},
      {"accept without an arena is true", [](GestureArenas&) {},
       [](GestureArenas& a) { return a.accept(MOUSE, PAN); }, true, std::nullopt, 0},
      {"a sole member's claim wins",
       [](GestureArenas& a) { a.join(MOUSE, PAN); },
       [](GestureArenas& a) { return a.claim(MOUSE, PAN); }, true, PAN, 1},
      {"claim with two members is false",
       [](GestureArenas& a) { a.join(MOUSE, TAP); a.join(MOUSE, PAN); },
       [](GestureArenas& a) { return a.claim(MOUSE, PAN); }, false, std::nullopt, 2},
      {"tap withdraws: pan wins at once and may claim",
       [](GestureArenas& a) { a.join(MOUSE, TAP); a.join(MOUSE, PAN); a.withdraw(MOUSE, TAP); },
       [](GestureArenas& a) { return a.claim(MOUSE, PAN); }, true, PAN, 1},
      {"after a winner, another's claim is false",
       [](GestureArenas& a) { a.join(MOUSE, TAP); a.claim(MOUSE, TAP); a.join(MOUSE, PAN); },
       [](GestureArenas& a) { return a.claim(MOUSE, PAN); }, false, TAP, 1},
      {"join after a winner adds nothing", [](GestureArenas& a) { a.join(MOUSE, TAP); a.accept(MOUSE, TAP); },
       [](GestureArenas& a) { a.join(MOUSE, LONG); return a.claim(MOUSE, LONG); }, false, TAP, 1},
      {"accept by a non-member wins an undecided arena",
       [](GestureArenas& a) { a.join(MOUSE, TAP); a.join(MOUSE, PAN); },
       [](GestureArenas& a) { return a.accept(MOUSE, LONG); }, true, LONG, 2},
      {"accept never replaces a winner",
       [](GestureArenas& a) { a.join(MOUSE, TAP); a.accept(MOUSE, TAP); },
       [](GestureArenas& a) { return a.accept(MOUSE, PAN); }, false, TAP, 1},
      {"withdraw never replaces a winner",
       [](GestureArenas& a) { a.join(MOUSE, TAP); a.join(MOUSE, PAN); a.join(MOUSE, LONG); a.accept(MOUSE, LONG); },
       [](GestureArenas& a) { a.withdraw(MOUSE, LONG); a.withdraw(MOUSE, TAP); return a.claim(MOUSE, PAN); },
       false, LONG, 1},
      {"withdraw of a stranger from a single member makes it win",
       [](GestureArenas& a) { a.join(MOUSE, TAP); },
       [](GestureArenas& a) { a.withdraw(MOUSE, PAN); return true; }, true, TAP, 1},
      {"a duplicate join is one entry; one withdraw removes it",
       [](GestureArenas& a) { a.join(MOUSE, TAP); a.join(MOUSE, TAP); a.join(MOUSE, PAN); a.join(MOUSE, LONG); },
       [](GestureArenas& a) { a.withdraw(MOUSE, TAP); return a.find(MOUSE)->members.front() == PAN; }, true,
       std::nullopt, 2},
      {"withdraw from an empty arena does nothing",
       [](GestureArenas& a) { a.join(MOUSE, TAP); a.withdraw(MOUSE, TAP); },
       [](GestureArenas& a) { a.withdraw(MOUSE, PAN); return a.find(MOUSE) != nullptr; }, true, std::nullopt, 0},
  };
  for (const Case& c : cases) {
    GestureArenas a;
    c.setup(a);
    EXPECT_EQ(c.act(a), c.result) << c.name;
    // A missing arena reads as no winner and zero members, exactly like an emptied one. That is
    // why the case that withdraws the last member has its act check that find still returns an
    // arena.
    const GestureArena* m = a.find(MOUSE);
    EXPECT_EQ(m ? m->winner : std::nullopt, c.winner) << c.name;
    EXPECT_EQ(m ? m->members.size() : 0u, c.members) << c.name;
  }
}

TEST(GestureArenas, CloseNamesTheWinnerElseTheFirstMember) {
  GestureArenas a;
  EXPECT_EQ(a.close(MOUSE), std::nullopt) << "missing arena";
  a.join(MOUSE, TAP);
  a.join(MOUSE, PAN);
  EXPECT_EQ(a.close(MOUSE), TAP) << "undecided: the first member";
  // Closing also removes the arena, so the same pointer starts afresh below without the earlier
  // members.
  EXPECT_EQ(a.find(MOUSE), nullptr);
  a.join(MOUSE, TAP);
  // The arena still exists here but has no member to fall back on, so close gives the same nullopt
  // as for a missing arena.
  a.withdraw(MOUSE, TAP);
  EXPECT_EQ(a.close(MOUSE), std::nullopt) << "empty and undecided";
  a.join(MOUSE, TAP);
  a.join(MOUSE, PAN);
  a.accept(MOUSE, PAN);
  EXPECT_EQ(a.close(MOUSE), PAN);
  // Touches have independent arenas.
  a.join(TOUCH_1, TAP);
  a.join(TOUCH_2, PAN);
  a.accept(TOUCH_1, TAP);
  // PAN is alone in its arena, so the claim succeeds although TAP has already won the other touch;
  // in a shared arena it would be false.
  EXPECT_TRUE(a.claim(TOUCH_2, PAN));
  EXPECT_EQ(a.close(TOUCH_1), TAP);
  EXPECT_NE(a.find(TOUCH_2), nullptr);
}

TEST(SweepGestureArenas, PrimaryReleaseAndCancelDropTheArena) {
  using ecs::std_plugins::PointerAction;
  using ecs::std_plugins::PointerButton;
  using ecs::std_plugins::PointerInput;
  struct Case {
    const char* name;
    PointerId pointer;
    PointerAction action;
    // Asks about the mouse arena whichever pointer the input names; the touch cancel must leave it
    // in place.
    bool dropped;
    // Whether the update moved the resource's change tick, which is separate from removal:
    // cancelling TOUCH_1 finds no arena to drop and still counts as a change, while a secondary
    // release, a press or a move must leave the tick alone.
    bool changed;
  };
  const Case cases[] = {
      {"primary release", MOUSE, {PointerAction::Kind::Release, PointerButton::Primary}, true, true},
      {"secondary release", MOUSE, {PointerAction::Kind::Release, PointerButton::Secondary}, false, false},
      {"press", MOUSE, {PointerAction::Kind::Press, PointerButton::Primary}, false, false},
      {"move", MOUSE, {PointerAction::Kind::Move}, false, false},
      {"cancel", MOUSE, {PointerAction::Kind::Cancel}, true, true},
      {"cancel of a pointer without an arena", TOUCH_1, {PointerAction::Kind::Cancel}, false, true},
  };
  for (const Case& c : cases) {
    ecs::App app;
    app.add_message<PointerInput>();
    app.init_resource<GestureArenas>();
    app.add_systems(ecs::Update, ecs::system<&sweep_gesture_arenas>());
    ecs::ManualRunner runner(app);
    runner.update();
    ecs::World& w = app.world();
    w.resource_mut<GestureArenas>()->join(MOUSE, TAP);
    // Runs the sweep once without pointer input, so the join is already behind when `before` is
    // read and the input written next accounts for what changes.
    runner.update();
    // Asking resource_mut for the tick does not itself mark a change, or the cases that expect
    // none would fail.
    const ecs::Tick before = w.resource_mut<GestureArenas>().last_changed();
    w.resource_mut<ecs::Messages<PointerInput>>()->write(PointerInput{c.pointer, {}, c.action});
    runner.update();
    EXPECT_EQ(w.resource<GestureArenas>().find(MOUSE) == nullptr, c.dropped) << c.name;
    EXPECT_EQ(w.resource_mut<GestureArenas>().last_changed() != before, c.changed) << c.name;
  }
}

}  // namespace
}  // namespace vorla_framework::gesture::arena

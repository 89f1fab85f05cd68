// Transitions and flashes on a headless app with a hand-driven clock.

#include "vorla_framework/motion/transition.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "../widgets/common/widget_world.hpp"
#include "base/testing/expect_panic.hpp"
#include "ecs/app/app.hpp"
#include "ecs/std_plugins/focus.hpp"
#include "ecs/std_plugins/input.hpp"
#include "ecs/std_plugins/picking.hpp"
#include "ecs/std_plugins/window.hpp"
#include "reactive_render/surface.hpp"
#include "vorla_framework/focus/focus.hpp"
#include "vorla_framework/motion/flash.hpp"
#include "vorla_framework/motion/plugin.hpp"
#include "vorla_framework/widgets/theme/plugin.hpp"

namespace vorla_framework::motion {
namespace {

using reactive_render::surface::ReactiveSurface;
using vorla_framework::testing::WidgetWorld;

// Collects one entry per completion event in arrival order, so a test can check which root
// finished and also that it finished only once.
struct Completed {
  std::vector<ecs::Entity> roots;
};
void note_completed(ecs::On<TransitionCompleted> ev, ecs::ResMut<Completed> log) { log->roots.push_back(ev->entity); }

// root (panel, tab stop) -> [card (panel, hover only), spacer (no drawing, tab stop)]
struct MotionWorld : WidgetWorld {
  // The three children-and-root roles differ on purpose: the card draws but is no tab stop, the
  // spacer is a tab stop but draws nothing, so a test can tell which effects go by drawing and
  // which reach the whole subtree.
  ecs::Entity root, card, spacer;
  // `more` adds plugins and systems before the app starts.
  MotionWorld(TransitionStyle look, bool keep, const std::function<void(MotionWorld&)>& more = {}) {
    app.add_plugins(widgets::theme::ThemePlugin{}).add_plugins(MotionPlugin{});
    app.init_resource<Completed>();
    app.add_observer<&note_completed>();
    // Without this system the tests could not see tab stops leave and return, because it acts on
    // FocusSuppressed during an update. That is why a restored TabIndex is looked for only after
    // one more step.
    app.add_systems(ecs::PostUpdate, ecs::system<&focus::enforce_focus_suppression>());
    ecs::World& w = world();
    // The root's own opacity is 0.8 rather than 1, so restoring it can be told apart from
    // resetting it. The card has no opacity of its own and ends at 1.
    root = w.spawn(Transition{look, keep}, ReactiveSurface{}, sp::UiOpacity{0.8F}, sp::TabIndex{0});
    card = w.spawn(ecs::ChildOf(root), ReactiveSurface{}, sp::Pickable{false, true});
    spacer = w.spawn(ecs::ChildOf(root), sp::TabIndex{3});
    w.flush();
    // Runs once the entities exist and are flushed but before start(), so a callback may use root,
    // card and spacer and still add plugins and systems.
    if (more) more(*this);
    start();
  }
  // The observer runs inside trigger(), so whatever it does at once, such as completing under
  // reduced motion, can be checked without a step. A transition that animates needs further
  // updates.
  void begin() {
    StartTransition s;
    s.target = root;
    s.entity = root;
    world().trigger(s);
  }
  std::vector<ecs::Entity>& completed() { return world().resource_mut<Completed>()->roots; }
  // Needs an entity that has a UiOpacity. The card gets one only through a transition, so asking
  // before the first one would dereference null.
  float opacity(ecs::Entity e) { return world().get<sp::UiOpacity>(e)->value; }
};

// Kind 1 is the plain opacity fade, with its length in seconds, while step() counts milliseconds:
// fade(1.0F) is halfway after step(500).
TransitionStyle fade(float seconds) { return TransitionStyle{1, seconds, {}}; }

TEST(Transition, KeptFadeRestoresOpacityPickingAndTabStops) {
  MotionWorld g(fade(1.0F), true);
  ecs::World& w = g.world();
  g.begin();
  // A zero-length step runs the systems without moving the clock, so the checks below see the
  // started state at progress 0.
  g.step(0);
  EXPECT_TRUE(w.has<ActiveTransition>(g.root));
  EXPECT_TRUE(w.has<focus::FocusSuppressed>(g.root));
  // The spacer was spawned without a Pickable, yet it must carry a disabled one while the fade
  // runs. The end has to remove that one again rather than switch it on.
  for (ecs::Entity e : {g.root, g.card, g.spacer}) {
    const sp::Pickable* p = w.get<sp::Pickable>(e);
    ASSERT_NE(p, nullptr);
    EXPECT_FALSE(p->should_block_lower || p->is_hoverable) << "nothing in the subtree takes the pointer";
  }
  EXPECT_FALSE(w.has<sp::TabIndex>(g.spacer)) << "the subtree is out of the tab order";
  EXPECT_TRUE(w.has<TransitionVisual>(g.card));
  EXPECT_FALSE(w.has<TransitionVisual>(g.spacer)) << "only drawing entities animate";
  EXPECT_EQ(g.wake_ns<TransitionPacing>(), TRANSITION_INTERVAL_NS);

  g.step(500);
  // Smoothstep gives 3 * 0.25 - 2 * 0.125 = 0.5 here, and it multiplies the entity's own opacity:
  // 0.8 * 0.5 = 0.4 for the root and 1 * 0.5 for the card.
  EXPECT_NEAR(g.opacity(g.root), 0.8F * 0.5F, 1e-4) << "smoothstep at p = 0.5 is 0.5";
  EXPECT_NEAR(g.opacity(g.card), 0.5F, 1e-4);
  EXPECT_TRUE(g.completed().empty());

  // The two steps add up to exactly the 1 s duration, so reaching the end counts as finished; no
  // time beyond it is needed.
  g.step(500);
  EXPECT_EQ(g.completed(), std::vector<ecs::Entity>{g.root});
  ASSERT_TRUE(w.contains(g.root));
  EXPECT_FLOAT_EQ(g.opacity(g.root), 0.8F);
  EXPECT_FLOAT_EQ(g.opacity(g.card), 1.0F);
  EXPECT_FALSE(w.has<ActiveTransition>(g.root));
  EXPECT_FALSE(w.has<focus::FocusSuppressed>(g.root));
  EXPECT_FALSE(w.has<TransitionVisual>(g.card));
  // The pointer reaches the subtree again, each entity as it was set up.
  const sp::Pickable* card_pick = w.get<sp::Pickable>(g.card);
  ASSERT_NE(card_pick, nullptr);
  EXPECT_FALSE(card_pick->should_block_lower);
  EXPECT_TRUE(card_pick->is_hoverable);
  EXPECT_FALSE(w.has<sp::Pickable>(g.spacer)) << "an entity without a setting gets none back";
  // Tab reaches the subtree again.
  g.step(16);
  ASSERT_TRUE(w.has<sp::TabIndex>(g.spacer));
  EXPECT_EQ(w.get<sp::TabIndex>(g.spacer)->index, 3);
  EXPECT_TRUE(w.has<sp::TabIndex>(g.root));
  EXPECT_FALSE(g.wake_ns<TransitionPacing>()) << "the update after the end withdraws the wake";
}

// The picking layer with a backend that reports the card under the mouse,
// and Tab navigation: what a user reaches of the subtree.
struct Clicks {
  int on_card = 0;
};
struct CardUnderMouse {
  ecs::Entity card;
};
// Reports the card on every update whatever its Pickable says. Whether a press then counts as a
// click is left to the picking layer, which is what the click counts test.
void report_card(ecs::Res<CardUnderMouse> under, ecs::MessageWriter<sp::PointerHits> out) {
  sp::PointerHits h;
  h.pointer = sp::PointerId::mouse();
  h.picks.push_back({under->card, sp::HitData{}});
  out.write(std::move(h));
}
// Compares the event's entity with the card, so a click delivered to another entity does not
// count.
void count_click(ecs::On<sp::Click> ev, ecs::Res<CardUnderMouse> under, ecs::ResMut<Clicks> clicks) {
  if (ev.entity() == under->card) ++clicks->on_card;
}

// The callback inserts CardUnderMouse with the card's id, which works because MotionWorld has
// spawned the card by then. It touches only the MotionWorld part, as the rest of this object is
// still being built.
struct ReachWorld : MotionWorld {
  ReachWorld()
      : MotionWorld(fade(0.5F), true, [](MotionWorld& g) {
          ecs::App& app = g.app;
          app.add_plugins(sp::PickingPlugin{}).add_plugins(sp::InputPlugin{}).add_plugins(sp::InputFocusPlugin{});
          app.add_plugins(sp::TabNavigationPlugin{});
          app.insert_resource(CardUnderMouse{g.card});
          app.init_resource<Clicks>();
          app.add_observer<&count_click>();
          app.add_systems(ecs::PreUpdate, ecs::system<&report_card>().in_set(sp::PickingSystems::Backend));
        }) {}
  // Press and release go into separate updates, and the result is the growth of the counter, so
  // earlier clicks do not matter. One call moves the clock 16 + 16 + 600 = 632 ms, longer than the
  // 0.5 s fade of this world.
  int click() {
    const int before = world().resource<Clicks>().on_card;
    auto& input = world().resource<ecs::Messages<sp::PointerInput>>();
    input.write(sp::PointerInput{sp::PointerId::mouse(), {}, {sp::PointerAction::Kind::Press, sp::PointerButton::Primary}});
    step(16);
    input.write(
        sp::PointerInput{sp::PointerId::mouse(), {}, {sp::PointerAction::Kind::Release, sp::PointerButton::Primary}});
    step(16);
    step(600);
    return world().resource<Clicks>().on_card - before;
  }
  // Sends the press and the release in separate updates, 32 ms in all, and returns the focus
  // afterwards, which is empty when nothing is focused.
  std::optional<ecs::Entity> tab() {
    sp::KeyboardInput k;
    k.key_code = sp::KeyCode::Tab;
    k.logical_key = sp::NamedKey::Tab;
    world().resource<ecs::Messages<sp::KeyboardInput>>().write(k);
    step(16);
    k.state = sp::ButtonState::Released;
    world().resource<ecs::Messages<sp::KeyboardInput>>().write(k);
    step(16);
    return world().resource<sp::InputFocus>().focus;
  }
};

// What a reader of the pacer that may be skipped as unchanged saw last.
struct WakeSight {
  // The run count shows whether the reader was skipped, which the flag alone cannot: a skipped run
  // and a run that saw no change leave the same value.
  bool paced = false;
  int runs = 0;
};
void watch_transition_wake(ecs::Res<event_loop_bridge::config::ReactiveUpdatePacer> pacer, ecs::ResMut<WakeSight> seen) {
  seen->paced = pacer->contains<TransitionPacing>();
  ++seen->runs;
}

// A skipped reader keeps its old value, so a pacer change that is not marked as a change would
// leave the flag stale. The test covers both edges, the wake's arrival and its withdrawal.
TEST(Transition, AReaderSkippedAsUnchangedSeesTheWakeComeAndGo) {
  MotionWorld g(fade(0.1F), true, [](MotionWorld& m) {
    m.app.init_resource<WakeSight>();
    m.app.add_systems(ecs::PostUpdate,
                      ecs::system<&watch_transition_wake>().unchanged_skip(ecs::UnchangedSkip::Allow));
  });
  const WakeSight& seen = g.world().resource<WakeSight>();
  g.step(16);
  const int runs = seen.runs;
  g.step(16);
  // The later checks mean something only if idle updates really skip the reader, hence an
  // assertion that stops the test.
  ASSERT_EQ(seen.runs, runs) << "an idle update skips the reader";
  g.begin();
  g.step(0);
  EXPECT_TRUE(seen.paced) << "the start's wake reaches the reader";
  // 200 ms is past the 0.1 s fade and ends it; the wake is withdrawn one update later, so another
  // step follows.
  g.step(200);
  g.step(16);
  ASSERT_FALSE(g.wake_ns<TransitionPacing>());
  EXPECT_FALSE(seen.paced) << "the end's withdrawal reaches the reader";
}

TEST(Transition, AfterAKeptFadeAClickAndTabReachTheSubtree) {
  ReachWorld g;
  EXPECT_EQ(g.click(), 1) << "the card takes clicks before";
  g.begin();
  g.step(0);
  EXPECT_EQ(g.click(), 0) << "nothing takes the pointer while the fade runs";
  EXPECT_NE(g.tab(), g.spacer) << "the subtree is out of the tab order";
  g.step(1000);
  ASSERT_TRUE(g.world().contains(g.root));
  EXPECT_FALSE(g.world().has<ActiveTransition>(g.root));
  EXPECT_EQ(g.click(), 1) << "a click reaches the card again";
  bool reached = false;
  // Allows up to three presses, since the first Tab may land on another stop such as the root, and
  // stops at the first one that focuses the spacer.
  for (int i = 0; i < 3 && !reached; ++i) reached = g.tab() == g.spacer;
  EXPECT_TRUE(reached) << "Tab reaches the subtree again";
}

TEST(Transition, UnkeptFadeDespawnsTheSubtree) {
  MotionWorld g(fade(0.2F), false);
  g.begin();
  g.step(0);
  g.step(100);
  // A second start while running is ignored: the first start time holds.
  const double started = g.world().get<ActiveTransition>(g.root)->started_at;
  g.begin();
  g.step(16);
  EXPECT_EQ(g.world().get<ActiveTransition>(g.root)->started_at, started);
  // The clock is now 100 + 16 + 100 = 216 ms past the first start, beyond the 0.2 s duration. Had
  // the second start reset it, only 116 ms would have passed and the root would still exist.
  g.step(100);
  EXPECT_EQ(g.completed().size(), 1u);
  EXPECT_FALSE(g.world().contains(g.root));
  EXPECT_FALSE(g.world().contains(g.card));
}

// No step() follows begin() here: completion and despawning both happen within the trigger. With
// keep set, the root survives and no ActiveTransition is left on it.
TEST(Transition, CompletesAtOnceWhenThereIsNothingToAnimate) {
  struct Row {
    const char* name;
    TransitionStyle look;
    bool reduce;
  } rows[] = {{"reduce motion", fade(1.0F), true}, {"kind 0", TransitionStyle{0, 1.0F, {}}, false}};
  for (const Row& r : rows) {
    MotionWorld g(r.look, false);
    g.world().insert_resource(ReduceMotion{r.reduce});
    g.begin();
    EXPECT_EQ(g.completed().size(), 1u) << r.name;
    EXPECT_FALSE(g.world().contains(g.root)) << r.name;
    EXPECT_FALSE(g.wake_ns<TransitionPacing>()) << r.name;
  }
  MotionWorld kept(fade(1.0F), true);
  kept.world().insert_resource(ReduceMotion{true});
  kept.begin();
  EXPECT_TRUE(kept.world().contains(kept.root));
  EXPECT_FALSE(kept.world().has<ActiveTransition>(kept.root));
}

// The start event alone does nothing; the target must carry a Transition, and without one there is
// not even a completion event.
TEST(Transition, WithoutTransitionNothingHappens) {
  MotionWorld g(fade(1.0F), false);
  g.world().remove<Transition>(g.root);
  g.begin();
  g.step(16);
  EXPECT_TRUE(g.completed().empty());
  EXPECT_FALSE(g.world().has<ActiveTransition>(g.root));
}

// A zero duration still runs for 10 ms: at 5 ms it is unfinished, and the second step of 5 ms
// reaches the end.
TEST(Transition, ZeroDurationEndsInTheFirstUpdateAHundredthOfASecondLater) {
  MotionWorld g(fade(0.0F), false);
  g.begin();
  EXPECT_TRUE(g.completed().empty()) << "the observer does not complete it";
  g.step(5);
  EXPECT_TRUE(g.completed().empty());
  g.step(5);
  EXPECT_EQ(g.completed().size(), 1u);
}

TEST(Transition, TheDefaultThemeFadesWithoutTheEffectProgram) {
  // Kind -1 takes the whole look from the theme, so the 0 passed as duration is not used and the
  // active look shows 0.18 s.
  MotionWorld g(TransitionStyle{-1, 0, {}}, true);
  ecs::World& w = g.world();
  g.begin();
  g.step(0);
  const ActiveTransition* a = w.get<ActiveTransition>(g.root);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->look.kind, 1);
  EXPECT_FLOAT_EQ(a->look.duration, 0.18F);
  // 90 ms is half of 0.18 s, so the absence of effects is checked while the fade is still running.
  g.step(90);
  EXPECT_FALSE(w.has<ReactiveShaderEffect>(g.root));
  EXPECT_FALSE(w.has<ReactiveShaderEffect>(g.card));
}

TEST(Transition, ShaderEffectTakesTheThemeDefaultAndDrivesProgress) {
  MotionWorld g(TransitionStyle{-1, 0, {}}, true, [](MotionWorld& m) {
    // The theme is changed before the app starts, so the dissolve is in place when begin()
    // resolves kind -1.
    m.world().resource_mut<widgets::theme::Theme>()->default_transition = widgets::theme::default_dissolve();
  });
  ecs::World& w = g.world();
  g.begin();
  g.step(0);
  const ActiveTransition* a = w.get<ActiveTransition>(g.root);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->look.kind, 2);
  EXPECT_FLOAT_EQ(a->look.duration, 0.9F);
  const auto* root_fx = w.get<ReactiveShaderEffect>(g.root);
  const auto* card_fx = w.get<ReactiveShaderEffect>(g.card);
  ASSERT_TRUE(root_fx && card_fx && root_fx->effect && card_fx->effect);
  EXPECT_EQ(root_fx->effect->variant, 1) << "the second flag on the root only";
  EXPECT_EQ(card_fx->effect->variant, 0);
  EXPECT_EQ(root_fx->effect->seed, transition_seed(g.root));
  EXPECT_EQ(card_fx->effect->seed, transition_seed(g.root)) << "one seed for the whole transition";
  EXPECT_FALSE(w.has<TransitionAuxiliaryHost>(g.root)) << "no particle passes, no auxiliary host";
  // 450 ms of 0.9 s gives progress 0.5. The next equal step reaches the end, where the effects
  // must come off both entities because the subtree is kept.
  g.step(450);
  EXPECT_NEAR(w.get<ReactiveShaderEffect>(g.card)->effect->progress, 0.5F, 1e-4);
  g.step(450);
  EXPECT_FALSE(w.has<ReactiveShaderEffect>(g.card));
  EXPECT_FALSE(w.has<ReactiveShaderEffect>(g.root));
}

TEST(Transition, SeedIsSplitMixOfTheEntityBits) {
  // SplitMix64's finaliser of 0 is 0; of 1 it is 0x5692161D100B05E5, low
  // 32 bits 0x100B05E5.
  EXPECT_EQ(transition_seed(ecs::Entity::from_bits(0)), 0.0F);
  // The low 32 bits are divided by 2^32 and multiplied by 4096, so seeds run from 0 up to 4096.
  // Here 269157861 / 2^32 * 4096 is about 256.69.
  EXPECT_FLOAT_EQ(transition_seed(ecs::Entity::from_bits(1)),
                  static_cast<float>(0x100B05E5u) / 4294967296.0F * 4096.0F);
}

struct FlashWorld : WidgetWorld {
  ecs::Entity parent, flash;
  // start() comes after the spawn, so the flash is already present in the first update. Flash and
  // BackgroundColor begin with the same colour, alpha 0.8 included.
  FlashWorld() {
    app.add_plugins(MotionPlugin{});
    parent = world().spawn();
    flash = world().spawn(ecs::ChildOf(parent), flash::Flash{sp::Color{1, 0, 0, 0.8F}},
                          sp::BackgroundColor{sp::Color{1, 0, 0, 0.8F}});
    world().flush();
    start();
  }
};

TEST(Flash, FadesLinearlyThenDespawns) {
  FlashWorld g;
  ecs::World& w = g.world();
  EXPECT_FLOAT_EQ(w.get<sp::BackgroundColor>(g.flash)->color.a, 0.8F) << "the first update shows the full colour";
  EXPECT_EQ(g.wake_ns<flash::FlashPacing>(), flash::FLASH_INTERVAL_NS);
  // Alpha falls in a straight line to zero over 600 ms: after 300 ms it is 0.8 * (1 - 300 / 600) =
  // 0.4, and after another 300 ms the entity is gone.
  g.step(300);
  EXPECT_NEAR(w.get<sp::BackgroundColor>(g.flash)->color.a, 0.4F, 1e-4);
  g.step(300);
  EXPECT_FALSE(w.contains(g.flash));
  g.step(16);
  EXPECT_FALSE(g.wake_ns<flash::FlashPacing>()) << "the first update without flashes withdraws the wake";
}

// A single update far past the 600 ms must remove the flash, so removal cannot depend on having
// seen the last stages of the fade.
TEST(Flash, LongSleepDespawnsWithoutIntermediateFrames) {
  FlashWorld g;
  g.step(5000);
  EXPECT_FALSE(g.world().contains(g.flash));
}

// No step() is needed: removing the link and flushing is enough, so the cleanup does not wait for
// the fade's clock.
TEST(Flash, LosingTheParentDespawnsIt) {
  FlashWorld g;
  g.world().remove<ecs::ChildOf>(g.flash);
  g.world().flush();
  EXPECT_FALSE(g.world().contains(g.flash));
}

TEST(MotionPluginFinish, RequiresCorePlugin) {
  ecs::App app;
  // Adding the plugin alone succeeds; the missing prerequisite is reported by finish().
  app.add_plugins(MotionPlugin{});
  QUON_EXPECT_PANIC(app.finish(), "MotionPlugin requires CorePlugin");
}

}  // namespace
}  // namespace vorla_framework::motion

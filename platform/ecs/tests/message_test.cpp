#include "ecs/message.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "ecs/app/app.hpp"
#include "ecs/app/external.hpp"
#include "ecs/commands.hpp"
#include "ecs/multi_threaded_executor.hpp"
#include "ecs/one_shot.hpp"
#include "ecs/params.hpp"

namespace {

// Owns heap memory, so moves, copies and destruction must be the element's own.
struct Note {
  std::string text;
  std::shared_ptr<int> alive;
};

std::vector<std::string> read_all(const ecs::Messages<Note>& m, uint64_t& cursor) {
  std::vector<std::string> out;
  m.read_from(cursor, [&](const Note& n) { out.push_back(n.text); });
  return out;
}

TEST(Messages, KeepOrderAcrossGrowthRotationAndMoves) {
  auto alive = std::make_shared<int>(0);
  ecs::Messages<Note> m;
  uint64_t cursor = 0;
  for (int i = 0; i < 10; ++i) EXPECT_EQ(m.write(Note{"old" + std::to_string(i), alive}), uint64_t(i));
  m.rotate();
  for (int i = 0; i < 3; ++i) m.write(Note{"new" + std::to_string(i), alive});
  EXPECT_EQ(m.len(), 13u);
  EXPECT_EQ(m.peek_oldest()->message.text, "old0");
  EXPECT_EQ(alive.use_count(), 14);

  const std::vector<std::string> all = read_all(m, cursor);
  ASSERT_EQ(all.size(), 13u);
  EXPECT_EQ(all.front(), "old0");
  EXPECT_EQ(all[9], "old9");
  EXPECT_EQ(all.back(), "new2");
  EXPECT_TRUE(read_all(m, cursor).empty()) << "a cursor consumes what it read";
  uint64_t late_cursor = 5;
  EXPECT_EQ(read_all(m, late_cursor).size(), 8u);

  m.rotate();  // the ten old ones go
  EXPECT_EQ(m.len(), 3u);
  EXPECT_EQ(m.peek_oldest()->message.text, "new0");
  ecs::Messages<Note> moved = std::move(m);
  moved.rotate();
  EXPECT_FALSE(moved.needs_rotation());
  EXPECT_EQ(moved.peek_oldest(), nullptr);
  EXPECT_EQ(moved.count(), 13u);
  EXPECT_EQ(alive.use_count(), 1) << "every message was destroyed once";
  static_assert(!std::is_copy_constructible_v<ecs::Messages<Note>>);
}

struct Memo {
  int v = 0;
};

std::vector<std::string>* memo_reads = nullptr;

void write_by_writer(ecs::MessageWriter<Memo> w) { w.write(Memo{1}); }
void write_by_command(ecs::Commands c) {
  c.queue([](ecs::World& w) { w.resource_mut<ecs::Messages<Memo>>()->write(Memo{2}); });
}
void read_memos(ecs::MessageReader<Memo> r) {
  for (const Memo* m : r.read()) memo_reads->push_back("read " + std::to_string(m->v));
  memo_reads->push_back("reader");
}

ecs::Messages<Memo> holding(int v) {
  ecs::Messages<Memo> m;
  m.write(Memo{v});
  return m;
}

// An app whose Update skips a reader of `Memo` while nothing new came.
struct RotationApp {
  RotationApp() {
    app.add_message<Memo>();
    app.world().resource_mut<ecs::Schedules>()->entry(ecs::Update).set_executor(
        std::make_unique<ecs::MultiThreadedExecutor>(ecs::SkipUnchangedDefault::Off));
    // Ahead of the imports: what an update imports is read in the next one.
    app.add_systems(ecs::Update, ecs::system<&read_memos>()
                                     .unchanged_skip(ecs::UnchangedSkip::Allow)
                                     .before(ecs::ExternalMessageSystems::Import));
  }
  ecs::World& world() { return app.world(); }
  const ecs::Messages<Memo>& store() { return world().resource<ecs::Messages<Memo>>(); }
  ecs::Tick changed() { return world().resource_mut<ecs::Messages<Memo>>().last_changed(); }
  // What the reader did in one update.
  std::vector<std::string> update() {
    std::vector<std::string> log;
    memo_reads = &log;
    runner.update();
    memo_reads = nullptr;
    return log;
  }
  ecs::App app;
  ecs::ManualRunner runner{app};
};

// Every way a message gets into a store between two updates: the next
// rotation moves it to the older buffer, the one after drops it, and from
// then on the store is idle: neither rotated (its changed tick stays) nor
// waking its reader.
TEST(MessageRotation, EveryWayIntoAStoreIsRotatedAndThenLeftAlone) {
  using V = std::vector<std::string>;
  struct Case {
    const char* what;
    std::function<void(RotationApp&)> put;
    bool imports = false;  // an import marks the store changed on every update
    // A store no world's clock stamps is read by its changed tick: its
    // reader wakes for the rotation too.
    bool unstamped = false;
  };
  std::optional<ecs::ExternalMessageWriter<Memo>> external;
  const Case cases[] = {
      {"a writer in a system",
       [](RotationApp& a) { ASSERT_TRUE(ecs::run_system_cached<&write_by_writer>(a.world())); }},
      {"a command queued by a system",
       [](RotationApp& a) { ASSERT_TRUE(ecs::run_system_cached<&write_by_command>(a.world())); }},
      {"a write through resource_mut",
       [](RotationApp& a) { a.world().resource_mut<ecs::Messages<Memo>>()->write({3}); }},
      {"an import of external messages",
       [&](RotationApp& a) {
         external.emplace(*ecs::add_external_message<Memo>(a.app, 4));
         a.update();  // the import's first run, before the case
         a.update();
         ASSERT_TRUE(external->write(Memo{4}));
         a.update();  // imported, after the reader ran
       },
       true},
      {"a store inserted in place of the store", [](RotationApp& a) { a.world().insert_resource(holding(5)); }, false,
       true},
      {"a store assigned in place", [](RotationApp& a) { *a.world().resource_mut<ecs::Messages<Memo>>() = holding(6); },
       false, true},
      {"the store removed, written and put back", [](RotationApp& a) {
         ecs::Messages<Memo> m = std::move(*a.world().remove_resource<ecs::Messages<Memo>>());
         m.write(Memo{7});
         a.world().insert_resource(std::move(m));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RotationApp a;
    a.update();
    a.update();
    c.put(a);
    const ecs::Tick before = a.changed();
    const V first = a.update();
    ASSERT_EQ(first.size(), 2u);
    EXPECT_EQ(first.back(), "reader");
    EXPECT_EQ(a.store().older().size(), 1u) << "rotated at the next update";
    EXPECT_TRUE(a.store().newer().empty());
    EXPECT_NE(a.changed(), before);
    const ecs::Tick rotated = a.changed();
    EXPECT_EQ(a.update(), c.unstamped ? V{"reader"} : V{}) << "the reader of a rotated store, nothing new";
    EXPECT_TRUE(a.store().empty()) << "rotated once more";
    EXPECT_NE(a.changed(), rotated);
    if (c.imports) continue;
    const ecs::Tick emptied = a.changed();
    for (int i = 0; i < 2; ++i) {
      EXPECT_EQ(a.update(), V{}) << "idle";
      EXPECT_EQ(a.changed(), emptied) << "an idle store is not rotated";
    }
  }
}

template <int N>
struct Stamp {
  int v = 0;
};

// Past the first 64 stores of a world, and with a second world beside it:
// only the stores written are rotated, each in its own world.
TEST(MessageRotation, RotatesOnlyTheWrittenStoresOfEachWorld) {
  ecs::World w, other;
  auto register_all = [&]<int... N>(ecs::World& into, std::integer_sequence<int, N...>) {
    (ecs::register_message<Stamp<N>>(into), ...);
  };
  register_all(w, std::make_integer_sequence<int, 70>{});
  register_all(other, std::make_integer_sequence<int, 70>{});
  auto changed = [](ecs::World& in, auto tag) {
    return in.resource_mut<ecs::Messages<decltype(tag)>>().last_changed();
  };
  w.increment_change_tick();
  const ecs::Tick start = changed(w, Stamp<0>{});
  w.resource_mut<ecs::Messages<Stamp<1>>>()->write({});
  w.resource_mut<ecs::Messages<Stamp<66>>>()->write({});
  other.resource_mut<ecs::Messages<Stamp<2>>>()->write({});
  w.increment_change_tick();
  ecs::message_update_system(w);
  EXPECT_EQ(w.resource<ecs::Messages<Stamp<1>>>().older().size(), 1u);
  EXPECT_EQ(w.resource<ecs::Messages<Stamp<66>>>().older().size(), 1u);
  EXPECT_NE(changed(w, Stamp<66>{}), start);
  for (ecs::Tick t : {changed(w, Stamp<0>{}), changed(w, Stamp<2>{}), changed(w, Stamp<65>{}),
                      changed(w, Stamp<69>{})}) {
    EXPECT_EQ(t, start) << "an unwritten store is left alone";
  }
  EXPECT_EQ(other.resource<ecs::Messages<Stamp<2>>>().newer().size(), 1u) << "another world's store waits for its own";
  ecs::message_update_system(other);
  EXPECT_EQ(other.resource<ecs::Messages<Stamp<2>>>().older().size(), 1u);

  // A store moved in from the other world is this world's from then on.
  w.insert_resource(std::move(*other.remove_resource<ecs::Messages<Stamp<3>>>()));
  w.resource_mut<ecs::Messages<Stamp<3>>>()->write({});
  ecs::message_update_system(w);
  EXPECT_EQ(w.resource<ecs::Messages<Stamp<3>>>().older().size(), 1u);
  // A written store missing at the rotation has nothing to rotate; put back,
  // it rotates at the next one.
  w.resource_mut<ecs::Messages<Stamp<4>>>()->write({});
  std::optional<ecs::Messages<Stamp<4>>> taken = w.remove_resource<ecs::Messages<Stamp<4>>>();
  ecs::message_update_system(w);
  w.insert_resource(std::move(*taken));
  ecs::message_update_system(w);
  EXPECT_EQ(w.resource<ecs::Messages<Stamp<4>>>().older().size(), 1u);
}

}  // namespace

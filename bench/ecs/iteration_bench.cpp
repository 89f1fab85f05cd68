// Iteration and change queries, beside raw loops over plain arrays.

#include <cstdio>
#include <memory>
#include <utility>

#include "bench_util.hpp"
#include "ecs/ecs.hpp"

namespace ecs_bench {
namespace {

// Measures how close queries come to hand-written loops over a million rows, for full writes,
// writes to half the rows, and reads of only the changed rows. Each workload fills a World and
// equivalent plain arrays, brings its query state up to date after the spawns, and then alternates
// engine and floor for 21 rounds, of which the medians are reported. Every round takes new change
// ticks, so one round's writes are told apart from the last one's.
constexpr size_t N = 1'000'000;

struct Tag {};

// The raw floor: the same update over two plain arrays.
struct RawArrays {
  std::vector<Pos> pos = std::vector<Pos>(N);
  std::vector<Vel> vel = std::vector<Vel>(N);
  void run() {
    for (size_t i = 0; i < N; ++i) {
      pos[i].x += vel[i].x;
      pos[i].y += vel[i].y;
    }
    sink = pos[N / 2].x;
  }
};

// `archetypes` is only compared with 1: any other value spreads the rows over three archetypes.
// The floor stays one pair of arrays in both cases.
void iterate(const char* name, int archetypes, bool range_for = false) {
  RawArrays raw;
  ecs::World w;
  for (size_t i = 0; i < N; ++i) {
    // With three archetypes, row 3 gets Pos and Vel, row 4 also Hp, and row 5 also Tag. The query
    // matches all three, so the total stays at N rows.
    switch (archetypes == 1 ? 0 : i % 3) {
      case 0: w.spawn(Pos{}, Vel{}); break;
      case 1: w.spawn(Pos{}, Vel{}, Hp{}); break;
      default: w.spawn(Pos{}, Vel{}, Tag{}); break;
    }
  }
  ecs::QueryState<ecs::Mut<Pos>, const Vel&> s(w);
  s.update_archetypes(w);
  const Pair p = interleaved(
      21,
      [&] {
        ecs::Query<ecs::Mut<Pos>, const Vel&> q(w, s, 0, w.increment_change_tick());
        if (range_for) {
          for (auto [m, v] : q) {
            Pos& out = *m;
            out.x += v.x;
            out.y += v.y;
          }
        } else {
          q.for_each([](ecs::Mut<Pos> m, const Vel& v) {
            Pos& out = *m;
            out.x += v.x;
            out.y += v.y;
          });
        }
        // Names the entity by index, which relies on a fresh world numbering its spawns from 0
        // with nothing despawned.
        sink = w.get<Pos>(ecs::Entity{N / 2, 0})->x;
      },
      [&] { raw.run(); });
  report(name, p, range_for ? 0 : 1.15);
}

// Every second row written: per-row change ticks in place of one tick for
// the whole table. The floor makes the same test and writes.
void iterate_half() {
  struct Raw {
    std::vector<Pos> pos = std::vector<Pos>(N);
    std::vector<Vel> vel = std::vector<Vel>(N);
  } raw;
  ecs::World w;
  for (size_t i = 0; i < N; ++i) {
    // `z` is the write flag, 1 on even rows and 0 on odd ones; both sides get the same values.
    const Vel v{1, 2, i % 2 == 0 ? 1.0f : 0.0f};
    raw.vel[i] = v;
    w.spawn(Pos{}, v);
  }
  ecs::QueryState<ecs::Mut<Pos>, const Vel&> s(w);
  s.update_archetypes(w);
  const Pair p = interleaved(
      21,
      [&] {
        ecs::Query<ecs::Mut<Pos>, const Vel&> q(w, s, 0, w.increment_change_tick());
        q.for_each([](ecs::Mut<Pos> m, const Vel& v) {
          // Has to return before `*m`: taking the mutable reference is what marks a row as
          // changed.
          if (v.z == 0) return;
          Pos& out = *m;
          out.x += v.x;
          out.y += v.y;
        });
        sink = w.get<Pos>(ecs::Entity{N / 2, 0})->x;
      },
      [&] {
        for (size_t i = 0; i < N; ++i) {
          if (raw.vel[i].z == 0) continue;
          raw.pos[i].x += raw.vel[i].x;
          raw.pos[i].y += raw.vel[i].y;
        }
        sink = raw.pos[N / 2].x;
      });
  report("iterate 1M, every 2nd row written", p, 0);
}

// 1% of 1M rows changed since the reader last ran; the floor walks a list
// of exactly those rows.
void changed_query(const char* name, bool by_loop) {
  constexpr size_t STEP = 100;
  ecs::World w;
  std::vector<ecs::Entity> es;
  es.reserve(N);
  for (size_t i = 0; i < N; ++i) es.push_back(w.spawn(Pos{}, Vel{}));
  std::vector<Pos> pos(N);
  std::vector<uint32_t> changed;
  // The rows 0, 100, ..., 999,900: 10,000 indices, the same ones the engine side writes.
  for (size_t i = 0; i < N; i += STEP) changed.push_back(static_cast<uint32_t>(i));
  ecs::QueryState<const Pos&, ecs::Changed<Pos>> s(w);
  s.update_archetypes(w);
  ecs::QueryState<ecs::Entity, ecs::Mut<Pos>> writer(w);
  writer.update_archetypes(w);
  // The writes must be redone before each read but not counted, so each side times its own part.
  const Pair p = interleaved_measured(
      21,
      [&] {
        // `before` serves as the reader's last run, so this round's writes are newer than it and
        // those of earlier rounds are not.
        const ecs::Tick before = w.increment_change_tick();
        const ecs::Tick now = w.increment_change_tick();
        if (by_loop) {
          ecs::Query<ecs::Entity, ecs::Mut<Pos>>(w, writer, before, now).for_each([](ecs::Entity e, ecs::Mut<Pos> m) {
            // Visits all rows but goes through `m` for one in a hundred, so row 300 is marked and
            // row 350 is not.
            if (e.index % STEP == 0) m->x += 1;
          });
        } else {
          // Changes the same rows one lookup at a time; only the way they were written differs,
          // not the timed read.
          for (size_t i = 0; i < N; i += STEP) w.get_mut<Pos>(es[i])->x += 1;
        }
        return time_ns([&] {
          float acc = 0;
          size_t n = 0;
          ecs::Query<const Pos&, ecs::Changed<Pos>> q(w, s, before, w.increment_change_tick());
          q.for_each([&](const Pos& v) {
            acc += v.x;
            ++n;
          });
          // Uses both the sum and the count, so neither can be optimised away.
          sink = acc + static_cast<float>(n);
        });
      },
      [&] {
        return time_ns([&] {
          float acc = 0;
          size_t n = 0;
          for (uint32_t i : changed) {
            acc += pos[i].x;
            ++n;
          }
          sink = acc + static_cast<float>(n);
        });
      });
  report(name, p, 5.0);
}

}  // namespace

// Each key must also be in WORKLOADS, because the command line rejects names that are not listed
// there.
void iteration_benches() {
  run("iterate", [] { iterate("iterate 1M (Mut<Pos>, const Vel&)", 1); });
  run("iterate-3-archetypes", [] { iterate("iterate 1M over 3 archetypes", 3); });
  run("iterate-range-for", [] { iterate("iterate 1M, range-for", 1, true); });
  run("iterate-half", iterate_half);
  run("changed", [] { changed_query("Changed<Pos>, 1% of 1M rows", false); });
  run("changed-loop", [] { changed_query("Changed<Pos>, 1% written by a loop", true); });
}

}  // namespace ecs_bench

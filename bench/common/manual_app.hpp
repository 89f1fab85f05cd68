#pragma once
// An app the benchmark drivers update by hand: the manual runner made at the
// first update, commands applied at once, and every main schedule put on
// the single-threaded executor.

#include <memory>

#include "ecs/app/app.hpp"
#include "ecs/ecs.hpp"
#include "ecs/schedule.hpp"

namespace quon_bench {

// Every main schedule on the single-threaded executor. The core plugin gives
// them the multi-threaded one, whose dispatch and wake-up costs would hide
// the work a benchmark measures.
inline void single_threaded(ecs::App& app) {
  for (const ecs::ScheduleLabel& l : {ecs::First, ecs::PreUpdate, ecs::Update, ecs::PostUpdate, ecs::Last}) {
    app.schedule(l).set_executor(std::make_unique<ecs::SingleThreadedExecutor>());
  }
}

struct ManualApp {
  ecs::App app;
  std::unique_ptr<ecs::ManualRunner> runner;

  ecs::World& w() { return app.world(); }
  void update() {
    w().flush();
    if (!runner) runner = std::make_unique<ecs::ManualRunner>(app);
    runner->update();
  }
  // Applies what `fill` queues on a command buffer of the world; returns
  // what `fill` returns.
  template <class F>
  auto commands(F&& fill) {
    ecs::CommandQueue queue;
    ecs::Commands c(queue, w());
    auto r = fill(c);
    queue.apply(w());
    w().flush();
    return r;
  }
};

}  // namespace quon_bench

#pragma once
// Shared test helpers: a hand-driven clock and an app driven update by update.

#include <memory>

#include "ecs/app/app.hpp"
#include "ecs/std_plugins/time.hpp"

namespace ecs::std_plugins::testing {

// A clock the test moves by hand; install with `install(app)`.
struct ManualClock {
  std::shared_ptr<Duration> now = std::make_shared<Duration>(Duration(1'000'000'000));
  void install(App& app) const {
    auto n = now;
    app.insert_resource(TimeSource{[n] { return *n; }});
  }
  void advance(Duration d) const { *now += d; }
};

inline Duration ms(long long v) { return std::chrono::milliseconds(v); }

}  // namespace ecs::std_plugins::testing

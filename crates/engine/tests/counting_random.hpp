#pragma once
// A random source for tests: bytes 1, 2, 3, ... (wrapping), so that every
// draw is known and distinct.

#include <cstdint>
#include <span>

#include "quon_engine/resources/random.hpp"

namespace quon_engine::testing {

class CountingRandom final : public resources::random::RandomSource {
 public:
  void fill_bytes(std::span<std::uint8_t> out) override {
    for (auto& b : out) b = ++next_;
  }

 private:
  std::uint8_t next_ = 0;
};

}  // namespace quon_engine::testing

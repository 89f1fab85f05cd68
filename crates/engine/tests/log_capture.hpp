#pragma once
// Captures the lines ("<level> <message>") that the given log targets write
// while the capture lives, at every level down to debug.

#include <string>
#include <utility>
#include <vector>

#include "base/log.hpp"
#include "base/testing/log_capture.hpp"

namespace quon_engine::testing {

class LogCapture : public ::base::testing::LogCapture {
 public:
  explicit LogCapture(std::vector<std::string> targets)
      : ::base::testing::LogCapture(std::move(targets), ::base::log::Level::debug) {}
};

}  // namespace quon_engine::testing

#include "base/log.hpp"

#include <gtest/gtest.h>

namespace {

TEST(Log, OneLoggerPerTarget) {
  spdlog::logger& a = base::log::get("base-test");
  spdlog::logger& b = base::log::get("base-test");
  spdlog::logger& c = base::log::get("base-test-other");
  EXPECT_EQ(&a, &b);
  EXPECT_NE(&a, &c);
  EXPECT_EQ(a.name(), "base-test");
}

}  // namespace

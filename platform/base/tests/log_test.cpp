#include "base/log.hpp"

#include <gtest/gtest.h>
#include <spdlog/spdlog.h>

#include <atomic>
#include <cstdlib>
#include <thread>

namespace {
// Counts how often it is formatted.
struct Counting {
  int* count;
};
}  // namespace

template <>
struct fmt::formatter<Counting> {
  constexpr auto parse(fmt::format_parse_context& ctx) { return ctx.begin(); }
  auto format(const Counting& c, fmt::format_context& ctx) const {
    ++*c.count;
    return fmt::format_to(ctx.out(), "counted");
  }
};

namespace {

TEST(Log, OneLoggerPerTarget) {
  base::log::Logger& a = base::log::get("base-test");
  base::log::Logger& b = base::log::get("base-test");
  base::log::Logger& c = base::log::get("base-test-other");
  EXPECT_EQ(&a, &b);
  EXPECT_NE(&a, &c);
  EXPECT_EQ(a.impl().name(), "base-test");
}

TEST(Log, LevelsSetInCodeSurviveLaterLoggers) {
  base::log::Logger& a = base::log::get("base-test-level");
  a.set_level(base::log::Level::critical);
  base::log::get("base-test-level-made-later");
  EXPECT_EQ(a.level(), base::log::Level::critical);
  EXPECT_FALSE(a.should_log(base::log::Level::err));
  EXPECT_TRUE(a.should_log(base::log::Level::critical));
}

TEST(Log, MessagesBelowTheLevelAreNotFormatted) {
  base::log::Logger& a = base::log::get("base-test-lazy");
  a.set_level(base::log::Level::off);
  int formatted = 0;
  a.info("{}", Counting{&formatted});
  EXPECT_EQ(formatted, 0);
  a.set_level(base::log::Level::info);
  a.info("{}", Counting{&formatted});
  EXPECT_EQ(formatted, 1);
}

}  // namespace

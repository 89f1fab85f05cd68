/*
 * Checks that loggers are shared per target, that a level set in code holds, that suppressed
 * messages cost no formatting, and how a level list is matched to targets. Loggers outlive a
 * single test, so each test uses target names of its own.
 */
#include "base/log.hpp"

#include <gtest/gtest.h>
#include <spdlog/spdlog.h>

#include <atomic>
#include <cstdlib>
#include <thread>

#include "log_levels.hpp"

namespace {
// Counts how often it is formatted.
struct Counting {
  // A pointer, because the formatter receives the object as const and still has to count.
  int* count;
};
}  // namespace

// A specialization must be declared in a namespace enclosing fmt, so the anonymous namespace is
// closed around it.
template <>
struct fmt::formatter<Counting> {
  // Returning the start of the context accepts a plain {} with no format options.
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
  // Creating another logger must not apply default levels again to those that already exist.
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

// A target takes the level of the longest entry naming it or a module
// prefix of it; the bare level covers the rest.
TEST(Log, EnvironmentLevelsMatchModulePrefixes) {
  using base::log::Level;
  // For the target quon_engine::features::call::session::create both the call and the
  // call::session entries match, and the longer one gives trace. For callback the text call
  // matches, but no :: follows it, so the bare warn applies.
  const auto levels =
      base::log::detail::parse_levels("warn,quon_engine::features::call=debug,quon_engine::features::call::session=trace,"
                                      "vorla=loud,quon_engine::features::callx=err");
  struct Case {
    const char* target;
    Level level;
  };
  const Case cases[] = {
      {"quon_engine::features::call", Level::debug},
      {"quon_engine::features::call::settings", Level::debug},
      {"quon_engine::features::call::session::create", Level::trace},
      {"quon_engine::features::callx", Level::err},
      {"quon_engine::features::callback", Level::warn},  // not a module boundary
      {"vorla_framework::transport", Level::warn},  // "loud" is no level
      {"quon_engine", Level::warn},
  };
  for (const Case& c : cases) {
    const auto got = base::log::detail::level_for(levels, c.target);
    ASSERT_TRUE(got) << c.target;
    EXPECT_EQ(*got, c.level) << c.target;
  }
  // With no matching entry and no bare level the result is empty, which leaves the choice to the
  // caller.
  EXPECT_FALSE(base::log::detail::level_for(base::log::detail::parse_levels("a=info"), "b"));
}

}  // namespace

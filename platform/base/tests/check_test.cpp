/*
 * Checks that QUON_CHECK and base::fatal raise base::Panic with the exact message, and that the
 * QUON_EXPECT_PANIC helper itself notices a wrong or absent panic.
 */
#include "base/check.hpp"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include "base/testing/expect_panic.hpp"

#include <string>
#include <thread>

namespace {

std::string panic_text(auto&& f) {
  try {
    f();
  } catch (const base::Panic& p) {
    return p.what();
  }
  return "<no panic>";
}

TEST(Check, ExpectPanicMatchesTheWholeMessage) {
  QUON_EXPECT_PANIC(base::fatal("exact text"), "exact text");
  // The inner expectation is meant to fail here; the outer macro swallows that failure and
  // requires its text to contain the last argument.
  EXPECT_NONFATAL_FAILURE(QUON_EXPECT_PANIC(base::fatal("other text"), "exact text"), "other text");
  EXPECT_NONFATAL_FAILURE(QUON_EXPECT_PANIC((void)0, "exact text"), "no panic");
}

TEST(Check, RaisesPanicWithItsMessage) {
  EXPECT_EQ(panic_text([] { QUON_CHECK(1 + 1 == 3, "arithmetic is broken"); }), "arithmetic is broken");
  EXPECT_EQ(panic_text([] { QUON_CHECK(false, "index {} out of range for {} items", 7, 3); }),
            "index 7 out of range for 3 items");
  // A lone run-time string is taken as it stands, so its braces must not be parsed as a format.
  const std::string runtime = "built at run time {not a format}";
  EXPECT_EQ(panic_text([&] { QUON_CHECK(false, runtime); }), runtime);
  EXPECT_EQ(panic_text([] { QUON_CHECK(true, "never"); }), "<no panic>");
}

TEST(Check, ConditionIsEvaluatedOnce) {
  int calls = 0;
  QUON_CHECK(++calls == 1, "evaluated twice");
  EXPECT_EQ(calls, 1);
}

// googletest runs suites whose names end in DeathTest before the others, while the process has few
// threads to fork with.
TEST(CheckDeathTest, UncaughtPanicEndsTheProcessWithItsMessage) {
  // Nothing on a bare thread catches it: std::terminate prints its text.
  EXPECT_DEATH(std::thread([] { base::fatal("the fixed message"); }).join(), "the fixed message");
}

}  // namespace

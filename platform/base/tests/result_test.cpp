/*
 * Checks Result as a holder of either a value or an error, through a small parser, a move-only
 * value and the void form. Reading the side that is not there panics, so a caller has to test ok()
 * first.
 */
#include "base/result.hpp"

#include <gtest/gtest.h>

#include "base/testing/expect_panic.hpp"

#include <memory>
#include <string>

namespace {

enum class ParseError { Empty, NotANumber };

// The digit check runs before std::stoi, which would otherwise accept "4x" as 4. The digits must
// fit an int, since std::stoi throws beyond that range.
base::Result<int, ParseError> parse(const std::string& s) {
  if (s.empty()) return base::Err{ParseError::Empty};
  if (s.find_first_not_of("0123456789") != std::string::npos) return base::Err{ParseError::NotANumber};
  return std::stoi(s);
}

TEST(Result, CarriesValueOrError) {
  struct Case { const char* in; bool ok; int value; ParseError error; };
  for (const Case c : {Case{"42", true, 42, {}}, Case{"", false, 0, ParseError::Empty},
                       Case{"4x", false, 0, ParseError::NotANumber}}) {
    auto r = parse(c.in);
    // ASSERT stops the test on a mismatch, before the lines below could read the wrong side and
    // panic.
    ASSERT_EQ(r.ok(), c.ok) << c.in;
    if (c.ok) EXPECT_EQ(*r, c.value);
    else EXPECT_EQ(r.error(), c.error);
    EXPECT_EQ(r.value_or(-1), c.ok ? c.value : -1);
  }
}

TEST(Result, MoveOnlyValuesAndVoid) {
  base::Result<std::unique_ptr<int>, std::string> r = std::make_unique<int>(7);
  ASSERT_TRUE(r);
  // value() on an rvalue hands the pointer out by move; a copy of a unique_ptr would not compile.
  std::unique_ptr<int> taken = std::move(r).value();
  EXPECT_EQ(*taken, 7);

  base::Result<void, std::string> fine = base::ok;
  base::Result<void, std::string> bad = base::Err{std::string("no route")};
  EXPECT_TRUE(fine.ok());
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error(), "no route");
}

// Reading the wrong side is a broken contract in every build, with the
// check's message (not a bad_variant_access, nor a read of an empty optional).
TEST(Result, ReadingTheWrongSidePanics) {
  const base::Result<int, std::string> error = base::Err{std::string("no route")};
  const base::Result<int, std::string> value = 3;
  const base::Result<void, std::string> done = base::ok;
  QUON_EXPECT_PANIC((void)error.value(), "Result::value on an error");
  QUON_EXPECT_PANIC((void)value.error(), "Result::error on a value");
  // A void Result has no value to return, yet asking a successful one for its error panics with
  // the same message.
  QUON_EXPECT_PANIC((void)done.error(), "Result::error on a value");
}

}  // namespace

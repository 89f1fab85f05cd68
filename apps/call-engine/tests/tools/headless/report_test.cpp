// The polled report's helpers of quon-call-headless: identifier lists are
// printed in ascending order, comma-separated, every digit of the largest
// identifiers kept, and "-" for none.

#include "headless.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

TEST(HeadlessReport, IdListsAreAscendingCommaSeparatedAndWhole) {
  constexpr std::uint64_t MAX = UINT64_MAX;
  struct Case {
    std::vector<std::uint64_t> ids;
    std::string printed;
  };
  const Case cases[] = {
      {{}, "-"},
      {{0}, "0"},
      {{7}, "7"},
      {{30, 2, 100, 2}, "2,2,30,100"},
      {{MAX}, "18446744073709551615"},
      {{MAX, MAX, 0, MAX}, "0,18446744073709551615,18446744073709551615,18446744073709551615"},
      {{10000000000000000000u, 9999999999999999999u}, "9999999999999999999,10000000000000000000"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.printed);
    EXPECT_EQ(headless::id_list(c.ids), c.printed);
  }
  // A channel's worth: every entry, in order.
  std::vector<std::uint64_t> many;
  std::string expected;
  for (std::uint64_t i = 0; i < 60; ++i) {
    many.push_back(MAX - 59 + i);
    expected += (i == 0 ? "" : ",") + std::to_string(MAX - 59 + i);
  }
  EXPECT_EQ(headless::id_list({many.rbegin(), many.rend()}), expected);
}

}  // namespace

/*
 * Runs the amount and email readers over tables of texts, checking results at the edges of each
 * rule. The amount tests use both entry points, because parse_amount gives 0 for a refused text as
 * well as for a true zero and only read_amount tells them apart.
 */
#include "wire/forms.hpp"

#include <gtest/gtest.h>

namespace wire {
namespace {

TEST(ParseAmount, Table) {
  // The largest value passes because its last digit 5 still fits after 1844674407370955161; a last
  // digit of 6 would overflow and is refused. Literals are split after some hex escapes, since the
  // digits that follow would otherwise join the escape.
  const std::pair<std::string_view, std::uint64_t> cases[] = {
      {"  12  ", 12}, {"1 000", 1000}, {"1 234 .5", 1234}, {"12.50", 12},
      {"12.", 12}, {".5", 0}, {"1.2.3", 0}, {"1..2", 0}, {"12.5x", 0}, {"+7", 7}, {"-7", 0},
      {"+", 0}, {"-", 0}, {"", 0}, {"  ", 0}, {"0", 0}, {"0.99", 0}, {"1000.75", 1000},
      {"18446744073709551615", 18446744073709551615ULL}, {"18446744073709551616", 0},
      {"1\xc2\xa0" "000", 1000},  // no-break space
      {"1\xe3\x80\x80" "2", 12},  // U+3000
      {"12a", 0}, {"\xff", 0}, {"++1", 0},
      {"123456789012345678901", 0},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(parse_amount(text), want) << text;
  EXPECT_EQ(parse_amount_text("5"), 5u);
}

// A comma is a decimal mark in some locales and groups digits in others: a
// text holding one is refused with the amount error, never read as either.
// So is any other separator ("1'000", "1_000").
TEST(ParseAmount, CommasAndOtherSeparatorsAreRefused) {
  // White space is dropped before the digits are tested, so "1 , 234" is refused as "1,234". In
  // "1.5,0" the comma fails in the fraction, although a fraction never adds to the value.
  for (const char* text : {"1,5", "1,000", "12,345,678", "+1,000", "1,000.75", "1 , 234", "12,34", ",500", "1,",
                           "+,5", "1.000,50", "1.5,0", "-1,000", "1'000", "1_000", "1\xc2\xb7" "000", "", "abc"}) {
    const auto read = read_amount(text);
    // Fatal, because asking a successful result for its error raises a Panic.
    ASSERT_FALSE(read.ok()) << text;
    EXPECT_EQ(read.error(), fenk_protocol::ServiceErrorCode::EnergyInvalidAmount) << text;
    EXPECT_EQ(parse_amount(text), 0u) << text;
  }
  EXPECT_EQ(*read_amount("1 000.5"), 1000u);
  EXPECT_EQ(*read_amount("0"), 0u) << "0 is an amount, not a refusal";
}

TEST(ValidateEmail, Table) {
  const std::string local64(64, 'a');
  // 2 + 249 + 3 bytes give exactly the longest length accepted; the table adds one more byte to
  // cross it. The 64-byte local part does the same for the place of the "@".
  const std::string long254 = "a@" + std::string(249, 'b') + ".cd";
  ASSERT_EQ(long254.size(), 254u);
  const std::pair<std::string, bool> cases[] = {
      {"a@b.c", true},
      {"@b.c", false},
      {"a@", false},
      {"a@bc", false},
      {"a@.bc", false},
      {"a@b.c.", false},
      {"a@b@c.d", false},
      {local64 + "@b.c", true},
      {local64 + "a@b.c", false},
      {long254, true},
      {long254 + "d", false},
      {"a b@c.d", false},
      {"a\t@c.d", false},
      {"a@c.d\xc2\xa0", false},       // no-break space
      {"a\xe3\x80\x80@c.d", false},   // U+3000
      {"a\x01@c.d", false},
      {"a\xc2\x85@c.d", false},       // U+0085
      {"a.@b..c", true},
      {"\xc3\xa9l\xc3\xa8ve@\xc3\xa9" "cole.fr", true},
      {"", false},
      {"Mixed.Case@Example.ORG", true},
  };
  for (const auto& [text, ok] : cases) {
    auto r = validate_email_address(text);
    EXPECT_EQ(r.ok(), ok) << text;
    if (r.ok()) {
      // The address comes back byte for byte, with its letter case kept.
      EXPECT_EQ(*r, text);
    } else {
      EXPECT_EQ(r.error(), fenk_protocol::ServiceErrorCode::EmailAddressInvalid);
    }
  }
}

}  // namespace
}  // namespace wire

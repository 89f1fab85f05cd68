#include "fenk_protocol/entity/primitives/snowflake.hpp"

#include <gtest/gtest.h>

#include "base/testing/expect_panic.hpp"

#include <cstdlib>
#include <set>

namespace fenk_protocol::entity::primitives::snowflake {
namespace {

constexpr std::uint64_t kMax = ~0ULL;

TEST(SnowflakeText, ExtremesHaveFixedTextAndValuesRoundTrip) {
  EXPECT_EQ(SnowflakeId(0).to_base32(), "0000000000000");
  EXPECT_EQ(SnowflakeId(kMax).to_base32(), "FZZZZZZZZZZZZ");
  EXPECT_EQ(SnowflakeId::parse_base32("0000000000000")->value(), 0u);
  EXPECT_EQ(SnowflakeId::parse_base32("FZZZZZZZZZZZZ")->value(), kMax);
  const std::uint64_t values[] = {1ULL, 0x123456789abcdefULL, 1ULL << 63, kMax - 1};
  for (std::uint64_t v : values) {
    auto text = SnowflakeId(v).to_base32();
    ASSERT_EQ(text.size(), 13u);
    EXPECT_EQ(SnowflakeId::parse_base32(text)->value(), v) << text;
  }
}

TEST(SnowflakeText, ParseAcceptsLowerCaseAndLookAlikes) {
  EXPECT_EQ(SnowflakeId::parse_base32("fzzzzzzzzzzzz")->value(), kMax);
  EXPECT_EQ(SnowflakeId::parse_base32("ooooooooooooo")->value(), 0u);
  const auto one = SnowflakeId::parse_base32("0000000000001")->value();
  for (const char* alias : {"000000000000I", "000000000000i", "000000000000L", "000000000000l"}) {
    EXPECT_EQ(SnowflakeId::parse_base32(alias)->value(), one) << alias;
  }
  // A first character of value 16 or more loses its top bit.
  EXPECT_EQ(SnowflakeId::parse_base32("G000000000000")->value(), 0u);
}

TEST(SnowflakeText, ParseRejectsWrongLengthAndCharacters) {
  for (const char* bad : {"000000000000", "00000000000000", "000000000000U", "000000000000u",
                          "00000000000-0", "000000000000\xc3", "", "0000000000 00"}) {
    auto r = SnowflakeId::parse_base32(bad);
    ASSERT_FALSE(r.ok()) << bad;
    EXPECT_EQ(r.error(), ServiceErrorCode::InvalidLayout);
  }
}

TEST(SnowflakeText, DebugAndDisplayForms) {
  EXPECT_EQ(SnowflakeId(42).debug_text(), "SnowflakeId(42)");
  EXPECT_EQ(fmt::format("{}", SnowflakeId(42)), "42");
}

TEST(SnowflakeLayout, FieldsSitWhereTheLayoutPutsThem) {
  Generator g;
  const auto id = g.next(EPOCH_MS + 5, 1024 + 7);
  EXPECT_EQ(id.time_ms(), 5u);
  EXPECT_EQ(id.node(), 7);  // only the low 10 bits of the node are used
  EXPECT_EQ(id.sequence(), 0);
  // A clock before 2024 gives time 0.
  Generator early;
  EXPECT_EQ(early.next(1000, 1).time_ms(), 0u);
}

TEST(SnowflakeGenerator, IdsInOneMillisecondDifferInTheirSequence) {
  Generator g;
  const auto a = g.next(EPOCH_MS + 100, 3);
  const auto b = g.next(EPOCH_MS + 100, 3);
  EXPECT_EQ(a.time_ms(), b.time_ms());
  EXPECT_NE(a.sequence(), b.sequence());
  EXPECT_LT(a, b);
}

TEST(SnowflakeGenerator, SequenceCountsGenerationsAcrossMilliseconds) {
  Generator g;
  const std::pair<std::uint64_t, std::uint16_t> steps[] = {
      {10, 0}, {10, 1}, {11, 2}, {25, 3}, {25, 4}, {26, 5}};
  for (const auto& [ms, sequence] : steps) {
    const auto id = g.next(EPOCH_MS + ms, 4);
    EXPECT_EQ(id.time_ms(), ms);
    EXPECT_EQ(id.sequence(), sequence) << "at ms " << ms;
  }
}

TEST(SnowflakeGenerator, StaysUniquePastTheSequenceAndBackwardClocks) {
  Generator g;
  // 1,000 ids one per millisecond leave the counter mid-way through its
  // 12 bits, so the burst below wraps the sequence field inside a millisecond.
  for (std::uint64_t ms = 0; ms < 1'000; ++ms) g.next(EPOCH_MS + ms, 9);
  std::set<std::uint64_t> seen;
  std::uint64_t last_time = 0;
  // 10,000 ids in the same millisecond, then a clock that goes back by 5 ms.
  for (int i = 0; i < 10'000; ++i) {
    const auto now = EPOCH_MS + 1'000 - (i >= 9'000 ? 5 : 0);
    const auto id = g.next(now, 9);
    ASSERT_TRUE(seen.insert(id.value()).second) << i;
    ASSERT_GE(id.time_ms(), last_time) << i;
    // The next millisecond is borrowed only once 4,096 ids used this one.
    ASSERT_EQ(id.time_ms(), 1'000u + static_cast<std::uint64_t>(i / 4'096)) << i;
    EXPECT_EQ(id.node(), 9);
    last_time = id.time_ms();
  }
}

TEST(SnowflakeGenerator, SetWorkerIdIsUsedByGenerate) {
  SnowflakeId::set_worker_id(77);
  const auto a = SnowflakeId::generate();
  const auto b = SnowflakeId::generate();
  EXPECT_EQ(a.node(), 77);
  EXPECT_NE(a, b);
}

TEST(WorkerId, ParsesDecimalU16Only) {
  EXPECT_EQ(parse_worker_id("+5"), 5);
  EXPECT_EQ(parse_worker_id("65535"), 65535);
  EXPECT_EQ(parse_worker_id("0"), 0);
  for (const char* bad : {"65536", "-1", "5a", "", "+", " 5", "99999999999999999999"}) {
    EXPECT_FALSE(parse_worker_id(bad).has_value()) << bad;
  }
}

// The node identifier is process-wide and other tests set it, so each case
// runs in a fresh child (threadsafe style re-runs the binary) where none is
// set; the child exits 0 only when the expected panic was raised.
TEST(WorkerIdDeathTest, MissingOrInvalidEnvironmentIsABrokenContract) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const auto panics_with = [](const char* worker_id, const char* message) {
    if (worker_id == nullptr) unsetenv("WORKER_ID");
    else setenv("WORKER_ID", worker_id, 1);
    QUON_EXPECT_PANIC(SnowflakeId::generate(), message);
    std::exit(::testing::Test::HasFailure() ? 1 : 0);
  };
  EXPECT_EXIT(panics_with(nullptr, "WORKER_ID env must be set (or call SnowflakeId::set_worker_id)"),
              ::testing::ExitedWithCode(0), "");
  EXPECT_EXIT(panics_with("65536", "WORKER_ID must be a valid u16"), ::testing::ExitedWithCode(0), "");
}

TEST(CodeText, SixteenBytesRoundTrip) {
  std::array<Byte, 16> zeros{};
  std::array<Byte, 16> ones;
  ones.fill(0xff);
  EXPECT_EQ(code_to_base32(zeros), std::string(26, '0'));
  EXPECT_EQ(code_to_base32(ones), std::string(25, 'z') + "w");
  std::array<Byte, 16> mixed;
  for (int i = 0; i < 16; ++i) mixed[i] = static_cast<Byte>(i * 37 + 1);
  for (const auto& code : {zeros, ones, mixed}) {
    auto text = code_to_base32(code);
    auto back = code_from_base32(text);
    ASSERT_TRUE(back.ok()) << text;
    EXPECT_EQ(*back, code);
  }
}

TEST(CodeText, PlatformCodeReaderTrimsAndChecksPadding) {
  std::array<Byte, 16> code;
  for (int i = 0; i < 16; ++i) code[i] = static_cast<Byte>(200 - i);
  const auto text = code_to_base32(code);
  std::string upper = text;
  for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_EQ(*code_from_base32("  " + text + "\n"), code);
  EXPECT_EQ(*code_from_base32(upper), code);
  EXPECT_EQ(*code_from_base32("\xe3\x80\x80" + text), code);  // U+3000 is white space
  EXPECT_FALSE(code_from_base32(text.substr(1)).ok());
  EXPECT_FALSE(code_from_base32(text + "0").ok());
  // A last character whose value is not a multiple of 4.
  EXPECT_FALSE(code_from_base32(std::string(25, '0') + "1").ok());
  EXPECT_FALSE(code_from_base32(std::string(25, '0') + "u").ok());
}

}  // namespace
}  // namespace fenk_protocol::entity::primitives::snowflake

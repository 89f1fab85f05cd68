/*
 * Checks the JSON helpers directly, without the composer. The writer's output is tested as raw
 * text for its escapes and then parsed back for its values, while the reader is run over a table
 * of inner texts and one deeply nested input.
 */
#include "richtext/json.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace remote::richtext::detail {
namespace {

TEST(ImageMetadata, KeysInOrderAndEveryControlCharacterEscaped) {
  std::string all_controls;
  // Starts at 1, so the NUL character is not covered.
  for (char c = 1; c < 0x20; ++c) all_controls.push_back(c);
  const std::string alt = "q\"b\\s/\xc3\xa9" + all_controls;
  const std::string text = image_metadata(alt, "", "https://x.test/a?b=1&c=\"");
  EXPECT_EQ(text.substr(0, 8), "{\"alt\":\"");
  EXPECT_NE(text.find("\\u0001"), std::string::npos);
  EXPECT_NE(text.find("\\u001f"), std::string::npos);
  EXPECT_NE(text.find("\\n"), std::string::npos);
  EXPECT_EQ(text.find('\n'), std::string::npos);
  // No input holds a space, so one found here could come only from the writer.
  EXPECT_EQ(text.find(' '), std::string::npos);  // compact
  EXPECT_NE(text.find("/\xc3\xa9"), std::string::npos);  // no escape for "/" or UTF-8
  // A separate parser reads it back to the same values in the same order.
  const auto back = nlohmann::ordered_json::parse(text);
  // ordered_json keeps the written order; plain json sorts its keys, and alt, title, url is
  // already the sorted order, so a swap would go unseen. The size is asserted first because the
  // iterator steps below rely on three entries.
  ASSERT_EQ(back.size(), 3u);
  auto it = back.begin();
  EXPECT_EQ(it.key(), "alt");
  EXPECT_EQ(it.value(), alt);
  ++it;
  EXPECT_EQ(it.key(), "title");
  EXPECT_EQ(it.value(), "");
  ++it;
  EXPECT_EQ(it.key(), "url");
  EXPECT_EQ(it.value(), "https://x.test/a?b=1&c=\"");
}

// The largest unsigned 64-bit value passes and the next one is refused. A null author_id still
// counts as present, so the actor_id beside it is not used.
TEST(AuthorId, StringsAndNonNegativeIntegersOnly) {
  struct Row {
    const char* inner;
    std::optional<std::string> expected;
  };
  const Row rows[] = {
      {R"({"author_id":"42"})", "42"},
      {R"({"author_id":"not digits"})", "not digits"},  // parsing the id is the lookup's business
      {R"({"author_id":42})", "42"},
      {R"({"author_id":18446744073709551615})", "18446744073709551615"},
      {R"({"author_id":0})", "0"},
      {R"({"author_id":-0})", "0"},  // zero, written with a sign
      {" \n\t{\"author_id\": 7}\r\n ", "7"},
      {R"({"actor_id":9})", "9"},
      {R"({"actor_id":9,"author_id":3})", "3"},
      {R"({"author_id":-1})", std::nullopt},
      {R"({"author_id":4.0})", std::nullopt},
      {R"({"author_id":18446744073709551616})", std::nullopt},  // past 64 bits: a float
      {R"({"author_id":null,"actor_id":9})", std::nullopt},
      {R"({"author_id":{"id":1}})", std::nullopt},
      {R"({"other":1})", std::nullopt},
      {R"(["author_id", 1])", std::nullopt},
      {R"({"author_id":1} {})", std::nullopt},
      {R"({"author_id":1)", std::nullopt},
      {"{\"author_id\":\"\xff\"}", std::nullopt},
      {"", std::nullopt},
      {"plain reply text", std::nullopt},
  };
  for (const auto& row : rows) EXPECT_EQ(author_id(row.inner), row.expected) << row.inner;
}

TEST(AuthorId, DeepNestingIsNoAuthorAndDoesNotOverflowTheStack) {
  // Valid JSON, and an object, so it passes the first-character check and is parsed in full;
  // nullopt comes from the absent keys. One call per level would need 200,000 frames.
  const std::string deep = "{\"a\":" + std::string(200'000, '[') + std::string(200'000, ']') + "}";
  EXPECT_EQ(author_id(deep), std::nullopt);
}

}  // namespace
}  // namespace remote::richtext::detail

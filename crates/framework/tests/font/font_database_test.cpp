/*
 * Loads DejaVu faces into a FontDatabase and checks the properties read from them, the face chosen
 * for a family, weight and slant, and the errors for bad input. Loading gives ids or an error, and
 * info() turns an id into the face's properties. query() finds nothing for an unknown family,
 * while resolve() goes on to a fallback face. Each test has its own database, so faces loaded in
 * one cannot affect matching in another.
 */
#include "vorla_framework/font/font_database.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "oracle.hpp"

namespace vorla_framework::font {
namespace {

// A file that cannot be opened gives an empty vector, not an error, because the stream iterator
// then starts at its end. Binary mode keeps the bytes unchanged on platforms that translate line
// ends.
std::vector<uint8_t> read_file(const char* path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(FontDatabase, ParsesFacesFromMemoryWithFamilyWeightAndSlant) {
  FontDatabase fonts;
  struct Case {
    const char* file;
    uint16_t weight;
    Slant slant;
  };
  const Case cases[] = {
      {"DejaVuSans.ttf", 400, Slant::Upright},
      {"DejaVuSans-Bold.ttf", 700, Slant::Upright},
      {"DejaVuSans-Oblique.ttf", 400, Slant::Italic},  // DejaVu flags its obliques as italic
      {"DejaVuSans-ExtraLight.ttf", 200, Slant::Upright},
  };
  // The faces pile up in one database, and the query after the loop relies on the extra-light one
  // still being there.
  for (const Case& c : cases) {
    auto bytes = read_file((std::string(DEJAVU_SANS_DIR) + c.file).c_str());
    ASSERT_FALSE(bytes.empty()) << c.file;
    auto ids = fonts.load(bytes);
    ASSERT_TRUE(ids) << c.file;
    ASSERT_EQ(ids->size(), 1u);
    const FaceInfo& info = fonts.info(ids->front());
    EXPECT_EQ(info.families.front(), "DejaVu Sans") << c.file;
    EXPECT_EQ(info.weight, c.weight) << c.file;
    EXPECT_EQ(info.slant, c.slant) << c.file;
    EXPECT_EQ(info.units_per_em, 2048);
  }
  // The extra-light face's legacy family names it too.
  auto light = fonts.query("DejaVu Sans Light", 400, Slant::Upright);
  ASSERT_TRUE(light);
  // Weight 400 was asked for and 200 comes back: a family match returns the closest face it has
  // instead of failing on weight.
  EXPECT_EQ(fonts.info(*light).weight, 200);
}

TEST(FontDatabase, MatchesWeightAndSlantAndFallsBackToDejaVu) {
  FontDatabase fonts;
  ASSERT_GE(fonts.load_system_fallbacks(), 4u);
  ASSERT_TRUE(fonts.load_file(testing::DEJAVU_SERIF));
  struct Case {
    const char* family;
    uint16_t weight;
    Slant slant;
    const char* family_out;
    uint16_t weight_out;
    Slant slant_out;
  };
  // Family names match regardless of case, and family outranks weight and slant: bold italic
  // DejaVu Serif gives the regular upright serif, not the bold DejaVu Sans.
  const Case cases[] = {
      {"dejavu sans", 400, Slant::Upright, "DejaVu Sans", 400, Slant::Upright},
      {"DejaVu Sans", 600, Slant::Upright, "DejaVu Sans", 700, Slant::Upright},  // tie above 500 goes heavier
      {"DejaVu Sans", 500, Slant::Upright, "DejaVu Sans", 400, Slant::Upright},  // nearest
      {"DejaVu Sans", 700, Slant::Oblique, "DejaVu Sans", 700, Slant::Italic},   // oblique takes italic
      {"DejaVu Serif", 700, Slant::Italic, "DejaVu Serif", 400, Slant::Upright},
      {"sans-serif", 400, Slant::Upright, "DejaVu Sans", 400, Slant::Upright},
      {"No Such Family", 700, Slant::Upright, "DejaVu Sans", 700, Slant::Upright},
  };
  for (const Case& c : cases) {
    auto face = fonts.resolve(c.family, c.weight, c.slant);
    ASSERT_TRUE(face) << c.family;
    const FaceInfo& info = fonts.info(*face);
    EXPECT_EQ(info.families.front(), c.family_out) << c.family << " " << c.weight;
    EXPECT_EQ(info.weight, c.weight_out) << c.family << " " << c.weight;
    EXPECT_EQ(info.slant, c.slant_out) << c.family << " " << c.weight;
  }
  // The same unknown name that resolve() answered above with DejaVu Sans.
  EXPECT_FALSE(fonts.query("No Such Family", 400, Slant::Upright));
  // Serif lacks Hebrew; its chain goes on to DejaVu Sans, which has it.
  auto serif = *fonts.query("DejaVu Serif", 400, Slant::Upright);
  // Glyph index 0 is the missing glyph, so zero means that the face lacks the character.
  EXPECT_EQ(fonts.glyph_index(serif, U'\u05D0'), 0u);
  const auto chain = fonts.fallback_chain(serif);
  // Stops the test before chain[1] is read from a shorter chain.
  ASSERT_GE(chain.size(), 2u);
  EXPECT_NE(fonts.glyph_index(chain[1], U'\u05D0'), 0u);
}

TEST(FontDatabase, RefusesBadDataWithAClearError) {
  FontDatabase fonts;
  const std::vector<uint8_t> garbage{'n', 'o', 't', ' ', 'a', ' ', 'f', 'o', 'n', 't'};
  auto bytes = read_file(testing::DEJAVU_SANS);
  std::vector<uint8_t> cut(bytes.begin(), bytes.begin() + 12);  // an sfnt header and nothing else
  EXPECT_EQ(fonts.load({}).error(), FontError::Empty);
  EXPECT_EQ(fonts.load(garbage).error(), FontError::NotAFont);
  EXPECT_EQ(fonts.load(cut).error(), FontError::NotAFont);
  EXPECT_EQ(fonts.load_file("/nonexistent/font.ttf").error(), FontError::Unreadable);
  // Refused data must leave no face behind. With none loaded, even the generic family has nothing
  // to fall back on, so resolve() comes back empty.
  EXPECT_EQ(fonts.face_count(), 0u);
  EXPECT_FALSE(fonts.resolve("sans-serif", 400, Slant::Upright));
}

}  // namespace
}  // namespace vorla_framework::font

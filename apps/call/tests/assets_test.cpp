// The embedded fonts: what the build step produced, and what registering
// them leaves in the world.

#include "call/assets.hpp"

#include <gtest/gtest.h>

#include <string>

#include "ecs/commands.hpp"
#include "ecs/world.hpp"
#include "vorla_framework/font/font_database.hpp"
#include "vorla_framework/font/text_layout.hpp"
#include "vorla_framework/widgets/icon/icon.hpp"
#include "vorla_framework/world/text/text3d.hpp"

namespace call::assets {
namespace {

namespace font = vorla_framework::font;
namespace sp = ecs::std_plugins;

struct Expected {
  const char* path;
  const char* family;
  uint16_t weight;
};
// The order matters: rows are matched by index with embedded_fonts(), and the tests below take
// index 0 as Sofia Sans Regular and index 4 as the icon font.
constexpr Expected FONTS[] = {
    {"fonts/SofiaSans-Regular.ttf", "Sofia Sans", 400},     {"fonts/SofiaSans-Medium.ttf", "Sofia Sans", 500},
    {"fonts/SofiaSans-SemiBold.ttf", "Sofia Sans", 600},    {"fonts/SofiaSans-Bold.ttf", "Sofia Sans", 700},
    {"fonts/MaterialIcons-Regular.ttf", "Material Icons", 400},
};

TEST(EmbeddedFonts, FiveTrueTypeFilesWithTheirFamiliesAndWeights) {
  const auto fonts = embedded_fonts();
  // Stops the test on a mismatch, since the loop indexes both lists with one counter.
  ASSERT_EQ(fonts.size(), std::size(FONTS));
  for (std::size_t i = 0; i < fonts.size(); ++i) {
    SCOPED_TRACE(FONTS[i].path);
    EXPECT_EQ(fonts[i].path, FONTS[i].path);
    // The next four checks read bytes 0 to 3, so a shorter file has to stop the test here.
    ASSERT_GE(fonts[i].bytes.size(), 4U);
    // sfnt version 1.0: TrueType outlines.
    EXPECT_EQ(fonts[i].bytes[0], 0);
    EXPECT_EQ(fonts[i].bytes[1], 1);
    EXPECT_EQ(fonts[i].bytes[2], 0);
    EXPECT_EQ(fonts[i].bytes[3], 0);

    // A fresh database for each file, so the face found can only come from that file.
    font::FontDatabase db;
    auto faces = db.load(fonts[i].bytes);
    ASSERT_TRUE(faces.ok());
    ASSERT_EQ(faces.value().size(), 1U);
    const font::FaceInfo& info = db.info(faces.value()[0]);
    ASSERT_FALSE(info.families.empty());
    EXPECT_EQ(info.families[0], FONTS[i].family);  // the typographic family for Medium and SemiBold
    EXPECT_EQ(info.weight, FONTS[i].weight);
    EXPECT_EQ(info.slant, font::Slant::Upright);
  }
}

TEST(EmbeddedFonts, SofiaSansCoversEveryMergedScript) {
  font::FontDatabase db;
  // Only the Regular file is loaded, so no other weight can supply a glyph that it lacks.
  ASSERT_TRUE(db.load(embedded_fonts()[0].bytes).ok());
  const font::FaceId face = *db.query("Sofia Sans", 400, font::Slant::Upright);
  // One letter from each subset the weight was merged from.
  for (char32_t cp : {U'A', U'\u0141' /* Ł, latin-ext */, U'\u0416' /* Ж */, U'\u04E2' /* Ӣ, cyrillic-ext */,
                      U'\u03B1' /* α */}) {
    SCOPED_TRACE(static_cast<uint32_t>(cp));
    // Glyph 0 is the font's "missing glyph" entry, so any other index means the character is
    // covered.
    EXPECT_NE(db.glyph_index(face, cp), 0U);
  }
}

TEST(RegisterAppFonts, RegistersFiveFontsAndQueuesTheResourcesInOrder) {
  ecs::World world;
  // The asset store and the text fonts are put in place first: registration is checked through
  // both of them afterwards.
  world.insert_resource(sp::Assets<font::FontAsset>{});
  world.insert_resource(vorla_framework::world::text::TextFonts{});

  ecs::SystemMeta meta;
  // The registry is a system parameter. No system runs here, so its state is initialised and
  // fetched by hand, as a scheduler would do before calling one.
  auto state = ecs::ParamTraits<font::EmbeddedFontRegistry>::init(world, meta);
  auto registry = ecs::ParamTraits<font::EmbeddedFontRegistry>::fetch(state, world, meta, world.change_tick());
  // Held apart from the world so that the test decides when the queued commands take effect.
  ecs::CommandQueue queue;
  ecs::Commands commands(queue, world);
  register_app_fonts(commands, registry);

  // The fonts are in the database at once; the resources wait for the queue.
  const auto& db = *world.resource<vorla_framework::world::text::TextFonts>().database;
  EXPECT_EQ(db.face_count(), 5U);
  for (uint16_t weight : {400, 500, 600, 700}) {
    const auto face = db.query("Sofia Sans", weight, font::Slant::Upright);
    ASSERT_TRUE(face);
    // The weight of the face found is compared too, so a query answered with a neighbouring weight
    // would fail.
    EXPECT_EQ(db.info(*face).weight, weight);
  }
  EXPECT_TRUE(db.query("Material Icons", 400, font::Slant::Upright));
  // Still absent because the insertion sits in the queue; the same resource is read right after
  // the queue is applied.
  EXPECT_FALSE(world.contains_resource<AppFonts>());
  queue.apply(world);

  const auto& assets = world.resource<sp::Assets<font::FontAsset>>();
  const AppFonts& app = world.resource<AppFonts>();
  // Four, not five: the icon font is reached through its own IconFont resource below.
  ASSERT_EQ(app.fonts.size(), 4U);
  for (std::size_t i = 0; i < app.fonts.size(); ++i) {
    // A strong handle keeps its asset alive; with a weak one the store could drop the font while
    // the resource still names it.
    EXPECT_TRUE(app.fonts[i].is_strong());
    const font::FontAsset* asset = assets.get(app.fonts[i].id());
    ASSERT_NE(asset, nullptr);
    // The byte count stands in for the file's identity: handle i has to lead to embedded file i,
    // which checks the order as well.
    EXPECT_EQ(asset->bytes->size(), embedded_fonts()[i].bytes.size());
  }
  const auto& icon = world.resource<vorla_framework::widgets::icon::IconFont>();
  ASSERT_NE(assets.get(icon.handle.id()), nullptr);
  EXPECT_EQ(assets.get(icon.handle.id())->bytes->size(), embedded_fonts()[4].bytes.size());
  const auto& family = world.resource<vorla_framework::widgets::icon::IconFamily>();
  // The family is optional, so it is checked before the comparison dereferences it.
  ASSERT_TRUE(family.family);
  EXPECT_EQ(*family.family, "Material Icons");
}

}  // namespace
}  // namespace call::assets

// The share picker following its records: card sizes, source equality,
// how the grids follow the engine's sources, how the cells take its
// thumbnails, and the card following the window size.

#include "screens/picker/view.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "picker_world.hpp"
#include "reactive_render/surface.hpp"
#include "vorla_framework/media/query/media_query.hpp"

namespace quon_call_ui::picker {
namespace {

namespace vf = vorla_framework;
namespace rs = reactive_render::surface;
namespace scr = ::fenk_protocol::entity::state::app::call::screen;
namespace th_engine = ::quon_engine::features::call::settings::screen::sources::thumbs;
using testing::listing;
using testing::PickerWorld;
using testing::thumbnail;

// Each side loses 96 and is then held between 1 and a cap of 1120 x 760. So 400 x 300 gives 304 x
// 204, 1216 x 856 lands exactly on the cap, and 96.5 leaves 0.5, which is raised to 1. If either
// side is zero, negative, NaN or infinite, both sides fall back, giving 960 x 640.
TEST(PickerCardSize, KeepsAMarginAndStaysWithinBounds) {
  struct Case {
    float w, h, card_w, card_h;
  };
  const Case cases[] = {
      {400, 300, 304, 204},  {1000, 800, 904, 704},   {2000, 1200, 1120, 760}, {50, 50, 1, 1},
      {0, 600, 960, 640},    {800, -1, 960, 640},     {NAN, 600, 960, 640},    {800, INFINITY, 960, 640},
      {96.5F, 97, 1, 1},     {1216, 856, 1120, 760},
  };
  for (const Case& c : cases) {
    const auto [w, h] = picker_card_size(c.w, c.h);
    EXPECT_EQ(w, c.card_w) << c.w << " x " << c.h;
    EXPECT_EQ(h, c.card_h) << c.w << " x " << c.h;
  }
}

TEST(PickerSources, EqualityComparesEveryField) {
  ShareSource a;
  a.id = 3;
  a.name = decltype(a.name)::from_str_truncated("Desk");
  a.aspect_ratio = 1.6F;
  // Edits one field on a fresh copy of `a`, so a false result can only come from that field. The
  // unedited case proves that the copy itself compares equal.
  const auto changed = [&](auto edit) {
    ShareSource b = a;
    edit(b);
    return same_source(a, b);
  };
  EXPECT_TRUE(changed([](ShareSource&) {}));
  EXPECT_FALSE(changed([](ShareSource& b) { b.id = 4; }));
  EXPECT_FALSE(changed([](ShareSource& b) { b.name = decltype(b.name)::from_str_truncated("Desk2"); }));
  EXPECT_FALSE(changed([](ShareSource& b) { b.extra = 1; }));
  // One float step away is already a difference: the ratio is compared exactly, with no tolerance.
  EXPECT_FALSE(changed([](ShareSource& b) { b.aspect_ratio = std::nextafter(1.6F, 2.0F); }));
  EXPECT_FALSE(changed([](ShareSource& b) { b.kind = 1; }));
  EXPECT_FALSE(same_sources({a}, {a, a})) << "a longer list differs";
}

TEST(Picker, WithoutSourcesTheGridsStartEmptyAndFillLater) {
  PickerWorld p(false);
  EXPECT_TRUE(p.items(p.state().screens_grid).empty());
  EXPECT_TRUE(p.items(p.state().windows_grid).empty());
  p.world().insert(p.shell, listing({scr::ScreenSourceRecord::new_(9, 1, 640, 480, 0, "Term")}));
  p.update();
  // The first list to arrive counts as a change from the empty start, so the revision reaches 2,
  // and the item built from it carries the same number.
  EXPECT_EQ(p.state().revision, 2u);
  EXPECT_TRUE(p.items(p.state().screens_grid).empty()) << "windows only";
  EXPECT_EQ(p.keys(p.state().windows_grid), (std::vector<std::uint64_t>{9}));
  EXPECT_EQ(p.items(p.state().windows_grid)[0].revision, 2u);
}

TEST(Picker, AnIdenticalListChangesNothingAndADifferentOneBumpsTheRevision) {
  PickerWorld p;
  const ecs::Entity mounted = p.cell(1);
  ASSERT_NE(mounted, ecs::Entity::PLACEHOLDER);
  const std::vector<scr::ScreenSourceRecord> same = {scr::ScreenSourceRecord::new_(1, 0, 1920, 1080, 0, "Left"),
                                                     scr::ScreenSourceRecord::new_(7, 1, 800, 600, 0, "Editor"),
                                                     scr::ScreenSourceRecord::new_(2, 0, 1280, 1024, 0, "")};
  // Writes equal entries through mutable access, so the component is touched although its content
  // is the same. The revision must therefore depend on comparing the sources, not on the write
  // alone.
  p.world().get_mut<scr::ScreenSourcesState>(p.shell)->set_entries(same);
  p.update();
  p.update();
  EXPECT_EQ(p.state().revision, 1u);
  EXPECT_EQ(p.cell(1), mounted) << "the cell is not rebuilt";

  // Renames id 1, drops id 2 and leaves id 7 as it was. The revision belongs to the whole list, so
  // the untouched window's item moves to 2 as well.
  p.world().insert(p.shell, listing({scr::ScreenSourceRecord::new_(1, 0, 1920, 1080, 0, "Left renamed"),
                                     scr::ScreenSourceRecord::new_(7, 1, 800, 600, 0, "Editor")}));
  p.update();
  p.update();
  EXPECT_EQ(p.state().revision, 2u);
  EXPECT_EQ(p.keys(p.state().screens_grid), (std::vector<std::uint64_t>{1}));
  EXPECT_EQ(p.items(p.state().windows_grid)[0].revision, 2u) << "every item carries the new revision";
  EXPECT_NE(p.cell(1), mounted) << "the cell is built again with its new title";
  EXPECT_EQ(p.world().get<SelectSource>(p.cell(1))->source.name.as_str(), "Left renamed");
}

TEST(Picker, ThumbnailsAreTakenOnceAndShownInTheirCells) {
  PickerWorld p;
  const ecs::Entity mounted = p.cell(1);
  ASSERT_NE(mounted, ecs::Entity::PLACEHOLDER);
  std::vector<th_engine::ScreenThumbnail> batch;
  // The only well-formed picture of the three: 4 x 2 pixels at four bytes each make 32 bytes. The
  // batch goes in as generation 3, which the picker should then report as its thumbnails revision.
  batch.push_back(thumbnail(1, 0, 4, 2, 4 * 2 * 4));
  batch.push_back(thumbnail(2, 0, 4, 2, 5));  // wrong byte count: no preview
  batch.push_back(thumbnail(7, 1, 0, 2, 0));  // zero width: no preview
  p.world().insert(p.shell, th_engine::ScreenThumbnails{std::move(batch), 3});
  p.update();
  p.update();
  const PickerState& s = p.state();
  EXPECT_EQ(s.thumbnails_revision, 3u);
  EXPECT_EQ(s.revision, 1u) << "new pictures are no new content";
  // Previews reach the cell by changing its frame's fill in place. Raising the content revision
  // instead would rebuild the cell and lose its interaction state.
  EXPECT_EQ(p.cell(1), mounted) << "the cell keeps its press, hover and focus: it is not built again";
  ASSERT_EQ(s.previews.size(), 1u);
  EXPECT_EQ(s.previews[0].source_key, 1u);
  EXPECT_TRUE(p.world().get<th_engine::ScreenThumbnails>(p.shell)->thumbnails.empty()) << "the pixels were taken";
  const auto fills = p.world().get<rs::ReactiveSurface>(p.world().get<SourceChoiceFrame>(p.cell(1))->frame)->fills;
  ASSERT_FALSE(fills.empty());
  EXPECT_TRUE(std::holds_alternative<rs::paint::ImageFill>(fills[0])) << "the cell shows its thumbnail";
  // Source 2 was in the batch, but its 5 bytes were refused, so its cell keeps a fill that is not
  // an image.
  const auto plain = p.world().get<rs::ReactiveSurface>(p.world().get<SourceChoiceFrame>(p.cell(2))->frame)->fills;
  ASSERT_FALSE(plain.empty());
  EXPECT_FALSE(std::holds_alternative<rs::paint::ImageFill>(plain[0]));

  // A batch of a generation already taken is taken out but ignored.
  p.world().insert(p.shell, th_engine::ScreenThumbnails{{thumbnail(2, 0, 1, 1, 4)}, 3});
  p.update();
  EXPECT_EQ(p.state().previews.size(), 1u);
  EXPECT_TRUE(p.world().get<th_engine::ScreenThumbnails>(p.shell)->thumbnails.empty());

  // The next generation's picture replaces the first in the same cell.
  const auto shown = [&] {
    // Gives the image id of the cell's first fill, or nothing when there are no fills. std::get
    // throws if that fill is not an image, so a cell that lost its picture fails the test too.
    const auto f = p.world().get<rs::ReactiveSurface>(p.world().get<SourceChoiceFrame>(p.cell(1))->frame)->fills;
    return f.empty() ? std::nullopt : std::optional(std::get<rs::paint::ImageFill>(f[0]).image.id());
  };
  const auto first = shown();
  p.world().insert(p.shell, th_engine::ScreenThumbnails{{thumbnail(1, 0, 2, 2, 2 * 2 * 4)}, 4});
  p.update();
  EXPECT_EQ(p.cell(1), mounted);
  EXPECT_NE(shown(), first);
  // The cell must show the very image held in the picker's previews, not merely a different one
  // from before.
  EXPECT_EQ(shown(), std::optional(p.state().previews[0].image.id()));
}

TEST(Picker, ThumbnailsWithoutAPickerAreStillTaken) {
  PickerWorld p;
  // From here on state() must not be called, as it dereferences the component on the despawned
  // root. The checks read the shell instead: its pixels are emptied with no picker present, while
  // the component stays and keeps generation 8.
  p.world().despawn(p.root);
  p.update();
  p.world().insert(p.shell, th_engine::ScreenThumbnails{{thumbnail(1, 0, 1, 1, 4)}, 8});
  p.update();
  EXPECT_TRUE(p.world().get<th_engine::ScreenThumbnails>(p.shell)->thumbnails.empty());
  EXPECT_EQ(p.world().get<th_engine::ScreenThumbnails>(p.shell)->generation, 8u);
}

TEST(Picker, TheCardFollowsTheWindowSizeOncePerNewSize) {
  PickerWorld p;
  // Discards whatever set-up logged, so the final comparison sees only what the resize causes.
  p.take_log();
  // Both sides change before the next update, so the picker sees one new size. 400 x 300 less the
  // margin of 96 gives the logged 304 x 204.
  p.world().resource_mut<vf::media::query::MediaQuery>()->logical_width = 400;
  p.world().resource_mut<vf::media::query::MediaQuery>()->logical_height = 300;
  p.update();
  p.update();
  // The second update finds the size unchanged and must add no line. The whole log is compared, so
  // a stray share command would fail here as well.
  EXPECT_EQ(p.take_log(), std::vector<std::string>{"size 304x204"});
  EXPECT_EQ(p.state().card_size, (std::pair<float, float>{304, 204}));
}

}  // namespace
}  // namespace quon_call_ui::picker

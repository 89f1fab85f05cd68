// The share picker: card sizes, the dialog it mounts over a headless world
// surface, how it follows the engine's sources and thumbnails, choosing a
// cell, dismissing, resizing and closing.

#include "screens/picker/view.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "ecs/app/app.hpp"
#include "ecs/ecs.hpp"
#include "ecs/std_plugins/accessibility.hpp"
#include "ecs/std_plugins/time.hpp"
#include "ecs/std_plugins/widgets.hpp"
#include "event_loop_bridge/config.hpp"
#include "picker_scene.hpp"
#include "screens/incall/view.hpp"
#include "reactive_render/surface.hpp"
#include "vorla_framework/media/query/media_query.hpp"
#include "vorla_framework/widgets/button/native.hpp"
#include "vorla_framework/widgets/selection/selection.hpp"
#include "vorla_framework/world/owner/owner.hpp"
#include "vorla_framework/world/panel/panel.hpp"
#include "vorla_framework/world/surface/surface.hpp"
#include "vorla_framework/world/ui_layout/layout.hpp"

namespace quon_call_ui::picker {
namespace {

namespace sp = ecs::std_plugins;
namespace vf = vorla_framework;
namespace rs = reactive_render::surface;
namespace scr = ::fenk_protocol::entity::state::app::call::screen;
namespace th_engine = ::quon_engine::features::call::settings::screen::sources::thumbs;
using quon_call_engine::state::share::ShareCommand;
using vf::widgets::button::ButtonActivated;
using vf::world::masonry::MasonryItem;
using vf::world::masonry::MasonryItems;

// Runs the picker plugin in a headless world and checks its state, its entities and the events it
// triggers. Two tests call picker_card_size, same_source and same_sources directly; the others
// build a PickerWorld, which mounts a picker and runs two updates. A test then changes the shell's
// components, a resource or a selection, or triggers an event, lets the world flush or update, and
// reads PickerState, the grids and the cells. Observers write into one Log, and take_log empties
// it, so each check sees only what is new.
TEST(PickerCardSize, KeepsAMarginAndStaysWithinBounds) {
  struct Case {
    float w, h, card_w, card_h;
  };
  // Each side is the window less 96, held between 1 and 1120 in width and 1 and 760 in height:
  // 1000 x 800 gives 904 x 704, 2000 is capped at 1120, and 50 would go negative and gives 1. A
  // side that is zero, negative or not finite makes the whole size fall back to 960 x 640, even
  // when the other side is usable. The last case lands exactly on both upper bounds.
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
  // Copies the base source, applies one edit and compares, so a false result can only come from
  // the edited field.
  const auto changed = [&](auto edit) {
    ShareSource b = a;
    edit(b);
    return same_source(a, b);
  };
  // The empty edit is the control: without it, a comparison that is false for everything would
  // pass the checks below.
  EXPECT_TRUE(changed([](ShareSource&) {}));
  EXPECT_FALSE(changed([](ShareSource& b) { b.id = 4; }));
  EXPECT_FALSE(changed([](ShareSource& b) { b.name = decltype(b.name)::from_str_truncated("Desk2"); }));
  EXPECT_FALSE(changed([](ShareSource& b) { b.extra = 1; }));
  // nextafter gives the closest larger float, so the ratio has to be compared exactly, without a
  // tolerance.
  EXPECT_FALSE(changed([](ShareSource& b) { b.aspect_ratio = std::nextafter(1.6F, 2.0F); }));
  EXPECT_FALSE(changed([](ShareSource& b) { b.kind = 1; }));
  // The shorter list is a prefix of the longer one, which a comparison that stops at the shorter
  // end would miss.
  EXPECT_FALSE(same_sources({a}, {a, a})) << "a longer list differs";
}

// Every share command as a short text, in trigger order.
struct Log {
  std::vector<std::string> lines;
};
void on_share(ecs::On<ShareCommand> c, ecs::ResMut<Log> log) {
  if (const auto* pick = std::get_if<ShareCommand::Pick>(&c->value)) {
    log->lines.push_back("pick " + std::to_string(pick->entry.id));
  } else {
    // Whatever is not a Pick is read as SetPickerVisible. std::get throws for any other
    // alternative, so a new kind of command can't slip into the log under a wrong name.
    log->lines.push_back(std::string("picker ") +
                         (std::get<ShareCommand::SetPickerVisible>(c->value).visible ? "on" : "off"));
  }
}
// PickerWorld does not register this observer; tests that look at activations add it themselves,
// which keeps those lines out of the other tests' logs.
void on_activated(ecs::On<ButtonActivated> e, ecs::ResMut<Log> log) {
  log->lines.push_back("activated " + std::to_string(e->target.bits()));
}
void on_resize(ecs::On<vf::world::dialog::SetDialogPanelSize> e, ecs::ResMut<Log> log) {
  // The casts cut any fraction, so the log shows whole sizes only.
  log->lines.push_back("size " + std::to_string(int(e->width)) + "x" + std::to_string(int(e->height)));
}

// The records start with id, kind, width and height and end with the name. Kind 0 is a screen and
// kind 1 a window.
scr::ScreenSourcesState listing(const std::vector<scr::ScreenSourceRecord>& slots) {
  auto state = scr::ScreenSourcesState::default_();
  state.set_entries(slots);
  return state;
}

// The byte count is given apart from the size, so a test can make a picture whose data does not
// match. A valid one has four bytes per pixel: 4 x 2 needs 32.
th_engine::ScreenThumbnail thumbnail(std::uint64_t id, std::uint8_t kind, std::uint32_t w, std::uint32_t h,
                                     std::size_t bytes) {
  return th_engine::ScreenThumbnail{std::vector<std::uint8_t>(bytes, 0x40), id, w, h, kind};
}

// A headless world with an 800 × 600 surface, an app shell listing two
// screens and a window, and the picker plugin.
struct PickerWorld {
  ecs::App app;
  // Created at the end of the constructor, once plugins, resources and entities are in place. As a
  // member declared after app it is also destroyed before the app it was built on.
  std::unique_ptr<ecs::ManualRunner> runner;
  // Shared with the time source, so moving this value on in update is what the app's clock reads
  // next.
  std::shared_ptr<sp::Duration> now = std::make_shared<sp::Duration>(std::chrono::seconds(1));
  ecs::Entity surface, shell, share, cancel, root;

  explicit PickerWorld(bool with_sources = true) {
    app.add_plugins(sp::TimePlugin{});
    // The local copy lets the lambda hold the shared pointer itself instead of capturing this.
    auto n = now;
    app.insert_resource(sp::TimeSource{[n] { return *n; }});
    testing::add_picker_scene_plugins(app);
    // The card is sized from this window size, not from the 800 x 600 surface: 1000 x 800 gives
    // the 904 x 704 the mounting test expects.
    app.insert_resource(vf::media::query::MediaQuery{{}, 1000, 800});
    // The log and its observers must exist before the picker is spawned, or its "picker on" would
    // be lost.
    app.init_resource<Log>();
    app.add_observer<&on_share>();
    app.add_observer<&on_resize>();
    ecs::World& w = world();
    shell = w.spawn(quon_engine::features::common::shell::AppShell{});
    if (with_sources) {
      // The window is listed between the two screens, so the grids have to sort by kind, and the
      // second screen has no name, to bring out the fallback title.
      w.insert(shell, listing({scr::ScreenSourceRecord::new_(1, 0, 1920, 1080, 0, "Left"),
                               scr::ScreenSourceRecord::new_(7, 1, 800, 600, 0, "Editor"),
                               scr::ScreenSourceRecord::new_(2, 0, 1280, 1024, 0, "")}));
    }
    {
      // Commands only record work. The ids they return can be linked at once, but the entities get
      // their components when the queue is applied.
      ecs::CommandQueue queue;
      ecs::Commands c(queue, w);
      surface = vf::world::surface::spawn_world_surface(c, sp::Transform{},
                                                         vf::world::surface::Surface{800, 600, 8.0F, 6.0F});
      // Share and cancel start as bare entities. The picker takes ownership of them, and they
      // stand for the actions its buttons activate.
      share = c.spawn().id();
      cancel = c.spawn().id();
      root = spawn_picker_root(c, share, cancel);
      c.entity(root).insert(ecs::ChildOf(surface));
      queue.apply(w);
      w.flush();
    }
    runner = std::make_unique<ecs::ManualRunner>(app);
    // Tests rely on these two updates: cells of the shown tab can be looked up as soon as the
    // constructor returns.
    update();
    update();
  }
  ecs::World& world() { return app.world(); }
  void update() {
    // Pending commands from the test are applied first; then the clock moves 16 ms, so no two
    // updates see the same time.
    world().flush();
    *now += std::chrono::milliseconds(16);
    runner->update();
  }
  std::vector<std::string> take_log() {
    // The vector is moved out and then cleared, because a moved-from vector is valid but its
    // contents are not specified.
    auto lines = std::move(world().resource_mut<Log>()->lines);
    world().resource_mut<Log>()->lines.clear();
    return lines;
  }
  // Needs a living root with its PickerState; the pointer is not checked, so don't call this after
  // despawning the root.
  const PickerState& state() { return *world().get<PickerState>(root); }
  const std::vector<MasonryItem>& items(ecs::Entity grid) { return world().get<MasonryItems>(grid)->items; }
  std::vector<std::uint64_t> keys(ecs::Entity grid) {
    std::vector<std::uint64_t> out;
    for (const MasonryItem& i : items(grid)) out.push_back(i.key);
    return out;
  }
  // The mounted cells of this picker, by source id.
  std::vector<std::pair<std::uint64_t, ecs::Entity>> cells() {
    std::vector<std::pair<std::uint64_t, ecs::Entity>> out;
    for (auto [e, cell] : world().query<ecs::Entity, const SelectSource&>()) {
      // Cells of another picker in the same world are skipped by their root.
      if (cell.root == root) out.emplace_back(cell.source.id, e);
    }
    // Query order depends on how the world stores its entities; sorting by id makes the result
    // stable.
    std::sort(out.begin(), out.end());
    return out;
  }
  ecs::Entity cell(std::uint64_t id) {
    for (auto [key, e] : cells()) {
      if (key == id) return e;
    }
    // No match means the cell is not mounted, as for window 7 while the Screens tab is shown.
    // Tests compare with PLACEHOLDER before they use the entity.
    return ecs::Entity::PLACEHOLDER;
  }
  // The tab selection entity the picker owns.
  ecs::Entity selection() {
    for (auto [e, index, owner] :
         world().query<ecs::Entity, const vf::widgets::selection::SelectedIndex&, const vf::world::owner::OwnedBy&>()) {
      // The selection entity is recognised by its owner, as PickerWorld keeps no handle to it.
      if (owner.owner == root) return e;
    }
    return ecs::Entity::PLACEHOLDER;
  }
  rs::ReactiveBorder frame_border(ecs::Entity cell_root) {
    // The border sits on a separate frame entity, which the cell's root names in
    // SourceChoiceFrame. Both components must exist, since neither pointer is checked.
    return world().get<rs::ReactiveSurface>(world().get<SourceChoiceFrame>(cell_root)->frame)->border;
  }
  void activate(ecs::Entity e) {
    // Skips pointer and keyboard handling and sends the activation straight to the entity. The
    // flush applies what the observers queued, so state and borders can be read without an update.
    world().trigger(ButtonActivated::on(e, e));
    world().flush();
  }
};

rs::ReactiveBorder frame(const vf::widgets::theme::Theme& theme, bool selected) {
  // A chosen cell has the accent colour; the others use the theme's outline or, when it has none,
  // the outline of its screens palette.
  const auto c = vf::world::panel::linear_color(selected ? theme.accent : theme.outline.value_or(theme.screens.outline));
  return rs::ReactiveBorder{rs::paint::Solid{{c.r, c.g, c.b, c.a}}, 2, 2, 2, 2};
}

TEST(Picker, MountsTheDialogWithGridsPerKindAndAnnouncesItself) {
  PickerWorld p;
  ASSERT_NE(p.world().get<PickerState>(p.root), nullptr);
  const PickerState& s = p.state();
  // The first list taken counts as revision 1, while 0 for thumbnails means that none have
  // arrived.
  EXPECT_EQ(s.revision, 1u);
  EXPECT_EQ(s.thumbnails_revision, 0u);
  ASSERT_EQ(s.sources.size(), 3u);
  // The sources keep the listed order, so index 2 is the unnamed screen with its fallback title.
  // The grids below split the same list by kind.
  EXPECT_EQ(s.sources[2].name.as_str(), "Display");
  EXPECT_EQ(p.keys(s.screens_grid), (std::vector<std::uint64_t>{1, 2}));
  EXPECT_EQ(p.keys(s.windows_grid), (std::vector<std::uint64_t>{7}));
  const MasonryItem& first = p.items(s.screens_grid)[0];
  EXPECT_EQ(first.revision, 1u);
  // The cell's ratio comes from the source's own pixel size; the fixed 40 below is added to the
  // height apart from it.
  EXPECT_FLOAT_EQ(first.aspect_ratio, 1920.0F / 1080.0F);
  EXPECT_EQ(first.additional_height, 40.0F);
  EXPECT_EQ(s.card_size, (std::pair<float, float>{904, 704}));
  EXPECT_EQ(p.world().get<ecs::ChildOf>(s.dialog)->parent, p.root);
  EXPECT_EQ(p.world().get<PickerDialogCancel>(s.dialog)->cancel_action, p.cancel);
  // Ownership ties both action entities to the root, which is what removes them when the picker
  // closes.
  EXPECT_EQ(p.world().get<vf::world::owner::OwnedBy>(p.share)->owner, p.root);
  EXPECT_EQ(p.world().get<vf::world::owner::OwnedBy>(p.cancel)->owner, p.root);
  EXPECT_FALSE(p.world().get<vf::widgets::button::NativeButtonEnabled>(s.share_button)->value) << "nothing chosen";
  // The constructor has already run two updates, so a single entry proves that the second one did
  // not announce again.
  EXPECT_EQ(p.take_log(), std::vector<std::string>{"picker on"}) << "once per mount, not per update";
  p.update();
  EXPECT_TRUE(p.take_log().empty());
  // The Screens tab is shown: its cells are built, with their titles.
  EXPECT_NE(p.cell(1), ecs::Entity::PLACEHOLDER);
  EXPECT_NE(p.cell(2), ecs::Entity::PLACEHOLDER);
  // Each cell is a Tab stop and a named button of the accessibility tree.
  for (const ecs::Entity cell : {p.cell(1), p.cell(2)}) {
    EXPECT_NE(p.world().get<sp::TabIndex>(cell), nullptr);
    const auto* node = p.world().get<sp::AccessibilityNode>(cell);
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(node->role, sp::Role::Button);
    EXPECT_TRUE(node->label.has_value());
  }
}

TEST(Picker, WithoutSourcesTheGridsStartEmptyAndFillLater) {
  // No ScreenSourcesState is on the shell at all here, which is a different case from an empty
  // list.
  PickerWorld p(false);
  EXPECT_TRUE(p.items(p.state().screens_grid).empty());
  EXPECT_TRUE(p.items(p.state().windows_grid).empty());
  p.world().insert(p.shell, listing({scr::ScreenSourceRecord::new_(9, 1, 640, 480, 0, "Term")}));
  p.update();
  // Mounting without sources already used revision 1, so the first real list is number 2, and its
  // items carry that number.
  EXPECT_EQ(p.state().revision, 2u);
  EXPECT_TRUE(p.items(p.state().screens_grid).empty()) << "windows only";
  EXPECT_EQ(p.keys(p.state().windows_grid), (std::vector<std::uint64_t>{9}));
  EXPECT_EQ(p.items(p.state().windows_grid)[0].revision, 2u);
}

// A source listed while no input comes: the update that takes the list
// requests the cell after its layout, and only the updates the pacer asks
// for follow. The cell must still be laid out at its placement.
TEST(Picker, ACellListedWithoutInputIsLaidOutByTheUpdatesItWakes) {
  PickerWorld p(false);
  // Lets the updates requested by mounting run out first, so later requests come from the new cell
  // alone. The limit of 8 keeps a picker that never settles from hanging the test.
  for (int i = 0; i < 8 && p.world().resource<event_loop_bridge::config::ReactiveUpdatePacer>().any_full_update(); ++i) {
    p.update();
  }
  p.world().insert(p.shell, listing({scr::ScreenSourceRecord::new_(4, 0, 1920, 1080, 0, "Desk")}));
  p.update();
  int woken = 0;
  // Updates run only while the pacer asks for one, as in an idle app. An unconditional update here
  // would hide a missing wake.
  while (woken < 8 && p.world().resource<event_loop_bridge::config::ReactiveUpdatePacer>().any_full_update()) {
    p.update();
    ++woken;
  }
  const ecs::Entity cell = p.cell(4);
  ASSERT_NE(cell, ecs::Entity::PLACEHOLDER);
  const auto& placements = p.world().get<vf::world::masonry::MasonryState>(p.state().screens_grid)->placements;
  ASSERT_EQ(placements.size(), 1u);
  const auto* size = p.world().get<vf::world::ui_layout::Dimension>(cell);
  // A cell can exist and have a placement in the grid without ever being sized, so its own
  // Dimension is checked as well.
  ASSERT_NE(size, nullptr) << "the cell was never laid out";
  EXPECT_GT(size->width, 0.0F);
  EXPECT_GT(size->height, 0.0F);
  EXPECT_LT(woken, 8) << "the wake is dropped once the cell is laid out";
}

TEST(Picker, AnIdenticalListChangesNothingAndADifferentOneBumpsTheRevision) {
  PickerWorld p;
  const ecs::Entity mounted = p.cell(1);
  ASSERT_NE(mounted, ecs::Entity::PLACEHOLDER);
  const std::vector<scr::ScreenSourceRecord> same = {scr::ScreenSourceRecord::new_(1, 0, 1920, 1080, 0, "Left"),
                                                     scr::ScreenSourceRecord::new_(7, 1, 800, 600, 0, "Editor"),
                                                     scr::ScreenSourceRecord::new_(2, 0, 1280, 1024, 0, "")};
  // Writing through get_mut marks the component as changed although its contents are equal. The
  // picker must therefore compare the lists and not trust change detection alone.
  p.world().get_mut<scr::ScreenSourcesState>(p.shell)->set_entries(same);
  p.update();
  p.update();
  EXPECT_EQ(p.state().revision, 1u);
  EXPECT_EQ(p.cell(1), mounted) << "the cell is not rebuilt";

  // The new list renames source 1 and drops source 2, while the window stays the same.
  p.world().insert(p.shell, listing({scr::ScreenSourceRecord::new_(1, 0, 1920, 1080, 0, "Left renamed"),
                                     scr::ScreenSourceRecord::new_(7, 1, 800, 600, 0, "Editor")}));
  p.update();
  p.update();
  EXPECT_EQ(p.state().revision, 2u);
  EXPECT_EQ(p.keys(p.state().screens_grid), (std::vector<std::uint64_t>{1}));
  // The window's item gets revision 2 although its source did not change: the number belongs to
  // the list, not to the single source.
  EXPECT_EQ(p.items(p.state().windows_grid)[0].revision, 2u) << "every item carries the new revision";
  EXPECT_NE(p.cell(1), mounted) << "the cell is built again with its new title";
  EXPECT_EQ(p.world().get<SelectSource>(p.cell(1))->source.name.as_str(), "Left renamed");
}

TEST(Picker, ThumbnailsAreTakenOnceAndShownInTheirCells) {
  PickerWorld p;
  const ecs::Entity mounted = p.cell(1);
  ASSERT_NE(mounted, ecs::Entity::PLACEHOLDER);
  std::vector<th_engine::ScreenThumbnail> batch;
  // Only this picture is usable: 4 x 2 pixels at four bytes each make its 32 bytes. The next has 5
  // where 32 are needed, and the third has no width.
  batch.push_back(thumbnail(1, 0, 4, 2, 4 * 2 * 4));
  batch.push_back(thumbnail(2, 0, 4, 2, 5));  // wrong byte count: no preview
  batch.push_back(thumbnail(7, 1, 0, 2, 0));  // zero width: no preview
  p.world().insert(p.shell, th_engine::ScreenThumbnails{std::move(batch), 3});
  p.update();
  p.update();
  const PickerState& s = p.state();
  // The batch's generation is stored apart from the list's revision, so new pictures don't make
  // the grid rebuild its cells.
  EXPECT_EQ(s.thumbnails_revision, 3u);
  EXPECT_EQ(s.revision, 1u) << "new pictures are no new content";
  EXPECT_EQ(p.cell(1), mounted) << "the cell keeps its press, hover and focus: it is not built again";
  ASSERT_EQ(s.previews.size(), 1u);
  EXPECT_EQ(s.previews[0].source_key, 1u);
  // The picker empties the batch on the shell, so the raw pixels are not held there after the
  // previews are made.
  EXPECT_TRUE(p.world().get<th_engine::ScreenThumbnails>(p.shell)->thumbnails.empty()) << "the pixels were taken";
  const auto fills = p.world().get<rs::ReactiveSurface>(p.world().get<SourceChoiceFrame>(p.cell(1))->frame)->fills;
  ASSERT_FALSE(fills.empty());
  EXPECT_TRUE(std::holds_alternative<rs::paint::ImageFill>(fills[0])) << "the cell shows its thumbnail";
  const auto plain = p.world().get<rs::ReactiveSurface>(p.world().get<SourceChoiceFrame>(p.cell(2))->frame)->fills;
  ASSERT_FALSE(plain.empty());
  // Cell 2 keeps its plain fill, because its picture was refused.
  EXPECT_FALSE(std::holds_alternative<rs::paint::ImageFill>(plain[0]));

  // A batch of a generation already taken is taken out but ignored.
  p.world().insert(p.shell, th_engine::ScreenThumbnails{{thumbnail(2, 0, 1, 1, 4)}, 3});
  p.update();
  // This picture of source 2 is valid, 1 x 1 with four bytes, so only the repeated generation 3
  // can have kept it out.
  EXPECT_EQ(p.state().previews.size(), 1u);
  EXPECT_TRUE(p.world().get<th_engine::ScreenThumbnails>(p.shell)->thumbnails.empty());

  // The next generation's picture replaces the first in the same cell.
  const auto shown = [&] {
    const auto f = p.world().get<rs::ReactiveSurface>(p.world().get<SourceChoiceFrame>(p.cell(1))->frame)->fills;
    // Returns the id of the image in use, or nothing when the frame has no fill, so two moments
    // can be compared without holding on to the fill.
    return f.empty() ? std::nullopt : std::optional(std::get<rs::paint::ImageFill>(f[0]).image.id());
  };
  const auto first = shown();
  p.world().insert(p.shell, th_engine::ScreenThumbnails{{thumbnail(1, 0, 2, 2, 2 * 2 * 4)}, 4});
  p.update();
  EXPECT_EQ(p.cell(1), mounted);
  // The image must change while the cell entity stays, and it must be the one now stored in the
  // previews, not a second copy.
  EXPECT_NE(shown(), first);
  EXPECT_EQ(shown(), std::optional(p.state().previews[0].image.id()));
}

TEST(Picker, ThumbnailsWithoutAPickerAreStillTaken) {
  PickerWorld p;
  p.world().despawn(p.root);
  p.update();
  p.world().insert(p.shell, th_engine::ScreenThumbnails{{thumbnail(1, 0, 1, 1, 4)}, 8});
  p.update();
  // The batch is emptied even with no picker open, so pictures don't stay in memory until the next
  // one is mounted.
  EXPECT_TRUE(p.world().get<th_engine::ScreenThumbnails>(p.shell)->thumbnails.empty());
  // The generation stays on the component; only the pictures are removed.
  EXPECT_EQ(p.world().get<th_engine::ScreenThumbnails>(p.shell)->generation, 8u);
}

// Share takes no press, by pointer, key or assistive technology, until a
// source is chosen, and the tree shows it disabled; the choice enables it.
TEST(Picker, ShareStaysDisabledUntilASourceIsChosen) {
  PickerWorld p;
  p.app.add_observer<&on_activated>();
  const ecs::Entity share = p.state().share_button;
  const auto press = [&] {
    // Activate is the widget-level event sent to the visible button. While it is disabled, no
    // ButtonActivated may reach p.share, which is the entity counted below.
    p.world().trigger(sp::Activate{{share}});
    p.world().flush();
    p.update();
    const std::vector<std::string> log = p.take_log();
    return std::count(log.begin(), log.end(), "activated " + std::to_string(p.share.bits()));
  };
  // Reads the three places that must agree: the flag that the button keeps, the marker for
  // interaction and the node for assistive technology.
  const auto shown_disabled = [&] {
    const auto* node = p.world().get<sp::AccessibilityNode>(share);
    return std::tuple{p.world().get<vf::world::button::WorldButton>(share)->disabled,
                      p.world().get<sp::InteractionDisabled>(share) != nullptr, node != nullptr && node->disabled};
  };
  EXPECT_EQ(shown_disabled(), std::tuple(true, true, true)) << "nothing chosen";
  EXPECT_EQ(press(), 0);
  // One more update makes sure that no system turns the button on again while nothing is chosen.
  p.update();
  EXPECT_EQ(shown_disabled(), std::tuple(true, true, true)) << "later updates keep it so";

  p.activate(p.cell(1));
  // The choice is followed by an update before the three places are read again.
  p.update();
  EXPECT_EQ(shown_disabled(), std::tuple(false, false, false));
  EXPECT_EQ(press(), 1);
}

TEST(Picker, ChoosingACellMarksItEnablesShareAndRecordsThePick) {
  PickerWorld p;
  const auto& theme = p.world().resource<vf::widgets::theme::Theme>();
  const ecs::Entity left = p.cell(1), other = p.cell(2);
  ASSERT_NE(left, ecs::Entity::PLACEHOLDER);
  EXPECT_EQ(p.frame_border(left), frame(theme, false));

  p.activate(left);
  EXPECT_EQ(p.state().selected, (std::pair<std::uint64_t, std::uint8_t>{1, 0}));
  // No update has run since the activation, so the borders and the enabled flag must be changed by
  // the observer and its flushed commands.
  EXPECT_EQ(p.frame_border(left), frame(theme, true));
  EXPECT_EQ(p.frame_border(other), frame(theme, false));
  EXPECT_TRUE(p.world().get<vf::widgets::button::NativeButtonEnabled>(p.state().share_button)->value);
  ASSERT_NE(p.world().get<active::PendingShareSource>(p.share), nullptr);
  EXPECT_EQ(p.world().get<active::PendingShareSource>(p.share)->source.id, 1u);

  p.activate(other);
  // Choosing a second cell has to find and restore the first, so that at most one frame carries
  // the accent.
  EXPECT_EQ(p.frame_border(left), frame(theme, false)) << "the first choice returns to the outline";
  EXPECT_EQ(p.frame_border(other), frame(theme, true));
  EXPECT_EQ(p.world().get<active::PendingShareSource>(p.share)->source.id, 2u);

  // A refreshed list rebuilds the cells; the choice is drawn again.
  p.world().insert(p.shell, listing({scr::ScreenSourceRecord::new_(1, 0, 1920, 1080, 0, "Left"),
                                     scr::ScreenSourceRecord::new_(2, 0, 1280, 1024, 0, "Right"),
                                     scr::ScreenSourceRecord::new_(7, 1, 800, 600, 0, "Editor")}));
  p.update();
  p.update();
  // Source 2 now has a name, so the list differs and its cell is a new entity. The accent on it
  // must come from the stored choice.
  ASSERT_NE(p.cell(2), other);
  EXPECT_EQ(p.frame_border(p.cell(2)), frame(theme, true));
  EXPECT_EQ(p.frame_border(p.cell(1)), frame(theme, false));

  // The window tab's cell, once shown, can be chosen after a screen.
  p.world().get_mut<vf::widgets::selection::SelectedIndex>(p.selection())->index = 1;
  // The tab change needs updates to mount the other grid's cells, and cell 7 is looked up only
  // after them.
  p.update();
  p.update();
  const ecs::Entity window = p.cell(7);
  ASSERT_NE(window, ecs::Entity::PLACEHOLDER);
  p.activate(window);
  // Id and kind are replaced together, since an id is read with its kind.
  EXPECT_EQ(p.state().selected, (std::pair<std::uint64_t, std::uint8_t>{7, 1}));
  EXPECT_EQ(p.world().get<active::PendingShareSource>(p.share)->source.kind, 1u);
  EXPECT_EQ(p.frame_border(window), frame(theme, true));
}

TEST(Picker, DismissalActivatesCancelAndClosingAnnouncesTheHiddenPicker) {
  PickerWorld p;
  p.app.add_observer<&on_activated>();
  p.take_log();
  // The event names the dialog; the picker reaches the cancel entity through the
  // PickerDialogCancel stored there.
  p.world().trigger(vf::world::dialog::DialogPanelDismissed{{p.state().dialog}});
  p.world().flush();
  EXPECT_EQ(p.take_log(), std::vector<std::string>{"activated " + std::to_string(p.cancel.bits())});

  // A flush is enough after the despawn: closing has to be announced without waiting for another
  // update.
  p.world().despawn(p.root);
  p.world().flush();
  EXPECT_EQ(p.take_log(), std::vector<std::string>{"picker off"});
  // Neither entity is a child of the root in this setup; they go because the root owns them.
  EXPECT_FALSE(p.world().contains(p.share)) << "the action entities go with the root";
  EXPECT_FALSE(p.world().contains(p.cancel));
}

TEST(Picker, TheCardFollowsTheWindowSizeOncePerNewSize) {
  PickerWorld p;
  p.take_log();
  // Both sides are set before one update, so they count as a single new size: 400 - 96 gives 304
  // and 300 - 96 gives 204. The second update must not send the size again.
  p.world().resource_mut<vf::media::query::MediaQuery>()->logical_width = 400;
  p.world().resource_mut<vf::media::query::MediaQuery>()->logical_height = 300;
  p.update();
  p.update();
  EXPECT_EQ(p.take_log(), std::vector<std::string>{"size 304x204"});
  EXPECT_EQ(p.state().card_size, (std::pair<float, float>{304, 204}));
}

}  // namespace
}  // namespace quon_call_ui::picker

/*
 * Checks window placement, video mode choice, cursor grabbing and window creation against a fake
 * event loop. The placement tests call the free functions directly with a hand-built monitor
 * table; the table tests send similar input through create_window and read the outcome back from
 * the fake window's attributes and state. Log lines are part of the contract: a LogCapture must
 * exist before the call it observes, and its counts add up over a test, so later totals include
 * earlier warnings.
 */
#include <gtest/gtest.h>

#include "support.hpp"

namespace event_loop_bridge::windows {
namespace {

namespace sp = ecs::std_plugins;
namespace wn = windowing;

// The defaults describe a monitor with no listed video modes that runs at 60000 mHz, which is 60
// Hz; a nullopt dpi stands for a monitor that reports none.
wn::MonitorHandle monitor(uint64_t id, wn::PhysicalPosition at, wn::PhysicalSize size, std::optional<double> dpi,
                          std::vector<wn::VideoMode> modes = {}, std::optional<uint32_t> mhz = 60000) {
  wn::MonitorInfo i;
  i.id = id;
  i.position = at;
  i.size = size;
  i.dpi = dpi;
  i.video_modes = std::move(modes);
  i.refresh_rate_millihertz = mhz;
  return wn::MonitorHandle(std::move(i));
}

// Only the kind matters here: the index and the entity are read for the Index and Entity kinds, so
// they hold fillers.
sp::MonitorSelection primary() { return {sp::MonitorSelection::Kind::Primary, 0, ecs::Entity::PLACEHOLDER}; }
sp::WindowPosition centred(sp::MonitorSelection s) { return {sp::WindowPosition::Kind::Centered, s, {}}; }

TEST(Placement, CentringOnMonitors) {
  monitors::BridgeMonitors table;
  const auto m1 = monitor(1, {0, 0}, {1920, 1080}, 144.0);
  const auto m2 = monitor(2, {-1280, 0}, {1280, 720}, std::nullopt);
  // Row order matters, since Index selections count rows from zero: Index 1 is m2, the same row
  // that entity 11 names.
  table.entries = {{m1, ecs::Entity::from_bits(10)}, {m2, ecs::Entity::from_bits(11)}};

  // 800x600 at scale 1 on 1920x1080 at DPI 144 → 1200x900 at (360, 90).
  sp::WindowResolution r;
  r.physical_width = 800;
  r.physical_height = 600;
  // DPI 144 over the base of 96 gives scale 1.5, so 800x600 becomes 1200x900. The leftover space
  // is halved: (1920 - 1200) / 2 = 360 and (1080 - 900) / 2 = 90.
  EXPECT_EQ(window_position_on_monitor(centred(primary()), r, table, m1, std::nullopt),
            (wn::PhysicalPosition{360, 90}));

  // 1600x1000 with override 2.0 on 1280x720 at (-1280, 0): nothing fits → the corner.
  sp::WindowResolution big;
  big.physical_width = 1600;
  big.physical_height = 1000;
  big.scale_factor_override = 2.0f;
  // Plain centring would push the window off the monitor: even at 1600 wide, (1280 - 1600) / 2 =
  // -160 would put x at -1440. The offset must stop at zero, leaving the monitor's own origin.
  EXPECT_EQ(window_position_on_monitor(centred({sp::MonitorSelection::Kind::Index, 1, {}}), big, table, m1,
                                       std::nullopt),
            (wn::PhysicalPosition{-1280, 0}));
  EXPECT_EQ(window_position_on_monitor(centred({sp::MonitorSelection::Kind::Entity, 0, ecs::Entity::from_bits(11)}),
                                       big, table, m1, std::nullopt),
            (wn::PhysicalPosition{-1280, 0}));

  // Automatic and explicit positions.
  EXPECT_EQ(window_position_on_monitor({}, r, table, m1, std::nullopt), std::nullopt);
  // An explicit position comes back as given, negative values included, without the monitor's 1.5
  // scale applied.
  EXPECT_EQ(window_position_on_monitor({sp::WindowPosition::Kind::At, {}, {5, -7}}, r, table, m1, std::nullopt),
            (wn::PhysicalPosition{5, -7}));
}

TEST(Placement, MissingMonitorsWarnAndPlaceAutomatically) {
  monitors::BridgeMonitors table;
  for (uint64_t i = 0; i < 3; ++i) table.entries.emplace_back(monitor(i, {}, {100, 100}, 96.0), ecs::Entity{});
  testing::LogCapture logs("event_loop_bridge::windows");
  sp::WindowResolution r;
  // The table holds rows 0 to 2, so Index 5 is past the end. The result is no position, not a
  // fallback to another monitor.
  EXPECT_EQ(window_position_on_monitor(centred({sp::MonitorSelection::Kind::Index, 5, {}}), r, table, std::nullopt,
                                       std::nullopt),
            std::nullopt);
  EXPECT_EQ(logs.count("warning Couldn't get monitor selected with: Index(5)"), 1u);
  // A default selection means Current. With no current monitor it logs two lines, one for the
  // failed lookup and one for the selection, which with the Index(5) line makes three.
  EXPECT_EQ(window_position_on_monitor(centred({}), r, table, std::nullopt, std::nullopt), std::nullopt);
  EXPECT_EQ(logs.count("warning Can't select current monitor on window creation or cannot find current monitor!"), 1u);
  EXPECT_EQ(logs.count("warning Couldn't get monitor selected with: Current"), 1u);
  EXPECT_EQ(logs.lines().size(), 3u);
}

TEST(Placement, VideoModesAndFullscreenFallbacks) {
  const wn::VideoMode m24{{1920, 1080}, 24, 60000}, m32{{1920, 1080}, 32, 60000}, other{{1280, 720}, 32, 60000};
  const auto m = monitor(1, {}, {1920, 1080}, 96.0, {m24, m32, other});
  sp::VideoModeSelection current;
  // Both 1920x1080 modes match the monitor's size and rate. The 32-bit one is expected although
  // the 24-bit one is listed first, so returning the first match would fail here.
  EXPECT_EQ(choose_video_mode(m, current), m32);
  sp::VideoModeSelection specific{sp::VideoModeSelection::Kind::Specific, {{1280, 720}, 32, 60000}};
  EXPECT_EQ(choose_video_mode(m, specific), other);
  // A specific mode must match in bit depth too; no nearest mode is substituted. The changed
  // selection is used again below to force the borderless fallback.
  specific.mode.bit_depth = 16;
  EXPECT_EQ(choose_video_mode(m, specific), std::nullopt);

  testing::LogCapture logs("event_loop_bridge::windows");
  EXPECT_EQ(choose_fullscreen(m, primary(), current), (wn::Fullscreen{wn::ExclusiveFullscreen{{m, m32}}}));
  EXPECT_EQ(choose_fullscreen(m, primary(), specific), (wn::Fullscreen{wn::BorderlessFullscreen{m}}));
  EXPECT_EQ(logs.count("Could not find valid fullscreen video mode for Primary Specific(1280x720 16-bit 60000 mHz); "
                       "falling back to borderless fullscreen"),
            1u);
  EXPECT_EQ(choose_fullscreen(std::nullopt, primary(), current),
            (wn::Fullscreen{wn::BorderlessFullscreen{std::nullopt}}));
  EXPECT_EQ(logs.count("Could not find monitor for Primary; falling back to borderless fullscreen"), 1u);
}

TEST(CursorGrab, FallbacksAndTheErrorLine) {
  wn::FakeEventLoop loop;
  auto created = loop.create_window({});
  auto& w = static_cast<wn::FakeWindow&>(*created.value());
  testing::LogCapture logs("event_loop_bridge::windows");

  w.behaviour().refused_grabs = {wn::CursorGrabMode::Locked};
  EXPECT_TRUE(apply_cursor_grab(w, sp::CursorGrabMode::Locked).ok());
  EXPECT_EQ(w.state().grab, wn::CursorGrabMode::Confined);

  // Assigning replaces the earlier refusals, so Locked would be accepted again. Confined must
  // still fall back to None and not to the stricter mode.
  w.behaviour().refused_grabs = {wn::CursorGrabMode::Confined};
  EXPECT_TRUE(apply_cursor_grab(w, sp::CursorGrabMode::Confined).ok());
  EXPECT_EQ(w.state().grab, wn::CursorGrabMode::None);
  // Both fallbacks ended in success, so neither may leave a log line.
  EXPECT_TRUE(logs.lines().empty());

  // None is the last resort with nothing to fall back to, so a refusal has to reach the caller and
  // the log.
  w.behaviour().refused_grabs = {wn::CursorGrabMode::None};
  EXPECT_FALSE(apply_cursor_grab(w, sp::CursorGrabMode::None).ok());
  EXPECT_EQ(logs.count("error Unable to ungrab cursor: grab refused"), 1u);
}

TEST(BridgeWindowsTable, CreationRecordsBothMapsAndAppliesAttributes) {
  wn::FakeEventLoop loop;
  const auto m = monitor(1, {0, 0}, {1920, 1080}, 144.0);
  loop.set_monitors({m}, m);
  monitors::BridgeMonitors monitors;
  monitors.entries = {{m, ecs::Entity::from_bits(5)}};
  BridgeWindows table;
  sp::Window win;
  win.title = "Quon Call";
  win.decorations = false;
  win.position = centred(primary());
  win.resolution.physical_width = 800;
  win.resolution.physical_height = 600;
  win.resize_constraints.max_width = 3000;  // the other maximum stays infinite
  sp::CursorOptions co;
  co.grab_mode = sp::CursorGrabMode::Confined;
  co.hit_test = false;
  const ecs::Entity e = ecs::Entity::from_bits(42);
  auto created = table.create_window(loop, e, win, co, monitors);
  ASSERT_TRUE(created.ok());
  auto& fake = static_cast<wn::FakeWindow&>(*created.value());
  EXPECT_EQ(table.entity_for(fake.id()), e);
  EXPECT_EQ(table.window_for(e), created.value());
  const wn::WindowAttributes& a = fake.attributes();
  EXPECT_EQ(a.title, "Quon Call");
  EXPECT_FALSE(a.visible);
  EXPECT_TRUE(a.undecorated_shadow);
  EXPECT_EQ(a.position, (wn::PhysicalPosition{360, 90}));
  // One finite maximum is not enough: the 3000 width limit is dropped, not paired with an infinite
  // height.
  EXPECT_FALSE(a.max_inner_size.has_value());
  // Grab and hit testing are read from the window's state, not from its creation attributes.
  EXPECT_EQ(fake.state().grab, wn::CursorGrabMode::Confined);
  EXPECT_FALSE(fake.state().cursor_hittest);

  // The first remove hands the window back and clears both directions of the lookup. The id is
  // still read from fake afterwards, so the window must outlive its table entry.
  EXPECT_EQ(table.remove(e), created.value());
  EXPECT_EQ(table.remove(e), nullptr);
  EXPECT_EQ(table.entity_for(fake.id()), std::nullopt);
}

TEST(BridgeWindowsTable, InnerSizeLimitsAndCaptionButtons) {
  wn::FakeEventLoop loop;
  monitors::BridgeMonitors monitors;
  BridgeWindows table;
  struct Row {
    uint32_t w, h;
    float scale;
    std::optional<float> override_factor;
    wn::Size inner;
  };
  // Without an override the size is passed as logical: 1600 / 1.25 = 1280 and 900 / 1.25 = 720.
  // With an override the physical size goes through unchanged, not divided by 2.
  const Row rows[] = {
      {1600, 900, 1.25f, std::nullopt, wn::LogicalSize{1280, 720}},
      {1280, 720, 1.0f, 2.0f, wn::PhysicalSize{1280, 720}},
  };
  uint64_t n = 0;
  // Both rows share one table, so each needs its own entity.
  for (const Row& row : rows) {
    sp::Window win;
    win.resolution.physical_width = row.w;
    win.resolution.physical_height = row.h;
    win.resolution.scale_factor = row.scale;
    win.resolution.scale_factor_override = row.override_factor;
    // The zero minimums must come out as 1x1, and the lone finite height of 500 must set no
    // maximum.
    win.resize_constraints = {0, 0, std::numeric_limits<float>::infinity(), 500};
    win.enabled_buttons = {true, false, true};  // minimise and close
    auto created = table.create_window(loop, ecs::Entity::from_bits(++n), win, {}, monitors);
    const auto& fake = static_cast<wn::FakeWindow&>(*created.value());
    EXPECT_EQ(fake.attributes().inner_size, row.inner);
    EXPECT_EQ(fake.attributes().min_inner_size, (wn::LogicalSize{1, 1}));
    EXPECT_FALSE(fake.attributes().max_inner_size.has_value());
    EXPECT_EQ(fake.attributes().enabled_buttons, 3);
    // Grab mode none: no grab call at creation.
    for (const auto& call : fake.calls()) EXPECT_EQ(call.find("set_cursor_grab"), std::string::npos) << call;
  }
}

TEST(BridgeWindowsTable, FullscreenAtCreationFallsBackWithItsWarnings) {
  wn::FakeEventLoop loop;
  const auto m = monitor(1, {}, {1920, 1080}, 96.0, {{{1920, 1080}, 32, 60000}});
  loop.set_monitors({m, monitor(2, {}, {800, 600}, 96.0)}, m);
  monitors::BridgeMonitors monitors;
  monitors.entries = {{m, ecs::Entity::from_bits(1)}, {monitor(2, {}, {800, 600}, 96.0), ecs::Entity::from_bits(2)}};
  BridgeWindows table;
  testing::LogCapture logs("event_loop_bridge::windows");
  sp::Window win;
  win.mode.kind = sp::WindowMode::Kind::Fullscreen;
  win.mode.monitor = {sp::MonitorSelection::Kind::Current, 0, {}};
  auto a = table.create_window(loop, ecs::Entity::from_bits(10), win, {}, monitors);
  // Current cannot be resolved while the window is still being created, so even a valid monitor
  // table ends in borderless with no monitor, after two warnings.
  EXPECT_EQ(static_cast<wn::FakeWindow&>(*a.value()).attributes().fullscreen,
            (wn::Fullscreen{wn::BorderlessFullscreen{std::nullopt}}));
  EXPECT_EQ(logs.count("Can't select current monitor"), 1u);
  EXPECT_EQ(logs.count("Could not find monitor for Current; falling back to borderless fullscreen"), 1u);

  win.mode.monitor = {sp::MonitorSelection::Kind::Index, 5, {}};
  (void)table.create_window(loop, ecs::Entity::from_bits(11), win, {}, monitors);
  EXPECT_EQ(logs.count("Could not find monitor for Index(5)"), 1u);
  // Index 5 adds a single line to the two from Current.
  EXPECT_EQ(logs.lines().size(), 3u);

  // Borderless on an unknown monitor entity: the window's own monitor, silently.
  win.mode = {sp::WindowMode::Kind::BorderlessFullscreen, {sp::MonitorSelection::Kind::Entity, 0, ecs::Entity::from_bits(77)}, {}};
  auto c = table.create_window(loop, ecs::Entity::from_bits(12), win, {}, monitors);
  EXPECT_EQ(static_cast<wn::FakeWindow&>(*c.value()).attributes().fullscreen,
            (wn::Fullscreen{wn::BorderlessFullscreen{std::nullopt}}));
  EXPECT_EQ(logs.lines().size(), 3u);

  // Exclusive on the primary monitor's current mode.
  win.mode = {sp::WindowMode::Kind::Fullscreen, primary(), {}};
  // The monitor's 1920x1080 mode at 60000 mHz matches its current size and rate, so exclusive
  // fullscreen succeeds.
  auto d = table.create_window(loop, ecs::Entity::from_bits(13), win, {}, monitors);
  EXPECT_EQ(static_cast<wn::FakeWindow&>(*d.value()).attributes().fullscreen,
            (wn::Fullscreen{wn::ExclusiveFullscreen{{m, {{1920, 1080}, 32, 60000}}}}));
}

TEST(BridgeWindowsTable, AConflictingBorrowStops) {
  BridgeWindows table;
  BridgeWindows::Borrow shared(table, false);
  BridgeWindows::Borrow another(table, false);
  // Shared borrows may overlap, but an exclusive one must panic while they live. They are named
  // locals because unnamed temporaries would end with their own statements.
  EXPECT_THROW(BridgeWindows::Borrow(table, true), base::Panic);
}

}  // namespace
}  // namespace event_loop_bridge::windows

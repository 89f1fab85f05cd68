// Small labels drawn by the whole renderer into its offscreen target on
// lavapipe under the start theme: the word space of a badge-sized label
// reads wider than the gaps between its letters.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "quon_call_ui/theme_menu/quon.hpp"
#include "stage_capture.hpp"
#include "vorla_framework/widgets/text/default_style.hpp"
#include "vorla_framework/widgets/typography/step.hpp"

namespace call {
namespace {

namespace th = ::vorla_framework::widgets::theme;
using testing::Box;
using testing::Frame;

// The gaps, in target pixels, between the runs of inked columns of `b`.
std::vector<int> column_gaps(const Frame& f, const Box& b, const testing::Rgb& ground) {
  std::vector<int> gaps;
  bool inked = false;
  int blank = 0;
  // Two columns of margin each side, within the frame.
  const int from = std::max(b.left - 2, 0);
  const int to = std::min(b.right + 2, static_cast<int>(f.f.width));
  for (int x = from; x < to; ++x) {
    bool any = false;
    for (int y = b.top; y < b.bottom && !any; ++y) any = testing::distance(f.at(x, y), ground) > 40;
    if (any && !inked && blank > 0 && !gaps.empty()) gaps.back() = blank;
    if (any && !inked) gaps.push_back(0);
    blank = any ? 0 : blank + 1;
    inked = any;
  }
  if (!gaps.empty()) gaps.pop_back();  // the first run has no gap before it
  return gaps;
}

// "User FXX9" in the badge style (12 units, 0.4 units of letter spacing):
// the space between "r" and "F" is wider than every gap inside "User".
TEST(LabelPixels, ABadgeLabelsWordSpaceIsWiderThanItsLetterGaps) {
  th::Theme theme = quon_call_ui::theme_menu::quon_theme();
  theme.surface_pattern = {};
  ecs::Entity label = ecs::Entity::PLACEHOLDER;
  testing::StageCapture stage(
      theme, [](ecs::World&, ecs::Entity) {},
      [&](ecs::Commands& commands, ecs::World&) {
        const ecs::Entity node = testing::full_size_node(commands);
        namespace wt = ::vorla_framework::widgets;
        label = wt::typography::apply_typography_step(wt::text::default_text_style("User FXX9"),
                                                      theme.style(th::TextStyle::LabelBadge), theme)
                    .set_color(ecs::std_plugins::Color{1, 1, 1, 1})
                    .spawn(commands);
        commands.entity(node).add_child(label);
        return node;
      });
  const Frame f = stage.capture();
  const Box b = stage.box_of(label);
  ASSERT_GT(b.right - b.left, 20);
  const std::vector<int> gaps = column_gaps(f, b, f.at(b.right + 20, (b.top + b.bottom) / 2));
  // U s e r | F X X 9 (the two X may touch): at least the three gaps in
  // "User" and the word space.
  ASSERT_GE(gaps.size(), 4u) << ::testing::PrintToString(gaps);
  const int letters = *std::max_element(gaps.begin(), gaps.begin() + 3);
  EXPECT_GT(gaps[3], letters + 1) << "gaps " << ::testing::PrintToString(gaps);
}

}  // namespace
}  // namespace call

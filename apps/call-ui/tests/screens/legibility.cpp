// Label contrast over the fills behind it (legibility.hpp).

#include "legibility.hpp"

#include <array>
#include <cmath>
#include <limits>
#include <variant>

#include <gtest/gtest.h>

#include "reactive_render/surface.hpp"
#include "screens/theme_menu/presets.hpp"
#include "vorla_framework/world/panel/panel.hpp"
#include "vorla_framework/world/panel/skin_slices.hpp"
#include "vorla_framework/world/text/label.hpp"
#include "vorla_framework/world/text/text3d.hpp"

namespace call::testing {

namespace {

using ::ecs::std_plugins::Color;

// Walks an entity tree with the colour behind it in hand and lists the labels that stand out too
// little. visit lays each panel's first solid fill over the backdrop it was given, passes the
// result to the children, and gives up on a subtree when the backdrop can't be known. contrast
// rates one ink on one paper. faint_labels starts the walk, judged_labels runs it with a limit no
// ratio reaches to get a count, and expect_legible_under_every_preset repeats it for each theme.
std::array<double, 3> linear_rgb(const Color& c) {
  const Color l = c.to_linear();
  return {l.r, l.g, l.b};
}

double luminance(const std::array<double, 3>& v) { return 0.2126 * v[0] + 0.7152 * v[1] + 0.0722 * v[2]; }

Color over(const reactive_render::surface::ReactiveColor& fill, const Color& under) {
  const Color below = under.to_linear();
  // The fill's alpha weighs it against what lies below: at 0.25, three quarters of the lower
  // colour remain.
  const auto mix = [&](float top, float bottom) { return fill.a * top + (1.0F - fill.a) * bottom; };
  return Color::rgb(mix(fill.r, below.r), mix(fill.g, below.g), mix(fill.b, below.b));
}

// The backdrop is passed by value, so a panel's fill reaches its own descendants but not its
// siblings.
void visit(::ecs::World& world, ::ecs::Entity e, Color backdrop, double at_least, std::vector<FaintLabel>& out) {
  if (const auto* surface = world.get<reactive_render::surface::ReactiveSurface>(e); surface && !surface->fills.empty()) {
    const auto* solid = std::get_if<reactive_render::surface::paint::Solid>(&surface->fills.front());
    // What an image or a gradient leaves behind the text is not known here.
    if (!solid) return;
    backdrop = over(solid->color, backdrop);
  }
  if (world.get<vorla_framework::world::panel::SkinSliceSet>(e) != nullptr) return;  // a skin's sheet
  if (const auto* value = world.get<vorla_framework::world::text::LabelValue>(e)) {
    if (const auto* style = world.get<vorla_framework::world::text::Text3dStyle>(e)) {
      // A label is judged after its own entity's fill has been laid down, so text on a filled
      // entity is compared with that fill.
      const double ratio = contrast(style->color, backdrop);
      if (ratio < at_least) out.push_back({value->text, ratio});
    }
  }
  if (const auto* children = world.get<::ecs::Children>(e)) {
    for (::ecs::Entity child : children->collection()) visit(world, child, backdrop, at_least, out);
  }
}

}  // namespace

double contrast(const Color& ink, const Color& paper) {
  const std::array<double, 3> p = linear_rgb(paper), i = linear_rgb(ink);
  std::array<double, 3> laid{};
  // Translucent ink is blended with the paper first. Black at alpha 0.5 on white gives 0.5 per
  // channel, hence 1.05 / 0.55, about 1.9 instead of 21.
  for (size_t k = 0; k < 3; ++k) laid[k] = ink.a * i[k] + (1.0 - ink.a) * p[k];
  // The added 0.05 also keeps the divisor above zero: black on black gives 1.
  const double a = luminance(laid) + 0.05, b = luminance(p) + 0.05;
  return a > b ? a / b : b / a;
}

std::vector<FaintLabel> faint_labels(::ecs::World& world, ::ecs::Entity root, const Color& paper, double at_least) {
  std::vector<FaintLabel> out;
  visit(world, root, paper, at_least, out);
  return out;
}

size_t judged_labels(::ecs::World& world, ::ecs::Entity root) {
  // No contrast reaches infinity: every judged label is listed.
  return faint_labels(world, root, Color::black(), std::numeric_limits<double>::infinity()).size();
}

void expect_legible_under_every_preset(ScreensApp& app, const std::function<::ecs::Entity()>& mount) {
  for (const quon_call_ui::theme_menu::Preset& preset : quon_call_ui::theme_menu::PRESETS) {
    const vorla_framework::widgets::theme::Theme theme = preset.build();
    // The theme must be in place before mount runs, so that the screen is built with this preset's
    // colours.
    app.world().insert_resource(theme);
    const ::ecs::Entity root = mount();
    app.update();  // the widgets' restyling after their first layout
    for (const FaintLabel& faint :
         faint_labels(app.world(), root, vorla_framework::world::panel::linear_color(theme.background))) {
      // ADD_FAILURE does not end the test, so one run reports the faint labels of every preset.
      ADD_FAILURE() << preset.name << ": \"" << faint.text << "\" at " << faint.contrast;
    }
  }
}

}  // namespace call::testing

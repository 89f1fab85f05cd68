#pragma once
// Whether a screen's texts can be read: each label's ink against what lies
// behind it, the solid fills of the panels it sits in laid over the paper
// the screen is painted on.

#include <functional>
#include <string>
#include <vector>

#include "ecs/app/app.hpp"
#include "ecs/std_plugins/camera.hpp"
#include "screens_app.hpp"

namespace call::testing {

// The contrast ratio (1 to 21) of `ink`, with its alpha, laid over the
// opaque `paper`.
double contrast(const ::ecs::std_plugins::Color& ink, const ::ecs::std_plugins::Color& paper);

struct FaintLabel {
  std::string text;
  double contrast = 0;
};

// The labels under `root` (itself included), shown or hidden, that can
// hardly be told from their backdrop: contrast below `at_least`. A panel
// counts by its first fill when that is solid; under an image, a gradient
// or a skin's sheet nothing is judged.
std::vector<FaintLabel> faint_labels(::ecs::World& world, ::ecs::Entity root, const ::ecs::std_plugins::Color& paper,
                                     double at_least = 1.5);

// How many labels under `root` the check judges (those not under an image,
// a gradient or a skin's sheet).
size_t judged_labels(::ecs::World& world, ::ecs::Entity root);

// Under each of the ten presets, put in place first: the screen `mount`
// builds on `app` (a hosted screen, painted on the theme's background),
// restyled once more, with a test failure for each faint label of it.
void expect_legible_under_every_preset(ScreensApp& app, const std::function<::ecs::Entity()>& mount);

}  // namespace call::testing

// The share picker taking a batch of thumbnails, as a ratio to a reference
// measured in the same run (medians of interleaved rounds): `sync_previews`
// of 32 thumbnails of 320 × 180 into an open picker (its two grids and their
// item lists included) against copying the same pixels into 32 new images
// of the same image store. Goal <= 1.3x: the pixels move from the engine's
// component into shared buffers and are copied once, into the images. It
// comes out below 1: the picker lets each thumbnail's buffer go as soon as
// its image is made, so the next copy lands in memory still in the cache,
// while the reference writes all 32 images into memory touched afresh.

#include <malloc.h>

#include <cstdio>
#include <memory>
#include <vector>

#include "../common/measure.hpp"
#include "ecs/app/app.hpp"
#include "ecs/ecs.hpp"
#include "ecs/std_plugins/asset.hpp"
#include "ecs/std_plugins/image.hpp"
#include "screens/picker/view.hpp"
#include "vorla_framework/widgets/image/bgra.hpp"

namespace {

namespace sp = ecs::std_plugins;
namespace thumbs = quon_engine::features::call::settings::screen::sources::thumbs;
namespace picker = quon_call_ui::picker;

constexpr int ROUNDS = 41;
constexpr std::uint32_t COUNT = 32, WIDTH = 320, HEIGHT = 180;

std::vector<thumbs::ScreenThumbnail> batch(std::uint8_t shade) {
  std::vector<thumbs::ScreenThumbnail> out;
  out.reserve(COUNT);
  for (std::uint32_t i = 0; i < COUNT; ++i) {
    out.push_back(thumbs::ScreenThumbnail{std::vector<std::uint8_t>(std::size_t{WIDTH} * HEIGHT * 4, shade), i + 1,
                                          WIDTH, HEIGHT, static_cast<std::uint8_t>(i % 2)});
  }
  return out;
}

// Keeps the optimiser from dropping the reference's images.
volatile std::size_t sink = 0;

}  // namespace

int main() {
  // Both sides allocate 32 buffers of 230 400 bytes a round; keep them on
  // the heap and the heap unshrunk, so that neither side's timing depends on
  // which of its frees the allocator hands back to the system.
  mallopt(M_MMAP_THRESHOLD, 64 << 20);
  mallopt(M_TRIM_THRESHOLD, 1 << 30);
  ecs::App app;
  // The image plugin's tracking removes the images whose last handle went.
  app.add_plugins(sp::ImagePlugin{});
  app.add_systems(ecs::Update, ecs::system<&picker::sync_previews>());
  ecs::World& w = app.world();
  const ecs::Entity shell = w.spawn(quon_engine::features::common::shell::AppShell{});
  picker::PickerState state;
  for (std::uint32_t i = 0; i < COUNT; ++i) {
    picker::ShareSource s;
    s.id = i + 1;
    s.kind = static_cast<std::uint8_t>(i % 2);
    state.sources.push_back(s);
  }
  state.screens_grid = w.spawn(vorla_framework::world::masonry::MasonryItems{
      picker::masonry_items(state.sources, picker::SCREEN_KIND, state.revision)});
  state.windows_grid = w.spawn(vorla_framework::world::masonry::MasonryItems{
      picker::masonry_items(state.sources, picker::WINDOW_KIND, state.revision)});
  const ecs::Entity root = w.spawn(std::move(state));
  ecs::ManualRunner runner(app);
  runner.update();

  // Like the picker, the reference holds the images of its last batch and
  // lets the previous batch go when it takes a new one.
  std::vector<sp::Handle<sp::Image>> kept;
  const auto copy_round = [&](std::uint8_t shade) {
    const std::vector<thumbs::ScreenThumbnail> source = batch(shade);
    return quon_bench::micros([&] {
      auto& images = *w.resource_mut<sp::Assets<sp::Image>>();
      std::vector<sp::Handle<sp::Image>> fresh;
      fresh.reserve(COUNT);
      for (const auto& t : source) {
        auto image = vorla_framework::widgets::image::image_from_bgra(t.width, t.height, t.pixels);
        fresh.push_back(images.add(std::move(*image)));
      }
      kept = std::move(fresh);
      sink = sink + kept.size();
    });
  };
  std::uint64_t generation = 1;
  const auto sync_round = [&](std::uint8_t shade) {
    w.insert(shell, thumbs::ScreenThumbnails{batch(shade), ++generation});
    return quon_bench::micros([&] { runner.update(); });
  };
  std::vector<double> sync_us, copy_us;
  for (int round = 0; round < ROUNDS; ++round) {
    const auto shade = static_cast<std::uint8_t>(round);
    // An update outside the timing after each round lets the store drop
    // the batch just released, whichever side released it.
    if (round % 2 == 0) {
      sync_us.push_back(sync_round(shade));
      runner.update();
      copy_us.push_back(copy_round(shade));
      runner.update();
    } else {
      copy_us.push_back(copy_round(shade));
      runner.update();
      sync_us.push_back(sync_round(shade));
      runner.update();
    }
  }
  const auto* picked = w.get<picker::PickerState>(root);
  if (picked == nullptr || picked->previews.size() != COUNT || picked->thumbnails_revision != generation) {
    std::printf("sync_previews did not take the last batch\n");
    return 1;
  }
  const double s = quon_bench::median(sync_us), c = quon_bench::median(copy_us);
  std::printf("sync_previews %u thumbnails %ux%u %9.1f us / copy into images %9.1f us  ratio %.2f (goal <= 1.3)\n",
              COUNT, WIDTH, HEIGHT, s, c, s / c);
  return 0;
}

// A participant tile drawn through the whole renderer into the offscreen
// target on lavapipe: without video the tile shows its avatar square in the
// colour derived from the participant's identifier with the initial in
// bold, and a tile whose video image has no frame yet draws no white.
//
// One surface pixel is one target pixel; positions are in target pixels,
// y down. The tile fills the left 192 x 160 box; the right 128 x 160 box
// holds a reference: the same square and initial at the regular weight.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "../../world/gpu_scene_app.hpp"
#include "../../world/scene_app.hpp"
#include "ecs/std_plugins/asset_server.hpp"
#include "ecs/std_plugins/input.hpp"
#include "ecs/std_plugins/widgets.hpp"
#include "reactive_render/gpu/render_targets.hpp"
#include "support/validated_gpu.hpp"
#include "vorla_framework/widgets/avatar/avatar.hpp"
#include "vorla_framework/widgets/participant_tile/participant_tile.hpp"
#include "vorla_framework/widgets/text/default_style.hpp"
#include "vorla_framework/widgets/theme/theme.hpp"
#include "vorla_framework/widgets/video/video.hpp"
#include "vorla_framework/world/button/button.hpp"
#include "vorla_framework/world/image/picture.hpp"
#include "vorla_framework/world/interaction/interaction.hpp"
#include "vorla_framework/world/node/scene_components.hpp"
#include "vorla_framework/world/panel/panel.hpp"
#include "vorla_framework/world/surface/surface.hpp"
#include "vorla_framework/world/text/label.hpp"

namespace vorla_framework::widgets::participant_tile {
namespace {

namespace rr = reactive_render;
namespace sp = ecs::std_plugins;
using world::ui_layout::flow::FlowAlign;
using world::ui_layout::flow::FlowJustify;
using world::ui_layout::flow::FlowLength;
using world::ui_layout::flow::UiFlow;

constexpr uint32_t W = 320, H = 160;
constexpr uint32_t kTileCx = 96, kReferenceCx = 256, kCy = 80;  // the two squares' centres
constexpr uint64_t kParticipant = 42;
using Rgb = std::array<int, 3>;

using world::testing::channel_distance;
using world::testing::srgb_byte;
Rgb bytes(const theme::ThemeColor& c) {
  const sp::Color l = world::panel::linear_color(c);
  return {srgb_byte(l.r), srgb_byte(l.g), srgb_byte(l.b)};
}

theme::ThemeColor avatar_background(const theme::Theme& t) {
  return theme::ThemeColor{theme::ColorSpace::Hsl, static_cast<float>(avatar::avatar_hue(kParticipant)),
                           t.screens.avatar_saturation, t.screens.avatar_lightness, 1.0F};
}

UiFlow box(float width) {
  UiFlow f = UiFlow::column();
  f.width = FlowLength::px(width);
  f.height = FlowLength::px(static_cast<float>(H));
  f.align_items = FlowAlign::Center;
  f.justify_content = FlowJustify::Center;
  return f;
}

struct TileScene : world::testing::SceneApp {
  std::shared_ptr<rr::testing::ValidationMessages> validation = std::make_shared<rr::testing::ValidationMessages>();

  explicit TileScene(bool show_avatar) {
    app.add_plugins(world::testing::offscreen_gpu_plugin(W, H, validation));
    app.add_plugins(sp::AssetPlugin{})
        .add_plugins(world::image::PicturePlugin{})
        .add_plugins(video::VideoPlugin{})
        .add_plugins(sp::InputPlugin{})
        .add_plugins(sp::HeadlessWidgetsPlugin{})
        .add_plugins(world::interaction::InteractionPlugin{})
        .add_plugins(world::button::WorldButtonPlugin{})
        .add_plugins(ParticipantTilePlugin{});
    app.init_resource<theme::Theme>();
    app.insert_resource(icon::IconFamily{std::make_shared<const std::string>("DejaVu Sans")});
    world::testing::spawn_offscreen_camera(world(), W, H, 0.01F, {0, 0, 0});  // the surface's world units a pixel
    // A video image the way the bridge reserves it before the first frame:
    // a size and no pixels.
    sp::Image frameless;
    frameless.texture.size = sp::Extent3d{640, 360, 1};
    frameless.texture.format = sp::TextureFormat::Bgra8UnormSrgb;
    frameless.texture.dimension = sp::TextureDimension::D2;
    frameless.texture.mip_level_count = 1;
    frameless.texture.sample_count = 1;
    const ImageHandle video = world().resource<sp::Assets<sp::Image>>().add(std::move(frameless));
    const theme::Theme& t = world().resource<theme::Theme>();
    with_commands([&](ecs::Commands& c) {
      const ecs::Entity surface = world::surface::spawn_world_surface(
          c, sp::Transform{}, world::surface::Surface{W, H, W * 0.01F, H * 0.01F});
      const ecs::Entity row = c.spawn(world::node::LayoutNode{}, UiFlow::row(), ecs::ChildOf(surface)).id();
      ParticipantTileState st;
      st.name = "Olga";
      st.participant = kParticipant;
      st.video_image = video;
      st.show_avatar = show_avatar;
      const ecs::Entity tile = spawn_participant_tile(c, t, world().resource<icon::IconFamily>(),
                                                      direction::LayoutDirection::LeftToRight,
                                                      TileVideoMode::Cover, std::move(st));
      const ecs::Entity tile_box = c.spawn(world::node::LayoutNode{}, box(192.0F)).id();
      c.entity(tile_box).add_child(tile);
      // The reference: the initial at the regular weight on the same square.
      world::text::NativeLabel regular = text::default_text_style("O");
      regular.style.font_size = std::round(t.screens.avatar_initial_ratio * 64.0F);
      regular.style.weight = 400;
      regular.style.color = world::panel::linear_color(t.screens.avatar_initial_color);
      const ecs::Entity label = world::text::apply_theme_font_family(std::move(regular), t).spawn(c);
      world::panel::NativePanel square = world::panel::new_panel().set_width(64.0F).set_height(64.0F);
      square = world::panel::set_fill_color(std::move(square), world::panel::linear_color(avatar_background(t)));
      square.flow.align_items = FlowAlign::Center;
      square.flow.justify_content = FlowJustify::Center;
      const ecs::Entity reference = std::move(square).set_child(label).spawn(c);
      const ecs::Entity reference_box = c.spawn(world::node::LayoutNode{}, box(128.0F)).id();
      c.entity(reference_box).add_child(reference);
      c.entity(row).add_child(tile_box).add_child(reference_box);
      return 0;
    });
    for (int i = 0; i < 3; ++i) update();
  }
  ~TileScene() {
    for (const std::string& m : validation->take()) ADD_FAILURE() << "validation: " << m;
  }
};

Rgb pixel(const rr::gpu::CapturedFrame& f, uint32_t x, uint32_t y) { return world::testing::pixel_at(f, W, x, y); }

// Pixels of the 56 x 56 middle of the square centred at `cx` nearer the
// initial's colour than the background's.
int ink(const rr::gpu::CapturedFrame& f, uint32_t cx, const Rgb& background, const Rgb& initial) {
  int count = 0;
  for (uint32_t y = kCy - 28; y < kCy + 28; ++y) {
    for (uint32_t x = cx - 28; x < cx + 28; ++x) {
      const Rgb p = pixel(f, x, y);
      if (channel_distance(p, initial) < channel_distance(p, background)) ++count;
    }
  }
  return count;
}

TEST(ParticipantTilePixels, WithoutVideoTheAvatarSquareShowsTheIdentifiersColourAndABoldInitial) {
  TileScene s(true);
  const rr::gpu::CapturedFrame f = world::testing::capture_offscreen(s.app);
  ASSERT_EQ(f.pixels.size(), size_t{W} * H * 4);
  const theme::Theme& t = s.world().resource<theme::Theme>();
  const Rgb background = bytes(avatar_background(t));
  const Rgb initial = bytes(t.screens.avatar_initial_color);
  const Rgb container = bytes(t.surface_container);
  // Inside the square, above and below the glyph; and the avatar layer
  // around it.
  for (const uint32_t y : {kCy - 26, kCy + 26}) {
    const Rgb p = pixel(f, kTileCx, y);
    EXPECT_LE(channel_distance(p, background), 3) << "square at y " << y << ": " << p[0] << "," << p[1] << "," << p[2]
                                          << " for " << background[0] << "," << background[1] << ","
                                          << background[2];
  }
  EXPECT_LE(channel_distance(pixel(f, kTileCx, kCy - 40), container), 3) << "the layer outside the square";
  // The centre of the "O" is hollow; its strokes carry the initial colour.
  EXPECT_LE(channel_distance(pixel(f, kTileCx, kCy), background), 3) << "inside the O";
  Rgb darkest = background;
  for (uint32_t x = kTileCx - 20; x < kTileCx; ++x) {
    const Rgb p = pixel(f, x, kCy);
    if (channel_distance(p, initial) < channel_distance(darkest, initial)) darkest = p;
  }
  EXPECT_LE(channel_distance(darkest, initial), 16) << "the left stroke: " << darkest[0] << "," << darkest[1] << ","
                                            << darkest[2];
  // Bold: clearly more ink than the same glyph at the regular weight.
  const int bold = ink(f, kTileCx, background, initial);
  const int regular = ink(f, kReferenceCx, background, initial);
  EXPECT_GT(regular, 40) << "the reference is drawn";
  EXPECT_GT(bold * 4, regular * 5) << "bold " << bold << " regular " << regular;
}

TEST(ParticipantTilePixels, ATileWhoseVideoHasNoFrameShowsItsAvatarAndNoWhite) {
  TileScene s(true);
  const rr::gpu::CapturedFrame f = world::testing::capture_offscreen(s.app);
  ASSERT_EQ(f.pixels.size(), size_t{W} * H * 4);
  int white = 0;
  // Above the name chip, whose text is light on the default theme.
  for (uint32_t y = 0; y < H - 40; ++y) {
    for (uint32_t x = 0; x < 192; ++x) {
      const Rgb p = pixel(f, x, y);
      if (p[0] > 245 && p[1] > 245 && p[2] > 245) ++white;
    }
  }
  EXPECT_EQ(white, 0) << "white pixels in the tile";
  const Rgb background = bytes(avatar_background(s.world().resource<theme::Theme>()));
  EXPECT_LE(channel_distance(pixel(f, kTileCx, kCy - 26), background), 3) << "the avatar shows";
}

}  // namespace
}  // namespace vorla_framework::widgets::participant_tile

#pragma once
// Pictures: an image asset shown on a flat quad of the layout, measured by
// the image's pixel size (or an explicit `PictureIntrinsicSize`) so the flow
// layout sizes it like any other node.
//
//   const ecs::Entity photo = image::NativePicture(handle).set_depth(1.0F).spawn(commands);
//
// `measure_pictures` runs before the layout set `Invalidate`, so a measure
// taken in an update is laid out in the same update. A missing image
// measures (0, 0); the first measure with a height also gives the node its
// aspect ratio, which later measures never replace.

#include <optional>
#include <utility>

#include "ecs/commands.hpp"
#include "ecs/fwd.hpp"
#include "ecs/params.hpp"
#include "ecs/plugin.hpp"
#include "ecs/query.hpp"
#include "ecs/removed.hpp"
#include "ecs/std_plugins/asset.hpp"
#include "ecs/std_plugins/camera.hpp"
#include "ecs/std_plugins/image.hpp"
#include "ecs/std_plugins/mesh.hpp"
#include "reactive_render/plan/components.hpp"
#include "vorla_framework/world/ui_layout/flow/model.hpp"

namespace vorla_framework::world::image {

using ImageHandle = ecs::std_plugins::Handle<ecs::std_plugins::Image>;

struct PictureNode {};

struct PictureImage {
  static constexpr bool tracks_column_changes = true;
  ImageHandle image;
};

struct PictureIntrinsicSize {
  static constexpr bool tracks_column_changes = true;
  float width = 0.0F;
  float height = 0.0F;
};

struct NativePicture {
  ui_layout::flow::UiFlow flow;
  std::optional<float> source_aspect;
  ImageHandle image;
  std::optional<std::pair<float, float>> cover_frame;
  ecs::std_plugins::Color tint = ecs::std_plugins::Color::white();
  float depth = 0.0F;
  std::optional<ui_layout::flow::FlowFitMode> fit;

  explicit NativePicture(ImageHandle handle) : image(std::move(handle)) {}
  [[nodiscard]] NativePicture set_flow(ui_layout::flow::UiFlow f) &&;
  [[nodiscard]] NativePicture set_tint(ecs::std_plugins::Color c) &&;
  [[nodiscard]] NativePicture set_depth(float d) &&;
  [[nodiscard]] NativePicture set_fit(ui_layout::flow::FlowFitMode mode) &&;
  [[nodiscard]] NativePicture set_source_aspect(float aspect) &&;
  // Crops the image to cover a frame of `width` : `height`; needs the
  // source aspect.
  [[nodiscard]] NativePicture cover_with_aspect(float width, float height) &&;

  // Stops with "native picture depth must be finite", then with
  // "command-native covered pictures require cover_with_aspect and an
  // explicit source aspect" when a cover frame has no source aspect.
  ecs::Entity spawn(ecs::Commands& commands) &&;
};

// Every picture draws the unit plane (1 x 1 in the XY plane, facing +Z,
// texture (0, 0) at its top-left corner), stored by `PicturePlugin` under
// this id and scaled to the picture's visual size by the layout.
inline constexpr ecs::std_plugins::Uuid PICTURE_PLANE =
    ecs::std_plugins::Uuid::from_u128(0x766f726c615f7069ull, 0x63747572655f706cull);
ecs::std_plugins::Handle<ecs::std_plugins::Mesh> picture_plane();
ecs::std_plugins::Mesh unit_plane_mesh();

// The texture-coordinate transform that shows the centre of an image of
// aspect `source` in a frame of aspect `frame`.
reactive_render::plan::ReactiveUvTransform cover_transform(float source, float frame);

void measure_pictures(
    ecs::Res<ecs::std_plugins::Assets<ecs::std_plugins::Image>> images,
    ecs::Query<ecs::Entity, ecs::With<PictureImage>,
               ecs::Or<ecs::Changed<PictureImage>, ecs::Changed<PictureIntrinsicSize>, ecs::Changed<ui_layout::flow::UiFlowFit>>>
        changed,
    ecs::RemovedComponents<ui_layout::flow::UiFlowFit> lost_fit,
    ecs::Query<ecs::Entity, const PictureImage&, ecs::Opt<const PictureIntrinsicSize&>,
               ecs::Opt<const ui_layout::flow::UiFlowFit&>, ecs::Mut<ui_layout::flow::UiFlow>,
               ecs::Mut<ui_layout::flow::UiFlowMeasure>>
        pictures);

// Finish: "PicturePlugin requires CorePlugin", then the asset plugin, then
// the image plugin.
struct PicturePlugin : ecs::Plugin {
  void build(ecs::App& app) override;
  void finish(ecs::App& app) override;
};

}  // namespace vorla_framework::world::image

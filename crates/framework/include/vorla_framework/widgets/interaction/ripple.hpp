#pragma once
// Ink ripples: the press feedback of a control built from the engine's UI
// nodes. A disc springs up at the press point, grows while drifting toward
// the control's centre and fades out after the press ends, clipped to the
// control's rounded shape.
//
// A control opts in with `RippleBinding` naming a ripple layer: a UI node
// stretched over the control with `RippleOrigin`, `RippleVisual` and
// `RippleMotion`, drawn either by a `RippleMaterial` (the shader registered
// under `RIPPLE_SHADER`) or, without one, by a 1 × 1 disc node the layer
// moves and scales. Each control has one ripple at a time; a new press
// restarts it.
//
// Observers (global; pointer events bubble, so a press on a descendant
// reaches the control): `begin_ripple` on a press, and `release_ripple`,
// `cancel_ripple`, `out_ripple`, which all start the fade once per press.
// `animate_ripples` runs only while a layer carries `AnimatingRipple`,
// writes the material only when a uniform changes and keeps one pacer
// request under `AnimatingRipple` (16,666,667 ns) only while a layer moves.
// Main thread.

#include <cstdint>
#include <optional>
#include <span>

#include "ecs/commands.hpp"
#include "ecs/observer.hpp"
#include "ecs/params.hpp"
#include "ecs/query.hpp"
#include "ecs/std_plugins/asset.hpp"
#include "ecs/std_plugins/picking.hpp"
#include "ecs/std_plugins/render_assets.hpp"
#include "ecs/std_plugins/time.hpp"
#include "ecs/std_plugins/ui.hpp"
#include "event_loop_bridge/config.hpp"
#include "vorla_framework/animation/animator.hpp"

namespace vorla_framework::widgets::interaction {

namespace sp = ecs::std_plugins;

// The fixed handle of the ripple fragment shader and its asset path.
inline constexpr sp::Uuid RIPPLE_SHADER_UUID = sp::Uuid::from_u128(0x5c1e9d0a7b3f4e21ULL, 0x9a66d2b1c0e84f37ULL);
inline constexpr const char* RIPPLE_SHADER_PATH = "vorla/ripple.wesl";

// On the control: its ripple layer.
struct RippleBinding {
  ecs::Entity layer = ecs::Entity::PLACEHOLDER;
};

// Logical px from the control's top-left.
struct RippleOrigin {
  float origin_x = 0, origin_y = 0;        // the press point, clamped into the box
  float centre_x = 0, centre_y = 0;        // half the control's size
  float reach = 1;                          // half the diagonal, at least 1
  friend constexpr bool operator==(const RippleOrigin&, const RippleOrigin&) = default;
};

// The ripple's uniform block (group 1, binding 0).
struct RippleMaterial {
  sp::Color color{0, 0, 0, 0};  // linear RGB and the current alpha
  sp::Vec2 centre;              // physical px from the node's top-left
  float radius = 0;             // physical px
  // 0 circular corners; > 0 toward continuous corners; < 0 lowers the
  // corner's superellipse exponent below 2.
  float smoothing = 0;
  friend constexpr bool operator==(const RippleMaterial&, const RippleMaterial&) = default;
};

struct RippleVisual {
  std::optional<ecs::Entity> disc;
  std::optional<sp::Handle<RippleMaterial>> material;
  float peak_alpha = 0.12F;
  float smoothing = 0;
  float expand_duration = 0.3F;  // seconds; the expand animator's duration
  sp::Color color = sp::Color::white();  // alpha unused
};

struct RippleMotion {
  animation::Animator expand;
  animation::Animator fade;
  bool released = false;
};

// Marker and pacer key: the layer moves.
struct AnimatingRipple {};

// What a frame shows of a ripple (logical px).
struct RippleFrame {
  float opacity = 0;
  sp::Vec2 centre;
  float radius = 0;
};

// The frame at expand value `expand` and fade value `fade`.
RippleFrame ripple_frame(const RippleOrigin& origin, float expand, float fade, bool released, float expand_duration);

// The origin of a press at `pointer` (logical window px) on a node of
// computed `node` placed at `transform`; none for a zero-sized node or a
// non-invertible `matrix` (the node's own 2 × 2 scale and rotation).
std::optional<RippleOrigin> ripple_origin(sp::Vec2 pointer, const sp::ComputedNode& node,
                                          const sp::UiGlobalTransform& transform, const sp::UiTransform* matrix);

using RippleControls = ecs::Query<const RippleBinding&, const sp::ComputedNode&, const sp::UiGlobalTransform&,
                                  ecs::Opt<const sp::UiTransform&>>;
using RippleLayers = ecs::Query<ecs::Mut<RippleOrigin>, ecs::Mut<RippleMotion>>;

void begin_ripple(ecs::On<sp::Press> event, RippleControls controls, RippleLayers layers,
                  ecs::Option<ecs::Res<sp::Time<>>> time, ecs::Commands commands);
void release_ripple(ecs::On<sp::Release> event, ecs::Query<const RippleBinding&> controls,
                    ecs::Query<ecs::Mut<RippleMotion>> layers, ecs::Option<ecs::Res<sp::Time<>>> time,
                    ecs::Commands commands);
void cancel_ripple(ecs::On<sp::Cancel> event, ecs::Query<const RippleBinding&> controls,
                   ecs::Query<ecs::Mut<RippleMotion>> layers, ecs::Option<ecs::Res<sp::Time<>>> time,
                   ecs::Commands commands);
void out_ripple(ecs::On<sp::Out> event, ecs::Query<const RippleBinding&> controls,
                ecs::Query<ecs::Mut<RippleMotion>> layers, ecs::Option<ecs::Res<sp::Time<>>> time,
                ecs::Commands commands);

void animate_ripples(
    ecs::Query<ecs::Entity, const RippleOrigin&, const RippleVisual&, ecs::Mut<RippleMotion>, const sp::ComputedNode&,
               ecs::With<AnimatingRipple>>
        layers,
    ecs::Query<ecs::Mut<sp::UiTransform>, ecs::Mut<sp::BackgroundColor>> discs,
    ecs::Option<ecs::ResMut<sp::Assets<RippleMaterial>>> materials, ecs::ResMut<event_loop_bridge::config::ReactiveUpdatePacer> pacer,
    ecs::Res<sp::Time<>> time, ecs::Commands commands);

// Replaces the colour of the ripple bound to `control` when it differs
// (marking `RippleVisual` changed); nothing without a binding, a live layer
// or a visual. A colour with a NaN component is written every time.
void mirror_ripple_color(ecs::World& world, ecs::Entity control, sp::Color color);

// The ripple fragment shader as SPIR-V words, and its registration under
// `RIPPLE_SHADER_UUID` in the shader store (which must exist).
std::span<const uint32_t> ripple_shader_spirv();
void register_ripple_shader(ecs::World& world);

// Called by `InteractionPlugin::build`: the ripple observers, the material
// store, the shader and `animate_ripples`.
void add_ripples(ecs::App& app);

}  // namespace vorla_framework::widgets::interaction

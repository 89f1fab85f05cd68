/*
 * Draws a press ripple on a separate layer entity that the control names through its
 * `RippleBinding`. A press stores the geometry in `RippleOrigin` and restarts the expand animator;
 * release, cancel and pointer-out share one step that starts the fade. These observers also insert
 * `AnimatingRipple`, the marker that lets `animate_ripples` run. That system evaluates both
 * animators, turns them into a frame and writes it to a material or, without one, to a disc node.
 * It takes the marker off when nothing moves, so a held, fully grown ripple costs no frames until
 * the press ends.
 */
#include "vorla_framework/widgets/interaction/ripple.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <span>

#include "ecs/app/app.hpp"
#include "vorla_framework_widgets_shaders.hpp"

namespace vorla_framework::widgets::interaction {

namespace {

using Pacer = event_loop_bridge::config::ReactiveUpdatePacer;
// One sixtieth of a second, the wait asked of the pacer while a ripple moves.
constexpr uint64_t RIPPLE_FRAME_NS = 16'666'667;

// Without a `Time` resource the clock reads 0, so the observers still work.
double clock_now(const ecs::Option<ecs::Res<sp::Time<>>>& time) { return time ? (*time)->elapsed_secs_f64() : 0.0; }

// A target of 0 is also how `end_press` recognises a layer with no ripple in progress.
void rest(animation::Animator& a) {
  a.running = 0;
  a.from = 0;
  a.to = 0;
  a.bounce = 0;
}

// The shared step of release, cancel and pointer-out.
void end_press(ecs::Entity control, const ecs::Query<const RippleBinding&>& controls,
               ecs::Query<ecs::Mut<RippleMotion>>& layers, double now, ecs::Commands& commands) {
  auto binding = controls.get(control);
  if (!binding) return;
  const ecs::Entity layer = (*binding).layer;
  auto motion = layers.get(layer);
  if (!motion) return;
  ecs::Mut<RippleMotion>& m = *motion;
  // Only the first end of a press counts: a pointer-out after a release finds `released` set, and
  // one without a press finds the expand target at 0. Both leave the layer untouched.
  if (m.get().released || m.get().expand.to == 0.0F) return;
  if (m.get().fade.to != 1.0F) {
    animation::Animator& fade = m->fade;
    // `value_at` has to be read before the fields below change, because it depends on the run they
    // describe.
    fade.from = fade.value_at(now);
    fade.to = 1.0F;
    fade.running = 1;
    fade.start = now;
  }
  m->released = true;
  // The marker may be gone by now, since `animate_ripples` removes it once a held ripple has
  // grown. Without this insert the fade would not be drawn.
  commands.entity(layer).insert(AnimatingRipple{});
}

}  // namespace

// Pure function from animator values to centre, radius and opacity, in the units of `origin`.
// While the press is held, opacity follows `expand`; once released it follows `fade` alone.
RippleFrame ripple_frame(const RippleOrigin& origin, float expand, float fade, bool released, float expand_duration) {
  RippleFrame f;
  if (released) {
    // Opacity stays full for the first 60% of the fade and then drops linearly: a fade of 0.8
    // gives 1 - 0.2 / 0.4 = 0.5.
    f.opacity = 1.0F - std::clamp((fade - 0.6F) / 0.4F, 0.0F, 1.0F);
  } else {
    // Fades in over 0.075 s, or the whole expansion if that is shorter. With a duration of 0.3 the
    // divisor is 0.25, so an expand of 0.125 gives 0.5.
    f.opacity = std::clamp(expand / std::min(0.075F / expand_duration, 1.0F), 0.0F, 1.0F);
  }
  const float c = std::clamp(expand, 0.0F, 1.0F);
  // Smoothstep: slow at both ends, with 0.25 mapping to about 0.156 and 0.5 to 0.5. It drives
  // centre and radius together, so the circle reaches the middle as it reaches full size.
  const float g = c * c * (3.0F - 2.0F * c);
  f.centre = sp::Vec2{origin.origin_x + (origin.centre_x - origin.origin_x) * g,
                      origin.origin_y + (origin.centre_y - origin.origin_y) * g};
  // Grows from 30% of the reach to 5 units beyond it: a reach of 100 runs from 30 to 105. The
  // centre ends in the middle and the reach is half the diagonal, so the final circle covers the
  // corners.
  f.radius = 0.3F * origin.reach + (origin.reach + 5.0F - 0.3F * origin.reach) * g;
  return f;
}

// Maps the pointer into the node's own box by undoing translation, rotation and scale. The results
// are logical units from the top left corner; an empty node or a matrix that can't be inverted
// gives no origin.
std::optional<RippleOrigin> ripple_origin(sp::Vec2 pointer, const sp::ComputedNode& node,
                                          const sp::UiGlobalTransform& transform, const sp::UiTransform* matrix) {
  const float inv = node.inverse_scale_factor;
  const float w = node.size.x * inv;
  const float h = node.size.y * inv;
  // Written as a negated test so that a NaN size is refused as well.
  if (!(w > 0.0F && h > 0.0F)) return std::nullopt;
  // The node's 2 × 2 matrix: rotation after scale.
  float a = 1, b = 0, c = 0, d = 1;
  if (matrix != nullptr) {
    const float cs = std::cos(matrix->rotation), sn = std::sin(matrix->rotation);
    a = cs * matrix->scale.x;
    b = -sn * matrix->scale.y;
    c = sn * matrix->scale.x;
    d = cs * matrix->scale.y;
  }
  const float det = a * d - b * c;
  if (det == 0.0F || !std::isfinite(det)) return std::nullopt;
  // The node's translation is in physical pixels, so the pointer is divided by the inverse scale
  // factor first: with 0.5, a pointer at 40 becomes 80.
  const float px = pointer.x / inv - transform.translation.x;
  const float py = pointer.y / inv - transform.translation.y;
  const float lx = (d * px - b * py) / det;
  const float ly = (-c * px + a * py) / det;
  RippleOrigin o;
  // The inverse gives an offset from the node's centre; half the size moves it to the corner.
  // Clamping keeps the start inside the box.
  o.origin_x = std::clamp(lx * inv + w * 0.5F, 0.0F, w);
  o.origin_y = std::clamp(ly * inv + h * 0.5F, 0.0F, h);
  o.centre_x = w * 0.5F;
  o.centre_y = h * 0.5F;
  o.reach = std::max(0.5F * std::sqrt(w * w + h * h), 1.0F);
  return o;
}

void begin_ripple(ecs::On<sp::Press> event, RippleControls controls, RippleLayers layers,
                  ecs::Option<ecs::Res<sp::Time<>>> time, ecs::Commands commands) {
  auto control = controls.get(event.entity());
  if (!control) return;
  auto [binding, node, transform, matrix] = *control;
  const std::optional<RippleOrigin> origin = ripple_origin(event->position, node, transform, matrix ? &*matrix : nullptr);
  // Leaving before the layer is touched keeps a ripple already in progress as it was.
  if (!origin) return;
  auto layer = layers.get(binding.layer);
  if (!layer) return;
  auto& [o, motion] = *layer;
  o.set_if_neq(*origin);
  const double now = clock_now(time);
  RippleMotion& m = *motion;
  // Each accepted press starts again from 0, even over a ripple that is still fading; resting the
  // fade and clearing `released` below drop the earlier ending.
  m.expand.running = 1;
  m.expand.start = now;
  m.expand.from = 0;
  m.expand.to = 1;
  m.expand.bounce = 0;
  rest(m.fade);
  m.released = false;
  commands.entity(binding.layer).insert(AnimatingRipple{});
}

void release_ripple(ecs::On<sp::Release> event, ecs::Query<const RippleBinding&> controls,
                    ecs::Query<ecs::Mut<RippleMotion>> layers, ecs::Option<ecs::Res<sp::Time<>>> time,
                    ecs::Commands commands) {
  end_press(event.entity(), controls, layers, clock_now(time), commands);
}

void cancel_ripple(ecs::On<sp::Cancel> event, ecs::Query<const RippleBinding&> controls,
                   ecs::Query<ecs::Mut<RippleMotion>> layers, ecs::Option<ecs::Res<sp::Time<>>> time,
                   ecs::Commands commands) {
  end_press(event.entity(), controls, layers, clock_now(time), commands);
}

void out_ripple(ecs::On<sp::Out> event, ecs::Query<const RippleBinding&> controls,
                ecs::Query<ecs::Mut<RippleMotion>> layers, ecs::Option<ecs::Res<sp::Time<>>> time,
                ecs::Commands commands) {
  end_press(event.entity(), controls, layers, clock_now(time), commands);
}

void animate_ripples(
    ecs::Query<ecs::Entity, const RippleOrigin&, const RippleVisual&, ecs::Mut<RippleMotion>, const sp::ComputedNode&,
               ecs::With<AnimatingRipple>>
        layers,
    ecs::Query<ecs::Mut<sp::UiTransform>, ecs::Mut<sp::BackgroundColor>> discs,
    ecs::Option<ecs::ResMut<sp::Assets<RippleMaterial>>> materials, ecs::ResMut<Pacer> pacer,
    ecs::Res<sp::Time<>> time, ecs::Commands commands) {
  const double now = time->elapsed_secs_f64();
  bool moving = false;
  for (auto [e, origin, visual, motion, node] : layers) {
    const RippleMotion& m = motion.get();
    // The frame is drawn before the motion checks, so the end position is written too before the
    // marker goes.
    const RippleFrame frame =
        ripple_frame(origin, m.expand.value_at(now), m.fade.value_at(now), m.released, visual.expand_duration);
    sp::Color color = visual.color;
    color.a = frame.opacity * visual.peak_alpha;
    bool drawn = false;
    if (materials && visual.material) {
      // A material handle rules out the disc, even when the store holds no asset under it.
      drawn = true;
      sp::Color linear = color.to_linear();
      linear.a = color.a;
      const float f = node.inverse_scale_factor;
      // The frame is in logical units and the material takes physical pixels, hence the divisions.
      const RippleMaterial next{linear, sp::Vec2{frame.centre.x / f, frame.centre.y / f}, frame.radius / f,
                                visual.smoothing};
      sp::Assets<RippleMaterial>& store = **materials;
      // Read first: a mutable lookup marks the asset modified.
      const RippleMaterial* held = store.get(visual.material->id());
      if (held != nullptr && !(*held == next)) *store.get_mut(visual.material->id()) = next;
    }
    if (!drawn && visual.disc) {
      if (auto disc = discs.get(*visual.disc)) {
        auto& [transform, background] = *disc;
        sp::UiTransform t = transform.get();
        // The half pixel offset and the scale by the diameter treat the disc as a 1 px node scaled
        // about its middle: a radius of 30 gives a scale of 60.
        t.translation_x = sp::Val::px(frame.centre.x - 0.5F);
        t.translation_y = sp::Val::px(frame.centre.y - 0.5F);
        t.scale = sp::Vec2{2.0F * frame.radius, 2.0F * frame.radius};
        transform.set_if_neq(t);
        background.set_if_neq(sp::BackgroundColor{color});
      }
    }
    // Expansion is checked before the fade, so a quick tap still grows to full size before the
    // layer can rest.
    if (m.expand.moving_at(now)) {
      moving = true;
      continue;
    }
    if (m.released && m.fade.moving_at(now)) {
      moving = true;
      continue;
    }
    // A ripple still held skips this reset and only loses its marker; its expand target stays 1,
    // which lets `end_press` accept the coming release.
    if (m.released) {
      rest(motion->expand);
      rest(motion->fade);
      motion->released = false;
    }
    commands.entity(e).remove<AnimatingRipple>();
  }
  if (moving) {
    pacer->set<AnimatingRipple>(event_loop_bridge::config::WaitDuration::from_nanos(RIPPLE_FRAME_NS), false);
  } else if (pacer.get().contains<AnimatingRipple>()) {
    // The run condition stops this system once no marker is left, so the pacer entry is dropped in
    // the same pass that removes the last one.
    pacer->remove<AnimatingRipple>();
  }
}

void mirror_ripple_color(ecs::World& world, ecs::Entity control, sp::Color color) {
  const RippleBinding* binding = world.get<RippleBinding>(control);
  if (binding == nullptr) return;
  const RippleVisual* held = world.get<RippleVisual>(binding->layer);
  // Compared through a read-only lookup, so an equal colour does not mark the component changed.
  if (held == nullptr || held->color == color) return;
  world.get_mut<RippleVisual>(binding->layer)->color = color;
}

std::span<const uint32_t> ripple_shader_spirv() { return std::span<const uint32_t>(shaders::ripple_frag); }

void register_ripple_shader(ecs::World& world) {
  const std::span<const uint32_t> words = ripple_shader_spirv();
  sp::Shader shader;
  shader.path = RIPPLE_SHADER_PATH;
  shader.language = sp::Shader::Language::SpirV;
  // The shader source is held as bytes, so it is sized with `size_bytes`, four times the word
  // count.
  shader.source.resize(words.size_bytes());
  std::memcpy(shader.source.data(), words.data(), words.size_bytes());
  world.resource_mut<sp::Assets<sp::Shader>>()->insert(sp::AssetId<sp::Shader>(RIPPLE_SHADER_UUID), std::move(shader));
}

void add_ripples(ecs::App& app) {
  sp::init_asset<RippleMaterial>(app);
  sp::init_asset<sp::Shader>(app);
  // Needs the shader store created just above, because it inserts into that resource.
  register_ripple_shader(app.world());
  app.add_observer<&begin_ripple>()
      .add_observer<&release_ripple>()
      .add_observer<&cancel_ripple>()
      .add_observer<&out_ripple>();
  app.add_systems(ecs::Update, ecs::system<&animate_ripples>().run_if<&ecs::any_with_component<AnimatingRipple>>());
}

}  // namespace vorla_framework::widgets::interaction

#include "vorla_framework/render/presentation.hpp"

#include "ecs/app/app.hpp"
#include "event_loop_bridge/pacing.hpp"
#include "reactive_render/plugin.hpp"
#include "vorla_framework/render/animation.hpp"

namespace vorla_framework::render::presentation {

namespace bridge = ::event_loop_bridge;
namespace gpu = ::reactive_render::gpu;

void forward_redraws(const RedrawRequests& current, ForwardedRedraws& forwarded, std::vector<uint64_t>& targets) {
  for (const auto& [window, value] : current) {
    auto it = forwarded.last.find(window);
    if (it != forwarded.last.end() && it->second == value) continue;
    targets.push_back(window);
  }
  forwarded.last = current;
}

void forward_redraws(const RedrawRequests& current, ForwardedRedraws& forwarded, gpu::ReactiveWindowRedraws& redraws) {
  std::vector<uint64_t> targets;
  forward_redraws(current, forwarded, targets);
  for (uint64_t bits : targets) redraws.windows.insert(ecs::Entity::from_bits(bits));
}

RedrawRequests requests_of(const bridge::WindowRedrawRequests& requests) {
  RedrawRequests out;
  for (const auto& [window, value] : requests.counts) out.emplace(window.bits(), value);
  return out;
}

uint64_t pending_presentations(const gpu::ReactiveGpuMetrics& metrics) {
  return (*metrics.words)[PENDING_REDRAW_TARGET_COUNT_WORD].load(std::memory_order_acquire);
}

void extract_redraws(ecs::Extract<ecs::Option<ecs::Res<bridge::WindowRedrawRequests>>> requests,
                     ecs::ResMut<ForwardedRedraws> forwarded,
                     ecs::Option<ecs::ResMut<gpu::ReactiveWindowRedraws>> redraws) {
  if (!requests->has_value() || !redraws.has_value()) return;
  forward_redraws(requests_of(***requests), *forwarded, **redraws);
}

void wake_pending(ecs::Option<ecs::Res<gpu::ReactiveGpuMetrics>> metrics,
                  ecs::Option<ecs::Res<ecs::ExternalMessageWriter<PresentationPending>>> writer,
                  ecs::Local<PresentationEdge> edge) {
  const std::optional<bool> pending =
      metrics.has_value() ? std::optional<bool>(pending_presentations(**metrics) != 0) : std::nullopt;
  if (!edge->should_post(pending) || !writer.has_value()) return;
  // A closed channel is ignored: the edge still counts as posted.
  ecs::ExternalMessageWriter<PresentationPending> w = **writer;
  (void)w.write(PresentationPending{});
}

void sync_presentation_retry(ecs::World& main) {
  const auto* metrics = main.get_resource<gpu::ReactiveGpuMetrics>();
  if (metrics && pending_presentations(*metrics) != 0) {
    bridge::config::set_pacing<PresentationRetryPacing>(main, PRESENTATION_RETRY_INTERVAL, true);
  } else {
    bridge::config::clear_pacing<PresentationRetryPacing>(main);
  }
}

void render_only_update(ecs::App& app) {
  ecs::World& main = app.world();
  RedrawRequests current;
  if (const auto* requests = main.get_resource<bridge::WindowRedrawRequests>()) current = requests_of(*requests);
  bool animations_running = false;
  std::optional<animation::Clock::time_point> next_frame;
  if (ecs::SubApp* render = app.sub_app(reactive_render::ReactiveRenderApp)) {
    ecs::World& rw = render->world();
    auto* redraws = rw.get_resource<gpu::ReactiveWindowRedraws>();
    auto* forwarded = rw.get_resource<ForwardedRedraws>();
    if (redraws && forwarded) forward_redraws(current, *forwarded, *redraws);
    render->render_only();
    if (const auto* active = rw.get_resource<animation::ActiveRenderAnimations>()) animations_running = active->value;
    if (const auto* clock = rw.get_resource<animation::RenderAnimationClock>()) {
      next_frame = animation::next_animation_deadline(*clock);
    }
  }
  sync_presentation_retry(main);
  if (!animations_running) {
    bridge::config::clear_pacing<animation::RenderAnimationPacing>(main);
  } else if (next_frame) {
    // Running: the wake-up moves on to the next frame's deadline.
    animation::sync_animation_wake(main.resource_mut<bridge::config::ReactiveUpdatePacer>().get_mut(), next_frame,
                                   animation::Clock::now());
  }
}

}  // namespace vorla_framework::render::presentation

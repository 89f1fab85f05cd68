#pragma once
// Redraw forwarding and presentation retry.
//
// The renderer draws only the windows in its per-frame redraw set
// (`ReactiveWindowRedraws`). Each pending window redraw request of the
// event-loop bridge is forwarded into that set exactly once, by
// `extract_redraws` in ordinary updates and by `render_only_update` in
// render-only updates. When a presentation cannot complete, `wake_pending`
// tells the main thread once per transition to "pending" (the
// `PresentationPending` render-side message), and `sync_presentation_retry`
// keeps a flagged 100 ms pacer request while the renderer still reports
// pending presentations.
//
// Threads: `extract_redraws` runs in the render sub-application's
// extraction, `wake_pending` in its render schedule; `render_only_update`
// and `sync_presentation_retry` run on the main thread between updates.

#include <cstdint>
#include <optional>
#include <unordered_map>
#include <vector>

#include "ecs/app/external.hpp"
#include "ecs/fwd.hpp"
#include "ecs/param_set.hpp"
#include "ecs/params.hpp"
#include "event_loop_bridge/config.hpp"
#include "event_loop_bridge/types.hpp"
#include "reactive_render/gpu/gpu_plugin.hpp"

namespace vorla_framework::render::presentation {

// Render-side external message, no data.
struct PresentationPending {};

// Pacer key of the presentation retry (flagged: served render-only).
struct PresentationRetryPacing {};
inline constexpr event_loop_bridge::config::WaitDuration PRESENTATION_RETRY_INTERVAL =
    event_loop_bridge::config::WaitDuration::from_millis(100);

// The metrics word the frame keeps its pending-presentation count in.
inline constexpr size_t PENDING_REDRAW_TARGET_COUNT_WORD = 24;

// Window entity bits -> request value.
using RedrawRequests = std::unordered_map<uint64_t, uint64_t>;

// Render-world resource: the requests as they stood at the last forwarding.
struct ForwardedRedraws {
  RedrawRequests last;
};

// Forwards every request not forwarded before with the same value; appends
// the windows to redraw to `targets`; then remembers exactly `current`.
void forward_redraws(const RedrawRequests& current, ForwardedRedraws& forwarded, std::vector<uint64_t>& targets);
// The same into the renderer's redraw set.
void forward_redraws(const RedrawRequests& current, ForwardedRedraws& forwarded,
                     reactive_render::gpu::ReactiveWindowRedraws& redraws);
RedrawRequests requests_of(const event_loop_bridge::WindowRedrawRequests& requests);

// The local state of the render-side wake: true once per transition from
// no pending presentation to a pending one.
class PresentationEdge {
 public:
  // `pending`: the renderer's pending-presentation count is not zero;
  // nullopt when the metrics are absent (resets the edge).
  bool should_post(std::optional<bool> pending) {
    if (!pending) {
      was_pending_ = false;
      return false;
    }
    const bool post = *pending && !was_pending_;
    was_pending_ = *pending;
    return post;
  }

 private:
  bool was_pending_ = false;
};

// The pending-presentation count of the shared metrics block.
uint64_t pending_presentations(const reactive_render::gpu::ReactiveGpuMetrics& metrics);

// Extract schedule of the render sub-application.
void extract_redraws(ecs::Extract<ecs::Option<ecs::Res<event_loop_bridge::WindowRedrawRequests>>> requests,
                     ecs::ResMut<ForwardedRedraws> forwarded,
                     ecs::Option<ecs::ResMut<reactive_render::gpu::ReactiveWindowRedraws>> redraws);

// Render schedule, after `Submit`: posts `PresentationPending` on the edge.
void wake_pending(ecs::Option<ecs::Res<reactive_render::gpu::ReactiveGpuMetrics>> metrics,
                  ecs::Option<ecs::Res<ecs::ExternalMessageWriter<PresentationPending>>> writer,
                  ecs::Local<PresentationEdge> edge);

// Keeps the flagged retry request while the main world's metrics show a
// pending presentation, withdraws it otherwise.
void sync_presentation_retry(ecs::World& main);

// The procedure of the bridge's `RenderOnlyUpdate`: forward the current
// requests, run the render schedule without extraction, keep or withdraw
// the presentation retry, and withdraw the render-animation wake-up when no
// animation runs.
void render_only_update(ecs::App& app);

}  // namespace vorla_framework::render::presentation

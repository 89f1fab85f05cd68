#pragma once
// Redraw forwarding and presentation retry.
//
// The renderer draws only the windows in its per-frame redraw set. Each
// pending window redraw request of the event-loop bridge is forwarded into
// that set exactly once (`forward_redraws`). When a presentation cannot
// complete, the render side tells the main thread once per transition to
// "pending" (`PresentationEdge`, written as `PresentationPending`), and a
// flagged pacer request retries every 100 ms while the renderer still
// reports pending presentations (`sync_presentation_retry`).
//
// The renderer's side (its redraw set, metrics and render-only pass) is
// reached through `RenderOnlyTarget`; until the renderer is connected the
// stand-in answers NotAvailable and a render-only update forwards nothing.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "vorla_framework/core/seams.hpp"

namespace vorla_framework::render::presentation {

// Render-side external message, no data.
struct PresentationPending {};

inline constexpr std::string_view PRESENTATION_RETRY_PACING =
    "vorla_framework::render::presentation::PresentationRetryPacing";
inline constexpr std::chrono::milliseconds PRESENTATION_RETRY_INTERVAL{100};

// Window entity bits -> request value.
using RedrawRequests = std::unordered_map<uint64_t, uint64_t>;

// Render-world resource: the requests as they stood at the last forwarding.
struct ForwardedRedraws {
  RedrawRequests last;
};

// Forwards every request not forwarded before with the same value; appends
// the windows to redraw to `targets`; then remembers exactly `current`.
void forward_redraws(const RedrawRequests& current, ForwardedRedraws& forwarded, std::vector<uint64_t>& targets);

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

// Keeps a flagged 100 ms retry request while presentations are pending
// (count known and not zero), withdraws it otherwise.
base::Result<void, core::SeamError> sync_presentation_retry(core::UpdatePacer& pacer,
                                                            std::optional<uint64_t> pending_count);

// What a render-only update needs of the renderer.
class RenderOnlyTarget {
 public:
  virtual ~RenderOnlyTarget() = default;
  // Forwards into the render world's redraw set (through its ForwardedRedraws).
  virtual base::Result<void, core::SeamError> forward(const RedrawRequests& current) = 0;
  // Runs the render schedule alone (no extraction).
  virtual base::Result<void, core::SeamError> render() = 0;
  virtual std::optional<bool> animations_active() const = 0;
  virtual std::optional<uint64_t> pending_presentations() const = 0;
};
// The stand-in until the renderer is connected: NotAvailable everywhere.
std::shared_ptr<RenderOnlyTarget> unavailable_render_target();

inline constexpr std::string_view RENDER_ANIMATION_PACING = "vorla_framework::render::animation::RenderAnimationPacing";

// The render-only update after the bridge ran `RenderOnly`: forward the
// current requests, render, keep or withdraw the presentation retry, and
// withdraw the render-animation wake-up when no animation runs.
base::Result<void, core::SeamError> render_only_update(const RedrawRequests& requests, RenderOnlyTarget& target,
                                                       core::UpdatePacer& pacer);

}  // namespace vorla_framework::render::presentation

#include "vorla_framework/render/animation.hpp"

#include <cmath>
#include <limits>

namespace vorla_framework::render::animation {
namespace {

Clock::duration to_duration(double seconds) {
  return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
}

}  // namespace

base::Result<ReactiveUvAnimation, std::string> ReactiveUvAnimation::create(std::vector<UvFrame> frames,
                                                                           std::optional<uint32_t> repeat) {
  if (frames.empty()) return base::Err{std::string("a UV animation needs at least one frame")};
  for (const UvFrame& f : frames) {
    // Up to a day a frame keeps the clock arithmetic far from overflow.
    if (!std::isfinite(f.duration_s) || f.duration_s < 0 || f.duration_s > 86'400) {
      return base::Err{std::string("a UV animation frame duration must be finite, not negative and at most a day")};
    }
  }
  return ReactiveUvAnimation{repeat, std::make_shared<const std::vector<UvFrame>>(std::move(frames))};
}

RenderUvAnimation RenderUvAnimation::start(const ReactiveUvAnimation& a, Clock::time_point now) {
  RenderUvAnimation r;
  r.repeat = a.repeat;
  r.frames = a.frames;
  r.next_deadline = now + to_duration((*a.frames)[0].duration_s);
  return r;
}

void RenderUvAnimation::advance(Clock::time_point now) {
  if (finished || now < next_deadline) return;
  uint32_t next = index + 1;
  if (next == frames->size()) {
    if (completed_passes != std::numeric_limits<uint32_t>::max()) ++completed_passes;
    if (repeat && completed_passes >= *repeat) {
      finished = true;
      next = index;
    } else {
      next = 0;
    }
  }
  index = next;
  next_deadline = now + to_duration((*frames)[index].duration_s);
}

bool apply_frame(UvTransform& t, const UvFrame& f) {
  const bool same = t.m00 == f.m00 && t.m10 == f.m10 && t.m01 == f.m01 && t.m11 == f.m11 && t.tx == f.tx &&
                    t.ty == f.ty;
  if (same) return false;
  t = {f.m00, f.m10, f.m01, f.m11, f.tx, f.ty};
  return true;
}

std::optional<std::chrono::nanoseconds> animation_wake(const std::vector<const RenderUvAnimation*>& running,
                                                       Clock::time_point now) {
  std::optional<Clock::time_point> earliest;
  for (const RenderUvAnimation* a : running) {
    if (a->finished) continue;
    if (!earliest || a->next_deadline < *earliest) earliest = a->next_deadline;
  }
  if (!earliest) return std::nullopt;
  auto wait = std::chrono::duration_cast<std::chrono::nanoseconds>(*earliest - now);
  return wait < std::chrono::nanoseconds(1) ? std::chrono::nanoseconds(1) : wait;
}

}  // namespace vorla_framework::render::animation

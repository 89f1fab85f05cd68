#include "quon_engine/features/call/session/participant/track/remote/video/playout.hpp"

#include <algorithm>
#include <limits>
#include <utility>

namespace quon_engine::features::call::session::participant::track::remote::pipeline::video::playout {

namespace {

constexpr std::uint64_t U64_MAX = std::numeric_limits<std::uint64_t>::max();

// max(0, a − b) milliseconds as microseconds, saturating.
std::uint64_t later_by_us(std::int64_t a, std::int64_t b) {
  if (a <= b) return 0;
  const std::uint64_t ms = static_cast<std::uint64_t>(a) - static_cast<std::uint64_t>(b);  // exact for a > b
  return ms > U64_MAX / 1000 ? U64_MAX : ms * 1000;
}

std::uint64_t sat_add(std::uint64_t a, std::uint64_t b) { return a > U64_MAX - b ? U64_MAX : a + b; }

bool large(const DecodedPicture& p) { return std::uint64_t{p.width} * p.height > LARGE_PICTURE; }

void anchor(std::deque<DecodedPicture>& queue, PlayoutClock& clock, std::uint64_t now_us, std::size_t target,
            std::optional<std::int64_t> latest_received_ms) {
  const std::uint64_t lag = latest_received_ms ? later_by_us(*latest_received_ms, queue.back().pts_ms) : 0;
  const std::size_t keep = std::max<std::size_t>(target, 1);
  const std::size_t index = queue.size() > keep ? queue.size() - keep : 0;
  clock.anchor_media_ms = queue[index].pts_ms;
  const std::uint64_t back = std::min(lag, ANCHOR_LAG_LIMIT_US);
  clock.anchor_wall_us = now_us > back ? now_us - back : 0;
  clock.anchored = true;
  clock.presented = false;
  clock.first_wait_start.reset();
}

}  // namespace

std::size_t target_depth(const std::deque<DecodedPicture>& queue) {
  return !queue.empty() && large(queue.front()) ? 3 : 2;
}

std::size_t backlog_threshold(const std::deque<DecodedPicture>& queue) {
  return !queue.empty() && large(queue.front()) ? 5 : 4;
}

Due schedule_due(std::deque<DecodedPicture>& queue, PlayoutClock& clock, std::uint64_t now_us, std::size_t target,
                 std::uint64_t in_flight, std::optional<std::int64_t> latest_received_ms) {
  if (queue.empty()) return {};
  if (!clock.anchored) {
    bool waited = false;
    if (!clock.first_wait_start) {
      clock.first_wait_start = now_us;
    } else {
      waited = now_us >= *clock.first_wait_start && now_us - *clock.first_wait_start >= FIRST_WAIT_US;
    }
    if (queue.size() < target || (in_flight > 0 && !waited)) return {};
    anchor(queue, clock, now_us, target, latest_received_ms);
  } else {
    const DecodedPicture& front = queue.front();
    const std::uint64_t due = sat_add(clock.anchor_wall_us, later_by_us(front.pts_ms, clock.anchor_media_ms));
    const bool backwards = clock.presented && front.pts_ms < clock.last_presented_ms;
    if (backwards || sat_add(due, LATENESS_US) < now_us) anchor(queue, clock, now_us, target, latest_received_ms);
  }
  std::size_t count = 0;
  while (count < queue.size() &&
         now_us >= sat_add(clock.anchor_wall_us, later_by_us(queue[count].pts_ms, clock.anchor_media_ms))) {
    ++count;
  }
  if (count == 0) return {};
  Due out;
  out.picture = std::move(queue[count - 1]);
  out.dropped = count - 1;
  queue.erase(queue.begin(), queue.begin() + static_cast<std::ptrdiff_t>(count));
  clock.presented = true;
  clock.last_presented_ms = out.picture->pts_ms;
  return out;
}

std::vector<VideoPacket> KeyframeBatcher::push(VideoPacket packet, std::uint64_t now_us) {
  if (packet.key || !batch_.empty()) {
    if (!window_start_) window_start_ = now_us;
    batch_.push_back(std::move(packet));
    return poll(now_us);
  }
  std::vector<VideoPacket> single;
  single.push_back(std::move(packet));
  return order(std::move(single));
}

std::vector<VideoPacket> KeyframeBatcher::poll(std::uint64_t now_us) {
  if (!window_start_ || now_us < *window_start_ || now_us - *window_start_ <= BATCH_WINDOW_US) return {};
  window_start_.reset();
  return order(std::exchange(batch_, {}));
}

std::vector<VideoPacket> KeyframeBatcher::order(std::vector<VideoPacket> released) {
  std::stable_sort(released.begin(), released.end(),
                   [](const VideoPacket& a, const VideoPacket& b) { return a.pts_ms < b.pts_ms; });
  std::vector<VideoPacket> accepted;
  accepted.reserve(released.size());
  for (VideoPacket& p : released) {
    if (!p.key && last_accepted_ && p.pts_ms < *last_accepted_) continue;
    last_accepted_ = p.pts_ms;
    accepted.push_back(std::move(p));
  }
  return accepted;
}

std::size_t govern_pending(std::deque<VideoPacket>& pending, std::optional<std::uint64_t>& skip_timer,
                           std::uint64_t now_us) {
  std::size_t dropped = 0;
  if (pending.size() < SKIP_DEPTH) {
    skip_timer.reset();
  } else if (!skip_timer) {
    skip_timer = now_us;
  } else if (now_us >= *skip_timer && now_us - *skip_timer >= SKIP_AFTER_US) {
    skip_timer.reset();
    const auto last_key = std::find_if(pending.rbegin(), pending.rend(), [](const VideoPacket& p) { return p.key; });
    if (last_key != pending.rend()) {
      const std::size_t index = static_cast<std::size_t>(pending.rend() - last_key) - 1;
      pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(index));
      dropped += index;
    }
  }
  if (pending.size() > PENDING_CAP) {
    const std::size_t over = pending.size() - PENDING_CAP;
    pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(over));
    dropped += over;
  }
  return dropped;
}

std::uint64_t stall_timeout_us(std::uint8_t frame_rate) {
  const std::uint64_t interval = 1'000'000 / std::max<std::uint64_t>(frame_rate, 1);
  return std::clamp<std::uint64_t>(30 * interval, 500'000, 2'000'000);
}

std::size_t submission_budget(bool anchored, std::size_t playout_len, std::size_t target, std::uint64_t outstanding,
                              std::size_t pending) {
  if (pending == 0) return 0;
  if (anchored) {
    const std::size_t burst = playout_len < target ? 4 : 1;  // an empty queue is shorter than any target
    const std::uint64_t q = playout_len + outstanding;
    if (q > 3) return 0;
    return std::min({static_cast<std::size_t>(4 - q), pending, burst});
  }
  const std::uint64_t room = outstanding >= 8 ? 0 : 8 - outstanding;
  return std::min(static_cast<std::size_t>(room), pending);
}

std::size_t apply_safety_cap(std::deque<DecodedPicture>& queue, bool anchored) {
  std::size_t dropped = 0;
  while (queue.size() > SAFETY_CAP) {
    if (anchored) {
      queue.pop_back();
    } else {
      queue.pop_front();
    }
    ++dropped;
  }
  return dropped;
}

}  // namespace quon_engine::features::call::session::participant::track::remote::pipeline::video::playout

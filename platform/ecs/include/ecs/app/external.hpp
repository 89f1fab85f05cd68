#pragma once
// External messages: how worker threads hand results to the world.
//
// `add_external_message<T>(app, capacity, policy)` creates a multi-producer
// queue with a cloneable writer (usable from any thread; a write never
// blocks) and a reader resource. `import_external_messages<T>` (Update, in
// `ExternalMessageSystems`) moves every queued message, oldest first, into
// `Messages<T>` and marks the store changed even when nothing came. An
// import whose queue is empty takes its idle form instead of a run: it
// only marks the store changed, at the tick the run would have drawn. The
// queues of one world share a pending count (ExternalPending): while it is
// zero, the multi-threaded executor tells the idle forms of Update's
// imports so on that one load, and they mark their stores without looking.
// A source binds to one wake handle exactly once; binding a queue that is
// not empty wakes at once.
//
// Full queues: `Drop` counts and drops the new message; `Grow` keeps it and
// logs an error once per burst; `Replace` drops the oldest queued message
// (counted) to make room, for sources where only the latest value matters.
// Transport and storage sources use `Grow`; the video-readiness source
// (capacity 1) uses `Replace`.

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "ecs/app/app.hpp"
#include "ecs/external_pending.hpp"

namespace ecs {

ECS_LABEL_ENUM(ExternalMessageSystems, Import)

enum class FullQueuePolicy : uint8_t { Drop, Grow, Replace };

// Counts imports, so the wake planner can tell whether anything arrived.
struct ExternalMessageEpoch {
  uint64_t value = 0;
};
// A request for a render-only pass, and whether the current one is one.
struct RenderOnlyUpdateRequest {
  bool requested = false;
};
// Render-only updates are available while this resource exists and `run`
// is set: `run` performs one (the renderer installs it).
struct RenderOnlyUpdate {
  bool active = false;
  std::function<void(App&)> run;
};

enum class BindError : uint8_t { AlreadyRegistered, AlreadyHasWaker };
std::string_view bind_error_text(BindError e);

namespace detail {
void log_queue_overflow(std::string_view type, size_t len);

template <class T>
struct ExternalQueue {
  std::mutex mutex;
  std::deque<T> items;
  size_t capacity = 1;
  FullQueuePolicy policy = FullQueuePolicy::Drop;
  uint64_t dropped = 0;
  bool overflowing = false;  // inside a burst past capacity
  bool bound = false;
  std::function<void()> waker;
  // The queue's length, written under the lock, so that a drain of an empty
  // queue (most imports) takes neither the lock nor a buffer. A message
  // written just after that look wakes the loop for the next import.
  std::atomic<size_t> length{0};
  // The pending count of the world the source is registered with, moved
  // under the lock with `items` (ExternalPending); null before that.
  std::shared_ptr<std::atomic<uint64_t>> pending;

  // Counts what is queued into the world's pending count, once.
  void attach(const std::shared_ptr<std::atomic<uint64_t>>& count) {
    std::lock_guard lock(mutex);
    if (pending) return;
    pending = count;
    pending->fetch_add(items.size(), std::memory_order_release);
  }
};
}  // namespace detail

template <class T>
class ExternalMessageWriter {
 public:
  explicit ExternalMessageWriter(std::shared_ptr<detail::ExternalQueue<T>> q) : q_(std::move(q)) {}
  // Queues a message and wakes the loop. False when the queue dropped it.
  bool write(T m) {
    std::function<void()> wake;
    {
      std::lock_guard lock(q_->mutex);
      const size_t before = q_->items.size();
      if (before >= q_->capacity) {
        if (q_->policy == FullQueuePolicy::Drop) {
          ++q_->dropped;
          return false;
        }
        if (q_->policy == FullQueuePolicy::Replace) {
          ++q_->dropped;
          q_->items.pop_front();
        } else {
          if (!q_->overflowing) detail::log_queue_overflow(type_name<T>(), q_->items.size());
          q_->overflowing = true;
        }
      } else {
        q_->overflowing = false;
      }
      q_->items.push_back(std::move(m));
      q_->length.store(q_->items.size(), std::memory_order_release);
      // Counted before the wake below: an update that read the count
      // without this message is followed by the wake's.
      if (q_->pending && q_->items.size() > before) q_->pending->fetch_add(1, std::memory_order_release);
      wake = q_->waker;
    }
    if (wake) wake();
    return true;
  }
  uint64_t dropped() const {
    std::lock_guard lock(q_->mutex);
    return q_->dropped;
  }

 private:
  std::shared_ptr<detail::ExternalQueue<T>> q_;
};

template <class T>
class ExternalMessageReader {
 public:
  ExternalMessageReader() = default;
  explicit ExternalMessageReader(std::shared_ptr<detail::ExternalQueue<T>> q) : q_(std::move(q)) {}
  ExternalMessageWriter<T> writer() const { return ExternalMessageWriter<T>(q_); }
  // Binds the wake handle, once.
  Result<void, BindError> bind_waker(std::function<void()> waker) {
    bool wake_now = false;
    {
      std::lock_guard lock(q_->mutex);
      if (q_->bound) return base::Err{BindError::AlreadyHasWaker};
      q_->bound = true;
      q_->waker = waker;
      wake_now = !q_->items.empty();
    }
    if (wake_now && waker) waker();
    return base::ok;
  }
  // Counts this source's messages into the pending count of `w`'s queues
  // (registration does; a second call changes nothing).
  void attach_pending(World& w) { q_->attach(w.engine_data<ExternalPending>().count); }
  // True when nothing is queued. A message written just after this look
  // wakes the loop for the next import.
  bool empty() const { return q_->length.load(std::memory_order_acquire) == 0; }
  template <class F>
  size_t drain(F&& f) {
    if (empty()) return 0;
    std::deque<T> taken;
    {
      std::lock_guard lock(q_->mutex);
      taken.swap(q_->items);
      q_->length.store(0, std::memory_order_relaxed);
      if (q_->pending) q_->pending->fetch_sub(taken.size(), std::memory_order_relaxed);
      q_->overflowing = false;
    }
    for (T& m : taken) f(std::move(m));
    return taken.size();
  }

 private:
  std::shared_ptr<detail::ExternalQueue<T>> q_;
};

template <class T>
void import_external_messages(ResMut<ExternalMessageReader<T>> reader, ResMut<Messages<T>> store,
                              ResMut<ExternalMessageEpoch> epoch) {
  Messages<T>& m = store.bypass_change_detection();
  const size_t n = reader.bypass_change_detection().drain([&](T&& msg) { m.write(std::move(msg)); });
  // Marked changed even when nothing came: readers run on every import.
  store.set_changed();
  if (n) epoch->value += 1;
}

template <class T>
void import_external_render_messages(ResMut<ExternalMessageReader<T>> reader, ResMut<Messages<T>> store,
                                     ResMut<ExternalMessageEpoch> epoch) {
  Messages<T>& m = store.bypass_change_detection();
  if (m.needs_rotation()) m.rotate();
  const size_t n = reader.bypass_change_detection().drain([&](T&& msg) { m.write(std::move(msg)); });
  store.set_changed();
  if (n) epoch->value += 1;
}

// The idle forms of the two imports: with nothing queued (and, for the
// render import, nothing to rotate) a run would only mark the store
// changed. Every resource must be there, or the run reports the missing one.
// A vouched tick (IdleTick::vouched: nothing pending, resources as when the
// form last held) needs none of the looks.
template <class T>
bool import_external_messages_idle(IdleTick& tick, Unfetched<ResMut<ExternalMessageReader<T>>> reader,
                                   Unfetched<ResMut<Messages<T>>> store, Unfetched<ResMut<ExternalMessageEpoch>> epoch) {
  if (tick.vouched()) {
    store.fetch(tick.draw()).set_changed();
    return true;
  }
  const ExternalMessageReader<T>* r = reader.peek();
  if (!r || !r->empty() || !epoch.present()) return false;
  std::optional<ResMut<Messages<T>>> m = store.fetch_present(tick);
  if (!m) return false;
  m->set_changed();
  return true;
}

template <class T>
bool import_external_render_messages_idle(IdleTick& tick, Unfetched<ResMut<ExternalMessageReader<T>>> reader,
                                          Unfetched<ResMut<Messages<T>>> store,
                                          Unfetched<ResMut<ExternalMessageEpoch>> epoch) {
  const ExternalMessageReader<T>* r = reader.peek();
  const Messages<T>* m = store.peek();
  if (!r || !r->empty() || !m || m->needs_rotation() || !epoch.present()) return false;
  store.fetch(tick.draw()).set_changed();
  return true;
}

// The import system of T's source, in `ExternalMessageSystems::Import`.
template <class T>
Configs external_import_system() {
  std::unique_ptr<System> s = make_system<&import_external_messages<T>, &import_external_messages_idle<T>>();
  s->meta().idle_while_nothing_pending = true;
  return Configs::leaf(std::move(s)).in_set(ExternalMessageSystems::Import);
}

namespace detail {
// The queue, reader resource and message store of T; null when T has a source already.
template <class T>
std::shared_ptr<ExternalQueue<T>> make_external_source(World& w, size_t capacity, FullQueuePolicy policy,
                                                       bool render) {
  if (w.contains_resource<ExternalMessageReader<T>>()) return nullptr;
  auto q = std::make_shared<ExternalQueue<T>>();
  q->capacity = capacity == 0 ? 1 : capacity;
  q->policy = policy;
  w.init_resource<ExternalMessageEpoch>();
  ExternalMessageReader<T> reader(q);
  reader.attach_pending(w);
  w.insert_resource(std::move(reader));
  register_message<T>(w, render);
  return q;
}
}  // namespace detail

// Creates the queue for T, its store and import system. A second call for
// the same type is refused.
template <class T>
Result<ExternalMessageWriter<T>, BindError> add_external_message(App& app, size_t capacity,
                                                                FullQueuePolicy policy = FullQueuePolicy::Drop) {
  auto q = detail::make_external_source<T>(app.world(), capacity, policy, false);
  if (!q) return base::Err{BindError::AlreadyRegistered};
  app.add_systems(Update, external_import_system<T>());
  return ExternalMessageWriter<T>(q);
}

// The render variant: imported in RenderOnly, rotating first; never skipped
// as unchanged. Registering it puts RenderOnly into the main order.
template <class T>
Result<ExternalMessageWriter<T>, BindError> add_external_render_message(App& app, size_t capacity,
                                                                       FullQueuePolicy policy = FullQueuePolicy::Drop) {
  World& w = app.world();
  auto q = detail::make_external_source<T>(w, capacity, policy, true);
  if (!q) return base::Err{BindError::AlreadyRegistered};
  w.init_resource<RenderOnlyUpdate>();
  w.init_resource<RenderOnlyUpdateRequest>();
  w.resource<MainScheduleOrder>().insert_after(Update, RenderOnly);
  app.add_systems(RenderOnly, system<&import_external_render_messages<T>, &import_external_render_messages_idle<T>>()
                                  .in_set(ExternalMessageSystems::Import)
                                  .unchanged_skip(UnchangedSkip::Never));
  return ExternalMessageWriter<T>(q);
}

// Turns SIGINT into AppExit::success() and calls the registered wakers.
// The signal handler only writes to a pipe; a helper thread does the rest.
class TerminalInterruptPlugin final : public Plugin {
 public:
  void build(App& app) override;
  std::string name() const override { return "ecs::TerminalInterruptPlugin"; }
};

// Registered wakers called when the terminal interrupt arrives (a resource).
struct TerminalInterruptWakers {
  std::shared_ptr<std::vector<std::function<void()>>> wakers =
      std::make_shared<std::vector<std::function<void()>>>();
  std::shared_ptr<std::mutex> mutex = std::make_shared<std::mutex>();
  void add(std::function<void()> f) {
    std::lock_guard lock(*mutex);
    wakers->push_back(std::move(f));
  }
};

}  // namespace ecs

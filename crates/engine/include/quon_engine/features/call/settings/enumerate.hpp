#pragma once
// Off-thread listings: a list of T is taken by a job on the I/O task pool
// (listing devices blocks) and handed back as the external message
// `Completed<T>`; the job is owned by the app's `Jobs` resource, which
// cancels or waits for it when the app goes. At most one
// listing of T is in flight per target entity (marked by `Pending<T>`), and
// requests made meanwhile fold into one re-run.
//
// A job that unwinds still answers (a completion without a value), and a
// completion that its queue refuses marks the listing abandoned, as the
// job's last act (after its warning); either way the poll system clears the
// marker, so the list can be taken again (a stuck marker would freeze the
// list for the rest of the run).
//
// Thread: `start_enumeration` and the poll helpers on the main thread; the
// job on an I/O-pool thread, touching only what it owns.

#include <atomic>
#include <exception>
#include <memory>
#include <optional>
#include <utility>

#include "base/log.hpp"
#include "ecs/app/external.hpp"
#include "ecs/ecs.hpp"
#include "ecs/task_pool.hpp"
#include "event_loop_bridge/external.hpp"

namespace quon_engine::features::call::settings::enumerate {

// Log target of the completion warnings.
inline constexpr std::string_view LOG_TARGET = "quon_engine::enumerate";

// The app's background jobs that answer by message (listings, thumbnail
// passes). Ended jobs are let go as new ones are added; dropping the
// resource (the app's end) cancels the jobs not started and waits for the
// running ones.
struct Jobs {
  ecs::OwnedTasks tasks;
};

template <class T>
struct Pending {
  bool rerun = false;
  // Set by the task, last, when its completion could not be delivered.
  std::shared_ptr<std::atomic<bool>> abandoned = std::make_shared<std::atomic<bool>>(false);
};

// `value` is absent when the job unwound.
template <class T>
struct Completed {
  std::optional<T> value;
  ecs::Entity target = ecs::Entity::PLACEHOLDER;
};

namespace detail {
void warn_queue_full();
void warn_job_failed(std::string_view what);
}  // namespace detail

// Queues the command that starts a listing of T for `target` (see the file
// comment). `job` returns a T and owns what it uses.
template <class T, class F>
void start_enumeration(ecs::Commands& commands, ecs::Entity target, ecs::ExternalMessageWriter<Completed<T>> writer,
                       F job) {
  commands.queue([target, writer = std::move(writer), job = std::move(job)](ecs::World& world) mutable {
    if (!world.contains(target)) return;
    if (world.has<Pending<T>>(target)) {
      world.get_mut<Pending<T>>(target)->rerun = true;
      return;
    }
    Pending<T> marker;
    auto abandoned = marker.abandoned;
    world.insert(target, std::move(marker));
    world.init_resource<Jobs>().tasks.add(
        ecs::IoTaskPool::get().spawn([target, writer = std::move(writer), job = std::move(job), abandoned]() mutable {
          Completed<T> done{std::nullopt, target};
          try {
            done.value.emplace(job());
          } catch (const std::exception& e) {
            detail::warn_job_failed(e.what());
          } catch (...) {
            detail::warn_job_failed("unknown exception");
          }
          if (!writer.write(std::move(done))) {
            detail::warn_queue_full();
            abandoned->store(true);
          }
        }));
  });
}

// Registers a completion queue that drops (and so refuses) past `capacity`
// (or, with `Replace`, keeps the newest), bound to the event loop's wake
// handle when the app has one; a host without one (an engine driven by
// hand) imports it on its own updates.
template <class T>
void add_completion_source(ecs::App& app, std::size_t capacity,
                           ecs::FullQueuePolicy policy = ecs::FullQueuePolicy::Drop) {
  namespace bridge = event_loop_bridge::external;
  const bool can_wake = app.world().template contains_resource<bridge::ExternalMessageWakeEdge>() ||
                        app.world().template contains_resource<bridge::EventLoopProxyWrapper>() ||
                        app.is_plugin_added(bridge::BRIDGE_PLUGIN_NAME);
  if (can_wake) {
    bridge::add_external_message<T>(app, capacity, policy);
  } else {
    (void)ecs::add_external_message<T>(app, capacity, policy);
  }
}

// The end of one listing for `target`: the marker goes, and a re-run that
// was asked for starts a fresh listing (the trigger is applied after the
// removal).
template <class T, class Intent>
void finish(ecs::Commands& commands, ecs::Entity target, const Pending<T>& pending) {
  commands.entity(target).template remove<Pending<T>>();
  if (pending.rerun) commands.trigger(Intent{});
}

}  // namespace quon_engine::features::call::settings::enumerate

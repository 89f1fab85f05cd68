/*
 * Builds an application from plugins, schedules and sub-apps and steps it one update at a time.
 * Plugins are built as they are added, polled until ready, then finished and cleaned up, after
 * which adding another is fatal. An update runs the Main schedule, whose run_main system walks the
 * ordered labels, and then syncs and updates the sub-apps. The runner that drives this is
 * replaceable; ManualRunner leaves the stepping to its caller.
 */
#include "ecs/app/app.hpp"
#include "ecs/app/main_update.hpp"

#include <algorithm>
#include <chrono>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "base/check.hpp"

namespace ecs {

// A label already present stays where it is, and the anchor is then not even checked. Later
// insertions sit closest to the anchor: adding X and then Y after A in A,B gives A,Y,X,B.
void MainScheduleOrder::insert_after(ScheduleLabel anchor, ScheduleLabel label) {
  if (std::find(labels.begin(), labels.end(), label) != labels.end()) return;
  auto it = std::find(labels.begin(), labels.end(), anchor);
  if (it == labels.end()) base::fatal(fmt::format("expected {} to exist in the main schedule order", anchor.name));
  labels.insert(it + 1, label);
}

// Here too the latest insertion is nearest the anchor: adding X and then Y before B in A,B gives
// A,X,Y,B.
void MainScheduleOrder::insert_before(ScheduleLabel anchor, ScheduleLabel label) {
  if (std::find(labels.begin(), labels.end(), label) != labels.end()) return;
  auto it = std::find(labels.begin(), labels.end(), anchor);
  if (it == labels.end()) base::fatal(fmt::format("expected {} to exist in the main schedule order", anchor.name));
  labels.insert(it, label);
}

size_t PluginGroupBuilder::index_of(const std::string& name) const {
  for (size_t i = 0; i < entries_.size(); ++i) {
    if (entries_[i].name == name) return i;
  }
  base::fatal(fmt::format("plugin {} is not in the group", name));
}

namespace {
// Plugins that are not ready yet (GPU start-up, ...) are polled at 1 ms.
void wait_until_ready(App& app) {
  while (app.plugins_state() == PluginsState::Adding) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

struct MainRunner {
  bool started = false;
  // The labels of the current update, copied so that a schedule editing the
  // order affects the next update; kept so that the copy reuses its buffer.
  std::vector<ScheduleLabel> running;
  // Where each label's schedule was found, by index in `running` (a label
  // that moved to another index is found again there).
  std::vector<ScheduleSlot> slots;
  // Where the Schedules and the order live, kept between updates.
  ResourceSlot schedules;
  ResourceSlot order;
  // Runs of Main under way on this world (a schedule may run Main again).
  unsigned depth = 0;
};

// Counts one run of Main in its world's runner until the run returns or
// throws. The runner is found again at the end: the schedules may move it.
class MainDepth {
 public:
  MainDepth(World& w, ResourceSlot& slot, MainRunner& runner) : w_(w), slot_(slot) { ++runner.depth; }
  ~MainDepth() {
    MainRunner* runner = w_.get_resource<MainRunner>(slot_);
    // The schedules may have replaced the runner with a fresh one whose depth is zero; the test
    // keeps the unsigned count from wrapping.
    if (runner && runner->depth > 0) --runner->depth;
  }
  MainDepth(const MainDepth&) = delete;
  MainDepth& operator=(const MainDepth&) = delete;

 private:
  World& w_;
  ResourceSlot& slot_;
};
}  // namespace

bool in_main_update(const World& w) {
  const Entity e = w.resource_entity(TypeId::of<MainRunner>());
  if (e == Entity::PLACEHOLDER) return false;
  const MainRunner* runner = w.get<MainRunner>(e);
  return runner && runner->depth > 0;
}

bool detail::in_main_update(World& w, ResourceSlot& slot) {
  const MainRunner* runner = w.get_resource<MainRunner>(slot);
  return runner && runner->depth > 0;
}

// Runs the startup labels once per runner, then the labels of the main order. No pointer into the
// world is held across a schedule, because schedules can move or remove resources; the runner is
// looked up again after each such stretch.
void run_main(World& w) {
  thread_local ResourceSlotsByWorld runners;
  ResourceSlot& runner_slot = runners.of(w);
  MainRunner* runner = w.get_resource<MainRunner>(runner_slot);
  if (!runner) runner = &w.init_resource<MainRunner>();
  const MainDepth counted(w, runner_slot, *runner);
  if (!runner->started) {
    // Set before the startup schedules run, so a nested run of Main from one of them does not
    // start them again.
    runner->started = true;
    const std::vector<ScheduleLabel> startup = w.resource<MainScheduleOrder>().startup_labels;
    for (ScheduleLabel l : startup) try_run_schedule(w, l);
  }
  // The runner's fields are copied out: the schedules may move or remove it.
  MainRunner* current = w.get_resource<MainRunner>(runner_slot);
  if (!current) detail::missing_resource(type_name<MainRunner>());
  std::vector<ScheduleLabel> order;
  // Swapping takes the buffers out of the runner, so a nested run works on its own vectors and
  // cannot change the ones walked here. The assignment below then reuses the old capacity.
  order.swap(current->running);
  std::vector<ScheduleSlot> slots;
  slots.swap(current->slots);
  ResourceSlot schedules = current->schedules;
  ResourceSlot order_slot = current->order;
  const MainScheduleOrder* labels = w.get_resource<MainScheduleOrder>(order_slot);
  if (!labels) detail::missing_resource(type_name<MainScheduleOrder>());
  order = labels->labels;
  // Slots pair with labels by index, so both vectors must have the same length before the loop.
  slots.resize(order.size());
  for (size_t i = 0; i < order.size(); ++i) try_run_schedule(w, order[i], schedules, slots[i]);
  if (auto* kept = w.get_resource<MainRunner>(runner_slot)) {
    kept->running.swap(order);
    kept->slots.swap(slots);
    kept->schedules = schedules;
    kept->order = order_slot;
  }
}

App::App() : world_(std::make_unique<World>()) {
  World& w = *world_;
  w.init_resource<Schedules>();
  w.init_resource<MainScheduleOrder>();
  w.init_resource<FixedMainScheduleOrder>();
  register_message<AppExit>(w);
  add_systems(Main, system<&run_main>().wake_excluded(1));
  add_systems(First, system<&message_update_system>().wake_excluded(1));
  // The default runner performs a single update and reports success unless an AppExit message says
  // otherwise.
  runner_ = [](App& app) {
    wait_until_ready(app);
    app.finish();
    app.cleanup();
    app.update();
    return app.should_exit().value_or(AppExit::success());
  };
}

App::~App() = default;

void App::add_boxed_plugin(std::unique_ptr<Plugin> p, const std::string& name) {
  if (state_ == PluginsState::Finished || state_ == PluginsState::Cleaned) {
    base::fatal(fmt::format("plugin {} was added after the app finished setting up", name));
  }
  const bool unique = p->is_unique();
  if (unique && is_plugin_added(name)) base::fatal(fmt::format("plugin {} was already added", name));
  // The raw pointer addresses the plugin itself, not its entry: build may add further plugins and
  // so reallocate plugins_. The entry goes in before build, so a nested attempt to add the same
  // unique plugin is detected.
  Plugin* raw = p.get();
  plugins_.push_back(PluginEntry{name, std::move(p), unique});
  ++building_;
  raw->build(*this);
  --building_;
}

bool App::is_plugin_added(std::string_view name) const {
  return std::any_of(plugins_.begin(), plugins_.end(), [&](const PluginEntry& e) { return e.name == name; });
}

std::vector<std::string> App::plugin_names() const {
  std::vector<std::string> out;
  for (const auto& e : plugins_) out.push_back(e.name);
  return out;
}

Schedule& App::schedule(ScheduleLabel l) { return world().resource<Schedules>().entry(l); }

App& App::add_systems(ScheduleLabel l, Configs c) {
  schedule(l).add_systems(std::move(c));
  return *this;
}

App& App::configure_sets(ScheduleLabel l, Configs c) {
  schedule(l).configure_sets(std::move(c));
  return *this;
}

struct PluginReadiness::State {
  mutable std::mutex mutex;
  uint32_t holds = 0;
  std::function<void()> wake;
};

PluginReadiness::PluginReadiness() : state_(std::make_shared<State>()) {}

void PluginReadiness::hold() {
  std::lock_guard lock(state_->mutex);
  ++state_->holds;
}

void PluginReadiness::release() {
  std::function<void()> wake;
  {
    std::lock_guard lock(state_->mutex);
    QUON_CHECK(state_->holds > 0, "a plugin readiness release without a hold");
    --state_->holds;
    // The waker is copied under the lock but called after it is dropped, so it may call back into
    // this object without deadlocking. It runs on each release, not just the one that brings the
    // count to zero.
    wake = state_->wake;
  }
  if (wake) wake();
}

bool PluginReadiness::wake_pending() const {
  std::lock_guard lock(state_->mutex);
  return state_->holds > 0 && state_->wake;
}

void PluginReadiness::set_waker(std::function<void()> wake) {
  std::lock_guard lock(state_->mutex);
  state_->wake = std::move(wake);
}

// Asks the plugins in add order and stops at the first that is not ready. Once all have agreed the
// state is stored, and they are not asked again.
PluginsState App::plugins_state() {
  if (state_ == PluginsState::Adding) {
    for (auto& e : plugins_) {
      if (!e.plugin->ready(*this)) return PluginsState::Adding;
    }
    state_ = PluginsState::Ready;
  }
  return state_;
}

void App::finish() {
  if (state_ == PluginsState::Finished || state_ == PluginsState::Cleaned) return;
  // Plugins added while finishing are finished too (in add order).
  for (size_t i = 0; i < plugins_.size(); ++i) plugins_[i].plugin->finish(*this);
  state_ = PluginsState::Finished;
}

void App::cleanup() {
  if (state_ == PluginsState::Cleaned) return;
  for (size_t i = 0; i < plugins_.size(); ++i) plugins_[i].plugin->cleanup(*this);
  state_ = PluginsState::Cleaned;
}

SubApp& App::insert_sub_app(ScheduleLabel label, ScheduleLabel update_schedule) {
  // The mirror hooks record nothing while this resource is absent, so it has to exist before
  // entities are marked for syncing.
  world().init_resource<PendingSyncEntity>();
  sub_apps_.emplace_back(label, std::make_unique<SubApp>(update_schedule));
  // Each SubApp lives behind its own pointer, so this reference survives later insertions into
  // sub_apps_.
  return *sub_apps_.back().second;
}

SubApp* App::sub_app(ScheduleLabel label) {
  for (auto& [l, s] : sub_apps_) {
    if (l == label) return s.get();
  }
  return nullptr;
}

void App::update() {
  World& w = world();
  run_schedule(w, Main, main_schedules_, main_schedule_);
  if (!sub_apps_.empty()) {
    std::vector<PendingSyncEntity::Record> records;
    // Swapping empties the world's list, so the next update does not replay these records. Sync
    // comes before update because extraction needs the twins to exist.
    if (auto* p = w.get_resource<PendingSyncEntity>()) records.swap(p->records);
    for (auto& [label, sub] : sub_apps_) {
      sub->sync(w, records);
      sub->update(w);
    }
  }
  // Cleared only after the sub-apps have run, so their extraction can still see what the main
  // world tracked during this update.
  w.clear_trackers();
  check_system_ticks(w);
  for (auto& [label, sub] : sub_apps_) {
    sub->world().clear_trackers();
    check_system_ticks(sub->world());
  }
}

AppExit App::run() {
  // The runner is moved out before the call, so it may replace runner_ without destroying itself
  // while running. A later run() gets the stub and returns success at once.
  Runner r = std::move(runner_);
  runner_ = [](App&) { return AppExit::success(); };
  return r(*this);
}

// The first error wins over everything; otherwise the last success is returned. For success,
// error, success the result is the error.
std::optional<AppExit> App::should_exit() {
  Messages<AppExit>* m = world().get_resource<Messages<AppExit>>(exit_messages_);
  if (!m || m->empty()) return std::nullopt;
  std::optional<AppExit> out;
  for (const auto buf : {m->older(), m->newer()}) {
    for (const auto& i : buf) {
      if (i.message.is_error()) return i.message;
      out = i.message;
    }
  }
  return out;
}

ManualRunner::ManualRunner(App& app) : app_(&app) {
  wait_until_ready(app);
  app.finish();
  app.cleanup();
}

std::optional<AppExit> ManualRunner::update() {
  app_->update();
  return app_->should_exit();
}

}  // namespace ecs

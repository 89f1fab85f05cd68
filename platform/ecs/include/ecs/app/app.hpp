#pragma once
// The application layer: App, plugins, plugin groups, the schedules of an
// update, runners and exit.
//
// `App::update()` runs the `Main` schedule (start-up schedules once, first),
// then `clear_trackers` and the tick age check. `Main` is one exclusive
// runner that runs the labels of `MainScheduleOrder` in order:
//   First, PreUpdate, RunFixedMainLoop, Update, [RenderOnly], PostUpdate, Last

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ecs/app/sub_app.hpp"
#include "ecs/ecs.hpp"
#include "ecs/plugin.hpp"

namespace ecs {

inline constexpr ScheduleLabel Main{"Main"};
inline constexpr ScheduleLabel PreStartup{"PreStartup"};
inline constexpr ScheduleLabel Startup{"Startup"};
inline constexpr ScheduleLabel PostStartup{"PostStartup"};
inline constexpr ScheduleLabel First{"First"};
inline constexpr ScheduleLabel PreUpdate{"PreUpdate"};
inline constexpr ScheduleLabel RunFixedMainLoop{"RunFixedMainLoop"};
inline constexpr ScheduleLabel Update{"Update"};
inline constexpr ScheduleLabel RenderOnly{"RenderOnly"};
inline constexpr ScheduleLabel PostUpdate{"PostUpdate"};
inline constexpr ScheduleLabel Last{"Last"};
inline constexpr ScheduleLabel FixedFirst{"FixedFirst"};
inline constexpr ScheduleLabel FixedPreUpdate{"FixedPreUpdate"};
inline constexpr ScheduleLabel FixedUpdate{"FixedUpdate"};
inline constexpr ScheduleLabel FixedPostUpdate{"FixedPostUpdate"};
inline constexpr ScheduleLabel FixedLast{"FixedLast"};

// The labels `Main` runs, in order (a resource).
struct MainScheduleOrder {
  std::vector<ScheduleLabel> labels{First, PreUpdate, RunFixedMainLoop, Update, PostUpdate, Last};
  std::vector<ScheduleLabel> startup_labels{PreStartup, Startup, PostStartup};
  // Inserts `label` right after `anchor`; a second insert is a no-op and a
  // missing anchor is a stop.
  void insert_after(ScheduleLabel anchor, ScheduleLabel label);
  void insert_before(ScheduleLabel anchor, ScheduleLabel label);
};

struct FixedMainScheduleOrder {
  std::vector<ScheduleLabel> labels{FixedFirst, FixedPreUpdate, FixedUpdate, FixedPostUpdate, FixedLast};
};

// The exit outcome: success, or an error with a non-zero code.
struct AppExit {
  uint8_t code = 0;
  static AppExit success() { return AppExit{0}; }
  static AppExit error(uint8_t c) { return AppExit{c == 0 ? uint8_t{1} : c}; }
  bool is_success() const { return code == 0; }
  bool is_error() const { return code != 0; }
  friend bool operator==(AppExit a, AppExit b) { return a.code == b.code; }
};

class App;

enum class PluginsState : uint8_t { Adding, Ready, Finished, Cleaned };

// How plugins that get ready on another thread tell the runner that they
// are (a main-world resource; copies share one record). Such a plugin takes
// a hold when its work starts and releases it once its `ready` answers true;
// every release runs the runner's wake-up, on the releasing thread. While a
// hold is out some plugin is sure not to be ready, so the runner may sleep
// until that wake-up instead of asking the plugins again and again.
class PluginReadiness {
 public:
  PluginReadiness();
  void hold();
  // Ends one hold and runs the wake-up (when one is set).
  void release();
  // Whether a hold is out and its release will run a wake-up.
  bool wake_pending() const;
  // The wake-up every later release runs (empty: none); callable from any
  // thread.
  void set_waker(std::function<void()> wake);

 private:
  struct State;
  std::shared_ptr<State> state_;
};

// An ordered list of plugins that can replace, disable or insert members.
class PluginGroupBuilder {
 public:
  template <class P>
  PluginGroupBuilder& add(P plugin) {
    entries_.push_back(Entry{resolved_name(plugin), std::make_unique<P>(std::move(plugin)), true});
    return *this;
  }
  // Replaces the member of type P (it must be present).
  template <class P>
  PluginGroupBuilder& set(P plugin) {
    Entry& e = find(std::string(type_name<P>()));
    e.plugin = std::make_unique<P>(std::move(plugin));
    return *this;
  }
  template <class P>
  PluginGroupBuilder& disable() {
    find(std::string(type_name<P>())).enabled = false;
    return *this;
  }
  template <class Target, class P>
  PluginGroupBuilder& add_before(P plugin) {
    const size_t i = index_of(std::string(type_name<Target>()));
    entries_.insert(entries_.begin() + static_cast<std::ptrdiff_t>(i),
                    Entry{resolved_name(plugin), std::make_unique<P>(std::move(plugin)), true});
    return *this;
  }
  template <class Target, class P>
  PluginGroupBuilder& add_after(P plugin) {
    const size_t i = index_of(std::string(type_name<Target>()));
    entries_.insert(entries_.begin() + static_cast<std::ptrdiff_t>(i + 1),
                    Entry{resolved_name(plugin), std::make_unique<P>(std::move(plugin)), true});
    return *this;
  }
  // Adds the members of another group, in order.
  PluginGroupBuilder& add_group(PluginGroupBuilder other) {
    for (auto& e : other.entries_) entries_.push_back(std::move(e));
    return *this;
  }

  struct Entry {
    std::string name;
    std::unique_ptr<Plugin> plugin;
    bool enabled = true;
  };
  std::vector<Entry>& entries() { return entries_; }

 private:
  template <class P>
  static std::string resolved_name(const P& p) {
    std::string n = p.name();
    return n.empty() ? std::string(type_name<P>()) : n;
  }
  Entry& find(const std::string& name) { return entries_[index_of(name)]; }
  size_t index_of(const std::string& name) const;

  std::vector<Entry> entries_;
};

// A plugin group: anything with `PluginGroupBuilder build()`.
template <class G>
concept PluginGroup = requires(G g) {
  { g.build() } -> std::same_as<PluginGroupBuilder>;
};

using Runner = std::function<AppExit(App&)>;

class App {
 public:
  App();
  ~App();
  App(const App&) = delete;

  World& world() { return *world_; }

  template <class P>
  App& add_plugins(P plugin) {
    if constexpr (PluginGroup<P>) {
      PluginGroupBuilder b = plugin.build();
      for (auto& e : b.entries()) {
        if (e.enabled) add_boxed_plugin(std::move(e.plugin), e.name);
      }
    } else {
      std::string n = plugin.name();
      if (n.empty()) n = std::string(type_name<P>());
      add_boxed_plugin(std::make_unique<P>(std::move(plugin)), n);
    }
    return *this;
  }
  bool is_plugin_added(std::string_view name) const;
  template <class P>
  bool is_plugin_added() const {
    return is_plugin_added(type_name<P>());
  }
  std::vector<std::string> plugin_names() const;

  App& add_systems(ScheduleLabel l, Configs c);
  App& configure_sets(ScheduleLabel l, Configs c);
  Schedule& schedule(ScheduleLabel l);
  template <auto F>
  App& add_observer() {
    ecs::add_observer<F>(world());
    return *this;
  }
  template <class T>
  App& add_message() {
    register_message<T>(world());
    return *this;
  }
  template <class T>
  App& init_resource() {
    world().init_resource<T>();
    return *this;
  }
  template <class T>
  App& insert_resource(T v) {
    world().insert_resource<T>(std::move(v));
    return *this;
  }
  template <class T>
  App& init_non_send() {
    world().init_non_send<T>();
    return *this;
  }
  template <class T>
  App& insert_non_send(T v) {
    world().insert_non_send<T>(std::move(v));
    return *this;
  }
  // A failed registration stops start-up.
  template <class T, class R>
  App& register_required_components(std::function<R()> ctor = [] { return R{}; }) {
    auto r = world().register_required_components<T, R>(std::move(ctor));
    if (!r) base::fatal(r.error().message);
    return *this;
  }
  template <auto F>
  auto register_system() {
    return ecs::register_system<F>(world());
  }

  // Sub-apps, updated after the main world in insertion order.
  SubApp& insert_sub_app(ScheduleLabel label, ScheduleLabel update_schedule);
  SubApp* sub_app(ScheduleLabel label);

  void set_runner(Runner r) { runner_ = std::move(r); }
  // Runs the installed runner (by default: finish, cleanup, one update).
  AppExit run();
  // One full update.
  void update();

  PluginsState plugins_state();
  void finish();
  void cleanup();
  // The first error among AppExit messages, else success if there are any.
  std::optional<AppExit> should_exit();

 private:
  void add_boxed_plugin(std::unique_ptr<Plugin> p, const std::string& name);

  std::unique_ptr<World> world_;
  struct PluginEntry {
    std::string name;
    std::unique_ptr<Plugin> plugin;
    bool unique;
  };
  std::vector<PluginEntry> plugins_;
  std::vector<std::pair<ScheduleLabel, std::unique_ptr<SubApp>>> sub_apps_;
  PluginsState state_ = PluginsState::Adding;
  int building_ = 0;
  Runner runner_;
  // Where each update finds the Main schedule and the exit messages.
  ResourceSlot main_schedules_;
  ScheduleSlot main_schedule_;
  ResourceSlot exit_messages_;
};

// The runner that drives updates from a test: finish and cleanup at
// construction; `update()` runs one update and returns the exit if asked.
class ManualRunner {
 public:
  explicit ManualRunner(App& app);
  std::optional<AppExit> update();

 private:
  App* app_;
};

// The exclusive runner of `Main`. While it runs, `in_main_update(w)`
// (ecs/app/main_update.hpp) is true.
void run_main(World& w);

}  // namespace ecs

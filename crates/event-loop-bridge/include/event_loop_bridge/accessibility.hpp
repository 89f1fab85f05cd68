#pragma once
// Each window's accessibility adapter and the systems that feed it.
//
// The adapter (windowing layer, AT-SPI2 here) asks for a window's tree when
// an assistive technology first looks at it; from then on, while the engine
// manages accessibility updates, the tree is rebuilt from the entities'
// `AccessibilityNode` components when the focus changed or nodes exist, and
// the service's action requests come back as `ActionRequest` messages.
//
// Threads: the adapter calls the activation and action callbacks on a
// thread of its choosing; the window state and each action queue have their
// own lock. Everything else runs on the main thread: the adapter table is a
// non-send resource, borrowed by one user at a time (a second borrow stops
// the program).

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "ecs/fwd.hpp"
#include "ecs/plugin.hpp"
#include "ecs/std_plugins/accessibility.hpp"
#include "windowing/accessibility.hpp"
#include "windowing/backend.hpp"

namespace event_loop_bridge::accessibility {

// A window's action requests, from the service's callback to `poll_receivers`.
class ActionRequestQueue {
 public:
  void push(ecs::std_plugins::ActionRequest request) {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(request));
  }
  // Takes every queued request, oldest first.
  std::deque<ecs::std_plugins::ActionRequest> take() {
    std::lock_guard lock(mutex_);
    return std::exchange(queue_, {});
  }

 private:
  std::mutex mutex_;
  std::deque<ecs::std_plugins::ActionRequest> queue_;
};

// What the activation callback needs of its window, under one lock.
struct AccessibilityWindowState {
  std::mutex mutex;
  std::string name;
  ecs::Entity entity;
  ecs::std_plugins::AccessibilityRequested requested;
};

// Window entity → the window's adapter. Non-send resource (main thread).
class BridgeAccessibilityAdapters {
 public:
  // A scoped exclusive borrow; a second one while it lives is fatal.
  class Borrow {
   public:
    explicit Borrow(BridgeAccessibilityAdapters& table);
    ~Borrow();
    Borrow(const Borrow&) = delete;
    Borrow& operator=(const Borrow&) = delete;
    BridgeAccessibilityAdapters& operator*() const { return *table_; }
    BridgeAccessibilityAdapters* operator->() const { return table_; }

   private:
    BridgeAccessibilityAdapters* table_;
  };

  void insert(ecs::Entity window, std::shared_ptr<windowing::AccessibilityAdapter> adapter) {
    adapters_[window] = std::move(adapter);
  }
  void remove(ecs::Entity window) { adapters_.erase(window); }
  windowing::AccessibilityAdapter* find(ecs::Entity window) const {
    auto it = adapters_.find(window);
    return it == adapters_.end() ? nullptr : it->second.get();
  }
  size_t size() const { return adapters_.size(); }

 private:
  std::map<ecs::Entity, std::shared_ptr<windowing::AccessibilityAdapter>> adapters_;
  bool borrowed_ = false;
};

// Window entity → the window's action queue (resource).
struct BridgeActionRequestHandlers {
  std::map<ecs::Entity, std::shared_ptr<ActionRequestQueue>> queues;
};

// The toolkit named in the initial tree description.
inline constexpr const char* TOOLKIT_NAME = "quon-ecs";
inline constexpr const char* TOOLKIT_VERSION = "1.0";

// Creates the adapter of a new window (before it is first shown) and its
// action queue, replacing what either table held for the entity. `wake`
// (any thread) is called when an assistive technology first looks at the
// window and after each queued action request, so that a loop that only
// updates on demand still sends the tree and delivers the request.
void prepare_window_accessibility(windowing::ActiveEventLoop& loop, windowing::Window& window, ecs::Entity entity,
                                  std::string name, const ecs::std_plugins::AccessibilityRequested& requested,
                                  BridgeAccessibilityAdapters& adapters, BridgeActionRequestHandlers& handlers,
                                  std::function<void()> wake = {});

// Where a node entity is drawn in its window (physical pixels from the
// client area's top-left corner, y down), published as the node's bounds.
// Kept by whoever lays the entity out; a node without it has no bounds.
struct AccessibilityBounds {
  static constexpr bool tracks_column_changes = true;
  float x = 0;
  float y = 0;
  float width = 0;
  float height = 0;
  friend constexpr bool operator==(const AccessibilityBounds&, const AccessibilityBounds&) = default;
};

// One entity with a node, as `build_tree_update` reads it.
struct NodeEntry {
  ecs::Entity entity;
  const ecs::std_plugins::AccessibilityNode* node = nullptr;
  // Children (engine order) and whether the parent carries a node.
  const std::vector<ecs::Entity>* children = nullptr;
  bool parent_has_node = false;
  const AccessibilityBounds* bounds = nullptr;
};

// The update for the primary window: its node first (role window; the
// title as label only while focused), then every node entity; entities
// without a node-carrying parent are the window's children. The focus is
// the focused entity, or the window when nothing is focused or the focused
// entity's node is left out (hidden).
windowing::AccessTreeUpdate build_tree_update(ecs::Entity window, const std::string& title, bool focused,
                                              const std::vector<NodeEntry>& nodes,
                                              const std::function<bool(ecs::Entity)>& has_node,
                                              std::optional<ecs::Entity> focus);

windowing::AccessNode to_access_node(const ecs::std_plugins::AccessibilityNode& node);

// Systems of `BridgeAccessibilityPlugin` (PostUpdate, accessibility set).
bool should_update_accessibility_nodes(ecs::Res<ecs::std_plugins::AccessibilityRequested> requested,
                                       ecs::Res<ecs::std_plugins::ManageAccessibilityUpdates> manage);

struct BridgeAccessibilityPlugin : ecs::Plugin {
  void build(ecs::App& app) override;
  std::string name() const override { return "event_loop_bridge::accessibility::BridgeAccessibilityPlugin"; }
};

}  // namespace event_loop_bridge::accessibility

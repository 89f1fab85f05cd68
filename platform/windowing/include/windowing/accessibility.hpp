#pragma once
// The accessibility package: one adapter per window publishes a tree of
// nodes to the platform's accessibility service (AT-SPI2 here) and hands
// the service's action requests back.
//
// Nothing is published until the service asks for a window's tree: the
// adapter then calls the activation handler, which answers the initial
// tree; from then on `update_if_active` takes updates. Node ids are the
// caller's 64-bit identifiers.
//
// Threads: the service calls the handlers on a thread of its choosing
// (the handlers must lock what they share). The adapter's own methods are
// called on the main thread.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ecs/std_plugins/accessibility.hpp"

namespace windowing {

using AccessRole = ecs::std_plugins::Role;
using AccessToggled = ecs::std_plugins::Toggled;
using AccessAction = ecs::std_plugins::Action;
using AccessCustomAction = ecs::std_plugins::CustomAction;

// A node's box in its window: physical pixels from the top-left corner of
// the window's client area, y down.
struct AccessRect {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
  friend bool operator==(const AccessRect&, const AccessRect&) = default;
};

struct AccessNode {
  AccessRole role = AccessRole::Unknown;
  std::optional<std::string> label;
  // The text of a text input (already masked for a password input).
  std::optional<std::string> value;
  std::vector<uint64_t> children;
  std::optional<double> numeric_value;
  std::optional<double> min_numeric_value;
  std::optional<double> max_numeric_value;
  std::optional<double> numeric_value_step;
  std::optional<AccessToggled> toggled;
  bool disabled = false;
  bool read_only = false;
  std::optional<std::string> description;
  std::optional<bool> expanded;
  std::optional<bool> selected;
  // Offered through the action interface after "click": the standard
  // actions other than click, then the custom actions by description.
  std::vector<AccessAction> actions;
  std::vector<AccessCustomAction> custom_actions;
  // Where the node is drawn; none for a node not laid out (yet). The
  // window's own node spans the client area.
  std::optional<AccessRect> bounds;
  friend bool operator==(const AccessNode&, const AccessNode&) = default;
};

struct AccessTreeDescription {
  uint64_t root = 0;
  std::string toolkit_name;
  std::string toolkit_version;
  friend bool operator==(const AccessTreeDescription&, const AccessTreeDescription&) = default;
};

// Nodes that are new or changed (a node not listed keeps its last state;
// a node no longer reachable from the root is gone), the tree description
// when it changes, and the focused node.
struct AccessTreeUpdate {
  std::vector<std::pair<uint64_t, AccessNode>> nodes;
  std::optional<AccessTreeDescription> tree;
  uint64_t focus = 0;
};

struct AccessActionRequest {
  AccessAction action = AccessAction::Click;
  uint64_t target = 0;
  std::optional<std::string> text_value;
  std::optional<double> numeric_value;
  std::optional<int32_t> custom_action;  // with `AccessAction::CustomAction`
  friend bool operator==(const AccessActionRequest&, const AccessActionRequest&) = default;
};

struct AccessibilityHandlers {
  // The service asks for the tree: answer the initial one.
  std::function<AccessTreeUpdate()> activation;
  std::function<void(AccessActionRequest)> action;
  std::function<void()> deactivation;
};

class AccessibilityAdapter {
 public:
  virtual ~AccessibilityAdapter() = default;
  // Calls `build` and publishes its update only while the service watches.
  virtual void update_if_active(const std::function<AccessTreeUpdate()>& build) = 0;
  virtual bool is_active() const = 0;
};

// The adapter of a platform without an accessibility service: never asked
// for its tree, so it never calls its handlers and publishes nothing.
class NoServiceAccessibilityAdapter final : public AccessibilityAdapter {
 public:
  void update_if_active(const std::function<AccessTreeUpdate()>&) override {}
  bool is_active() const override { return false; }
};

// An in-memory service for unit tests: the test plays the service
// (`activate`, `request_action`, `deactivate`) and reads the published tree.
class InMemoryAccessibilityAdapter final : public AccessibilityAdapter {
 public:
  explicit InMemoryAccessibilityAdapter(AccessibilityHandlers handlers) : handlers_(std::move(handlers)) {}

  // ----- the service's side (any thread)
  void activate();
  void request_action(AccessActionRequest request) { handlers_.action(std::move(request)); }
  void deactivate();

  // ----- what was published
  std::optional<AccessNode> node(uint64_t id) const;
  std::optional<AccessTreeDescription> tree() const;
  uint64_t focus() const;
  // Every update published, the initial tree first.
  std::vector<AccessTreeUpdate> updates() const;

  void update_if_active(const std::function<AccessTreeUpdate()>& build) override;
  bool is_active() const override;

 private:
  void apply(AccessTreeUpdate update);
  AccessibilityHandlers handlers_;
  mutable std::mutex mutex_;
  bool active_ = false;
  std::map<uint64_t, AccessNode> nodes_;
  std::optional<AccessTreeDescription> tree_;
  uint64_t focus_ = 0;
  std::vector<AccessTreeUpdate> updates_;
};

}  // namespace windowing
